#include "voice/system_audio/audio_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace trel::voice {
namespace {

using nlohmann::json;

std::vector<float> tone(size_t n, double hz, double amplitude) {
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / 24000.0));
    return s;
}

// Clicks every `period` samples over quiet noise: a beat.
std::vector<float> beat(size_t n, size_t period) {
    std::vector<float> s(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        s[i] = 0.01f * static_cast<float>(std::sin(i * 0.37));
        if (i % period < 240) s[i] += 0.8f * static_cast<float>(std::sin(i * 0.2));
    }
    return s;
}

TEST(AudioStats, EmptyGivesEightKeys) {
    json s = analyzeAudioStats({}, 24000);
    EXPECT_EQ(s, json::parse(R"({"duration_ms":0,"sample_rate":24000,"samples":0,"rms_db":-96.0,
        "peak_db":-96.0,"silent":true,"active_pct":0,"clipping_pct":0.0})"));
}

TEST(AudioStats, ZerosAreSilentWithAllHigh) {
    json s = analyzeAudioStats(std::vector<float>(48000, 0.0f), 24000);
    EXPECT_EQ(s["rms_db"], -96.0);
    EXPECT_EQ(s["peak_db"], -96.0);
    EXPECT_EQ(s["silent"], true);
    EXPECT_EQ(s["active_pct"], 0);
    EXPECT_EQ(s["bass_pct"], 0);
    EXPECT_EQ(s["mid_pct"], 0);
    EXPECT_EQ(s["high_pct"], 100);
    EXPECT_FALSE(s.contains("estimated_bpm"));
    EXPECT_EQ(s["duration_ms"], 2000);
}

TEST(AudioStats, SquareWaveClipsFully) {
    std::vector<float> s(24000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = (i / 12) % 2 ? 1.0f : -1.0f;
    json j = analyzeAudioStats(s, 24000);
    EXPECT_EQ(j["clipping_pct"], 100.0);
    EXPECT_EQ(j["peak_db"], 0.0);
    EXPECT_EQ(j["rms_db"], 0.0);
    EXPECT_EQ(j["silent"], false);
    EXPECT_EQ(j["active_pct"], 100);
}

TEST(AudioStats, LevelsInDecibelsWithOneDecimal) {
    // A sine of amplitude 0.5: peak -6.0 dBFS, RMS -9.0 dBFS.
    json j = analyzeAudioStats(tone(24000, 1000, 0.5), 24000);
    EXPECT_EQ(j["peak_db"], -6.0);
    EXPECT_EQ(j["rms_db"], -9.0);
    EXPECT_EQ(j["clipping_pct"], 0.0);
}

TEST(AudioStats, BandsFollowTheTone) {
    struct Row {
        double hz;
        const char* band;
    };
    for (const Row& r : {Row{60, "bass_pct"}, Row{900, "mid_pct"}, Row{9000, "high_pct"}}) {
        json j = analyzeAudioStats(tone(24000, r.hz, 0.5), 24000);
        EXPECT_GT(j[r.band].get<int64_t>(), 50) << r.hz << " " << j.dump();
        EXPECT_EQ(j["bass_pct"].get<int64_t>() + j["mid_pct"].get<int64_t>() +
                      j["high_pct"].get<int64_t>(),
                  100);
    }
}

TEST(AudioStats, ActiveWindowsOfOneTenthSecond) {
    struct Row {
        size_t loud, quiet;
        int64_t active;
    };
    // 2399 samples are one window; of 4799 only the first 2400 count.
    for (const Row& r : {Row{2399, 0, 100}, Row{2400, 2399, 100}, Row{0, 2400, 0},
                         Row{2400, 7200, 25}, Row{4800, 2400, 66}}) {
        std::vector<float> s = tone(r.loud, 440, 0.5);
        s.resize(r.loud + r.quiet, 0.0f);
        EXPECT_EQ(analyzeAudioStats(s, 24000)["active_pct"], r.active) << r.loud << "+" << r.quiet;
    }
}

TEST(AudioStats, SilentBelowMinusFifty) {
    EXPECT_EQ(analyzeAudioStats(tone(24000, 440, 0.004), 24000)["silent"], true);
    EXPECT_EQ(analyzeAudioStats(tone(24000, 440, 0.006), 24000)["silent"], false);
}

TEST(AudioStats, TempoFromTheStrongestLag) {
    // Clicks every 0.5 s: a lag of 25 frames, 120 beats a minute.
    json j = analyzeAudioStats(beat(48000 * 3, 12000), 24000);
    EXPECT_EQ(j["estimated_bpm"], 120);
    // Every 340 ms: 17 frames, 176 beats a minute.
    j = analyzeAudioStats(beat(48000 * 3, 8160), 24000);
    EXPECT_EQ(j["estimated_bpm"], 176);
}

TEST(AudioStats, TempoNeedsTwoSeconds) {
    EXPECT_FALSE(analyzeAudioStats(beat(45600, 12000), 24000).contains("estimated_bpm"));
    EXPECT_TRUE(analyzeAudioStats(beat(48000, 12000), 24000).contains("estimated_bpm"));
    // A steady tone with whole cycles in every 20 ms frame has no beat.
    EXPECT_FALSE(analyzeAudioStats(tone(72000, 500, 0.5), 24000).contains("estimated_bpm"));
}

}  // namespace
}  // namespace trel::voice
