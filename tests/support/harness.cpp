#include "tests/support/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace trel::tests::support {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

Error harnessError(std::string call, std::string message) {
    return Error::make(ErrorDomain::Internal, 0, std::move(call), std::move(message));
}

Clock::time_point deadlineIn(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, seconds)));
}

int msUntil(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 1000 * 1000));
}

int shellStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return UNKNOWN_STATUS;
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The harness writes to pipes of children that may have gone: a write error, not a signal.
void ignoreSigpipe() {
    static const bool once = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)once;
}

// In the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void execChild(const char* binary, char* const* argv, char* const* envp, int in,
                            int out, int err, int audio = -1) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (audio >= 0) {
        if (audio == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(audio, 3);
    }
    // The desktop application hands a child only the descriptors it means to (fd 3 is the audio
    // pipe when it does): nothing this process happened to inherit leaks through.
    ::syscall(SYS_close_range, audio >= 0 ? 4u : 3u, ~0u, 0);
    ::execve(binary, argv, envp);
    ::_exit(127);
}

std::vector<std::string> mergedEnvironment(const Environment& env) {
    std::map<std::string, std::string> overrides(env.begin(), env.end());
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (!overrides.count(name)) out.push_back(entry);
    }
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

// ---- Files -----------------------------------------------------------------------------------

Result<TempDir> TempDir::create() {
    char pattern[] = "/tmp/trel-XXXXXX";
    if (!::mkdtemp(pattern)) return Error::posix(errno, "mkdtemp");
    return TempDir(pattern);
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

Result<void> TempDir::write(std::string_view name, std::string_view contents) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out << contents;
    out.close();
    if (!out) return Error::posix(errno, "write " + file(name));
    return success();
}

Result<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error::posix(errno, "open " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Result<std::string> binaryFromEnvironment(const char* variable) {
    const char* path = std::getenv(variable);
    std::string fromDir;
    if (!path || !*path) {
        // Under CTest only the directory of the programs is given.
        const char* dir = std::getenv("TREL_BIN_DIR");
        std::string name = std::string(variable) == "TREL_SIM_BIN" ? "trel-sim" : "trel-ax";
        if (dir && *dir) fromDir = std::string(dir) + "/" + name;
        path = fromDir.c_str();
    }
    if (!*path) return harnessError(variable, std::string(variable) + " is not set");
    if (::access(path, X_OK) != 0) return Error::posix(errno, std::string(variable) + "=" + path);
    return std::string(path);
}

// ---- Child -----------------------------------------------------------------------------------

Result<std::unique_ptr<Child>> Child::start(const std::string& binary,
                                            const std::vector<std::string>& args,
                                            const Environment& env, StdinStart stdinStart) {
    return launch(binary, args, env, false, false, stdinStart);
}

Result<std::unique_ptr<Child>> Child::startUnderParent(const std::string& binary,
                                                       const std::vector<std::string>& args,
                                                       const Environment& env) {
    return launch(binary, args, env, true);
}

Result<std::unique_ptr<Child>> Child::startWithAudioPipe(const std::string& binary,
                                                         const std::vector<std::string>& args,
                                                         const Environment& env) {
    return launch(binary, args, env, false, true);
}

void Child::closeAudio() {
    if (audio_ >= 0) ::close(audio_);
    audio_ = -1;
}

Result<std::unique_ptr<Child>> Child::launch(const std::string& binary,
                                             const std::vector<std::string>& args,
                                             const Environment& env, bool underParent,
                                             bool audioPipe, StdinStart stdinStart) {
    ignoreSigpipe();
    if (::access(binary.c_str(), X_OK) != 0) return Error::posix(errno, "exec " + binary);
    if (underParent && ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return Error::posix(errno, "prctl");

    std::vector<std::string> argvStrings{binary};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = mergedEnvironment(env);
    std::vector<char*> argv = pointers(argvStrings);
    std::vector<char*> envp = pointers(envStrings);

    int in[2], out[2], err[2], report[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return Error::posix(errno, "pipe");
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
        ::pipe2(report, O_CLOEXEC) != 0)
        return Error::posix(errno, "pipe");
    int audio[2] = {-1, -1};
    if (audioPipe && ::pipe2(audio, O_CLOEXEC) != 0) return Error::posix(errno, "pipe");
    // Closed before the fork, the write end is nowhere: the child's first read is the end.
    if (stdinStart == StdinStart::AtEnd) {
        ::close(in[1]);
        in[1] = -1;
    }

    pid_t forked = ::fork();
    if (forked < 0) return Error::posix(errno, "fork");
    if (forked == 0) {
        if (!underParent)
            execChild(binary.c_str(), argv.data(), envp.data(), in[0], out[1], err[1], audio[1]);
        pid_t grandchild = ::fork();
        if (grandchild == 0)
            execChild(binary.c_str(), argv.data(), envp.data(), in[0], out[1], err[1]);
        // The intermediate parent keeps no end of the child's pipes, reports its pid and waits
        // to be killed.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], report[0]})
            if (fd >= 0) ::close(fd);
        ssize_t ignored = ::write(report[1], &grandchild, sizeof(grandchild));
        (void)ignored;
        for (;;) ::pause();
    }

    for (int fd : {in[0], out[1], err[1], report[1]}) ::close(fd);
    if (audio[1] >= 0) ::close(audio[1]);
    std::unique_ptr<Child> c(new Child());
    c->audio_ = audio[0];
    c->in_ = in[1];
    c->out_ = out[0];
    c->err_ = err[0];
    c->pid_ = forked;
    if (underParent) {
        c->parent_ = forked;
        pid_t grandchild = -1;
        ssize_t n = ::read(report[0], &grandchild, sizeof(grandchild));
        if (n != sizeof(grandchild) || grandchild <= 0) {
            ::close(report[0]);
            return harnessError("fork", "the intermediate parent did not start the child");
        }
        c->pid_ = grandchild;
    }
    ::close(report[0]);
    c->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, c->pid_, 0));
    if (c->pidfd_ < 0) return Error::posix(errno, "pidfd_open");
    setNonBlocking(c->in_);
    setNonBlocking(c->out_);
    setNonBlocking(c->err_);
    return c;
}

Child::~Child() {
    if (!exited_) ::kill(pid_, SIGKILL);
    if (parent_ > 0) (void)killParent(SIGKILL);
    if (!exited_) {
        if (pidfd_ >= 0) {
            (void)wait(10);
        } else {
            ::waitpid(pid_, nullptr, 0);
        }
    }
    for (int fd : {in_, out_, err_, pidfd_, audio_})
        if (fd >= 0) ::close(fd);
}

void Child::reap() {
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
        status_ = shellStatus(raw);
        exited_ = true;
    } else if (r < 0) {
        // Ended, but it is still the intermediate parent's to reap.
        exited_ = true;
    }
}

void Child::pump(int ms) {
    pollfd fds[4];
    int n = 0;
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    if (in_ >= 0 && !pendingIn_.empty()) fds[n++] = {in_, POLLOUT, 0};
    if (pidfd_ >= 0 && !exited_) fds[n++] = {pidfd_, POLLIN, 0};
    if (n == 0) return;
    if (::poll(fds, static_cast<nfds_t>(n), ms) <= 0) return;
    auto drain = [](int& fd, std::string& into) {
        char chunk[65536];
        for (;;) {
            ssize_t r = ::read(fd, chunk, sizeof(chunk));
            if (r > 0) {
                into.append(chunk, static_cast<size_t>(r));
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r == 0 || errno != EAGAIN) {
                ::close(fd);
                fd = -1;
            }
            return;
        }
    };
    for (int i = 0; i < n; ++i) {
        if (!fds[i].revents) continue;
        if (fds[i].fd == out_) {
            drain(out_, outBuf_);
        } else if (fds[i].fd == err_) {
            drain(err_, errBuf_);
        } else if (fds[i].fd == in_) {
            ssize_t w = ::write(in_, pendingIn_.data(), pendingIn_.size());
            if (w > 0) {
                pendingIn_.erase(0, static_cast<size_t>(w));
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                ::close(in_);
                in_ = -1;
                pendingIn_.clear();
            }
        } else if (fds[i].fd == pidfd_) {
            reap();
        }
    }
    if (in_ >= 0 && pendingIn_.empty() && closeInWhenFlushed_) {
        ::close(in_);
        in_ = -1;
    }
}

bool Child::write(std::string_view text, double seconds) {
    if (in_ < 0) return false;
    pendingIn_ += text;
    auto deadline = deadlineIn(seconds);
    while (in_ >= 0 && !pendingIn_.empty() && Clock::now() < deadline) pump(msUntil(deadline));
    return in_ >= 0 && pendingIn_.empty();
}

void Child::closeStdin() {
    closeInWhenFlushed_ = true;
    pump(0);
    if (in_ >= 0 && pendingIn_.empty()) {
        ::close(in_);
        in_ = -1;
    }
}

std::optional<std::string> Child::readLine(double seconds) {
    auto deadline = deadlineIn(seconds);
    for (;;) {
        if (size_t nl = outBuf_.find('\n'); nl != std::string::npos) {
            std::string line = outBuf_.substr(0, nl);
            outBuf_.erase(0, nl + 1);
            return line;
        }
        if (out_ < 0) {
            if (outBuf_.empty()) return std::nullopt;
            return std::exchange(outBuf_, std::string());
        }
        if (Clock::now() >= deadline) return std::nullopt;
        pump(msUntil(deadline));
    }
}

std::string Child::takeOutput() {
    pump(0);
    return std::exchange(outBuf_, std::string());
}

std::string Child::errorText() {
    pump(0);
    return errBuf_;
}

bool Child::signal(int signo) {
    return !exited_ && ::kill(pid_, signo) == 0;
}

bool Child::killParent(int signo) {
    if (parent_ <= 0) return false;
    bool sent = ::kill(parent_, signo) == 0;
    int raw = 0;
    while (::waitpid(parent_, &raw, 0) < 0 && errno == EINTR) {
    }
    parent_ = 0;
    // The child may have ended while the parent held it: it is ours to reap now.
    if (exited_ && status_ == UNKNOWN_STATUS && ::waitpid(pid_, &raw, WNOHANG) == pid_)
        status_ = shellStatus(raw);
    return sent;
}

std::optional<int> Child::wait(double seconds) {
    auto deadline = deadlineIn(seconds);
    while (!exited_) {
        if (Clock::now() >= deadline) return std::nullopt;
        pump(msUntil(deadline));
    }
    // What it wrote before it ended is in the pipes already.
    pump(0);
    return status_;
}

bool Child::running() {
    pump(0);
    return !exited_;
}

ProcessResult runProcess(const std::string& binary, const std::vector<std::string>& args,
                         const RunOptions& options) {
    ProcessResult result;
    auto child = Child::start(binary, args, options.env, options.stdinStart);
    if (!child) {
        result.err = child.error().describe();
        return result;
    }
    Child& c = **child;
    auto deadline = deadlineIn(options.timeout);
    if (options.stdinStart == StdinStart::Pipe) (void)c.write(options.stdinText, options.timeout);
    c.closeStdin();
    auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
    auto status = c.wait(std::max(0.0, left));
    if (!status) {
        result.timedOut = true;
        c.signal(SIGKILL);
        status = c.wait(10);
    }
    result.status = status.value_or(UNKNOWN_STATUS);
    result.out = c.takeOutput();
    result.err = c.errorText();
    return result;
}

// ---- Control client --------------------------------------------------------------------------

Result<std::unique_ptr<ControlClient>> ControlClient::connect(const std::string& socketPath) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(addr.sun_path))
        return harnessError("connect", "socket path too long");
    std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::posix(errno, "socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        int e = errno;
        ::close(fd);
        return Error::posix(e, "connect " + socketPath);
    }
    return std::unique_ptr<ControlClient>(new ControlClient(fd));
}

ControlClient::~ControlClient() {
    ::close(fd_);
}

Result<json> ControlClient::send(const json& request, double seconds) {
    std::lock_guard<std::mutex> lock(m_);
    std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    for (size_t off = 0; off < line.size();) {
        ssize_t n = ::send(fd_, line.data() + off, line.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Error::posix(errno, "send");
        off += static_cast<size_t>(n);
    }
    auto deadline = deadlineIn(seconds);
    for (;;) {
        if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
            json answer = json::parse(std::string_view(buffer_).substr(0, nl), nullptr, false);
            buffer_.erase(0, nl + 1);
            if (answer.is_discarded())
                return harnessError("control", "the simulator's answer is not JSON");
            return answer;
        }
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, msUntil(deadline));
        if (ready == 0) return harnessError("control", "no answer in time to " + request.dump());
        if (ready < 0 && errno == EINTR) continue;
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return harnessError("control", "the simulator closed the connection");
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

Result<json> ControlClient::command(const json& request, double seconds) {
    json answer = TREL_TRY(send(request, seconds));
    if (!answer.is_object() || answer.find("ok") == answer.end() || answer["ok"] != true)
        return harnessError("control", answer.dump());
    return answer;
}

Result<std::vector<json>> ControlClient::journal(uint64_t since) {
    json answer = TREL_TRY(command({{"op", "journal.read"}, {"since", since}}));
    const json& entries = answer["entries"];
    if (!entries.is_array()) return harnessError("journal.read", answer.dump());
    return std::vector<json>(entries.begin(), entries.end());
}

Result<uint64_t> ControlClient::lastSeq() {
    json answer = TREL_TRY(command({{"op", "journal.read"}, {"since", UINT64_MAX >> 1}}));
    if (!answer["last"].is_number_unsigned()) return harnessError("journal.read", answer.dump());
    return answer["last"].get<uint64_t>();
}

Result<json> ControlClient::waitFor(const json& pattern, double seconds, uint64_t since) {
    json answer = TREL_TRY(
        send({{"op", "journal.wait"}, {"pattern", pattern}, {"since", since}, {"timeout", seconds}},
             seconds + 30));
    if (!answer.is_object() || !answer.contains("ok") || answer["ok"] != true ||
        !answer.contains("entry"))
        return harnessError("journal.wait", "no journal entry matching " + pattern.dump() +
                                                " within " + std::to_string(seconds) + " s");
    return answer["entry"];
}

// ---- Simulator process -----------------------------------------------------------------------

Result<std::unique_ptr<SimProcess>> SimProcess::start(std::string_view worldJSON,
                                                      double readySeconds) {
    std::string binary = TREL_TRY(binaryFromEnvironment("TREL_SIM_BIN"));
    TempDir dir = TREL_TRY(TempDir::create());
    TREL_TRY_VOID(dir.write("world.json", worldJSON));
    std::unique_ptr<SimProcess> sim(new SimProcess(std::move(dir)));
    sim->socket_ = sim->dir_.file("sim.sock");
    sim->child_ = TREL_TRY(Child::start(binary, {"--world=" + sim->dir_.file("world.json"),
                                                 "--socket=" + sim->socket_, "--stdin-eof"}));
    auto ready = sim->child_->readLine(readySeconds);
    if (ready != "ready") {
        (void)sim->child_->wait(5);
        return harnessError("trel-sim", "not ready: " + sim->child_->errorText());
    }
    sim->control_ = TREL_TRY(ControlClient::connect(sim->socket_));
    return sim;
}

SimProcess::~SimProcess() {
    control_.reset();
    if (child_ && child_->running()) (void)stop();
}

Environment SimProcess::environment(const Environment& extra) const {
    Environment env{{"TREL_SIM_SOCKET", socket_},
                    {"XDG_RUNTIME_DIR", dir_.path()},
                    {"TMPDIR", dir_.path() + "/"}};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

ProcessResult SimProcess::runTrelAx(const std::vector<std::string>& args, RunOptions options) {
    auto binary = binaryFromEnvironment("TREL_AX_BIN");
    if (!binary) {
        ProcessResult r;
        r.err = binary.error().describe();
        return r;
    }
    options.env = environment(options.env);
    return runProcess(*binary, args, options);
}

Result<std::unique_ptr<Child>> SimProcess::startTrelAx(const std::vector<std::string>& args,
                                                       const Environment& extra) {
    std::string binary = TREL_TRY(binaryFromEnvironment("TREL_AX_BIN"));
    return Child::start(binary, args, environment(extra));
}

Result<std::unique_ptr<Child>> SimProcess::startTrelAxWithAudioPipe(
    const std::vector<std::string>& args, const Environment& extra) {
    std::string binary = TREL_TRY(binaryFromEnvironment("TREL_AX_BIN"));
    return Child::startWithAudioPipe(binary, args, environment(extra));
}

Result<std::unique_ptr<Child>> SimProcess::startTrelAxUnderParent(
    const std::vector<std::string>& args, const Environment& extra) {
    std::string binary = TREL_TRY(binaryFromEnvironment("TREL_AX_BIN"));
    return Child::startUnderParent(binary, args, environment(extra));
}

std::optional<int> SimProcess::stop(double seconds) {
    child_->signal(SIGTERM);
    return child_->wait(seconds);
}

long processStatusKiB(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

}  // namespace trel::tests::support
