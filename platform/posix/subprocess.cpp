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

namespace trel::platform::posix {

std::optional<PipedChild> startPiped(const std::string& path,
                                     const std::vector<std::string>& args) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto closeAll = [&] {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0) ::close(fd);
    };
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        closeAll();
        return std::nullopt;
    }
    FileActions fa;
    if (!fa.ok || posix_spawn_file_actions_adddup2(&fa.actions, in[0], STDIN_FILENO) != 0 ||
        posix_spawn_file_actions_adddup2(&fa.actions, out[1], STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_adddup2(&fa.actions, err[1], STDERR_FILENO) != 0) {
        closeAll();
        return std::nullopt;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The child starts with default signal dispositions, whatever this process ignores.
    posix_spawnattr_t attr;
    bool attrOk = posix_spawnattr_init(&attr) == 0;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (attrOk) {
        (void)posix_spawnattr_setsigdefault(&attr, &defaults);
        (void)posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    }
    int rc = posix_spawn(&pid, path.c_str(), &fa.actions, attrOk ? &attr : nullptr, argv.data(),
                         environ);
    if (attrOk) posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return std::nullopt;
    }
    return PipedChild{pid, in[1], out[0], err[0]};
}

std::optional<pid_t> startQuiet(const std::string& path, const std::vector<std::string>& args) {
    FileActions fa;
    bool prepared =
        fa.ok && posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
        posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0) == 0;
    if (!prepared || args.empty()) return std::nullopt;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &fa.actions, nullptr, argv.data(), environ) != 0)
        return std::nullopt;
    return pid;
}

std::optional<int> pollExit(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return std::nullopt;
    if (r < 0) return 128 + SIGKILL;  // not ours to reap any more: it is gone
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

}  // namespace trel::platform::posix
