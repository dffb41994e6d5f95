#pragma once
// A summary of a mono recording at 24,000 samples a second: length, level, silence, activity,
// clipping, the split of energy between bass, mid and high, and a tempo when one stands out.
// Pure computation; any thread.

#include <vector>

#include <nlohmann/json.hpp>

namespace trel::voice {

inline constexpr double AUDIO_STATS_RATE = 24000;

// The flat statistics object ("duration_ms", "rms_db", … "estimated_bpm" when found).
nlohmann::json analyzeAudioStats(const std::vector<float>& samples, double sampleRate);

}  // namespace trel::voice
