#include "dump/observe/observe_server.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include "act/mutate/mutation_state.h"
#include "cli/output.h"
#include "cli/watchdog.h"
#include "dump/observe/mutation_routing.h"
#include "dump/observe/observations.h"
#include "dump/observe/protocol.h"
#include "dump/observe/subscriptions.h"
#include "platform/runloop.h"

namespace trel::dump {

using nlohmann::json;

namespace {

// The exit code asked for by a signal, -1 while none was.
std::atomic<int32_t> exitAsked{-1};

void exitNow(int32_t code) {
    cli::flushOutput();
    ::_exit(code);
}

void answerObservationLine(std::string_view line, bool oversized) {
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

}  // namespace

void handleObservationLine(std::string_view line, bool oversized) {
    beginObservationRequest();
    answerObservationLine(line, oversized);
    endObservationRequest();
    // A signal that came during the request ends the process now that it is answered.
    if (const int32_t code = exitAsked.load(); code >= 0) exitNow(code);
}

void runObserveServer() {
    cli::installParentDeathWatchdog();
    // SIGTERM and SIGINT end the server through the exit gate: the request in hand is answered
    // first, then the process exits 0. The graceful stop's block may run inside a request's own
    // waits (they run the main run loop); it then leaves the exit to the request's end, and the
    // mutation in hand, told by stopRequested, stops at its next wait and puts the target back.
    auto gate = cli::HelperExitGate::create(OBSERVE_EXIT_FALLBACK_S);
    std::vector<std::shared_ptr<platform::SignalSource>> signalSources;
    gate->installSignalSources(signalSources);
    gate->setGraceful([](int32_t code) {
        exitAsked.store(code);
        act::stopRequested.store(true);
        platform::RunLoop::main().perform([code] {
            if (!observationRequestInHand()) exitNow(code);
        });
    });

    platform::globalQueue(platform::QoS::UserInitiated).async([] {
        ObservationLineReader reader;
        auto handOver = [](std::string_view line, bool oversized) {
            std::string copy(line);
            platform::RunLoop::main().queue().sync(
                [&copy, oversized] { handleObservationLine(copy, oversized); });
        };
        cli::readLinesFrom(0, reader, handOver);
        platform::RunLoop::main().perform([] { platform::RunLoop::main().stop(); });
    });
    platform::RunLoop::main().run();
}

}  // namespace trel::dump
