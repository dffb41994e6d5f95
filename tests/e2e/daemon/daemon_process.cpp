#include "tests/e2e/daemon/daemon_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/harness.h"

extern char** environ;

namespace trel::daemon::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

bool pollFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, remainingMs(deadline));
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return false;
    }
}

int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

TempDir::TempDir() {
    char tmpl[] = "/tmp/trel-d-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    path_ = made ? made : "/tmp";
}

TempDir::~TempDir() {
    std::error_code ec;
    if (path_ != "/tmp") std::filesystem::remove_all(path_, ec);
}

std::unique_ptr<DaemonProcess> DaemonProcess::spawn(const TempDir& dir, DaemonLaunch launch) {
    std::vector<std::string> argv;
    // Unscripted runs go through trel-ax itself, as the desktop application starts it.
    std::string custom;
    if (const char* bin = std::getenv("TREL_DAEMON_BIN"); bin && *bin)
        custom = bin;
    else if (const char* dir = std::getenv("TREL_BIN_DIR"); dir && *dir)
        custom = std::string(dir) + "/trel-ax";
    if (!custom.empty() && !launch.script) {
        argv = {custom, "daemon"};
    } else {
        argv = {TREL_DAEMON_HARNESS};
    }
    for (auto& a : launch.args) argv.push_back(a);
    if (launch.script) {
        static int scripts = 0;
        const std::string path = dir.file("script-" + std::to_string(++scripts) + ".json");
        std::ofstream(path) << launch.script->dump();
        argv.push_back("--script=" + path);
    }

    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (launch.stdinKind == StdinKind::Pipe) {
        if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);

    // The launch's own entries replace inherited ones of the same name.
    std::vector<std::string> env = launch.env;
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        const std::string_view inherited(*e);
        bool replaced = false;
        for (const auto& own : launch.env) replaced = replaced || nameOf(own) == nameOf(inherited);
        if (!replaced) env.emplace_back(inherited);
    }
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    std::unique_ptr<DaemonProcess> p(new DaemonProcess());
    const int rc = ::posix_spawn(&p->pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (in[0] >= 0) ::close(in[0]);
    p->stdoutFd_ = out[0];
    p->stdinFd_ = in[1];
    if (rc != 0) {
        p->pid_ = -1;
        return nullptr;
    }
    return p;
}

DaemonProcess::~DaemonProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int st;
        ::waitpid(pid_, &st, 0);
    }
    if (stdinFd_ >= 0) ::close(stdinFd_);
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
}

std::optional<std::string> DaemonProcess::readStdoutLine(Millis wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        if (auto nl = stdoutBuffer_.find('\n'); nl != std::string::npos) {
            std::string line = stdoutBuffer_.substr(0, nl);
            stdoutBuffer_.erase(0, nl + 1);
            return line;
        }
        if (!pollFor(stdoutFd_, POLLIN, deadline)) return std::nullopt;
        char buf[4096];
        const ssize_t n = ::read(stdoutFd_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        stdoutBuffer_.append(buf, static_cast<size_t>(n));
    }
}

std::optional<json> DaemonProcess::awaitReady(Millis wait) {
    auto line = readStdoutLine(wait);
    if (!line) return std::nullopt;
    auto frame = json::parse(*line, nullptr, false);
    if (frame.is_discarded() || frame.value("method", "") != "daemon.ready") return std::nullopt;
    socketPath_ = frame["params"].value("socket", "");
    return frame;
}

void DaemonProcess::closeStdin() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    stdinFd_ = -1;
}

void DaemonProcess::signal(int signo) {
    ::kill(pid_, signo);
}

std::optional<int> DaemonProcess::waitExit(Millis wait) {
    if (status_) return status_;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) return std::nullopt;
    const bool ended = pollFor(pidfd, POLLIN, Clock::now() + wait);
    ::close(pidfd);
    if (!ended) return std::nullopt;
    int st = 0;
    if (::waitpid(pid_, &st, 0) != pid_) return std::nullopt;
    status_ = decodeStatus(st);
    return status_;
}

long DaemonProcess::residentKiB() const {
    return statusKiB("VmRSS:");
}

long DaemonProcess::peakResidentKiB() const {
    return statusKiB("VmHWM:");
}

long DaemonProcess::statusKiB(const std::string& field) const {
    return std::max(0L, tests::support::processStatusKiB(pid_, field));
}

bool waitProcessGone(pid_t pid, Millis wait) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return errno == ESRCH;
    const bool ended = pollFor(pidfd, POLLIN, Clock::now() + wait);
    ::close(pidfd);
    return ended;
}

std::unique_ptr<DaemonClient> DaemonClient::connect(const std::string& socketPath, bool readReady) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) {
        ::close(fd);
        return nullptr;
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<DaemonClient> c(new DaemonClient());
    c->fd_ = fd;
    if (readReady) {
        auto ready = c->readJSON();
        if (!ready || ready->value("method", "") != "daemon.ready") return nullptr;
        c->ready_ = *ready;
    }
    return c;
}

DaemonClient::~DaemonClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool DaemonClient::sendRaw(std::string_view bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

bool DaemonClient::fill(Clock::time_point deadline) {
    size_t scanned = 0;
    for (;;) {
        if (buffer_.find('\n', scanned) != std::string::npos) return true;
        scanned = buffer_.size();
        if (eof_) return false;
        if (!pollFor(fd_, POLLIN, deadline)) return false;
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

std::optional<std::string> DaemonClient::readLine(Millis wait) {
    if (!fill(Clock::now() + wait)) return std::nullopt;
    const size_t nl = buffer_.find('\n');
    std::string line = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    return line;
}

std::optional<json> DaemonClient::readJSON(Millis wait) {
    auto line = readLine(wait);
    if (!line) return std::nullopt;
    auto doc = json::parse(*line, nullptr, false);
    if (doc.is_discarded()) return json("<not JSON: " + line->substr(0, 200) + ">");
    return doc;
}

std::optional<json> DaemonClient::readReply(const json& id, Millis wait) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->is_object() && it->contains("id") && (*it)["id"] == id) {
            json found = std::move(*it);
            kept_.erase(it);
            return found;
        }
    }
    const auto deadline = Clock::now() + wait;
    for (;;) {
        auto doc = readJSON(Millis(remainingMs(deadline)));
        if (!doc) return std::nullopt;
        if (doc->is_object() && doc->contains("id") && (*doc)["id"] == id) return doc;
        kept_.push_back(std::move(*doc));
    }
}

std::optional<json> DaemonClient::call(const json& request, Millis wait) {
    if (!send(request)) return std::nullopt;
    return readReply(request.at("id"), wait);
}

bool DaemonClient::awaitEof(Millis wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        auto doc = readJSON(Millis(remainingMs(deadline)));
        if (doc) {
            kept_.push_back(std::move(*doc));
            continue;
        }
        return eof_;
    }
}

bool DaemonClient::lineArrives(Millis wait) {
    return fill(Clock::now() + wait);
}

void DaemonClient::shutdownWrite() {
    ::shutdown(fd_, SHUT_WR);
}

std::vector<json> DaemonClient::takeKept() {
    return std::exchange(kept_, {});
}

bool matchesShape(const json& actual, const json& expected) {
    if (expected.is_string() && expected.get<std::string>() == "*") return true;
    if (expected.is_object()) {
        if (!actual.is_object() || actual.size() != expected.size()) return false;
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            auto found = actual.find(it.key());
            if (found == actual.end() || !matchesShape(*found, it.value())) return false;
        }
        return true;
    }
    if (expected.is_array()) {
        if (!actual.is_array() || actual.size() != expected.size()) return false;
        for (size_t i = 0; i < expected.size(); ++i)
            if (!matchesShape(actual[i], expected[i])) return false;
        return true;
    }
    return actual == expected;
}

}  // namespace trel::daemon::e2e
