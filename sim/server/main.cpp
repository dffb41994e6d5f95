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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// Said before a worker's thread blocks in a request: set by the server, which then lets another
// worker serve what the blocked one would hold up.
thread_local std::function<void()>* beforeBlocking = nullptr;

void willBlock() {
    if (beforeBlocking != nullptr) (*beforeBlocking)();
}

// Real time; a request that sleeps first says so.
class ServerTimebase final : public Timebase {
  public:
    double now() override { return realTimebase().now(); }
    void sleep(double seconds) override {
        willBlock();
        realTimebase().sleep(seconds);
    }
    void willWait() override { willBlock(); }
};

bool sendAll(int fd, const std::string& data) {
    size_t off = 0;
    bool said = false;
    while (off < data.size()) {
        // A client that reads slowly makes the worker wait: once that is seen, others serve
        // the rest of its set.
        ssize_t n = ::send(fd, data.data() + off, data.size() - off,
                           MSG_NOSIGNAL | (said ? 0 : MSG_DONTWAIT));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !said && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            willBlock();
            said = true;
            continue;
        }
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

struct Set;

// One connection's state; served by one worker at a time (it is in one set, whose one worker
// serves it, or out of every set while a worker that handed its set on finishes with it).
struct Connection {
    int fd = -1;
    Peer peer;
    std::string buffer;
    size_t scanned = 0;  // where the search for the end of a JSON line resumes
    Set* set = nullptr;  // the set it belongs to
};

// An epoll set with one worker waiting on it at a time.
struct Set {
    int fd = -1;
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

// Workers over epoll sets of their own: a connection costs no thread of its own, and belongs to
// one set, where it stays (level-triggered), so serving a request changes no set and workers
// share no lock on the way. Connections are dealt out to the sets in turn. A worker about to
// block in a request (a slow application's latency, a journal wait, a client that does not read)
// first takes that connection out of its set and starts a worker for the set, so the others in
// it are not held up; once done with the connection it puts it back and ends.
class Server {
  public:
    Server(Simulator& sim, int listener) : sim_(sim), listener_(listener) {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) fail(std::string("eventfd: ") + std::strerror(errno));
        const unsigned hw = std::thread::hardware_concurrency();
        sets_.resize(std::clamp<size_t>(hw, MIN_SETS, MAX_SETS));
        std::lock_guard<std::mutex> lock(m_);
        Set& first = openSetLocked(0);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &listenerTag_;
        ::epoll_ctl(first.fd, EPOLL_CTL_ADD, listener_, &ev);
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
    static constexpr size_t MIN_SETS = 2;
    static constexpr size_t MAX_SETS = 8;
    static constexpr int EVENTS_PER_WAIT = 16;

    // What a worker is doing, for the hand-over before it blocks.
    struct Worker {
        Set* set = nullptr;
        Connection* serving = nullptr;
        bool servingInSet = false;
        bool handedOver = false;
    };

    // Creates sets_[i] with its first worker when it has none.
    Set& openSetLocked(size_t i) {
        if (!sets_[i]) {
            auto set = std::make_unique<Set>();
            set->fd = ::epoll_create1(EPOLL_CLOEXEC);
            if (set->fd < 0) fail(std::string("epoll: ") + std::strerror(errno));
            epoll_event ev{};
            ev.events = EPOLLIN;  // level-triggered: every worker sees the stop
            ev.data.ptr = &wakeTag_;
            ::epoll_ctl(set->fd, EPOLL_CTL_ADD, wake_, &ev);
            sets_[i] = std::move(set);
            spawnLocked(*sets_[i]);
        }
        return *sets_[i];
    }

    void spawnLocked(Set& set) {
        ++threads_;
        std::thread([this, &set] { work(set); }).detach();
    }

    void work(Set& set) {
        Worker self;
        self.set = &set;
        std::function<void()> handOver = [this, &self] { handOverSet(self); };
        beforeBlocking = &handOver;
        epoll_event events[EVENTS_PER_WAIT];
        while (!self.handedOver && !stopping_.load(std::memory_order_relaxed)) {
            const int n = ::epoll_wait(set.fd, events, EVENTS_PER_WAIT, -1);
            for (int i = 0; i < n && !self.handedOver; ++i) {
                void* tag = events[i].data.ptr;
                if (tag == &wakeTag_) break;
                if (tag == &listenerTag_) {
                    acceptOne(self);
                    continue;
                }
                auto* c = static_cast<Connection*>(tag);
                self.serving = c;
                self.servingInSet = true;
                const bool alive = serve(*c);
                self.serving = nullptr;
                if (!alive) {
                    drop(c, self.servingInSet);
                } else if (self.handedOver) {
                    arm(*c);  // back into its set, which another worker now serves
                }
            }
        }
        // Events not yet handled stay ready for the set's next worker (level-triggered).
        beforeBlocking = nullptr;
        std::lock_guard<std::mutex> lock(m_);
        if (--threads_ == 0) done_.notify_all();
    }

    // On the worker's own thread, before it blocks: the connection it serves leaves the set, and
    // the set gets a worker of its own. Once per worker.
    void handOverSet(Worker& self) {
        if (self.handedOver) return;
        std::lock_guard<std::mutex> lock(m_);
        if (stopping_ || threads_ >= MAX_WORKERS) return;
        if (self.serving != nullptr && self.servingInSet) {
            ::epoll_ctl(self.set->fd, EPOLL_CTL_DEL, self.serving->fd, nullptr);
            self.servingInSet = false;
        }
        self.handedOver = true;
        spawnLocked(*self.set);
    }

    void acceptOne(Worker& self) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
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
            c->set = &openSetLocked(nextSet_++ % sets_.size());
        }
        // A new client sends its first request at once: serve it here, then put it in its set.
        self.serving = c;
        self.servingInSet = false;
        const bool alive = serve(*c);
        self.serving = nullptr;
        if (alive) {
            arm(*c);
        } else {
            drop(c, false);
        }
    }

    void arm(Connection& c) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.ptr = &c;
        ::epoll_ctl(c.set->fd, EPOLL_CTL_ADD, c.fd, &ev);
    }

    void drop(Connection* c, bool inSet) {
        if (inSet) ::epoll_ctl(c->set->fd, EPOLL_CTL_DEL, c->fd, nullptr);
        std::lock_guard<std::mutex> lock(m_);
        connections_.erase(c);
        ::close(c->fd);
        delete c;
    }

    // Reads and answers what has arrived (true: it stays in its set, which says when more comes)
    // or finds the connection ended (false).
    bool serve(Connection& c) {
        char chunk[64 * 1024];
        for (;;) {
            ssize_t n = ::recv(c.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            c.buffer.append(chunk, static_cast<size_t>(n));
            if (!answerBuffered(sim_, c)) return false;
            // A short read took all there was: the set says when more comes.
            if (static_cast<size_t>(n) < sizeof(chunk)) return true;
        }
    }

    Simulator& sim_;
    const int listener_;
    int wake_ = -1;
    char wakeTag_ = 0, listenerTag_ = 0;
    std::mutex m_;
    std::condition_variable done_;
    std::atomic<bool> stopping_{false};
    int threads_ = 0;
    std::vector<std::unique_ptr<Set>> sets_;
    size_t nextSet_ = 0;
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
    static ServerTimebase* time = new ServerTimebase();
    static Simulator* sim = new Simulator(std::move(world), *time);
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
