#pragma once
// The plain callback the long-lived taps (the eyes' input, the intervention watch, the focus guard)
// install in module state before they create their taps.

#include <cstdint>

namespace trel::platform {
class Event;
}  // namespace trel::platform

namespace trel::ax {

// An event-tap callback: (event type, event). Listen-only taps pass every event on unchanged.
using EventTapCallback = void (*)(uint32_t type, const platform::Event& event);

}  // namespace trel::ax
