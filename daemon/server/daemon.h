#pragma once
// The `daemon` subcommand: a JSON-RPC 2.0 server on a Unix-domain socket, one request per line.

#include <string>
#include <vector>

#include "daemon/server/server.h"
#include "platform/result.h"

namespace trel::daemon {

struct DaemonArguments {
    std::optional<std::string> socketPath;  // "--socket=" (may be empty)
    int32_t parentPid = 0;                  // "--parent-pid=", else the real parent
};

// Reads "--socket=" and "--parent-pid=" (the last usable occurrence wins); ignores the rest.
DaemonArguments parseDaemonArguments(const std::vector<std::string>& rest);

// The socket path used when none is given: a fresh name in the per-user private directory; the
// directory's error when it is refused (there is no fallback to a shared folder).
Result<std::string> defaultDaemonSocketPath();

// The guard with the default policy over `composite`, and the capture service at its bottom.
DaemonServices guardedDaemonServices(const TrelBackend& composite,
                                     std::shared_ptr<RawCaptureBackend> rawCapture);
// The guard over services that all answer "unavailable" (backends/services.h has this build's own).
DaemonServices defaultDaemonServices();

// `rest` is the command line after the subcommand. Binds, announces itself and serves until a
// shutdown ends the process; when the socket cannot be bound, prints the bind-failure line and
// exits with status 1. Never returns. Main thread.
[[noreturn]] void runDaemon(const std::vector<std::string>& rest);
// The same over other services (tests plug scripted backends in here).
[[noreturn]] void runDaemonWith(const std::vector<std::string>& rest, DaemonServices services);

}  // namespace trel::daemon
