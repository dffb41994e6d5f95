#include "daemon/server/daemon.h"

#include <malloc.h>
#include <unistd.h>

#include <charconv>
#include <random>

#include "cli/output.h"
#include "daemon/chain/guarded_backend.h"
#include "daemon/chain/unavailable_backend.h"
#include "platform/environment.h"
#include "platform/posix/state_dir.h"
#include "platform/runloop.h"

namespace trel::daemon {
namespace {

constexpr int DAEMON_EXIT_BIND_FAILED = 1;
// Allocator arenas for the whole daemon.
constexpr int DAEMON_MALLOC_ARENAS = 2;

std::optional<int32_t> parseInt32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

DaemonArguments parseDaemonArguments(const std::vector<std::string>& rest) {
    DaemonArguments out;
    out.parentPid = static_cast<int32_t>(::getppid());
    for (const auto& arg : rest) {
        constexpr std::string_view SOCKET = "--socket=";
        constexpr std::string_view PARENT = "--parent-pid=";
        if (arg.starts_with(SOCKET)) {
            out.socketPath = arg.substr(SOCKET.size());
        } else if (arg.starts_with(PARENT)) {
            if (auto pid = parseInt32(std::string_view(arg).substr(PARENT.size())))
                out.parentPid = *pid;
        }
    }
    return out;
}

Result<std::string> defaultDaemonSocketPath() {
    // Only the per-user 0700 directory: the Mac's per-user temporary directory is private, and
    // the shared /tmp of this platform is not, so a refused directory is no reason to go there.
    const std::string dir = TREL_TRY(platform::posix::userStateDirectory());
    std::random_device seed;
    std::uniform_int_distribution<int> pick(1000, 9999);
    return dir + "/trel-ax-" + std::to_string(::getpid()) + "-" + std::to_string(pick(seed)) +
           ".sock";
}

DaemonServices guardedDaemonServices(const TrelBackend& composite,
                                     std::shared_ptr<RawCaptureBackend> rawCapture) {
    // The recording layer the server builds goes over the guard.
    return DaemonServices{std::make_shared<GuardedBackend>(composite), std::move(rawCapture), false,
                          MemoryLimits{}};
}

DaemonServices defaultDaemonServices() {
    auto unavailable = makeUnavailableServices();
    return guardedDaemonServices(*unavailable.composite, unavailable.capture);
}

void runDaemon(const std::vector<std::string>& rest) {
    runDaemonWith(rest, defaultDaemonServices());
}

void runDaemonWith(const std::vector<std::string>& rest, DaemonServices services) {
#ifdef M_ARENA_MAX
    // Large answers are built on any of the fast lane's many threads; with an allocator arena
    // per thread each keeps its share after the answer is gone, and trimming reaches little.
    ::mallopt(M_ARENA_MAX, DAEMON_MALLOC_ARENAS);
#endif
    const DaemonArguments args = parseDaemonArguments(rest);
    std::string path;
    if (args.socketPath) {
        path = *args.socketPath;
    } else if (auto fresh = defaultDaemonSocketPath()) {
        path = *fresh;
    } else {
        cli::warn("trel-ax: daemon: no private directory for the socket (" +
                  fresh.error().describe() + "); not binding in a shared folder");
        cli::printJSONFlush({{"ok", false},
                             {"error", "daemon-bind-failed"},
                             {"socket", platform::posix::userStateDirectoryPath()}});
        ::_exit(DAEMON_EXIT_BIND_FAILED);
    }
    activeDaemonServer = TrelDaemonServer::create(path, args.parentPid, std::move(services));
    if (!activeDaemonServer->start()) {
        cli::printJSONFlush({{"ok", false}, {"error", "daemon-bind-failed"}, {"socket", path}});
        // Without running static destructors: pool threads may still be using module state.
        ::_exit(DAEMON_EXIT_BIND_FAILED);
    }
    // The Mac runs its application loop here with a prohibited activation policy (no Dock icon,
    // never frontmost); on this platform that is the main run loop, which backends that need the
    // main thread hand their work to.
    for (;;) platform::RunLoop::main().run();
}

}  // namespace trel::daemon
