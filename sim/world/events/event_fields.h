#pragma once
// The integer fields the window server fills into an event on its way past the session's event
// taps: the window under the pointer (for events that happen at the pointer) and the process
// that posted a synthetic event. In the activity feed they travel as {"fields": {"91": n, …}},
// keyed by the platform's field number in decimal.

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::sim {

class World;

// Field numbers, with the platform's values.
inline constexpr uint32_t EVENT_FIELD_SOURCE_UNIX_PROCESS_ID = 41;
inline constexpr uint32_t EVENT_FIELD_WINDOW_UNDER_POINTER = 91;
inline constexpr uint32_t EVENT_FIELD_SOURCE_STATE_ID = 45;
// The source-state ids the window server stamps: the hardware's, and the combined session's
// for an event a process posted without a state of its own.
inline constexpr int64_t SOURCE_STATE_HID_SYSTEM = 1;
inline constexpr int64_t SOURCE_STATE_COMBINED_SESSION = 0;

// Mouse buttons, moves, drags and the scroll wheel: the event types the window server hit-tests.
bool happensAtPointer(int64_t type);

// An [x, y] location of two numbers, else nothing.
std::optional<std::pair<double, double>> locationOf(const nlohmann::json& location);

// A "fields" object of a request: decimal field numbers (32-bit) to integers. Anything else is
// an error naming `path`.
Result<nlohmann::json> parseEventFields(const nlohmann::json& fields, const std::string& path);

// The fields a tap sees on an event of `type` at `location`: the window under the pointer for
// events that happen there (none when no on-screen window contains the point), then `given`
// laid over them, then the posting process when `sourcePid` is above 0; the source state's id
// unless `given` names one.
nlohmann::json tappedEventFields(World& w, int64_t type, const nlohmann::json& location,
                                 const nlohmann::json& given, pid_t sourcePid);

// An event `poster` posted into the event stream at tap location `tap` (the platform's values:
// 0 the HID system, 1 the session, 2 the annotated session): the session's taps see it, unless
// it enters after them, with the poster's pid and the window under its location. It is no
// hardware input, so the input record is left alone.
void feedPostedEvent(World& w, const nlohmann::json& event, int64_t tap, pid_t poster);

}  // namespace trel::sim
