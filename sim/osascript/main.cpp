// trel-sim-osascript: the simulated Mac's stand-in for the script tool. Takes the script from its
// standard input (read to the end first), or from -e arguments (joined by line feeds), hands it
// to the simulator that TREL_SIM_SOCKET names, and shows the answer as the tool would: after the
// scripted application's delay, its output on stdout, its error on stderr, its exit status.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "platform/sim/transport.h"

namespace {

constexpr int EXIT_SCRIPT_ERROR = 1;

void writeAll(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace trel::platform::sim;
    std::string script;
    bool fromArguments = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "-e" && i + 1 < argc) {
            if (fromArguments) script += '\n';
            script += argv[++i];
            fromArguments = true;
        }
    }
    if (!fromArguments) {
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            script.append(buffer, static_cast<size_t>(n));
        }
    }
    auto transport = makeSocketTransport(socketPath(), false);
    auto answer = transport->exchange({{"op", OP_AS_RUN}, {"script", script}});
    if (!answer || !answer->is_object() || !intField(*answer, "status")) {
        writeAll(STDERR_FILENO, "osascript: the simulated Mac does not answer\n");
        return EXIT_SCRIPT_ERROR;
    }
    // The application is slow to answer: the tool waits with it.
    double delayMs = numberField(*answer, "delayMs").value_or(0);
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(delayMs));
    writeAll(STDOUT_FILENO, stringField(*answer, "out"));
    writeAll(STDERR_FILENO, stringField(*answer, "err"));
    return static_cast<int>(*intField(*answer, "status"));
}
