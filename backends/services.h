#pragma once
// The daemon's services in this build: the macOS services built so far in a composite (those
// not yet built answer "unavailable"), behind the guard with its default policy.

#include "daemon/server/server.h"

namespace trel::backends {

daemon::DaemonServices daemonServices();

}  // namespace trel::backends
