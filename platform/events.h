#pragma once
// Input events: creating them and asking the event system about the user's own input (the time
// since the last event of a kind, the pointer location). Each call is one exchange with the
// window server. Any thread.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/ax.h"

namespace trel::platform {

// Event source states, with the platform's values.
enum class EventSourceState : int32_t { Private = -1, CombinedSession = 0, HIDSystem = 1 };

// Event types, with the platform's values.
enum class EventType : uint32_t {
    Null = 0,
    LeftMouseDown = 1,
    LeftMouseUp = 2,
    RightMouseDown = 3,
    RightMouseUp = 4,
    MouseMoved = 5,
    LeftMouseDragged = 6,
    RightMouseDragged = 7,
    KeyDown = 10,
    KeyUp = 11,
    FlagsChanged = 12,
    ScrollWheel = 22,
    OtherMouseDown = 25,
    OtherMouseUp = 26,
    OtherMouseDragged = 27,
};

// One event, as created by the event system or by the caller: a value.
class Event {
  public:
    EventType type = EventType::Null;
    EventSourceState source = EventSourceState::CombinedSession;
    AXPoint location;  // global display points, origin at the top left of the main display
    uint64_t flags = 0;
    uint16_t keyCode = 0;
    std::u16string unicode;  // the text a keyboard event carries
    // Integer fields by the platform's field number (click state, window under the pointer, …).
    std::map<uint32_t, int64_t> fields;
};

class Events {
  public:
    virtual ~Events() = default;
    // An empty event carrying the current pointer location (CGEventCreate with no source);
    // absent when no event can be created (no window server).
    virtual std::optional<Event> createEvent() = 0;
    // Seconds since the last event of `type` from `state` (the hardware: HIDSystem); a large
    // number when there has been none.
    virtual double secondsSinceLastEventType(EventSourceState state, EventType type) = 0;
};

}  // namespace trel::platform
