#include "voice/knock/knock_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace trel::voice {
namespace {

constexpr double RATE = 1000;  // samples a second, as the woken sensor reports
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

// A sensor trace: gravity on z, light noise, and knocks as a short damped ring.
struct Trace {
    std::vector<std::array<double, 4>> samples;  // t, x, y, z
    std::mt19937 rng{7};

    void quiet(double from, double to, double tiltPerSecond = 0) {
        std::normal_distribution<double> noise(0, 0.002);
        for (double t = from; t < to - 1e-9; t += 1 / RATE) {
            const double tilt = tiltPerSecond * t;
            samples.push_back({t, tilt + noise(rng), noise(rng), -1 + noise(rng)});
        }
    }
    // Replaces the samples from `at` on by a ring of `amplitude` g decaying over a few ms.
    void knock(double at, double amplitude) {
        for (auto& s : samples) {
            const double dt = s[0] - at;
            if (dt >= -1e-9 && dt < 0.02)
                s[3] += amplitude * std::exp(-dt / 0.003) * std::cos(dt * 900);
        }
    }
};

struct Patterns {
    std::vector<KnockPattern> patterns;
};

Patterns feed(const Trace& trace, std::function<double()> input = nullptr) {
    KnockDetector d(std::move(input));
    Patterns r;
    for (const auto& s : trace.samples)
        if (auto p = d.feed(s[0], s[1], s[2], s[3])) r.patterns.push_back(*p);
    return r;
}

struct Case {
    const char* name;
    std::vector<double> knocks;  // times
    double amplitude;
    double tilt;  // g a second of slow movement
    std::vector<int64_t> counts;
    std::optional<std::string> ignored;
};

class KnockTrace : public ::testing::TestWithParam<Case> {};

TEST_P(KnockTrace, Patterns) {
    const Case& c = GetParam();
    Trace trace;
    trace.quiet(0, 4, c.tilt);
    for (double k : c.knocks) trace.knock(k, c.amplitude);
    Patterns r = feed(trace);
    std::vector<int64_t> counts;
    for (const auto& p : r.patterns) counts.push_back(p.count);
    EXPECT_EQ(counts, c.counts);
    for (const auto& p : r.patterns) EXPECT_EQ(p.ignored, c.ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Detector, KnockTrace,
    ::testing::Values(Case{"double", {1.0, 1.3}, 0.6, 0, {2}, std::nullopt},
                      Case{"triple", {1.0, 1.25, 1.5}, 0.6, 0, {3}, std::nullopt},
                      Case{"single", {1.0}, 0.6, 0, {1}, std::nullopt},
                      Case{"four", {1.0, 1.2, 1.4, 1.6}, 0.6, 0, {4}, std::nullopt},
                      Case{"two_patterns", {0.8, 1.0, 2.5, 2.7}, 0.6, 0, {2, 2}, std::nullopt},
                      Case{"too_weak", {1.0, 1.3}, 0.08, 0, {}, std::nullopt},
                      Case{"within_refractory", {1.0, 1.1}, 0.6, 0, {1}, std::nullopt},
                      Case{"during_warm_up", {0.02}, 2.0, 0, {}, std::nullopt},
                      Case{"while_moving", {2.0, 2.3}, 0.6, 0.2, {2}, std::string("moving")}),
    [](const auto& info) { return std::string(info.param.name); });

// A detector past its warm-up: 1 s of flat samples at 1 kHz.
KnockDetector warmed(std::function<double()> input = nullptr) {
    KnockDetector d(std::move(input));
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(d.feed(i / RATE, 0, 0, -1));
    return d;
}

// Feeds flat samples (x at `x`) for the milliseconds [fromMs, toMs); the patterns they close.
std::vector<KnockPattern> flat(KnockDetector& d, int fromMs, int toMs, double x = 0) {
    std::vector<KnockPattern> out;
    for (int ms = fromMs; ms < toMs; ++ms)
        if (auto p = d.feed(ms / RATE, x, 0, -1)) out.push_back(*p);
    return out;
}

TEST(KnockDetector, PeakIsTheHighPassedBinPeakInMilliG) {
    KnockDetector d = warmed();
    // One impulse of 0.4 g: the running mean over 40 samples takes 1/40 of it.
    EXPECT_FALSE(d.feed(1.0, 0, 0, -1 + 0.4));
    auto out = flat(d, 1001, 1700);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].count, 1);
    EXPECT_EQ(out[0].peakMg, 390);  // 0.4 × 39/40
    EXPECT_DOUBLE_EQ(out[0].firstAt, 1.0);
    EXPECT_EQ(out[0].ignored, std::nullopt);
}

TEST(KnockDetector, SecondOnsetWithinRefractoryRaisesThePeak) {
    KnockDetector d = warmed();
    d.feed(1.0, 0, 0, -1 + 0.2);
    flat(d, 1001, 1100);
    d.feed(1.1, 0, 0, -1 + 0.4);
    auto out = flat(d, 1101, 1800);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].count, 1);
    EXPECT_EQ(out[0].peakMg, 390);
}

TEST(KnockDetector, PatternEndsOnlyAfterTheGap) {
    KnockDetector d = warmed();
    d.feed(1.0, 0, 0, -0.5);
    // Bins starting up to 0.59 s after the onset keep the pattern open.
    EXPECT_TRUE(flat(d, 1001, 1600).empty());
    EXPECT_EQ(flat(d, 1600, 1630).size(), 1u);
}

TEST(KnockDetector, OnsetNeedsTwiceTheFloor) {
    for (double peak : {0.15, 0.25}) {
        KnockDetector d = warmed();
        // A steady buzz of ±0.1 g raises the floor to about 0.1 g.
        for (int i = 0; i < 200; ++i) d.feed((1000 + i) / RATE, 0, 0, -1 + ((i % 2) ? 0.1 : -0.1));
        d.feed(1.2, 0, 0, -1 + peak);
        std::vector<KnockPattern> out;
        for (int i = 1; i < 900; ++i)
            if (auto p = d.feed((1200 + i) / RATE, 0, 0, -1 + ((i % 2) ? 0.1 : -0.1)))
                out.push_back(*p);
        EXPECT_EQ(out.size(), peak > 0.2 ? 1u : 0u) << peak;
    }
}

TEST(KnockDetector, InputNearThePatternFlagsIt) {
    struct Row {
        double inputAt;
        std::optional<std::string> ignored;
    };
    for (const Row& row : {Row{NEG_INF, std::nullopt}, Row{0.49, std::nullopt},
                           Row{0.5, std::string("input")}, Row{1.5, std::string("input")}}) {
        int asked = 0;
        KnockDetector d = warmed([&] {
            ++asked;
            return row.inputAt;
        });
        d.feed(1.0, 0, 0, -0.5);
        auto out = flat(d, 1001, 1700);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].ignored, row.ignored) << row.inputAt;
        EXPECT_EQ(asked, 1);
    }
}

TEST(KnockDetector, GapFinishesAtMostSixEmptyBins) {
    KnockDetector d = warmed();
    d.feed(1.0, 0, 0, -0.5);
    // 70 bins without samples: the onset's bin and six empty ones are finished, the rest is
    // skipped, so the pattern is still open...
    EXPECT_FALSE(d.feed(1.7, 0, 0, -1));
    // ...until the bin after the gap is finished.
    EXPECT_TRUE(d.feed(1.71, 0, 0, -1));
}

TEST(KnockDetector, EmptyBinsAfterAGapLowerTheFloorToZero) {
    for (bool pause : {false, true}) {
        KnockDetector d = warmed();
        for (int i = 0; i < 200; ++i) d.feed((1000 + i) / RATE, 0, 0, -1 + ((i % 2) ? 0.1 : -0.1));
        // After a pause of 100 ms the floor is 0, and a 0.15 g peak is an onset.
        const double at = pause ? 1.3 : 1.2;
        d.feed(at, 0, 0, -1 + 0.15);
        std::vector<KnockPattern> out;
        for (int i = 1; i < 800; ++i)
            if (auto p = d.feed(at + i / RATE, 0, 0, -1 + ((i % 2) ? 0.1 : -0.1)))
                out.push_back(*p);
        EXPECT_EQ(out.size(), pause ? 1u : 0u) << pause;
    }
}

TEST(KnockDetector, SampleOutOfOrderLeavesTheLowPass) {
    // A sample at an earlier time with a large tilt: the low-pass step is 0, so no movement.
    KnockDetector d = warmed();
    d.feed(0.5, 5, 5, 5);
    flat(d, 1000, 1200);
    d.feed(1.2, 0, 0, -0.5);
    auto out = flat(d, 1201, 1900);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ignored, std::nullopt);
}

TEST(KnockDetector, CarryingKeepsMovingForEightSeconds) {
    struct Row {
        int tiltMs;        // how long the computer is tilted, slowly
        int knockAfterMs;  // the knock, after the tilt stopped
        std::optional<std::string> ignored;
    };
    for (const Row& row :
         {Row{700, 2500, std::nullopt}, Row{700, 1200, std::string("moving")},
          Row{3000, 3000, std::string("moving")}, Row{3000, 10500, std::nullopt}}) {
        KnockDetector d = warmed();
        int ms = 1000;
        double tilt = 0;
        for (; ms < 1000 + row.tiltMs; ++ms) {
            tilt += 0.3 / RATE;
            d.feed(ms / RATE, tilt, 0, -1);
        }
        const int knock = ms + row.knockAfterMs;
        flat(d, ms, knock, tilt);
        d.feed(knock / RATE, tilt, 0, -0.5);
        auto out = flat(d, knock + 1, knock + 700, tilt);
        ASSERT_EQ(out.size(), 1u) << row.tiltMs << " " << row.knockAfterMs;
        EXPECT_EQ(out[0].ignored, row.ignored) << row.tiltMs << " " << row.knockAfterMs;
    }
}

TEST(KnockDetector, OwnRingIsNotMovement) {
    // Right after a knock the resting vector shifts (a slow lean within 0.8 s): not movement.
    KnockDetector d = warmed();
    d.feed(1.0, 0, 0, -0.5);
    double tilt = 0;
    std::vector<KnockPattern> out;
    for (int ms = 1001; ms < 1700; ++ms) {
        if (ms < 1500) tilt += 0.3 / RATE;
        if (auto p = d.feed(ms / RATE, tilt, 0, -1)) out.push_back(*p);
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ignored, std::nullopt);
}

}  // namespace
}  // namespace trel::voice
