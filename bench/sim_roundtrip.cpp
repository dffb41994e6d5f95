// The round trip of one small request to trel-sim over its socket (goal: under 20 µs), beside a
// bare Unix-socket ping-pong between two threads of this process for scale.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/sim/protocol.h"
#include "platform/sim/sim_services.h"
#include "tests/support/harness.h"

namespace {

using nlohmann::json;
namespace support = trel::tests::support;

constexpr const char* WORLD = R"({"apps": [{"pid": 700, "name": "Bench", "front": true,
  "children": [{"id": "button", "role": "AXButton", "attrs": {"AXTitle": "OK"}}]}]})";

support::SimProcess& sim() {
    static support::SimProcess* s = [] {
        ::setenv("TREL_SIM_BIN", TREL_SIM_BIN_PATH, 0);
        auto started = support::SimProcess::start(WORLD);
        if (!started.ok()) {
            std::fprintf(stderr, "trel-sim: %s\n", started.error().describe().c_str());
            std::exit(1);
        }
        return started->release();
    }();
    return *s;
}

void BM_SimRoundTrip(benchmark::State& state) {
    auto transport = trel::platform::sim::makeSocketTransport(sim().socketPath(), true);
    const json request = {
        {"op", trel::platform::sim::OP_AX_GET}, {"e", {700, 0}}, {"a", "AXRole"}, {"t", 6.0}};
    for (auto _ : state) {
        auto answer = transport->exchange(request);
        if (!answer) state.SkipWithError("no answer");
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_SimRoundTrip)->UseRealTime();

void BM_SimAttributeRead(benchmark::State& state) {
    trel::platform::sim::SimServices mac(
        trel::platform::sim::makeSocketTransport(sim().socketPath(), true));
    auto& ax = *mac.services().ax;
    const auto app = trel::platform::AXElement::application(700);
    for (auto _ : state) {
        auto r = ax.copyAttributeValue(app, "AXTitle");
        if (!r.ok()) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SimAttributeRead)->UseRealTime();

void BM_BareSocketPingPong(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    std::thread echo([fd = fds[1]] {
        char buf[256];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            if (n <= 0 || ::send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
        }
    });
    const std::string line = R"({"op":"ax.get","e":[700,0],"a":"AXRole","t":6.0})"
                             "\n";
    char buf[256];
    for (auto _ : state) {
        if (::send(fds[0], line.data(), line.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(line.size()) ||
            ::recv(fds[0], buf, sizeof(buf), 0) <= 0)
            state.SkipWithError("ping-pong");
    }
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_BareSocketPingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
