// trel-sim: serves one world on a Unix socket until SIGTERM/SIGINT (or the end of stdin with
// --stdin-eof). Prints nothing on stdout but one "ready" line once it listens.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/sim/codec.h"
#include "sim/world/simulator.h"

namespace trel::sim {
namespace {

using nlohmann::json;

constexpr int EXIT_BAD_INVOCATION = 2;
// A request longer than this is not one the protocol makes; the connection is dropped.
constexpr size_t MAX_REQUEST_BYTES = 64 * 1024 * 1024;
constexpr auto DRAIN_TIMEOUT = std::chrono::seconds(2);
// A caller walking a tree sends its next request within microseconds of an answer: polling that
// long before sleeping in recv saves a wake-up, the largest cost of a round trip.
constexpr auto SPIN_BEFORE_BLOCKING = std::chrono::microseconds(50);

struct Options {
    std::string world;
    std::string socket;
    bool stdinEof = false;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "trel-sim: %s\n", message.c_str());
    std::exit(EXIT_BAD_INVOCATION);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--world=", 0) == 0) {
            o.world = a.substr(8);
        } else if (a.rfind("--socket=", 0) == 0) {
            o.socket = a.substr(9);
        } else if (a == "--stdin-eof") {
            o.stdinEof = true;
        } else {
            fail("unknown argument " + a +
                 "\nusage: trel-sim --world=FILE --socket=PATH [--stdin-eof]");
        }
    }
    if (o.world.empty() || o.socket.empty())
        fail("usage: trel-sim --world=FILE --socket=PATH [--stdin-eof]");
    return o;
}

World loadWorld(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path + ": cannot read: " + std::strerror(errno));
    std::stringstream text;
    text << in.rdbuf();
    auto world = World::loadText(text.str());
    if (!world) fail(path + ": " + world.error().message);
    return std::move(*world);
}

int listenOn(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) fail(path + ": socket path too long");
    std::memcpy(addr.sun_path, path.data(), path.size());
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // Only a socket left behind is ours to replace.
        if (!S_ISSOCK(st.st_mode)) fail(path + ": exists and is not a socket");
        ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(std::string("socket: ") + std::strerror(errno));
    mode_t old = ::umask(077);
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::umask(old);
    if (rc != 0) fail(path + ": bind: " + std::strerror(errno));
    if (::listen(fd, 128) != 0) fail(path + ": listen: " + std::strerror(errno));
    return fd;
}

bool sendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Connection threads, so that shutdown can end their reads and wait for them.
class Connections {
  public:
    void add(int fd) {
        std::lock_guard<std::mutex> lock(m_);
        fds_.insert(fd);
    }
    void remove(int fd) {
        std::lock_guard<std::mutex> lock(m_);
        fds_.erase(fd);
        ::close(fd);
        done_.notify_all();
    }
    // Ends every read; true when all threads finished in time.
    bool drain() {
        std::unique_lock<std::mutex> lock(m_);
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        return done_.wait_for(lock, DRAIN_TIMEOUT, [this] { return fds_.empty(); });
    }

  private:
    std::mutex m_;
    std::condition_variable done_;
    std::set<int> fds_;
};

ssize_t spinReceive(int fd, char* into, size_t size) {
    auto until = std::chrono::steady_clock::now() + SPIN_BEFORE_BLOCKING;
    do {
        ssize_t n = ::recv(fd, into, size, MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    } while (std::chrono::steady_clock::now() < until);
    return ::recv(fd, into, size, 0);
}

void serve(Simulator& sim, Connections& connections, int fd, Peer peer) {
    std::string buffer;
    size_t scanned = 0;
    char chunk[64 * 1024];
    for (;;) {
        size_t nl = buffer.find('\n', scanned);
        if (nl == std::string::npos) {
            if (buffer.size() > MAX_REQUEST_BYTES) break;
            scanned = buffer.size();
            ssize_t n = spinReceive(fd, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buffer.append(chunk, static_cast<size_t>(n));
            continue;
        }
        json answer;
        // Last resort: whatever goes wrong in one request answers that request.
        try {
            json request = json::parse(std::string_view(buffer).substr(0, nl), nullptr, false);
            answer = request.is_discarded()
                         ? json{{"error", "bad-request"}, {"message", "not valid JSON"}}
                         : sim.handle(request, peer);
        } catch (const std::exception& e) {
            answer = {{"error", "internal"}, {"message", e.what()}};
        }
        buffer.erase(0, nl + 1);
        scanned = 0;
        std::string line = platform::sim::dumpLine(answer);
        line += '\n';
        if (!sendAll(fd, line)) break;
    }
    connections.remove(fd);
}

int run(int argc, char** argv) {
    Options options = parse(argc, argv);
    World world = loadWorld(options.world);

    // Signals arrive on a descriptor the main loop polls; every thread inherits the mask.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    int signals = ::signalfd(-1, &mask, SFD_CLOEXEC);
    if (signals < 0) fail(std::string("signalfd: ") + std::strerror(errno));

    int listener = listenOn(options.socket);
    // Connection threads may outlive a drain that times out; these are never destroyed.
    static Simulator* sim = new Simulator(std::move(world), realTimebase());
    static Connections* connections = new Connections();

    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    for (;;) {
        pollfd fds[3] = {{listener, POLLIN, 0}, {signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int n = ::poll(fds, options.stdinEof ? 3 : 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (fds[1].revents) break;
        if (options.stdinEof && fds[2].revents) {
            char sink[4096];
            ssize_t r = ::read(STDIN_FILENO, sink, sizeof(sink));
            if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
        if (fds[0].revents & POLLIN) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ucred cred{};
            socklen_t len = sizeof(cred);
            Peer peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) peer.pid = cred.pid;
            connections->add(fd);
            std::thread(serve, std::ref(*sim), std::ref(*connections), fd, peer).detach();
        }
    }

    ::close(listener);
    ::unlink(options.socket.c_str());
    sim->shutdown();
    if (!connections->drain()) {
        // A connection is still asleep in a slow application's latency: nothing is left to save.
        std::fflush(nullptr);
        ::_exit(0);
    }
    return 0;
}

}  // namespace
}  // namespace trel::sim

int main(int argc, char** argv) {
    return trel::sim::run(argc, argv);
}
