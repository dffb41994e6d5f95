#pragma once
// The sim-backed I/O registry and HID devices: one exchange per call. A scheduled device polls
// the simulated Mac for its input reports every few milliseconds and hands each to its callback
// on the main run loop.

#include <memory>

#include "platform/hid.h"
#include "platform/sim/transport.h"

namespace trel::platform::sim {

std::unique_ptr<Registry> makeSimRegistry(std::shared_ptr<Transport> transport);

}  // namespace trel::platform::sim
