#pragma once
// The daemon's services with the macOS backends that this build has in place of their
// "unavailable" stand-ins.

#include "daemon/server.h"

namespace trel::backends {

daemon::DaemonServices macDaemonServices();

}  // namespace trel::backends
