#pragma once
// Moving, raising, unminimising and un-full-screening one application's windows through
// accessibility writes, and the small functions other subsystems reuse for the same work: picking
// the window that belongs to a rectangle, testing and setting geometry attributes, announcing a
// raise to the focus guard, and the window server's bounds of an application's front window.
// Failures are answered in the returned object ({"ok": false, "error": word}), never thrown.
// Main thread (the commands block it: at most 0.9 s of window-list retries and a 1.5 s wait for an
// application to open).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::windows {

// A moved window counts as exactly placed when each read-back value lies this close to its target.
inline constexpr double MOVE_READBACK_TOLERANCE = 2.0;
// An empty window list is read again this many times, this far apart.
inline constexpr int64_t WINDOW_LIST_RETRIES = 3;
inline constexpr double WINDOW_LIST_RETRY_WAIT_S = 0.3;
// How long a raise waits for the application-open completion.
inline constexpr double RAISE_OPEN_WAIT_S = 1.5;

// The window matched to a rectangle, or a refusal ready to print, or neither (nothing matched).
struct WindowMatch {
    std::optional<platform::AXElement> window;
    std::optional<nlohmann::json> refusal;
};
// Without a rectangle only a single window matches. With one, the nearest window by summed frame
// distance within WINDOW_MATCH_TOLERANCE (the first of equally near ones), else a single window
// however far. Reads each window's position and size (counted).
WindowMatch matchWindow(const std::vector<platform::AXElement>& windows,
                        const std::optional<platform::AXRect>& rect);

// True only when the settable query succeeded and answered yes.
bool axSettable(const platform::AXElement& element, std::string_view attribute);
// Set a point or size attribute; false when the set reports an error.
bool axSetPoint(const platform::AXElement& element, std::string_view attribute,
                platform::AXPoint point);
bool axSetSize(const platform::AXElement& element, std::string_view attribute,
               platform::AXSize size);

// Announces that this process is about to bring `pid` to the front: the distributed notification
// FOCUS_GUARD_RAISE_NOTE with the pid in decimal as its object, delivered immediately.
void postIntendedRaise(pid_t pid);

// The bounds of the pid's front-most normal on-screen window in the window server's list (layer 0,
// wider and higher than 1 point, not fully transparent); nothing when there is none.
std::optional<platform::AXRect> frontmostCGWindowBounds(pid_t pid);

// Waits up to `seconds` for the workspace to open the application at `bundlePath` with
// activation; true when an application came back without an error in time. A completion that
// arrives later writes into state it shares, and changes nothing.
bool openApplicationAndWait(const std::string& bundlePath, double seconds);

// The commands' results.
nlohmann::json moveWindow(pid_t pid, const std::optional<platform::AXRect>& match,
                          const platform::AXRect& target);
nlohmann::json leaveFullscreen(pid_t pid);
nlohmann::json unminimizeWindow(pid_t pid, uint32_t windowId);
nlohmann::json raiseWindow(pid_t pid, const std::optional<platform::AXRect>& match);

// The subcommands: print the result as one line.
void runMoveWindow(pid_t pid, const std::optional<platform::AXRect>& match,
                   const platform::AXRect& target);
void runLeaveFullscreen(pid_t pid);
void runUnminimize(pid_t pid, uint32_t windowId);
void runRaiseWindow(pid_t pid, const std::optional<platform::AXRect>& match);

}  // namespace trel::windows
