#pragma once
// Limits the window functions share with the daemon's readers.

#include <cstdint>

namespace trel::windows {

inline constexpr int64_t FOCUSED_TEXT_MAX = 2000;
inline constexpr double WINDOW_MIN_SIDE = 60.0;
inline constexpr double WINDOW_MATCH_TOLERANCE = 20.0;

}  // namespace trel::windows
