#include "dump/observe/observe_server.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "cli/output.h"
#include "cli/watchdog.h"
#include "dump/observe/mutation_routing.h"
#include "dump/observe/observations.h"
#include "dump/observe/protocol.h"
#include "dump/observe/subscriptions.h"
#include "platform/runloop.h"

namespace trel::dump {

using nlohmann::json;

void handleObservationLine(std::string_view line, bool oversized) {
    pruneDeadObservedProcesses();
    auto parsed = oversized ? std::nullopt : parseObservationLine(line);
    if (!parsed) return writeObservationLine(invalidLineReply());
    auto kind = parsed->request.find("kind");
    std::string kindText =
        kind != parsed->request.end() && kind->is_string() ? kind->get<std::string>() : "";
    if (isMutationKind(kindText)) return handleMutationLine(parsed->id, parsed->request);
    json result = observationResult(parsed->request);
    writeObservationLine(
        observationEnvelope(parsed->id, result, newObservationId(), observationNowMs()));
}

void runObserveServer() {
    cli::installParentDeathWatchdog();
    // SIGTERM and SIGINT end the server through the exit gate: the request in hand is answered
    // first (the graceful stop runs on the main run loop), then the process exits 0.
    auto gate = cli::HelperExitGate::create();
    std::vector<std::shared_ptr<platform::SignalSource>> signalSources;
    gate->installSignalSources(signalSources);
    gate->setGraceful([](int32_t code) {
        platform::RunLoop::main().perform([code] {
            cli::flushOutput();
            ::_exit(code);
        });
    });

    platform::globalQueue(platform::QoS::UserInitiated).async([] {
        ObservationLineReader reader;
        auto handOver = [](std::string_view line, bool oversized) {
            std::string copy(line);
            platform::RunLoop::main().queue().sync(
                [&copy, oversized] { handleObservationLine(copy, oversized); });
        };
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            reader.feed(buffer, static_cast<size_t>(n), handOver);
        }
        reader.finish(handOver);
        platform::RunLoop::main().perform([] { platform::RunLoop::main().stop(); });
    });
    platform::RunLoop::main().run();
}

}  // namespace trel::dump
