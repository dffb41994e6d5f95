#include "voice/system_audio/audio_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace trel::voice {

using nlohmann::json;

namespace {

// One-pole low-passes at 250 Hz and 2500 Hz for 24 kHz: a = w / (1 + w), w = 2π fc / 24000.
constexpr float LP_250 = 0.061429307f;
constexpr float LP_2500 = 0.39558724f;
constexpr double FLOOR_DB = -96;
constexpr double SILENT_DB = -50;
constexpr double ACTIVE_LEVEL = 0.00562;
constexpr size_t ACTIVE_WINDOW = 2400;  // 100 ms
constexpr float CLIP_LEVEL = 0.99f;
constexpr size_t TEMPO_FRAME = 480;  // 20 ms
constexpr size_t TEMPO_MIN_SAMPLES = 43200;
constexpr size_t TEMPO_LONG_SAMPLES = 44160;
constexpr size_t TEMPO_MIN_LAG = 17, TEMPO_MAX_LAG = 46;
constexpr double TEMPO_PROMINENCE = 1.45;
constexpr double TEMPO_MIN_STRENGTH = 0.000001;

double oneDecimal(double v) {
    return std::round(v * 10) / 10;
}

double decibels(double level) {
    return level > 0.00001 ? std::max(20 * std::log10(level), FLOOR_DB) : FLOOR_DB;
}

int64_t activePercent(const std::vector<float>& s) {
    const size_t n = s.size();
    auto active = [&](size_t from, size_t count) {
        double sum = 0;
        for (size_t i = from; i < from + count; ++i)
            sum += static_cast<double>(s[i]) * static_cast<double>(s[i]);
        return std::sqrt(sum / static_cast<double>(count)) > ACTIVE_LEVEL;
    };
    if (n < ACTIVE_WINDOW) return active(0, n) ? 100 : 0;
    const size_t windows = n / ACTIVE_WINDOW;
    size_t on = 0;
    for (size_t w = 0; w < windows; ++w) on += active(w * ACTIVE_WINDOW, ACTIVE_WINDOW) ? 1 : 0;
    return static_cast<int64_t>(static_cast<double>(on) / static_cast<double>(windows) * 100);
}

std::optional<int64_t> estimatedBpm(const std::vector<float>& s) {
    const size_t frames = s.size() / TEMPO_FRAME;
    std::vector<double> env(frames);
    for (size_t k = 0; k < frames; ++k) {
        double sum = 0;
        for (size_t i = k * TEMPO_FRAME; i < (k + 1) * TEMPO_FRAME; ++i)
            sum += static_cast<double>(s[i]) * static_cast<double>(s[i]);
        env[k] = std::sqrt(sum / TEMPO_FRAME);
    }
    std::vector<double> flux(frames, 0.0);
    for (size_t k = 1; k < frames; ++k) flux[k] = std::max(env[k] - env[k - 1], 0.0);
    const size_t maxLag = s.size() >= TEMPO_LONG_SAMPLES ? TEMPO_MAX_LAG : TEMPO_MAX_LAG - 1;
    double total = 0, best = 0;
    size_t bestLag = 0, tried = 0;
    for (size_t lag = TEMPO_MIN_LAG; lag <= maxLag; ++lag) {
        double c = 0;
        for (size_t k = 0; k + lag < frames; ++k) c += flux[k + lag] * flux[k];
        total += c;
        ++tried;
        if (c > best && c > 0) {
            best = c;
            bestLag = lag;
        }
    }
    if (bestLag == 0 || tried == 0) return std::nullopt;
    const double mean = total / static_cast<double>(tried);
    if (!(best > TEMPO_PROMINENCE * mean) || !(best > TEMPO_MIN_STRENGTH)) return std::nullopt;
    return static_cast<int64_t>(std::round(60 / (static_cast<double>(bestLag) * 0.02)));
}

}  // namespace

json analyzeAudioStats(const std::vector<float>& samples, double sampleRate) {
    const size_t n = samples.size();
    const auto durationMs = static_cast<int64_t>(static_cast<double>(n) / sampleRate * 1000);
    json out = {{"duration_ms", durationMs},
                {"sample_rate", static_cast<int64_t>(sampleRate)},
                {"samples", static_cast<int64_t>(n)}};
    if (n == 0) {
        out["rms_db"] = FLOOR_DB;
        out["peak_db"] = FLOOR_DB;
        out["silent"] = true;
        out["active_pct"] = 0;
        out["clipping_pct"] = 0.0;
        return out;
    }
    float lp250 = 0, lp2500 = 0, peak = 0;
    double total = 0, bass = 0, mid = 0, high = 0;
    size_t clipped = 0;
    for (float x : samples) {
        const float a = std::fabs(x);
        if (a >= CLIP_LEVEL) ++clipped;
        peak = std::max(peak, a);
        lp2500 = lp2500 + LP_2500 * (x - lp2500);
        lp250 = lp250 + LP_250 * (x - lp250);
        const float m = lp2500 - lp250, h = x - lp2500;
        total += static_cast<double>(x) * static_cast<double>(x);
        bass += static_cast<double>(lp250) * static_cast<double>(lp250);
        mid += static_cast<double>(m) * static_cast<double>(m);
        high += static_cast<double>(h) * static_cast<double>(h);
    }
    const double rmsDb = decibels(std::sqrt(total / static_cast<double>(n)));
    const double peakDb =
        peak > 0.00001f ? std::max(20 * std::log10(static_cast<double>(peak)), FLOOR_DB) : FLOOR_DB;
    const double energy = std::max(bass + mid + high, 1e-12);
    const auto bassPct = static_cast<int64_t>(std::round(bass / energy * 100));
    const auto midPct = static_cast<int64_t>(std::round(mid / energy * 100));
    out["rms_db"] = oneDecimal(rmsDb);
    out["peak_db"] = oneDecimal(peakDb);
    out["silent"] = rmsDb < SILENT_DB;
    out["active_pct"] = activePercent(samples);
    out["clipping_pct"] =
        std::round(static_cast<double>(clipped) / static_cast<double>(n) * 1000) / 10;
    out["bass_pct"] = bassPct;
    out["mid_pct"] = midPct;
    out["high_pct"] = std::max<int64_t>(100 - bassPct - midPct, 0);
    if (rmsDb >= SILENT_DB && durationMs >= 2000 && n >= TEMPO_MIN_SAMPLES)
        if (auto bpm = estimatedBpm(samples)) out["estimated_bpm"] = *bpm;
    return out;
}

}  // namespace trel::voice
