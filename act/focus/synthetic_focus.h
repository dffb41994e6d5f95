#pragma once
// Giving a background window focus and key status through the window server's private event
// records, without bringing its application to the front, and the waits around it (the key
// window, a pause in the user's typing). Main thread only: the waits run the main run loop in
// short slices. Posts never fail loudly: a missing private function, a process without a serial
// number or a refused record answers false and nothing further is posted.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace trel::act {

inline constexpr size_t SYNTHETIC_RECORD_SIZE = 248;
using SyntheticRecord = std::array<uint8_t, SYNTHETIC_RECORD_SIZE>;

// The focus record for a window: byte 138 is 1 to give focus, 2 to take it away.
SyntheticRecord syntheticFocusRecord(uint32_t windowId, bool focus);
bool postSyntheticFocus(int32_t pid, uint32_t windowId, bool focus);

// The two records that make a window key, in posting order.
std::array<SyntheticRecord, 2> makeKeyRecords(uint32_t windowId);
// Stops at the first refused record.
bool postMakeKey(int32_t pid, uint32_t windowId);

// The window number of the application's AXFocusedWindow (one message), or nothing.
std::optional<uint32_t> focusedWindowNumber(int32_t pid);
// Whether the application's focused window becomes `windowId` within `budget` seconds.
bool waitForFocusedWindow(int32_t pid, uint32_t windowId, double budget = 0.25);
bool keysNeedMakeKey(std::optional<uint32_t> focused, uint32_t target);
// The application's on-screen-layer, unminimised accessibility windows, in AXWindows order.
std::vector<uint32_t> keyCandidateWindows(int32_t pid);

// Seconds since the last hardware key-down.
double secondsSinceUserKey();
// Whether the user paused typing for `quiet` seconds within `budget` seconds (true at once when
// already quiet).
bool waitForUserTypingGap(double quiet = 0.4, double budget = 1.2);

}  // namespace trel::act
