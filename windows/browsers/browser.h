#pragma once
// Web addresses and tabs read from browsers' own chrome through accessibility (never from the
// page: every web area is skipped), and the `url`, `browserurls`, `browsertabs` and `apptabs`
// subcommands. Reads keep the health counters; every walk stops once the tree is unhealthy.
// Main thread (the subcommands) or any one thread per call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax.h"
#include "platform/workspace.h"

namespace trel::windows {

// Bounds of the address and tab searches below a window.
inline constexpr int64_t URL_SEARCH_MAX_VISITS = 6000;
inline constexpr int64_t URL_SEARCH_MAX_DEPTH = 40;
inline constexpr int64_t TAB_SEARCH_MAX_VISITS = 4000;
inline constexpr int64_t TAB_SEARCH_MAX_DEPTH = 25;

// The web address an address-field text stands for ("https://" added to a bare host), or nothing
// when the text is no web address (a scheme other than http or https, a file name, a single word).
std::optional<std::string> normalizedURL(std::string_view text);

// The application's windows ("AXWindows", counted); for a lazily built browser that shows none,
// switches its tree on and reads again up to three times, 300 ms apart. Blocks the calling thread
// for at most 0.9 s.
std::vector<platform::AXElement> axWindowsPrimingBrowser(
    const std::optional<platform::RunningApplication>& app, const platform::AXElement& appElement);
inline constexpr int64_t BROWSER_PRIME_RETRIES = 3;
inline constexpr double BROWSER_PRIME_WAIT_S = 0.3;

// The address shown by one window: of the text fields holding an address, a hinted one (its
// identifier or description mentions an address) before others, then the highest on screen.
std::optional<std::string> windowBrowserURL(const platform::AXElement& window);
// The address shown by an application's front window (focused, else main, else the first window,
// priming a browser that shows none when `app` is given).
std::optional<std::string> frontWindowBrowserURL(
    const platform::AXElement& appElement, const std::optional<platform::RunningApplication>& app);

struct Tab {
    std::string title;
    bool selected = false;
};
// The tabs of the window's first tab strip that has any, at most MAX_TABS_PER_WINDOW.
std::vector<Tab> windowTabs(const platform::AXElement& window);

// `url`: {"ok": true, "url"} for the frontmost application's front window, else {"ok": false}.
void runUrl();
// `browserurls`: [{"app", "url", "frontmost"}], one per browser with an address.
void runBrowserUrls();
// `browsertabs`: [{"app", "pid", "window", "x", "y", "w", "h", "url", "frontmost", "tabs"}].
void runBrowserTabs();
// `apptabs <pid>`: [{"window", "x", "y", "w", "h", "title", "tabs"}], one per window.
void runAppTabs(int32_t pid);

}  // namespace trel::windows
