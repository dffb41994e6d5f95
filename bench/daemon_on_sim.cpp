// The real `trel-ax daemon` on trel-sim, as the desktop application reaches it, against a bare
// echo over the same kind of socket (a process of its own, one thread per connection) measured in
// the same run:
//   trel_bench_daemon_on_sim [--rounds=N]
//       `ping` round trips, daemon against echo, in interleaved batches (median of the batches'
//       ratios); `frontapp` with 16 clients of 64 requests in flight each, requests/s, in
//       interleaved rounds with the echo of the same lines
//   trel_bench_daemon_on_sim --profile=SECONDS
//       only frontapp, for that long, for a profiler attached to the daemon or the simulator
//   trel_bench_daemon_on_sim --floods [--settle=SECONDS]
//       the daemon's resident set while 64 clients that never read send `spans` requests, three
//       floods one after the other: each flood's peak, and what stays resident `settle` seconds
//       after its clients went (default 5)
// The load average is printed with the figures: on a shared machine they move with it.
// (TREL_SIM_BIN and TREL_AX_BIN name the programs.)

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/daemon_socket.h"
#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::Child;
using trel::tests::support::processStatusKiB;
using trel::tests::support::SimProcess;
using namespace trel::bench;

constexpr int CLIENTS = 16;
constexpr int WINDOW = 64;
constexpr int RUNNING_APPS = 40;
constexpr int FLOOD_CLIENTS = 64;
constexpr double FLOOD_SECONDS = 3.0;
const std::string PING = "{\"id\":1,\"method\":\"ping\"}\n";
const std::string FRONTAPP = "{\"id\":1,\"method\":\"frontapp\"}\n";
const std::string SPANS = "{\"id\":1,\"method\":\"spans\"}\n";

// A Mac with as many running applications as a working day leaves, one of them in front.
std::string world() {
    json apps = json::array();
    for (int i = 0; i < RUNNING_APPS; ++i) {
        const std::string n = std::to_string(i);
        apps.push_back({{"pid", 7000 + i},
                        {"name", "Application " + n},
                        {"bundleId", "com.example.app" + n},
                        {"bundlePath", "/Applications/Application " + n + ".app"},
                        {"executablePath",
                         "/Applications/Application " + n + ".app/Contents/MacOS/Application " + n},
                        {"launchDate", 1.7e9 + i},
                        {"front", i == RUNNING_APPS / 2},
                        {"children",
                         {{{"id", "w" + n},
                           {"role", "AXWindow"},
                           {"frame", {10 * i, 30, 800, 600}},
                           {"windowNumber", 100 + i}}}}});
    }
    return json{{"apps", apps}, {"permissions", {{"accessibility", true}}}}.dump();
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

struct Setup {
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Child> daemon;
    std::unique_ptr<Child> echo;
    std::string daemonSocket, echoSocket;
    pid_t daemonPid = 0;
};

bool waitForSocket(const std::string& path) {
    for (int i = 0; i < 2000; ++i) {
        const int fd = connectTo(path);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool start(Setup& s, const char* self) {
    auto sim = SimProcess::start(world());
    if (!sim.ok()) {
        std::fprintf(stderr, "trel-sim did not start: %s\n", sim.error().describe().c_str());
        return false;
    }
    s.sim = std::move(*sim);
    s.daemonSocket = s.sim->dir().file("d.sock");
    s.echoSocket = s.sim->dir().file("echo.sock");
    auto daemon = s.sim->startTrelAx({"daemon", "--socket=" + s.daemonSocket});
    if (!daemon.ok()) {
        std::fprintf(stderr, "trel-ax daemon did not start: %s\n",
                     daemon.error().describe().c_str());
        return false;
    }
    s.daemon = std::move(*daemon);
    auto ready = s.daemon->readLine(30);
    if (!ready) {
        std::fprintf(stderr, "trel-ax daemon is not ready: %s\n", s.daemon->errorText().c_str());
        return false;
    }
    const json frame = json::parse(*ready, nullptr, false);
    s.daemonPid = s.daemon->pid();
    if (frame.is_object() && frame.contains("params") && frame["params"].contains("pid"))
        s.daemonPid = frame["params"]["pid"].get<pid_t>();
    auto echo = Child::start(self, {"--echo=" + s.echoSocket});
    if (!echo.ok() || !waitForSocket(s.echoSocket)) {
        std::fprintf(stderr, "the echo did not start\n");
        return false;
    }
    s.echo = std::move(*echo);
    return true;
}

int runSpeed(const Setup& s, int rounds) {
    // Warm both up: the daemon's lane threads, the simulator's workers, the echo's threads.
    roundTrips(s.echoSocket, Greeting::None, PING, 2000);
    roundTrips(s.daemonSocket, Greeting::OneLine, PING, 2000);
    throughput(s.daemonSocket, Greeting::OneLine, FRONTAPP, CLIENTS, 0.5, WINDOW);

    std::printf("load average at start: %s\n", loadAverage().c_str());
    // The reply must be what the desktop application reads.
    {
        const int fd = connectTo(s.daemonSocket);
        std::string carry;
        readLines(fd, 1, carry);
        writeAll(fd, FRONTAPP);
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        std::printf("frontapp reply: %.*s", static_cast<int>(std::max<ssize_t>(n, 0)), buf);
        ::close(fd);
    }

    std::vector<double> pingRatios, pingDaemon, pingEcho;
    for (int b = 0; b < rounds * 5; ++b) {
        const double e = median(roundTrips(s.echoSocket, Greeting::None, PING, 2000));
        const double d = median(roundTrips(s.daemonSocket, Greeting::OneLine, PING, 2000));
        pingEcho.push_back(e);
        pingDaemon.push_back(d);
        pingRatios.push_back(d / e);
    }
    std::printf(
        "ping round trip, %d interleaved batches of 2000: daemon median %.1f us, bare echo "
        "median %.1f us: %.2fx (batches' ratios %.2f to %.2f; goal <= 2x)\n",
        rounds * 5, median(pingDaemon), median(pingEcho), median(pingRatios),
        *std::min_element(pingRatios.begin(), pingRatios.end()),
        *std::max_element(pingRatios.begin(), pingRatios.end()));

    std::vector<double> front, echo, ping, ratios;
    for (int r = 0; r < rounds; ++r) {
        const double e = throughput(s.echoSocket, Greeting::None, FRONTAPP, CLIENTS, 2.0, WINDOW);
        const double f =
            throughput(s.daemonSocket, Greeting::OneLine, FRONTAPP, CLIENTS, 2.0, WINDOW);
        const double p = throughput(s.daemonSocket, Greeting::OneLine, PING, CLIENTS, 2.0, WINDOW);
        echo.push_back(e);
        front.push_back(f);
        ping.push_back(p);
        ratios.push_back(f / e);
    }
    std::printf(
        "frontapp, %d clients x %d in flight, %d interleaved rounds of 2 s: %.0f requests/s "
        "(rounds %.0f to %.0f; goal >= 150000 calm, >= 100000 loaded); ping %.0f/s; bare echo of "
        "the same lines %.0f lines/s: frontapp at %.3f of the echo\n",
        CLIENTS, WINDOW, rounds, median(front), *std::min_element(front.begin(), front.end()),
        *std::max_element(front.begin(), front.end()), median(ping), median(echo), median(ratios));
    std::printf("load average at end: %s\n", loadAverage().c_str());
    return 0;
}

// Starts the process's peak resident set afresh from what it holds now; false when the kernel
// does not let it.
bool resetPeak(pid_t pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// Peak resident set while `running` says so: the kernel's high-water mark since `reset`, else
// the resident set polled every 10 ms.
long peakWhile(pid_t pid, bool reset, const std::function<bool()>& running) {
    long peak = 0;
    do {
        peak = std::max(peak, processStatusKiB(pid, "VmRSS:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (running());
    peak = std::max(peak, processStatusKiB(pid, "VmRSS:"));
    return reset ? std::max(peak, processStatusKiB(pid, "VmHWM:")) : peak;
}

int runFloods(const Setup& s, double settle) {
    std::printf("load average at start: %s\n", loadAverage().c_str());
    // A full span list makes every `spans` answer as large as it gets.
    {
        const int fd = connectTo(s.daemonSocket);
        std::string carry, fill;
        readLines(fd, 1, carry);
        for (int i = 0; i < 600; ++i) fill += FRONTAPP;
        writeAll(fd, fill);
        readLines(fd, 600, carry);
        writeAll(fd, SPANS);
        char buf[65536];
        size_t bytes = 0;
        while (carry.find('\n') == std::string::npos) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            carry.append(buf, static_cast<size_t>(n));
        }
        bytes = carry.find('\n') + 1;
        std::printf("one spans answer: %zu bytes\n", bytes);
        ::close(fd);
    }
    const long start = processStatusKiB(s.daemonPid, "VmRSS:");
    std::printf("daemon resident at start: %.1f MiB\n", mib(start));
    std::string burst;
    for (int i = 0; i < 256; ++i) burst += SPANS;
    std::vector<double> peaks;
    for (int flood = 1; flood <= 3; ++flood) {
        std::atomic<bool> done{false};
        std::vector<int> fds;
        for (int c = 0; c < FLOOD_CLIENTS; ++c) {
            const int fd = connectTo(s.daemonSocket);
            if (fd < 0) continue;
            const int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            fds.push_back(fd);
        }
        // The clients write as long as the daemon reads them, and never read a reply.
        std::thread writer([&] {
            const auto until =
                BenchClock::now() + std::chrono::duration_cast<BenchClock::duration>(
                                        std::chrono::duration<double>(FLOOD_SECONDS));
            std::vector<size_t> offset(fds.size(), 0);
            while (BenchClock::now() < until) {
                bool wrote = false;
                for (size_t i = 0; i < fds.size(); ++i) {
                    const ssize_t n = ::send(fds[i], burst.data() + offset[i],
                                             burst.size() - offset[i], MSG_NOSIGNAL);
                    if (n > 0) {
                        wrote = true;
                        offset[i] = (offset[i] + static_cast<size_t>(n)) % burst.size();
                    }
                }
                if (!wrote) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            done = true;
        });
        const bool reset = resetPeak(s.daemonPid);
        const long peak = peakWhile(s.daemonPid, reset, [&] { return !done.load(); });
        writer.join();
        for (int fd : fds) ::close(fd);
        peaks.push_back(mib(peak));
        std::printf("flood %d (%d clients, %.0f s): peak %.1f MiB%s", flood, FLOOD_CLIENTS,
                    FLOOD_SECONDS, mib(peak), reset ? "" : " (polled)");
        std::fflush(stdout);
        const auto closed = BenchClock::now();
        for (double at : {1.0, settle}) {
            std::this_thread::sleep_until(closed + std::chrono::duration_cast<BenchClock::duration>(
                                                       std::chrono::duration<double>(at)));
            std::printf(", %.1f MiB %.0f s after", mib(processStatusKiB(s.daemonPid, "VmRSS:")),
                        at);
        }
        std::printf("\n");
    }
    // The daemon still answers.
    const auto after = roundTrips(s.daemonSocket, Greeting::OneLine, PING, 10);
    std::printf(
        "peaks %.1f -> %.1f -> %.1f MiB (goal: each <= 256, the third <= the first; <= 64 MiB "
        "resident 30 s after); the daemon %s\n",
        peaks[0], peaks[1], peaks[2], after.size() == 10 ? "answers on" : "NO LONGER ANSWERS");
    std::printf("load average at end: %s\n", loadAverage().c_str());
    return after.size() == 10 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    double profile = 0;
    bool floods = false;
    double settle = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.starts_with("--echo=")) serveEcho(a.substr(7));
        if (a.starts_with("--rounds=")) rounds = std::max(1, std::atoi(a.c_str() + 9));
        if (a == "--floods") floods = true;
        if (a.starts_with("--profile=")) profile = std::atof(a.c_str() + 10);
        if (a.starts_with("--settle=")) settle = std::max(1.0, std::atof(a.c_str() + 9));
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
#ifdef TREL_SIM_BIN_PATH
    ::setenv("TREL_SIM_BIN", TREL_SIM_BIN_PATH, 0);
    ::setenv("TREL_AX_BIN", TREL_AX_BIN_PATH, 0);
#endif
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    Setup s;
    if (!start(s, self)) return 1;
    std::printf("trel-ax daemon (pid %d) on trel-sim with %d running applications\n", s.daemonPid,
                RUNNING_APPS);
    if (profile > 0) {
        // Only frontapp, for a profiler attached to the daemon or the simulator.
        std::printf("simulator pid %d; frontapp for %.0f s\n", s.sim->pid(), profile);
        std::printf("frontapp: %.0f requests/s\n", throughput(s.daemonSocket, Greeting::OneLine,
                                                              FRONTAPP, CLIENTS, profile, WINDOW));
        return 0;
    }
    return floods ? runFloods(s, settle) : runSpeed(s, rounds);
}
