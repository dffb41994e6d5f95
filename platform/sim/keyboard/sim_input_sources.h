#pragma once
// The sim-backed keyboard input sources: the layout is one exchange, its translation is local
// (the layout data is in the simulator's own format, sim/README.md), and input-source changes
// are noticed by a main-run-loop timer asking the simulator's change count.

#include <memory>

#include "platform/input_sources.h"
#include "platform/sim/transport.h"

namespace trel::platform::sim {

std::unique_ptr<InputSources> makeSimInputSources(std::shared_ptr<Transport> transport);

}  // namespace trel::platform::sim
