#pragma once
// Test support for the daemon: a private temporary directory, a daemon process started as the
// desktop application starts it, and a socket client that speaks lines. Every wait is bounded by
// a deadline and ends as soon as its condition holds.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace trel::daemon::e2e {

using Millis = std::chrono::milliseconds;
inline constexpr Millis DEFAULT_WAIT{10000};

// A fresh directory under /tmp (short, for socket paths), removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

enum class StdinKind { Pipe, DevNull };

struct DaemonLaunch {
    std::vector<std::string> args;         // after "daemon"
    std::optional<nlohmann::json> script;  // scripted services instead of the build's own
    StdinKind stdinKind = StdinKind::Pipe;
    std::vector<std::string> env;  // extra NAME=value entries
};

// The daemon under test: TREL_DAEMON_BIN when set (a `trel-ax`-like binary taking "daemon"), else
// the test harness that calls runDaemon.
class DaemonProcess {
  public:
    static std::unique_ptr<DaemonProcess> spawn(const TempDir& dir, DaemonLaunch launch);
    ~DaemonProcess();  // kills the process if it still runs

    pid_t pid() const { return pid_; }
    // One line of the daemon's stdout, without its newline; none at end of file or deadline.
    std::optional<std::string> readStdoutLine(Millis wait = DEFAULT_WAIT);
    // Reads the ready frame from stdout; its "params"."socket" becomes socketPath().
    std::optional<nlohmann::json> awaitReady(Millis wait = DEFAULT_WAIT);
    const std::string& socketPath() const { return socketPath_; }
    void closeStdin();
    void signal(int signo);
    // The exit status (or 128 + signal), once the process has ended; none at the deadline.
    std::optional<int> waitExit(Millis wait = DEFAULT_WAIT);
    // The resident set of the process in KiB (from /proc), 0 when unknown.
    long residentKiB() const;
    // The largest resident set the process has had, in KiB; 0 when unknown.
    long peakResidentKiB() const;

  private:
    DaemonProcess() = default;
    long statusKiB(const std::string& field) const;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    std::string stdoutBuffer_;
    std::string socketPath_;
    std::optional<int> status_;
};

// Waits for a process that is not necessarily our child to end (a pidfd). True when it ended.
bool waitProcessGone(pid_t pid, Millis wait = DEFAULT_WAIT);

class DaemonClient {
  public:
    // Connects and, unless told otherwise, reads the ready frame.
    static std::unique_ptr<DaemonClient> connect(const std::string& socketPath,
                                                 bool readReady = true);
    ~DaemonClient();

    const nlohmann::json& ready() const { return ready_; }
    int fd() const { return fd_; }
    // Writes all bytes (blocking). False when the peer is gone.
    bool sendRaw(std::string_view bytes);
    bool send(const nlohmann::json& request) { return sendRaw(request.dump() + "\n"); }
    // One line, without its newline; none at end of file or deadline.
    std::optional<std::string> readLine(Millis wait = DEFAULT_WAIT);
    std::optional<nlohmann::json> readJSON(Millis wait = DEFAULT_WAIT);
    // Reads lines until one whose "id" equals `id` (others are kept for later reads).
    std::optional<nlohmann::json> readReply(const nlohmann::json& id, Millis wait = DEFAULT_WAIT);
    // A request and its reply.
    std::optional<nlohmann::json> call(const nlohmann::json& request, Millis wait = DEFAULT_WAIT);
    // True when the daemon closed the connection (end of file) before the deadline; lines that
    // arrive first are kept.
    bool awaitEof(Millis wait = DEFAULT_WAIT);
    // Whether a complete line is waiting or arrives within `wait`.
    bool lineArrives(Millis wait);
    void shutdownWrite();
    // Lines read but not yet returned.
    std::vector<nlohmann::json> takeKept();

  private:
    // Fills the buffer until it holds a newline, the deadline passes or the stream ends.
    bool fill(std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    std::string buffer_;
    bool eof_ = false;
    nlohmann::json ready_;
    std::vector<nlohmann::json> kept_;
};

// Whether `actual` matches `expected`: the same keys at every level, equal values, where the
// expected string "*" matches any value.
bool matchesShape(const nlohmann::json& actual, const nlohmann::json& expected);

}  // namespace trel::daemon::e2e
