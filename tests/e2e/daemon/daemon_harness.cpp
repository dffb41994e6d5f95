// The daemon as the command frame runs it, for tests and benchmarks: `daemon_harness [daemon
// flags] [--script=<file>]`. With a script the backends are scripted instead of this build's own.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/watchdog.h"
#include "daemon/server/daemon.h"
#include "daemon/testing/scripted_backend.h"

int main(int argc, char** argv) {
    std::vector<std::string> rest(argv + 1, argv + argc);
    std::optional<std::string> scriptPath;
    for (const auto& arg : rest)
        if (arg.starts_with("--script=")) scriptPath = arg.substr(9);

    // As the process entry does before every long-lived subcommand.
    trel::cli::installParentDeathWatchdog();
    if (!scriptPath) trel::daemon::runDaemon(rest);

    std::ifstream in(*scriptPath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto script = nlohmann::json::parse(text, nullptr, false);
    if (script.is_discarded() || !script.is_object()) {
        trel::cli::warn("trel-ax: daemon harness: unreadable script " + *scriptPath);
        return 2;
    }
    auto backend = trel::daemon::testing::ScriptedBackend::fromJSON(script);
    trel::daemon::DaemonServices services{backend, backend->rawCapture(),
                                          script.value("screenStreams", false)};
    auto& limits = services.limits;
    limits.clientOutputBytes = script.value("maxQueuedOutputBytes", limits.clientOutputBytes);
    limits.totalOutputBytes = script.value("maxTotalOutputBytes", limits.totalOutputBytes);
    limits.totalPauseBytes = script.value("maxTotalHeldBytes", limits.totalPauseBytes);
    trel::daemon::runDaemonWith(rest, std::move(services));
}
