#pragma once
// The click watcher: a listen-only session tap on left mouse-button presses and scroll-wheel
// events, one plain line per click and at most one "scroll" line per 0.25 s, until the process is
// ended. Main thread; the tap's callback runs on the main run loop.

#include <optional>
#include <string>

#include "platform/events.h"

namespace trel::act {

inline constexpr double WATCH_CLICKS_SCROLL_GAP_S = 0.25;
// The status the watcher exits with when no tap can be created.
inline constexpr int WATCH_CLICKS_EXIT_NO_TAP = 1;

// The absolute time of the last printed scroll line; 0 at start. Only the tap callback uses it.
extern double watchClicksLastScrollAt;

// The line for one tapped event at absolute time `now` ("click X Y" with the location rounded
// half away from zero, or "scroll" when the throttle allows), or nothing. Updates
// watchClicksLastScrollAt when it prints a scroll line.
std::optional<std::string> watchClicksLine(platform::EventType type, const platform::Event& event,
                                           double now);

// Does not return: runs the main run loop for ever, or exits with status 1 (after a diagnostic
// line on stderr) when the tap cannot be created.
[[noreturn]] void runWatchClicks();

}  // namespace trel::act
