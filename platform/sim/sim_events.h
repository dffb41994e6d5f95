#pragma once
// The sim-backed event system: one exchange per call.

#include <memory>

#include "platform/events.h"
#include "platform/sim/transport.h"

namespace trel::platform::sim {

std::unique_ptr<Events> makeSimEvents(std::shared_ptr<Transport> transport);

}  // namespace trel::platform::sim
