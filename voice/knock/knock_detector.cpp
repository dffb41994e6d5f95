#include "voice/knock/knock_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "voice/knock/knock_state.h"

namespace trel::voice {

namespace {

constexpr double MINUS_INFINITY = -std::numeric_limits<double>::infinity();
// The floor spans this many finished bins, and a gap fills at most this many empty ones.
constexpr size_t FLOOR_SPAN = static_cast<size_t>(KNOCK_FLOOR_BINS) + 1;
constexpr size_t MOVE_SPAN = static_cast<size_t>(KNOCK_MOVE_LOOKBACK_BINS) + 1;

double norm3(const KnockDetector::Vec& a, const KnockDetector::Vec& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace

KnockDetector::KnockDetector(std::function<double()> source)
    : lastInputAt(source ? std::move(source) : [] { return MINUS_INFINITY; }),
      movingUntil_(MINUS_INFINITY),
      moveRunStart_(MINUS_INFINITY),
      lastMoveAt_(MINUS_INFINITY),
      lastOnsetAt_(MINUS_INFINITY) {
    hp_.reserve(static_cast<size_t>(KNOCK_HP_WINDOW));
}

std::optional<KnockPattern> KnockDetector::feed(double t, double x, double y, double z) {
    const Vec s{x, y, z};
    if (hp_.size() < static_cast<size_t>(KNOCK_HP_WINDOW)) {
        hp_.push_back(s);
    } else {
        for (int k = 0; k < 3; ++k) sum_[k] -= hp_[hpHead_][k];
        hp_[hpHead_] = s;
        hpHead_ = (hpHead_ + 1) % static_cast<size_t>(KNOCK_HP_WINDOW);
    }
    for (int k = 0; k < 3; ++k) sum_[k] += s[k];
    const auto n = static_cast<double>(hp_.size());

    if (!lp_) {
        lp_ = s;
    } else {
        const double a = 1 - std::exp(-std::max(t - lpAt_, 0.0) / KNOCK_MOVE_TAU_S);
        for (int k = 0; k < 3; ++k) (*lp_)[k] += a * (s[k] - (*lp_)[k]);
    }
    lpAt_ = t;

    const auto b = static_cast<int64_t>(std::floor(t / KNOCK_BIN_S));
    const double v = norm3(s, {sum_[0] / n, sum_[1] / n, sum_[2] / n});

    if (!bin_) {
        bin_ = b;
        binMax_ = v;
        return std::nullopt;
    }
    if (b == *bin_) {
        binMax_ = std::max(binMax_, v);
        return std::nullopt;
    }
    std::optional<KnockPattern> result = finishBin(*bin_, binMax_);
    const int64_t end = std::min(b, *bin_ + KNOCK_FLOOR_BINS + 2);
    for (int64_t k = *bin_ + 1; k < end; ++k) {
        auto p = finishBin(k, 0);
        if (!result) result = std::move(p);
    }
    bin_ = b;
    binMax_ = v;
    return result;
}

std::optional<KnockPattern> KnockDetector::finishBin(int64_t b, double m) {
    const double g = static_cast<double>(b) * KNOCK_BIN_S;
    ++binsDone_;

    if (lp_) {
        lpHistory_.push_back(*lp_);
        if (lpHistory_.size() > MOVE_SPAN) lpHistory_.pop_front();
        if (lpHistory_.size() == MOVE_SPAN) {
            const double d = norm3(*lp_, lpHistory_.front());
            if (d > KNOCK_MOVE_G && g - lastOnsetAt_ >= KNOCK_OWN_RING_S) {
                if (g - lastMoveAt_ > KNOCK_MOVE_HOLD_S) moveRunStart_ = g;
                lastMoveAt_ = g;
                const double horizon =
                    g - moveRunStart_ >= KNOCK_CARRY_S ? g + KNOCK_SETTLE_S : g + KNOCK_MOVE_HOLD_S;
                movingUntil_ = std::max(movingUntil_, horizon);
            }
        }
    }

    std::optional<KnockPattern> result;
    if (!onsets_.empty()) {
        if (g - onsets_.back() <= KNOCK_PATTERN_GAP_S) {
            patternPeak_ = std::max(patternPeak_, m);
        } else {
            const double firstAt = onsets_.front();
            std::optional<std::string> ignored;
            if (lastInputAt() >= firstAt - KNOCK_INPUT_GUARD_S)
                ignored = "input";
            else if (movingUntil_ >= firstAt - KNOCK_INPUT_GUARD_S)
                ignored = "moving";
            result = KnockPattern{static_cast<int64_t>(onsets_.size()),
                                  static_cast<int64_t>(std::round(patternPeak_ * 1000)), firstAt,
                                  std::move(ignored)};
            onsets_.clear();
            patternPeak_ = 0;
        }
    }

    if (binsDone_ > KNOCK_FLOOR_BINS + 1 && hp_.size() == static_cast<size_t>(KNOCK_HP_WINDOW) &&
        env_.size() >= FLOOR_SPAN && m > KNOCK_ONSET_G &&
        b - lastOnsetBin_ >= KNOCK_REFRACTORY_BINS) {
        const double floor = *std::min_element(env_.end() - FLOOR_SPAN, env_.end());
        if (m > KNOCK_ONSET_RATIO * floor) {
            lastOnsetBin_ = b;
            lastOnsetAt_ = g;
            onsets_.push_back(g);
            patternPeak_ = std::max(patternPeak_, m);
        }
    }

    env_.push_back(m);
    if (env_.size() > FLOOR_SPAN) env_.pop_front();
    return result;
}

}  // namespace trel::voice
