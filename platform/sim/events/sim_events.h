#pragma once
// The sim-backed event system: one exchange per call.

#include <memory>

#include "platform/events.h"
#include "platform/sim/transport.h"

namespace trel::platform::sim {

std::unique_ptr<Events> makeSimEvents(std::shared_ptr<Transport> transport);

// An event as it travels to the simulator: {"type","source","location":[x,y],"flags","keyCode",
// "unicode" (UTF-8),"fields":{number:value}}.
nlohmann::json encodeEvent(const Event& event);

}  // namespace trel::platform::sim
