#pragma once
// Accessibility health counters: every tree walk and reader counts its messages and the
// failures that suggest a hung application. Any thread.

#include <atomic>
#include <cstdint>

namespace trel::ax {

extern std::atomic<int64_t> axErrorStreak;
inline constexpr int64_t AX_ERROR_STREAK_LIMIT = 8;
extern std::atomic<int64_t> axCannotCompleteCount;
extern std::atomic<int64_t> axMessageCount;

}  // namespace trel::ax
