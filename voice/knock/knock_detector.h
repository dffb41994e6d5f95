#pragma once
// Knock patterns from three-axis acceleration: a running-mean high-pass, 10 ms bins of peak
// magnitude, onsets well above the recent floor, patterns closed by a pause, and a flag when the
// pattern coincides with the user's own input or with the computer being moved. Pure computation
// on the feeding thread; the only call out is the input-time source, once per finished pattern.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trel::voice {

struct KnockPattern {
    int64_t count = 0;
    int64_t peakMg = 0;
    double firstAt = 0;
    std::optional<std::string> ignored;  // "input" or "moving"

    bool operator==(const KnockPattern&) const = default;
};

class KnockDetector {
  public:
    using Vec = std::array<double, 3>;

    // `lastInputAt`: the time of the user's last input on the sample clock, minus infinity when
    // none; the default knows of none.
    explicit KnockDetector(std::function<double()> lastInputAt = nullptr);

    // One sample at time t (seconds, in time order) with acceleration in g; a pattern when this
    // sample closed one.
    std::optional<KnockPattern> feed(double t, double x, double y, double z);

    std::function<double()> lastInputAt;

  private:
    std::optional<KnockPattern> finishBin(int64_t b, double m);

    std::vector<Vec> hp_;
    size_t hpHead_ = 0;
    Vec sum_{0, 0, 0};
    std::optional<int64_t> bin_;
    double binMax_ = 0;
    std::deque<double> env_;
    int64_t binsDone_ = 0;
    int64_t lastOnsetBin_ = -4611686018427387904LL;
    std::vector<double> onsets_;
    double patternPeak_ = 0;
    std::optional<Vec> lp_;
    double lpAt_ = 0;
    std::deque<Vec> lpHistory_;
    double movingUntil_;
    double moveRunStart_;
    double lastMoveAt_;
    double lastOnsetAt_;
};

}  // namespace trel::voice
