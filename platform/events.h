#pragma once
// Input events: creating them and asking the event system about the user's own input (the time
// since the last event of a kind, the pointer location). Each call is one exchange with the
// window server. Any thread.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
    // What a tap's callback sees when the system switched the tap off.
    TapDisabledByTimeout = 0xFFFFFFFE,
    TapDisabledByUserInput = 0xFFFFFFFF,
};

// Where an event enters the system's event stream, with the platform's values.
enum class EventTapLocation : uint32_t { HID = 0, Session = 1, AnnotatedSession = 2 };

// Event flag masks, with the platform's values.
inline constexpr uint64_t EVENT_FLAG_MASK_SHIFT = 1ull << 17;
inline constexpr uint64_t EVENT_FLAG_MASK_CONTROL = 1ull << 18;
inline constexpr uint64_t EVENT_FLAG_MASK_ALTERNATE = 1ull << 19;
inline constexpr uint64_t EVENT_FLAG_MASK_COMMAND = 1ull << 20;
inline constexpr uint64_t EVENT_FLAG_MASK_SECONDARY_FN = 1ull << 23;

// The mask bit of an event type in a tap's event mask (CGEventMaskBit).
inline constexpr uint64_t eventMaskBit(EventType type) {
    return 1ull << static_cast<uint32_t>(type);
}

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
    // The event source it was created from (EventSource::id), 0 for none.
    uint64_t sourceId = 0;
};

// Integer event fields, with the platform's numbers.
inline constexpr uint32_t EVENT_FIELD_CLICK_STATE = 1;
inline constexpr uint32_t EVENT_FIELD_BUTTON_NUMBER = 3;
inline constexpr uint32_t EVENT_FIELD_SCROLL_DELTA_AXIS_1 = 11;
inline constexpr uint32_t EVENT_FIELD_SCROLL_DELTA_AXIS_2 = 12;
inline constexpr uint32_t EVENT_FIELD_SCROLL_DELTA_AXIS_3 = 13;
inline constexpr uint32_t EVENT_FIELD_SOURCE_USER_DATA = 42;
inline constexpr uint32_t EVENT_FIELD_SCROLL_IS_CONTINUOUS = 88;
inline constexpr uint32_t EVENT_FIELD_SCROLL_POINT_DELTA_AXIS_1 = 96;
inline constexpr uint32_t EVENT_FIELD_SCROLL_POINT_DELTA_AXIS_2 = 97;
inline constexpr uint32_t EVENT_FIELD_SCROLL_POINT_DELTA_AXIS_3 = 98;

// Scroll-wheel units (CGScrollEventUnit).
enum class ScrollUnit : uint32_t { Pixel = 0, Line = 1 };

// An event source (CGEventSourceCreate): the events created from it carry its state and its user
// data (in field 42). Creating an event can fail; the caller skips or reports it. One thread at a
// time.
class EventSource {
  public:
    virtual ~EventSource() = default;
    // Distinguishes the sources of one process while it runs.
    virtual uint64_t id() const = 0;
    // CGEventSourceSetUserData: stamped into the events created afterwards.
    virtual void setUserData(int64_t data) = 0;
    virtual int64_t userData() const = 0;
    // CGEventCreateKeyboardEvent.
    virtual std::optional<Event> keyboardEvent(uint16_t keyCode, bool down) = 0;
    // CGEventCreateMouseEvent: a mouse event of `type` at `location` for `button`.
    virtual std::optional<Event> mouseEvent(EventType type, AXPoint location, uint32_t button) = 0;
    // CGEventCreateScrollWheelEvent2 with up to three wheels.
    virtual std::optional<Event> scrollWheelEvent(ScrollUnit unit, uint32_t wheelCount,
                                                  int32_t wheel1, int32_t wheel2,
                                                  int32_t wheel3) = 0;
};

// A listen-only event tap at the session level, inserted at the head. Its callback runs on the
// main run loop (its source is added in the common modes) and cannot change the event.
class EventTap {
  public:
    virtual ~EventTap() = default;
    virtual void enable(bool on) = 0;
    virtual bool enabled() = 0;
};
using EventTapCallback = std::function<void(EventType type, const Event& event)>;

class Events {
  public:
    virtual ~Events() = default;
    // An empty event carrying the current pointer location (CGEventCreate with no source);
    // absent when no event can be created (no window server).
    virtual std::optional<Event> createEvent() = 0;
    // Seconds since the last event of `type` from `state` (the hardware: HIDSystem); a large
    // number when there has been none.
    virtual double secondsSinceLastEventType(EventSourceState state, EventType type) = 0;
    // A new event source of `state`; nullptr when the system refuses one. Any thread.
    virtual std::unique_ptr<EventSource> createEventSource(EventSourceState /*state*/) {
        return nullptr;
    }
    // Posts an event to one process (the public post-to-process call). Nothing is answered.
    virtual void postToPid(pid_t, const Event&) {}
    // Posts an event into the system's event stream at `tap` (CGEventPost): a mouse-moved event
    // moves the real pointer. Nothing is answered. Any thread.
    virtual void post(EventTapLocation /*tap*/, const Event& /*event*/) {}
    // Creates a listen-only tap for the event types in `mask`; absent without the input-monitoring
    // permission or when the system refuses. Created disabled. Main thread.
    virtual std::shared_ptr<EventTap> createListenOnlyTap(uint64_t /*mask*/,
                                                          EventTapCallback /*callback*/) {
        return nullptr;
    }
    // The modifier flags `state` holds now (CGEventSourceFlagsState); 0 when it cannot be asked.
    virtual uint64_t flagsState(EventSourceState /*state*/) { return 0; }
    // How many events of `type` `state` has seen (CGEventSourceCounterForEventType). The count
    // wraps around at 2^32; 0 when it cannot be asked.
    virtual uint32_t counterForEventType(EventSourceState /*state*/, EventType /*type*/) {
        return 0;
    }
    // Whether some process has switched Secure Event Input on (IsSecureEventInputEnabled): taps
    // then see no key events. False when it cannot be asked.
    virtual bool secureEventInputEnabled() { return false; }
};

}  // namespace trel::platform
