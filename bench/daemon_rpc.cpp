// Timed daemon figures, against the daemon test harness:
//   trel_bench_daemon_rpc                 ping round trip against a bare Unix-socket echo, small
//                                         request throughput with 16 clients, fast-lane latency
//                                         while the heavy lane is saturated
//   trel_bench_daemon_rpc --load [--clients=64] [--requests=10000]
//                                         the full load: mixed requests, cancellations, drops
//   trel_bench_daemon_rpc --socket=<path>  round trips against a daemon started elsewhere
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <signal.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/daemon_socket.h"
#include "tests/e2e/daemon/daemon_load.h"
#include "tests/e2e/daemon/daemon_process.h"

using namespace trel::daemon::e2e;
using namespace trel::bench;
using nlohmann::json;

namespace {

const std::string PING = "{\"id\":1,\"method\":\"ping\"}\n";

// The baseline: a server that writes back every byte it reads, one thread per connection.
class EchoServer {
  public:
    explicit EchoServer(std::string path) : path_(std::move(path)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 64);
        std::thread([fd = fd_] {
            for (;;) {
                const int c = ::accept(fd, nullptr, nullptr);
                if (c < 0) return;
                std::thread(echoConnection, c).detach();
            }
        }).detach();
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

// Lane-0 latency while `flooders` clients keep the heavy lane's queue full.
Percentiles fastLaneUnderLoad(const std::string& path, int flooders, const std::string& request) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::string heavy;
    for (int i = 0; i < 32; ++i) heavy += "{\"id\":1,\"method\":\"dump\"}\n";
    for (int c = 0; c < flooders; ++c) {
        threads.emplace_back([&] {
            const int fd = connectTo(path);
            if (fd < 0) return;
            std::string carry;
            readLines(fd, 1, carry);
            while (!stop) {
                if (!writeAll(fd, heavy) || !readLines(fd, 32, carry)) break;
            }
            ::close(fd);
        });
    }
    if (flooders > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto p = percentiles(roundTrips(path, Greeting::OneLine, request, 5000));
    stop = true;
    for (auto& t : threads) t.join();
    return p;
}

int runFigures(const std::string& existing) {
    TempDir dir;
    EchoServer echo(dir.file("echo.sock"));
    if (!existing.empty()) {
        // A daemon started elsewhere (trel-ax daemon, under a profiler): round trips only.
        const auto e = percentiles(roundTrips(echo.path(), Greeting::None, PING, 20000));
        const auto d = percentiles(roundTrips(existing, Greeting::OneLine, PING, 20000));
        std::printf(
            "ping round trip: daemon median %.1f us (p99 %.1f), bare echo median %.1f us "
            "(p99 %.1f): %.2fx\n",
            d.median, d.p99, e.median, e.p99, d.median / e.median);
        return 0;
    }
    // The heavy lane's dump takes 1 ms, so a flooded heavy lane stays busy without end.
    const json script = {{"rules", {{{"method", "dump"}, {"delayMs", 1}}}}};
    auto daemon = DaemonProcess::spawn(
        dir, {{"--socket=" + dir.file("d.sock")}, script, StdinKind::Pipe, {}});
    if (!daemon || !daemon->awaitReady()) {
        std::fprintf(stderr, "daemon did not start\n");
        return 1;
    }
    const std::string sock = daemon->socketPath();

    roundTrips(echo.path(), Greeting::None, PING, 2000);  // warm-up
    roundTrips(sock, Greeting::OneLine, PING, 2000);
    const auto e = percentiles(roundTrips(echo.path(), Greeting::None, PING, 20000));
    const auto d = percentiles(roundTrips(sock, Greeting::OneLine, PING, 20000));
    std::printf(
        "ping round trip: daemon median %.1f us (p99 %.1f), bare echo median %.1f us "
        "(p99 %.1f): %.2fx\n",
        d.median, d.p99, e.median, e.p99, d.median / e.median);

    const std::string frontapp = "{\"id\":1,\"method\":\"frontapp\"}\n";
    const auto f = percentiles(roundTrips(sock, Greeting::OneLine, frontapp, 20000));
    std::printf(
        "lane-0 backend read round trip (frontapp, through the lane queue and the "
        "recording layer): median %.1f us (p99 %.1f): %.2fx the echo\n",
        f.median, f.p99, f.median / e.median);

    const double tp = throughput(sock, Greeting::OneLine, PING, 16, 3.0, 64);
    const double tpBackend = throughput(sock, Greeting::OneLine, frontapp, 16, 3.0, 64);
    const double tpEcho = throughput(echo.path(), Greeting::None, PING, 16, 3.0, 64);
    std::printf(
        "small requests, 16 clients, 64 in flight each: ping %.0f replies/s, frontapp "
        "%.0f replies/s (bare echo: %.0f lines/s)\n",
        tp, tpBackend, tpEcho);
    std::printf("lane-0 requests per second, 16 clients: %.0f, %.2fx the ping rate (goal 100000)\n",
                tpBackend, tpBackend / tp);

    // The throughput runs above have filled the span list (512 spans).
    const auto sp =
        percentiles(roundTrips(sock, Greeting::OneLine, "{\"id\":1,\"method\":\"spans\"}\n", 500));
    std::printf("spans with a full list: median %.1f us (p99 %.1f): %.2fx the ping\n", sp.median,
                sp.p99, sp.median / d.median);

    const auto idle = fastLaneUnderLoad(sock, 0, PING);
    const auto busy = fastLaneUnderLoad(sock, 4, PING);
    std::printf(
        "lane-0 ping: p99 %.1f us idle, %.1f us with the heavy lane saturated "
        "(median %.1f / %.1f)\n",
        idle.p99, busy.p99, idle.median, busy.median);
    const auto idleB = fastLaneUnderLoad(sock, 0, frontapp);
    const auto busyB = fastLaneUnderLoad(sock, 4, frontapp);
    std::printf("lane-0 backend read: p99 %.1f us idle, %.1f us with the heavy lane saturated\n",
                idleB.p99, busyB.p99);
    std::printf("lane-0 p99 with lane 3 saturated: %.2fx the idle ping p99 (%.2fx the busy one)\n",
                busyB.p99 / idle.p99, busyB.p99 / busy.p99);
    daemon->signal(SIGTERM);
    daemon->waitExit();
    return 0;
}

int runFullLoad(int clients, int requests) {
    TempDir dir;
    auto daemon = DaemonProcess::spawn(
        dir, {{"--socket=" + dir.file("d.sock")}, json::parse(loadScript()), StdinKind::Pipe, {}});
    if (!daemon || !daemon->awaitReady()) return 1;
    const long before = daemon->residentKiB();
    LoadPlan plan{clients, requests, 32, 4};
    auto report = runLoad(daemon->socketPath(), plan);
    const long middle = daemon->residentKiB();
    auto again = runLoad(daemon->socketPath(), plan);
    const long after = daemon->residentKiB();
    for (const auto* r : {&report, &again}) {
        std::printf(
            "%d clients x %d requests: %lld answered of %lld in %.2f s (%.0f/s), "
            "%lld abandoned by %lld drops, %zu problems\n",
            clients, requests, static_cast<long long>(r->answered), static_cast<long long>(r->sent),
            r->seconds, static_cast<double>(r->answered) / r->seconds,
            static_cast<long long>(r->abandoned), static_cast<long long>(r->reconnects),
            r->problems.size());
        for (size_t i = 0; i < std::min<size_t>(5, r->problems.size()); ++i)
            std::printf("  %s\n", r->problems[i].c_str());
    }
    std::printf("daemon resident set: %ld KiB at start, %ld after one run, %ld after two\n", before,
                middle, after);
    daemon->signal(SIGTERM);
    const bool clean = daemon->waitExit() == 0;
    return report.problems.empty() && again.problems.empty() && clean ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool load = false;
    int clients = 64, requests = 10000;
    std::string existing;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--load")
            load = true;
        else if (a.starts_with("--clients="))
            clients = std::stoi(a.substr(10));
        else if (a.starts_with("--requests="))
            requests = std::stoi(a.substr(11));
        else if (a.starts_with("--socket="))
            existing = a.substr(9);
    }
    ::signal(SIGPIPE, SIG_IGN);
    return load ? runFullLoad(clients, requests) : runFigures(existing);
}
