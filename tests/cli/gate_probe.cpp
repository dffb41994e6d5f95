// A long-lived helper for the watchdog and exit-gate tests: it arms what the mode names, says
// "ready" on stdout, and runs the main run loop. Exit statuses tell the test which path ended it.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "cli/watchdog.h"
#include "platform/runloop.h"

using trel::cli::HelperExitGate;

namespace {

std::vector<std::shared_ptr<trel::platform::SignalSource>> sources;

void say(const char* line) {
    std::string s = std::string(line) + "\n";
    (void)!::write(STDOUT_FILENO, s.data(), s.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    auto gate = HelperExitGate::create(1.0);
    if (mode == "watchdog") {
        trel::cli::installParentDeathWatchdog();
        trel::cli::installParentDeathWatchdog();
        trel::cli::setParentDeathCleanup([] { say("first-cleanup"); });
        trel::cli::setParentDeathCleanup([] { say("cleanup"); });
    } else if (mode == "no-graceful") {
        gate->installSignalSources(sources);
    } else if (mode == "late-graceful") {
        // The graceful handler is set only after the signal has come: its code must wait for it.
        gate->installSignalSources(sources);
        trel::platform::globalQueue(trel::platform::QoS::Default).asyncAfter(0.3, [gate] {
            gate->setGraceful([](int32_t code) { ::_exit(40 + code); });
        });
    } else if (mode == "hanging-graceful") {
        gate->installSignalSources(sources);
        gate->setGraceful([](int32_t) {
            for (;;) ::pause();
        });
    } else if (mode == "stop3") {
        gate->installSignalSources(sources);
        gate->setGraceful([](int32_t) {
            for (;;) ::pause();
        });
        trel::platform::globalQueue(trel::platform::QoS::Default).async([gate] { gate->stop(3); });
    } else if (mode == "claimed") {
        gate->installSignalSources(sources);
        if (!gate->claim() || gate->claim()) return 9;
        gate->stop(5);
        // The claimer ends the process itself; signals must not.
        trel::platform::globalQueue(trel::platform::QoS::Default).asyncAfter(1.5, [] {
            ::_exit(7);
        });
    } else {
        return 2;
    }
    say("ready");
    trel::platform::RunLoop::main().run();
    return 0;
}
