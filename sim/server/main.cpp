// trel-sim: serves one world on a Unix socket until SIGTERM/SIGINT (or the end of stdin with
// --stdin-eof). Prints nothing on stdout but one "ready" line once it listens.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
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
#include "platform/sim/wire.h"
#include "sim/world/simulator.h"

namespace trel::sim {
namespace {

using nlohmann::json;

constexpr int EXIT_BAD_INVOCATION = 2;
// A request longer than this is not one the protocol makes; the connection is dropped.
constexpr size_t MAX_REQUEST_BYTES = 64 * 1024 * 1024;
constexpr auto DRAIN_TIMEOUT = std::chrono::seconds(2);
constexpr int INITIAL_WORKERS = 2;
constexpr int MAX_WORKERS = 1024;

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
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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

// One connection's state; served by one worker at a time (its descriptor is armed for one event).
struct Connection {
    int fd = -1;
    Peer peer;
    std::string buffer;
    size_t scanned = 0;  // where the search for the end of a JSON line resumes
};

// Answers one request; false when the connection is to be dropped.
bool answerOne(Simulator& sim, Connection& c, std::string_view request, bool compact) {
    namespace wire = platform::sim::wire;
    std::string out;
    // Last resort: whatever goes wrong in one request answers that request.
    if (compact) {
        try {
            out = wire::frame(sim.handleCompact(request, c.peer));
        } catch (const std::exception&) {
            out = wire::frame(wire::encodeAXAnswer(platform::AXError::Failure, nullptr));
        }
    } else {
        json answer;
        try {
            json parsed = json::parse(request, nullptr, false);
            answer = parsed.is_discarded()
                         ? json{{"error", "bad-request"}, {"message", "not valid JSON"}}
                         : sim.handle(parsed, c.peer);
        } catch (const std::exception& e) {
            answer = {{"error", "internal"}, {"message", e.what()}};
        }
        out = platform::sim::dumpLine(answer);
        out += '\n';
    }
    return sendAll(c.fd, out);
}

// Answers every whole request in the buffer (JSON lines and compact frames, in order); false
// when the connection is to be dropped.
bool answerBuffered(Simulator& sim, Connection& c) {
    namespace wire = platform::sim::wire;
    size_t done = 0;
    for (;;) {
        std::string_view rest = std::string_view(c.buffer).substr(done);
        if (rest.empty()) break;
        bool alive;
        if (rest.front() == wire::FRAME_MARK) {
            auto header = wire::frameHeader(rest);
            if (!header) break;
            if (header->bad || header->length > MAX_REQUEST_BYTES) return false;
            const size_t whole = wire::FRAME_HEADER_BYTES + header->length;
            if (rest.size() < whole) break;
            alive = answerOne(sim, c, rest.substr(wire::FRAME_HEADER_BYTES, header->length), true);
            done += whole;
        } else {
            size_t from = c.scanned > done ? c.scanned - done : 0;
            size_t nl = rest.find('\n', from);
            if (nl == std::string_view::npos) {
                if (rest.size() > MAX_REQUEST_BYTES) return false;
                c.scanned = c.buffer.size();
                break;
            }
            alive = answerOne(sim, c, rest.substr(0, nl), false);
            done += nl + 1;
        }
        if (!alive) return false;
    }
    c.buffer.erase(0, done);
    c.scanned = c.scanned > done ? c.scanned - done : 0;
    return true;
}

// A pool of workers over one epoll set: a connection costs no thread of its own. Each descriptor
// is armed for one event at a time, so one worker serves a connection until it goes quiet; a
// worker that takes the last idle place starts another, so a request that sleeps (a slow
// application, a journal wait) never holds up the rest.
class Server {
  public:
    Server(Simulator& sim, int listener) : sim_(sim), listener_(listener) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (epoll_ < 0 || wake_ < 0) fail(std::string("epoll: ") + std::strerror(errno));
        epoll_event ev{};
        ev.events = EPOLLIN;  // level-triggered: every worker sees the stop
        ev.data.ptr = &wakeTag_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.ptr = &listenerTag_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &ev);
        std::lock_guard<std::mutex> lock(m_);
        for (int i = 0; i < INITIAL_WORKERS; ++i) spawnLocked();
    }

    // Ends every connection's reads and waits for the workers; true when all finished in time.
    bool drain() {
        std::unique_lock<std::mutex> lock(m_);
        stopping_ = true;
        uint64_t one = 1;
        ssize_t ignored = ::write(wake_, &one, sizeof one);
        (void)ignored;
        for (Connection* c : connections_) ::shutdown(c->fd, SHUT_RDWR);
        return done_.wait_for(lock, DRAIN_TIMEOUT, [this] { return threads_ == 0; });
    }

  private:
    void spawnLocked() {
        ++threads_;
        std::thread([this] { work(); }).detach();
    }

    void work() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_);
                if (stopping_) break;
                ++idle_;
            }
            epoll_event ev{};
            int n = ::epoll_wait(epoll_, &ev, 1, -1);
            {
                std::lock_guard<std::mutex> lock(m_);
                --idle_;
                if (stopping_) break;
                if (n > 0 && idle_ == 0 && threads_ < MAX_WORKERS) spawnLocked();
            }
            if (n <= 0 || ev.data.ptr == &wakeTag_) continue;
            if (ev.data.ptr == &listenerTag_) {
                acceptOne();
                continue;
            }
            auto* c = static_cast<Connection*>(ev.data.ptr);
            if (serve(*c)) {
                arm(*c, EPOLL_CTL_MOD);
            } else {
                drop(c, true);
            }
        }
        std::lock_guard<std::mutex> lock(m_);
        if (--threads_ == 0) done_.notify_all();
    }

    void acceptOne() {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // The next connection may be taken by another worker while this one serves its own.
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.ptr = &listenerTag_;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &ev);
        if (fd < 0) return;
        auto* c = new Connection();
        c->fd = fd;
        ucred cred{};
        socklen_t len = sizeof(cred);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) c->peer.pid = cred.pid;
        {
            std::lock_guard<std::mutex> lock(m_);
            connections_.insert(c);
            if (stopping_) ::shutdown(fd, SHUT_RDWR);
        }
        // A new client sends its first request at once: serve it here, then arm it.
        if (serve(*c)) {
            arm(*c, EPOLL_CTL_ADD);
        } else {
            drop(c, false);
        }
    }

    void arm(Connection& c, int how) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.ptr = &c;
        ::epoll_ctl(epoll_, how, c.fd, &ev);
    }

    void drop(Connection* c, bool armed) {
        if (armed) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
        std::lock_guard<std::mutex> lock(m_);
        connections_.erase(c);
        ::close(c->fd);
        delete c;
    }

    // Reads and answers until the connection goes quiet (true: arm it again) or ends (false).
    bool serve(Connection& c) {
        char chunk[64 * 1024];
        for (;;) {
            // What is there now; a quiet connection goes back to the set rather than being
            // polled (polling takes the processor its caller needs on a busy machine).
            ssize_t n = ::recv(c.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            c.buffer.append(chunk, static_cast<size_t>(n));
            if (!answerBuffered(sim_, c)) return false;
        }
    }

    Simulator& sim_;
    const int listener_;
    int epoll_ = -1;
    int wake_ = -1;
    char wakeTag_ = 0, listenerTag_ = 0;
    std::mutex m_;
    std::condition_variable done_;
    bool stopping_ = false;
    int threads_ = 0;
    int idle_ = 0;
    std::set<Connection*> connections_;
};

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
    // Workers may outlive a drain that times out; these are never destroyed.
    static Simulator* sim = new Simulator(std::move(world), realTimebase());
    static Server* server = new Server(*sim, listener);

    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    for (;;) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int n = ::poll(fds, options.stdinEof ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (fds[0].revents) break;
        if (options.stdinEof && fds[1].revents) {
            char sink[4096];
            ssize_t r = ::read(STDIN_FILENO, sink, sizeof(sink));
            if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
    }

    ::unlink(options.socket.c_str());
    sim->shutdown();
    if (!server->drain()) {
        // A worker is still asleep in a slow application's latency: nothing is left to save.
        std::fflush(nullptr);
        ::_exit(0);
    }
    ::close(listener);
    return 0;
}

}  // namespace
}  // namespace trel::sim

int main(int argc, char** argv) {
    return trel::sim::run(argc, argv);
}
