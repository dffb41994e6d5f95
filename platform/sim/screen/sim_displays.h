#pragma once
// The sim-backed displays, screen objects and kernel state: one exchange per call. Without a
// simulator: no displays, no screens, no kernel values.

#include <memory>

#include "platform/display_arrangement.h"
#include "platform/displays.h"
#include "platform/sim/transport.h"
#include "platform/sysctl.h"
#include "platform/virtual_display.h"

namespace trel::platform::sim {

std::unique_ptr<Displays> makeSimDisplays(Transport& transport);
// Configuration steps are one exchange each; reconfiguration notices reach the registered
// callbacks from the activity feed, on a global queue, as the system calls them off the main
// thread.
std::unique_ptr<DisplayArrangement> makeSimDisplayArrangement(std::shared_ptr<Transport> transport);
std::unique_ptr<Sysctl> makeSimSysctl(Transport& transport);
// The private virtual displays: no class resolves without a simulator.
std::unique_ptr<VirtualDisplays> makeSimVirtualDisplays(std::shared_ptr<Transport> transport);

}  // namespace trel::platform::sim
