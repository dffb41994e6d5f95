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

#include "tests/e2e/daemon/daemon_load.h"
#include "tests/e2e/daemon/daemon_process.h"

using namespace trel::daemon::e2e;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

const std::string PING = "{\"id\":1,\"method\":\"ping\"}\n";

struct Percentiles {
    double median = 0, p99 = 0, mean = 0;
};

Percentiles percentiles(std::vector<double> us) {
    Percentiles p;
    if (us.empty()) return p;
    std::sort(us.begin(), us.end());
    p.median = us[us.size() / 2];
    p.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    double sum = 0;
    for (double v : us) sum += v;
    p.mean = sum / static_cast<double>(us.size());
    return p;
}

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until `lines` newlines have arrived; false at end of stream.
bool readLines(int fd, int lines, std::string& carry) {
    char buf[65536];
    for (;;) {
        size_t nl;
        while (lines > 0 && (nl = carry.find('\n')) != std::string::npos) {
            carry.erase(0, nl + 1);
            --lines;
        }
        if (lines == 0) return true;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        carry.append(buf, static_cast<size_t>(n));
    }
}

bool writeAll(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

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
                std::thread([c] {
                    char buf[65536];
                    for (;;) {
                        const ssize_t n = ::read(c, buf, sizeof buf);
                        if (n <= 0 || !writeAll(c, std::string(buf, static_cast<size_t>(n)))) break;
                    }
                    ::close(c);
                }).detach();
            }
        }).detach();
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

enum class Peer { Echo, Daemon };

std::vector<double> roundTrips(const std::string& path, Peer peer, const std::string& request,
                               int count) {
    std::vector<double> us;
    const int fd = connectTo(path);
    if (fd < 0) return us;
    std::string carry;
    if (peer == Peer::Daemon) readLines(fd, 1, carry);  // the ready frame
    us.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (!writeAll(fd, request) || !readLines(fd, 1, carry)) break;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    ::close(fd);
    return us;
}

double throughput(const std::string& path, Peer peer, const std::string& request, int clients,
                  double seconds, int window) {
    std::atomic<int64_t> replies{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::string batch;
    for (int i = 0; i < window; ++i) batch += request;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            const int fd = connectTo(path);
            if (fd < 0) return;
            std::string carry;
            if (peer == Peer::Daemon) readLines(fd, 1, carry);
            while (!stop) {
                if (!writeAll(fd, batch) || !readLines(fd, window, carry)) break;
                replies += window;
            }
            ::close(fd);
        });
    }
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const int64_t counted = replies.load();
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    for (auto& t : threads) t.join();
    return static_cast<double>(counted) / elapsed;
}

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
    auto p = percentiles(roundTrips(path, Peer::Daemon, request, 5000));
    stop = true;
    for (auto& t : threads) t.join();
    return p;
}

int runFigures(const std::string& existing) {
    TempDir dir;
    EchoServer echo(dir.file("echo.sock"));
    if (!existing.empty()) {
        // A daemon started elsewhere (trel-ax daemon, under a profiler): round trips only.
        const auto e = percentiles(roundTrips(echo.path(), Peer::Echo, PING, 20000));
        const auto d = percentiles(roundTrips(existing, Peer::Daemon, PING, 20000));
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

    roundTrips(echo.path(), Peer::Echo, PING, 2000);  // warm-up
    roundTrips(sock, Peer::Daemon, PING, 2000);
    const auto e = percentiles(roundTrips(echo.path(), Peer::Echo, PING, 20000));
    const auto d = percentiles(roundTrips(sock, Peer::Daemon, PING, 20000));
    std::printf(
        "ping round trip: daemon median %.1f us (p99 %.1f), bare echo median %.1f us "
        "(p99 %.1f): %.2fx\n",
        d.median, d.p99, e.median, e.p99, d.median / e.median);

    const std::string frontapp = "{\"id\":1,\"method\":\"frontapp\"}\n";
    const auto f = percentiles(roundTrips(sock, Peer::Daemon, frontapp, 20000));
    std::printf(
        "lane-0 backend read round trip (frontapp, through the lane queue and the "
        "recording layer): median %.1f us (p99 %.1f): %.2fx the echo\n",
        f.median, f.p99, f.median / e.median);

    const double tp = throughput(sock, Peer::Daemon, PING, 16, 3.0, 64);
    const double tpBackend = throughput(sock, Peer::Daemon, frontapp, 16, 3.0, 64);
    const double tpEcho = throughput(echo.path(), Peer::Echo, PING, 16, 3.0, 64);
    std::printf(
        "small requests, 16 clients, 64 in flight each: ping %.0f replies/s, frontapp "
        "%.0f replies/s (bare echo: %.0f lines/s)\n",
        tp, tpBackend, tpEcho);
    std::printf("lane-0 requests per second, 16 clients: %.0f, %.2fx the ping rate (goal 100000)\n",
                tpBackend, tpBackend / tp);

    // The throughput runs above have filled the span list (512 spans).
    const auto sp =
        percentiles(roundTrips(sock, Peer::Daemon, "{\"id\":1,\"method\":\"spans\"}\n", 500));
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
