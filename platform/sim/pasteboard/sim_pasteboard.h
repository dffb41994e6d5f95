#pragma once
// The sim-backed general pasteboard: one exchange per call.

#include <memory>

#include "platform/pasteboard.h"
#include "platform/sim/transport.h"

namespace trel::platform::sim {

std::unique_ptr<Pasteboard> makeSimPasteboard(std::shared_ptr<Transport> transport);

}  // namespace trel::platform::sim
