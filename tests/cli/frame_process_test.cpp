// The watchdog and the exit gate, each in a real process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace {

std::string probePath() {
    const char* dir = std::getenv("TREL_BIN_DIR");
    return std::string(dir ? dir : ".") + "/gate_probe";
}

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Reads from fd until `want` appears or EOF or the deadline passes; returns what was read.
std::string readUntil(int fd, const std::string& want, double seconds) {
    std::string got;
    double deadline = nowSeconds() + seconds;
    while (got.find(want) == std::string::npos) {
        int left = static_cast<int>((deadline - nowSeconds()) * 1000);
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) break;
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child spawnProbe(const std::string& mode) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        std::string path = probePath();
        ::execl(path.c_str(), path.c_str(), mode.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// Waits for a child of ours with a deadline (pidfd, no polling sleep). Absent on time-out.
std::optional<int> waitExit(pid_t pid, double seconds) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(seconds * 1000));
        ::close(pidfd);
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void killAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

struct GateCase {
    const char* mode;
    int signo;
    int expectedStatus;
    double minSeconds, maxSeconds;  // from the signal to the exit
};

void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.mode;
}

class ExitGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(ExitGate, EndsTheProcessOnce) {
    const GateCase& c = GetParam();
    Child child = spawnProbe(c.mode);
    ASSERT_NE(readUntil(child.out, "ready", 5).find("ready"), std::string::npos);
    double sent = nowSeconds();
    ::kill(child.pid, c.signo);
    auto status = waitExit(child.pid, c.maxSeconds + 2);
    double elapsed = nowSeconds() - sent;
    if (!status) killAndReap(child.pid);
    ::close(child.out);
    ASSERT_TRUE(status.has_value()) << c.mode << " did not exit";
    EXPECT_EQ(*status, c.expectedStatus) << c.mode;
    EXPECT_GE(elapsed, c.minSeconds) << c.mode;
    EXPECT_LE(elapsed, c.maxSeconds) << c.mode;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExitGate,
    ::testing::Values(
        // No graceful handler: the forced exit with the stop's code after the fall-back time.
        GateCase{"no-graceful", SIGTERM, 0, 0.9, 2.0},
        // A signal before setGraceful is delivered when the handler is set (code 0, so 40).
        GateCase{"late-graceful", SIGINT, 40, 0.0, 1.5},
        // A graceful handler that never returns cannot keep the process alive.
        GateCase{"hanging-graceful", SIGTERM, 0, 0.9, 2.0},
        // stop(3) came first: the signal's stop does nothing and the code stays 3.
        GateCase{"stop3", SIGTERM, 3, 0.0, 2.0},
        // After claim(), neither stop() nor the signal ends the process; the claimer does (7).
        GateCase{"claimed", SIGTERM, 7, 0.5, 3.0}),
    [](const auto& info) {
        std::string n = info.param.mode;
        for (auto& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

TEST(ParentDeathWatchdog, RunsTheCleanupOnceAndExitsWhenTheParentDies) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t parent = ::fork();
    if (parent == 0) {
        // The intermediate parent: starts the probe, then waits to be killed.
        ::close(fds[0]);
        pid_t c = ::fork();
        if (c == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[1]);
            std::string path = probePath();
            ::execl(path.c_str(), path.c_str(), "watchdog", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        for (;;) ::pause();
    }
    ::close(fds[1]);
    std::string got = readUntil(fds[0], "ready", 5);
    ASSERT_NE(got.find("ready"), std::string::npos);
    // A living parent keeps it running past a couple of ticks.
    got += readUntil(fds[0], "cleanup", 2.2);
    EXPECT_EQ(got.find("cleanup"), std::string::npos);
    double killed = nowSeconds();
    killAndReap(parent);
    // EOF on the pipe: the probe has exited (its only writer end is gone).
    got += readUntil(fds[0], "\x04never", 4);
    double elapsed = nowSeconds() - killed;
    ::close(fds[0]);
    EXPECT_NE(got.find("\ncleanup\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("first-cleanup"), std::string::npos) << "the replaced clean-up must not run";
    EXPECT_LE(elapsed, 2.5);
}

}  // namespace
