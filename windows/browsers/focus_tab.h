#pragma once
// `focustab <pid> <window> <tab>`: brings one window of an application to the front and presses
// one tab of its tab strip, windows and tabs numbered as `browsertabs` numbers them. Refusals are
// {"ok": false, "error": word}. Main thread; blocks for at most 1.5 s on an application open.

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::windows {

// Bounds of the tab search below a window.
inline constexpr int64_t FOCUS_TAB_MAX_VISITS = 4000;
inline constexpr int64_t FOCUS_TAB_MAX_DEPTH = 26;

// The `tab`-th tab of the first tab group below `window` that has that many (tab groups without
// tabs are looked into; web areas are not). Counted reads; stops once the tree is unhealthy.
std::optional<platform::AXElement> findTab(const platform::AXElement& window, int64_t tab);

// A negative tab only raises the window.
nlohmann::json focusTab(pid_t pid, int64_t window, int64_t tab);
void runFocusTab(pid_t pid, int64_t window, int64_t tab);

}  // namespace trel::windows
