#pragma once
// The process harness of the end-to-end tests: trel-sim with a world in a private directory,
// trel-ax run as the desktop application runs it (arguments, stdin, stdout lines, exit status,
// signals, a parent that dies), and the simulator's control interface. Binaries come from
// TREL_SIM_BIN and TREL_AX_BIN. Waits are bounded by deadlines; nothing sleeps a fixed time.
// Each object is for one thread at a time (ControlClient: any number).

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::tests::support {

// A private directory with a short path (Unix socket paths are limited to 108 bytes), removed
// with everything in it when the object goes.
class TempDir {
  public:
    static Result<TempDir> create();
    TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir();

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    Result<void> write(std::string_view name, std::string_view contents) const;

  private:
    explicit TempDir(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

Result<std::string> readFile(const std::string& path);
// The path in an environment variable naming a binary; an error when unset.
Result<std::string> binaryFromEnvironment(const char* variable);

using Environment = std::vector<std::pair<std::string, std::string>>;

// Exit statuses as a shell reports them: the exit code, or 128 + the signal that ended it.
inline constexpr int UNKNOWN_STATUS = -1;

// How a child's stdin starts: a pipe this side writes, or one already at its end (no writer
// left when the program starts).
enum class StdinStart { Pipe, AtEnd };

// A child process with pipes on stdin, stdout and stderr. Its environment is ours with `env`
// laid over it. Destroying it kills what still runs (SIGKILL) and reaps it.
class Child {
  public:
    static Result<std::unique_ptr<Child>> start(const std::string& binary,
                                                const std::vector<std::string>& args,
                                                const Environment& env = {},
                                                StdinStart stdinStart = StdinStart::Pipe);
    // As start, but the process runs under an intermediate parent that killParent() ends, so the
    // child sees its parent die. This process becomes a sub-reaper: the orphan is reparented to
    // us, and wait() gets its status.
    static Result<std::unique_ptr<Child>> startUnderParent(const std::string& binary,
                                                           const std::vector<std::string>& args,
                                                           const Environment& env = {});
    // As start, with the read end of a pipe whose write end the child has on descriptor 3 (the
    // audio pipe of ptt-monitor --mic).
    static Result<std::unique_ptr<Child>> startWithAudioPipe(const std::string& binary,
                                                             const std::vector<std::string>& args,
                                                             const Environment& env = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The intermediate parent (startUnderParent), else 0.
    pid_t parentPid() const { return parent_; }

    // Queues text for stdin and writes what the pipe takes within `seconds`; false when the
    // child no longer reads.
    bool write(std::string_view text, double seconds = 10);
    bool writeLine(std::string_view line, double seconds = 10) {
        return write(std::string(line) + "\n", seconds);
    }
    void closeStdin();
    // The next stdout line without its newline; absent at the end of output or on time-out.
    std::optional<std::string> readLine(double seconds);
    // Everything on stdout not yet returned by readLine, and all of stderr so far.
    std::string takeOutput();
    std::string errorText();

    // The audio pipe's read end (startWithAudioPipe), else -1; closing it leaves the child's
    // writes failing.
    int audioFd() const { return audio_; }
    void closeAudio();

    bool signal(int signo);
    // Kills the intermediate parent (startUnderParent only) and reaps it.
    bool killParent(int signo = 9);
    // The exit status once it ended (UNKNOWN_STATUS when it ended but cannot be reaped by us);
    // absent when it still runs after `seconds`.
    std::optional<int> wait(double seconds);
    bool running();

  private:
    Child() = default;
    static Result<std::unique_ptr<Child>> launch(const std::string& binary,
                                                 const std::vector<std::string>& args,
                                                 const Environment& env, bool underParent,
                                                 bool audioPipe = false,
                                                 StdinStart stdinStart = StdinStart::Pipe);
    // Moves data between the pipes and the buffers for at most `ms` milliseconds (0: what is
    // ready now), noticing exit.
    void pump(int ms);
    void reap();

    pid_t pid_ = 0;
    pid_t parent_ = 0;
    int in_ = -1, out_ = -1, err_ = -1, pidfd_ = -1, audio_ = -1;
    std::string pendingIn_, outBuf_, errBuf_;
    bool closeInWhenFlushed_ = false;
    bool exited_ = false;
    int status_ = UNKNOWN_STATUS;
};

struct RunOptions {
    std::string stdinText;
    Environment env;
    double timeout = 30;
    // AtEnd: stdin has ended before the program starts (stdinText is then not written).
    StdinStart stdinStart = StdinStart::Pipe;
};

struct ProcessResult {
    std::string out;
    std::string err;
    int status = UNKNOWN_STATUS;  // as Child::wait
    bool timedOut = false;        // then it was killed
};

// Runs a program to its end: stdin text, then end of input; stdout, stderr and status.
ProcessResult runProcess(const std::string& binary, const std::vector<std::string>& args,
                         const RunOptions& options = {});

// The simulator's control interface: one connection, one op at a time (serialised).
class ControlClient {
  public:
    static Result<std::unique_ptr<ControlClient>> connect(const std::string& socketPath);
    ~ControlClient();

    // One op ({"op":"world.set",…}) and its answer.
    Result<nlohmann::json> send(const nlohmann::json& request, double seconds = 30);
    // As send, but an answer without "ok": true becomes an error with its message.
    Result<nlohmann::json> command(const nlohmann::json& request, double seconds = 30);
    // Journal entries after sequence number `since`.
    Result<std::vector<nlohmann::json>> journal(uint64_t since = 0);
    Result<uint64_t> lastSeq();
    // The first entry after `since` that matches `pattern`, waiting up to `seconds` for it.
    Result<nlohmann::json> waitFor(const nlohmann::json& pattern, double seconds,
                                   uint64_t since = 0);

  private:
    explicit ControlClient(int fd) : fd_(fd) {}
    std::mutex m_;
    int fd_;
    std::string buffer_;
};

// trel-sim on a world, in its own private directory, ended when the object goes (and, through
// --stdin-eof, when this process dies).
class SimProcess {
  public:
    // Waits for its "ready" line; an error carries what it said on stderr.
    static Result<std::unique_ptr<SimProcess>> start(std::string_view worldJSON,
                                                     double readySeconds = 30);
    ~SimProcess();

    const std::string& socketPath() const { return socket_; }
    const TempDir& dir() const { return dir_; }
    pid_t pid() const { return child_->pid(); }
    ControlClient& control() { return *control_; }

    // The environment that points trel-ax at this simulator (TREL_SIM_SOCKET) and keeps its
    // state files in the private directory (XDG_RUNTIME_DIR, TMPDIR).
    Environment environment(const Environment& extra = {}) const;
    ProcessResult runTrelAx(const std::vector<std::string>& args, RunOptions options = {});
    Result<std::unique_ptr<Child>> startTrelAx(const std::vector<std::string>& args,
                                               const Environment& extra = {});
    Result<std::unique_ptr<Child>> startTrelAxWithAudioPipe(const std::vector<std::string>& args,
                                                            const Environment& extra = {});
    Result<std::unique_ptr<Child>> startTrelAxUnderParent(const std::vector<std::string>& args,
                                                          const Environment& extra = {});

    // SIGTERM, then its exit status (absent if it does not end within `seconds`).
    std::optional<int> stop(double seconds = 10);
    std::string errorText() { return child_->errorText(); }

  private:
    SimProcess(TempDir dir) : dir_(std::move(dir)) {}
    TempDir dir_;
    std::string socket_;
    std::unique_ptr<Child> child_;
    std::unique_ptr<ControlClient> control_;
};

// A field of /proc/<pid>/status given in KiB ("VmRSS:", "VmHWM:"); -1 when it is not there.
long processStatusKiB(pid_t pid, std::string_view field);

}  // namespace trel::tests::support
