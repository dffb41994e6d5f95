#pragma once
// Running a program to its end and collecting its standard output. Real (POSIX): the child gets
// an argument vector, no shell, the parent's environment, /dev/null on stdin and stderr.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace trel::platform::posix {

struct CapturedRun {
    // The exit status when the child exited by itself; absent when a signal ended it.
    std::optional<int> exitStatus;
    bool timedOut = false;  // the deadline passed and the child was terminated
    std::string out;
};

// The path of the running executable, resolved by the system (not argument zero); absent when it
// cannot be read.
std::optional<std::string> runningExecutablePath();

// Starts `path` with `args` (argument zero is the path) and reads its stdout to the end. After
// `timeoutSeconds` the child is asked to terminate (SIGTERM) and, when it is still there
// `killGraceSeconds` later, killed. At most `maxOutputBytes` of output are kept (the rest is read
// and dropped). Absent when the child cannot be started. Blocks the calling thread for the
// child's life; any thread.
std::optional<CapturedRun> runCapturingOutput(const std::string& path,
                                              const std::vector<std::string>& args,
                                              double timeoutSeconds, double killGraceSeconds,
                                              size_t maxOutputBytes);

// Starts `path` with `args` (no shell; /dev/null on stdin, stdout and stderr) and waits for it to
// end. Its exit status; absent when it cannot be started or a signal ended it. Blocks the calling
// thread for the child's life; any thread.
std::optional<int> runToExit(const std::string& path, const std::vector<std::string>& args);

}  // namespace trel::platform::posix

namespace trel::platform::posix {

// A started child with pipes on its standard input, output and error. The parent's ends are
// close-on-exec; the caller owns them and closes them.
struct PipedChild {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};

// Starts `path` with `args` (argument zero is the path; no shell; the parent's environment and
// working directory). Absent when it cannot be started (no such program, no pipes). Never blocks
// past the start; any thread.
std::optional<PipedChild> startPiped(const std::string& path, const std::vector<std::string>& args);

// Starts `path` with `args` (argument zero is the path; no shell) with /dev/null on its standard
// input, output and error; its pid, to be reaped with pollExit. Absent when it cannot be started.
// Never blocks past the start; any thread.
std::optional<pid_t> startQuiet(const std::string& path, const std::vector<std::string>& args);

// Reaps the child when it has ended: its exit code, or 128 + the signal that ended it. Absent
// while it runs. Never blocks; any thread.
std::optional<int> pollExit(pid_t pid);

}  // namespace trel::platform::posix
