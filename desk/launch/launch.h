#pragma once
// Bringing windows onto the desk: the rules a launch request's bundle id must pass, the
// AppleScript "set bounds" placement for applications that refuse accessibility moves, and the
// landing test. The server's side (launch, the launch wait, the window-created observer, adopt)
// lives on DeskServer. Pure unless said otherwise.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::desk {

class DeskServer;

// More owned applications than this refuse a launch; launches still in flight count.
inline constexpr int64_t DESK_OWNED_LIMIT = 3;
// The launch wait: its tick and how long it waits for the windows to be parked and hidden.
inline constexpr double DESK_LAUNCH_TICK_S = 0.01;
inline constexpr double DESK_LAUNCH_WAIT_S = 10.0;
// How long a window is given to settle after a move before it is looked at.
inline constexpr double DESK_MOVE_SETTLE_S = 0.05;
// The script placement's wait for the script tool, and its run-loop slices.
inline constexpr double DESK_SCRIPT_WAIT_S = 3.0;
inline constexpr double DESK_SCRIPT_SLICE_S = 0.02;
// A placed window counts as landed this close to its target's origin, in points (inclusive).
inline constexpr double DESK_SCRIPT_LANDED_TOLERANCE = 4.0;
// Launched applications restore no windows of an earlier run.
inline constexpr std::string_view DESK_LAUNCH_ARGUMENT_NAME = "-ApplePersistenceIgnoreState";
inline constexpr std::string_view DESK_LAUNCH_ARGUMENT_VALUE = "YES";

// The bundle id of a launch request when it may be launched: a text of 3 to 160 ASCII letters,
// digits, dots and hyphens naming no system component the desk must never start (the security
// agent, the settings, the login window), in any letter case. Whether it is installed is asked
// separately.
std::optional<std::string> deskLaunchableBundleId(const nlohmann::json* value);

// Milliseconds with one decimal from seconds, halves away from zero.
double deskMs(double seconds);

// Whether an information dictionary declares AppleScript support.
bool deskAppScriptable(const platform::AXDictionary& info);

// The one-line script that asks the application (by its display name) to set the bounds of its
// first window with this title; nothing for a blank name or title or an edge that is not finite.
std::optional<std::string> deskSetBoundsScript(const std::string& app, const std::string& title,
                                               const platform::AXRect& rect);

// Whether window-server bounds match the target's origin within DESK_SCRIPT_LANDED_TOLERANCE on
// both axes; the size is not compared. False without bounds.
bool deskLanded(const std::optional<platform::AXRect>& bounds, const platform::AXRect& target);

struct DeskScriptPlacement {
    bool ok = false;
    std::string word;  // "app-script" on success, else why it failed
};
// Places the window of `pid` by script and checks where it arrived. Blocks the main thread for
// up to DESK_SCRIPT_WAIT_S and a settle, running the desk's run loop in slices meanwhile.
DeskScriptPlacement deskScriptPlace(int32_t pid, uint32_t windowId,
                                    const platform::AXElement& window,
                                    const platform::AXRect& target);

// What an owned application's observer does with a window it created: parks it in the
// application's column and lists it with the application. A null server (gone) does nothing.
void deskWindowCreated(DeskServer* server, const platform::AXElement& element);

// Whether two rectangles share a part of positive area.
bool deskIntersects(const platform::AXRect& a, const platform::AXRect& b);
// The rectangle shrunk by `by` points on every side.
platform::AXRect deskInset(const platform::AXRect& r, double by);

}  // namespace trel::desk
