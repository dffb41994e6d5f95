#pragma once
// `trel-ax watchbounds`: keeps watching one accessibility element, given once by its pid and
// screen rectangle, and says every 150 ms (a repeated line about once a second) whether it is
// still on top at its place: "matched" with its frame, "hidden", or "unavailable" once it can no
// longer be read. Main thread; the desktop application keeps a highlight glued to the element
// with it.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::perception {

inline constexpr size_t WATCH_BOUNDS_REQUEST_MAX = 8192;  // bytes
inline constexpr float WATCH_BOUNDS_AX_TIMEOUT_S = 0.15f;
inline constexpr double WATCH_BOUNDS_LOCATE_BUDGET_S = 0.9;
inline constexpr int WATCH_BOUNDS_CANDIDATES_MAX = 12;
inline constexpr double WATCH_BOUNDS_TOLERANCE = 3.0;  // points, included
inline constexpr double WATCH_BOUNDS_CYCLE_S = 0.15;
inline constexpr double WATCH_BOUNDS_REPEAT_S = 1.0;
inline constexpr double WATCH_BOUNDS_OCCLUSION_BUDGET_S = 0.075;
inline constexpr int WATCH_BOUNDS_OCCLUSION_STEPS = 8;

struct WatchBoundsRequest {
    pid_t pid = 0;
    platform::AXRect rect;
    std::optional<std::string> label, tag;
};

// What the command needs of its process, so the loop can be driven in tests.
struct WatchBoundsHost {
    std::function<pid_t()> parentPid;        // getppid
    std::function<void(double)> sleep;       // seconds
    std::function<void(std::string)> write;  // one line, newline included
};

// The request in the bytes of stdin (size, JSON, "pid", "rect"; trust is asked separately).
std::optional<WatchBoundsRequest> watchBoundsRequest(std::string_view bytes);
// Reads, locates and watches until the element is gone or the parent changes.
void watchBounds(std::string_view bytes, const WatchBoundsHost& host);
// The subcommand: stdin up to one byte more than the limit, lines straight to stdout.
void runWatchBounds();

}  // namespace trel::perception
