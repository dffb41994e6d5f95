#include "platform/posix/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

extern char** environ;

namespace trel::platform::posix {
namespace {

double monotonicNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct FileActions {
    posix_spawn_file_actions_t actions;
    bool ok = false;
    FileActions() { ok = posix_spawn_file_actions_init(&actions) == 0; }
    ~FileActions() {
        if (ok) posix_spawn_file_actions_destroy(&actions);
    }
};

}  // namespace

std::optional<std::string> runningExecutablePath() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

std::optional<CapturedRun> runCapturingOutput(const std::string& path,
                                              const std::vector<std::string>& args,
                                              double timeoutSeconds, double killGraceSeconds,
                                              size_t maxOutputBytes) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    FileActions fa;
    bool prepared =
        fa.ok && posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_adddup2(&fa.actions, fds[1], 1) == 0 &&
        posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0) == 0;
    if (!prepared) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    std::vector<std::string> argv0 = {path};
    argv0.insert(argv0.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv0) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, path.c_str(), &fa.actions, nullptr, argv.data(), environ);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }

    CapturedRun run;
    const double start = monotonicNow();
    const double terminateAt = start + timeoutSeconds;
    const double killAt = terminateAt + killGraceSeconds;
    bool terminated = false, killed = false;
    // Asks the child to end at its deadline, and forces it after the grace period.
    auto escalate = [&](double now) {
        if (!terminated && now >= terminateAt) {
            ::kill(pid, SIGTERM);
            terminated = true;
            run.timedOut = true;
        }
        if (terminated && !killed && now >= killAt) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
    };
    char chunk[65536];
    for (;;) {
        double now = monotonicNow();
        escalate(now);
        double until = killed ? now + 1.0 : (terminated ? killAt : terminateAt);
        int waitMs = static_cast<int>(std::max(0.0, until - now) * 1000) + 1;
        pollfd p{fds[0], POLLIN, 0};
        int ready = ::poll(&p, 1, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            // A killed child whose descendants keep the pipe open: stop reading.
            if (killed) break;
            continue;
        }
        ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        size_t room = maxOutputBytes > run.out.size() ? maxOutputBytes - run.out.size() : 0;
        run.out.append(chunk, std::min(room, static_cast<size_t>(n)));
    }
    ::close(fds[0]);

    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return run;
        double now = monotonicNow();
        escalate(now);
        // The child closed its output but has not exited yet: wait for it in short steps.
        ::poll(nullptr, 0, 5);
    }
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    return run;
}

std::optional<int> runToExit(const std::string& path, const std::vector<std::string>& args) {
    FileActions fa;
    bool prepared =
        fa.ok && posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0) == 0;
    if (!prepared) return std::nullopt;
    std::vector<std::string> argv0 = {path};
    argv0.insert(argv0.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv0) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), &fa.actions, nullptr, argv.data(), environ) != 0)
        return std::nullopt;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace trel::platform::posix
