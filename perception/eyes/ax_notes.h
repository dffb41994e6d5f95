#pragma once
// The accessibility notifications the eyes feed observes, how each is counted (its note kind) and
// how much of the node cache it invalidates (its scope), the walk timing and the live rule. Pure
// functions: callers read the roles they need.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace trel::perception {

// Registered on every observer, in this order.
inline constexpr std::array<std::string_view, 19> EYES_NOTIFICATIONS{"AXFocusedWindowChanged",
                                                                     "AXMainWindowChanged",
                                                                     "AXFocusedUIElementChanged",
                                                                     "AXValueChanged",
                                                                     "AXTitleChanged",
                                                                     "AXCreated",
                                                                     "AXUIElementDestroyed",
                                                                     "AXWindowCreated",
                                                                     "AXWindowMiniaturized",
                                                                     "AXWindowDeminiaturized",
                                                                     "AXSheetCreated",
                                                                     "AXMoved",
                                                                     "AXResized",
                                                                     "AXMenuOpened",
                                                                     "AXMenuClosed",
                                                                     "AXLayoutChanged",
                                                                     "AXSelectedChildrenChanged",
                                                                     "AXRowCountChanged",
                                                                     "AXSelectedRowsChanged"};

// Every note kind; "window" is provisional until the window's role and subrole tell it.
inline constexpr std::array<std::string_view, 14> EYES_NOTE_KINDS{
    "value", "title",    "focus", "created", "destroyed", "layout", "selection",
    "rows",  "geometry", "menu",  "window",  "other",     "dialog", "popup"};

enum class EyesNotifyScope { node, subtree, parentSubtree, parent, all, none };

// Quiet time, longest wait and spacing of notification-driven walks (seconds).
inline constexpr double EYES_NOTIFY_QUIET = 0.04;
inline constexpr double EYES_NOTIFY_MAX = 0.2;
inline constexpr double EYES_NOTIFY_SPACING = 0.25;
// More notes than this make a walk read everything live.
inline constexpr int EYES_NOTIFY_LIVE_AT = 256;
// An on-demand walk reads everything live once this long has passed since the last live one.
inline constexpr double EYES_LIVE_EVERY = 10.0;

std::string eyesNoteKind(std::string_view name);
bool eyesWindowNoteUndecided(const std::optional<std::string>& role,
                             const std::optional<std::string>& subrole);
std::string eyesWindowNoteKind(const std::optional<std::string>& role,
                               const std::optional<std::string>& subrole);
// A destroyed element nobody knows needs no walk.
bool eyesNoteNeedsWalk(std::string_view name, bool known);
// `role` is nil when the caller has none for the element.
EyesNotifyScope eyesNotifyScope(std::string_view name, const std::optional<std::string>& role);
// The three names whose scope depends on the element's role.
bool eyesScopeNeedsRole(std::string_view name);

struct EyesSchedule {
    double notifyFirst = -1;
    double notifyLast = -1;
    double lastNotifyWalk = -1e9;
};

// When the next walk is due: now on demand; else none without pending notes; else after the burst
// falls quiet, no later than its longest wait, never sooner than the spacing after the last one.
std::optional<double> eyesNextWalkAt(bool onDemand, const EyesSchedule& schedule, double now);

bool eyesWalkLive(bool changedApp, bool fullRequested, bool notifyAll, int notified,
                  bool cacheEmpty, bool onDemand, double sinceLive);

}  // namespace trel::perception
