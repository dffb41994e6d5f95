#pragma once
// Window facts several subsystems must agree on: the window server's row and bounds of one window,
// and an application's accessibility windows paired with their window-server numbers. None fails:
// what cannot be found is nothing or an empty list. Any thread.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ax.h"

namespace trel::ax {

// The window server's row for one window (one exchange), passed on unchanged; nothing when the
// window does not exist or the window server cannot be asked.
std::optional<platform::AXDictionary> windowServerRow(uint32_t windowId);
// The row's bounds in global points, or nothing.
std::optional<platform::AXRect> windowServerBounds(const platform::AXDictionary& row);

struct FreshWindow {
    platform::AXElement element;
    uint32_t id = 0;  // never 0
};
// The process's accessibility windows that have a window number, in AXWindows order. One counted
// read of AXWindows on a new application element with a 1 s time-out; the window-number calls are
// not counted. Always empty without the private window-number function.
std::vector<FreshWindow> freshAXWindows(pid_t pid);

// The time-out freshAXWindows sets on the application it asks.
inline constexpr float FRESH_WINDOWS_TIMEOUT_S = 1.0f;

}  // namespace trel::ax
