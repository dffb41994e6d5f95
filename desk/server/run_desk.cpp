// The `desk` process: lock, recovery, start, then serving request lines until a release or a stop.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/lines.h"
#include "cli/output.h"
#include "cli/watchdog.h"
#include "desk/desk_state.h"
#include "desk/ledger/ledger.h"
#include "desk/server/desk_args.h"
#include "desk/server/desk_lock.h"
#include "desk/server/desk_server.h"
#include "desk/server/line_cell.h"
#include "dump/observe/child_read.h"
#include "platform/runloop.h"

namespace trel::desk {

using nlohmann::json;

namespace {

inline constexpr double DESK_PARENT_FIRST_CHECK_S = 1.0;
inline constexpr double DESK_PARENT_CHECK_S = 0.5;

[[noreturn]] void exitNow(int code) {
    cli::flushOutput();
    std::fflush(stdout);
    ::_exit(code);
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void readStdin(std::shared_ptr<cli::HelperExitGate> gate, std::shared_ptr<DeskLineCell> cell) {
    cli::BoundedLineReader reader(DESK_LINE_MAX);
    auto handOver = [cell](std::string_view line, bool oversized) {
        platform::RunLoop::main().perform([cell, text = std::string(line), oversized]() mutable {
            cell->accept(std::move(text), oversized);
        });
    };
    cli::readLinesFrom(0, reader, handOver);
    gate->stop(0);
}

}  // namespace

void runDesk(const std::vector<std::string>& args) {
    auto gate = cli::HelperExitGate::create(DESK_EXIT_FALLBACK_S);

    const pid_t parent = ::getppid();
    desk::deskParentTimer = platform::TimerSource::create(
        platform::globalQueue(platform::QoS::Utility), DESK_PARENT_FIRST_CHECK_S,
        DESK_PARENT_CHECK_S, [gate, parent] {
            const pid_t now = ::getppid();
            if (now != parent || now == 1) gate->stop(0);
        });

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Touched only on the main thread, like the server it leads to.
    auto cell = std::make_shared<DeskLineCell>(DESK_PENDING_MAX);
    platform::globalQueue(platform::QoS::Utility).async([gate, cell] { readStdin(gate, cell); });
    gate->installSignalSources(desk::deskSignalSources);

    if (!deskTakeLock()) {
        cli::printJSONFlush({{"event", "refused"}, {"reason", "desk-already-running"}});
        exitNow(DESK_EXIT_ALREADY_RUNNING);
    }

    const DeskArgs a = readDeskArgs(args);
    std::optional<DeskRecovery> recovered;
    if (a.ledgerPath && fileExists(*a.ledgerPath)) {
        recovered = deskRecoverLedger(*a.ledgerPath);
        cli::printJSONFlush({{"event", "recovered"}, {"result", recovered->result}});
    }

    // Never destroyed: the process ends with it.
    auto* server =
        new DeskServer(a.ledgerPath, DeskServer::Io{
                                         [](const json& line) { cli::printJSONFlush(line); },
                                         [](int code) { exitNow(code); },
                                         [] { return dump::captureReadCommand({"display-power"}); },
                                         {},
                                     });
    // What the recovery could not give back is this desk's to keep trying.
    if (recovered)
        server->carry(std::move(recovered->handed), std::move(recovered->owned),
                      std::move(recovered->pending));
    server->startWhenAwake(a.width, a.height, a.fallback, a.wakeTimeout);

    gate->setGraceful([server](int32_t code) {
        platform::RunLoop::main().perform([server, code] { server->stop(code); });
    });
    cell->open(
        [server](std::string_view line, bool oversized) { server->handle(line, oversized); });
    platform::RunLoop::main().run();
}

}  // namespace trel::desk
