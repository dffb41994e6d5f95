#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/posix/state_dir.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "platform/sim/transport.h"
#include "platform/sim/wire.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

// How long past the messaging time-out an answer may take before the simulator counts as gone
// (it answers late ones itself, at the time-out; this only catches a simulator that stopped).
constexpr double ANSWER_GRACE_SECONDS = 10.0;
constexpr double NON_AX_ANSWER_SECONDS = 60.0;
constexpr size_t READ_CHUNK = 64 * 1024;
constexpr int LOWEST_CONNECTION_FD = 64;

std::atomic<uint64_t> nextTransportSerial{1};
// Bumped in a forked child: its connections are its parent's streams and must not be shared.
std::atomic<uint64_t> forkGeneration{0};

uint64_t currentForkGeneration() {
    static const bool registered = [] {
        ::pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); });
        return true;
    }();
    (void)registered;
    return forkGeneration.load(std::memory_order_relaxed);
}
std::atomic<bool> complained{false};

void complainOnce(const std::string& path) {
    if (complained.exchange(true)) return;
    std::string line = "trel-ax: no simulator answers at " + path + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

struct Connection {
    int fd = -1;
    uint64_t generation = 0;  // the fork generation it was opened in
    double receiveTimeout = -1;
    std::string buffer;
    size_t scanned = 0;
    std::array<char, READ_CHUNK> chunk;

    ~Connection() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        buffer.clear();
        scanned = 0;
        receiveTimeout = -1;
    }
};

// One connection per thread and transport, closed when the thread ends.
thread_local std::unordered_map<uint64_t, std::unique_ptr<Connection>> threadConnections;

bool connectTo(Connection& c, const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Low descriptors mean something to our parent (fd 3 is the audio pipe): the simulator's
    // connection, which a Mac would not have, must never take one of them.
    if (fd < LOWEST_CONNECTION_FD) {
        int high = ::fcntl(fd, F_DUPFD_CLOEXEC, LOWEST_CONNECTION_FD);
        ::close(fd);
        if (high < 0) return false;
        fd = high;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    c.fd = fd;
    c.generation = currentForkGeneration();
    return true;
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

// Blocks at once: polling for the answer (tried, 50 us) makes round trips five times slower on
// a busy machine, where the poller takes the processor the simulator needs.
ssize_t receive(int fd, char* into, size_t size) {
    return ::recv(fd, into, size, 0);
}

bool setReceiveTimeout(Connection& c, double seconds) {
    if (seconds == c.receiveTimeout) return true;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
    if (::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) return false;
    c.receiveTimeout = seconds;
    return true;
}

// More bytes onto the buffer; false on end of stream, error or time-out.
bool receiveMore(Connection& c) {
    for (;;) {
        // Into a chunk kept for the purpose: growing the buffer first would clear it every time.
        ssize_t n = receive(c.fd, c.chunk.data(), c.chunk.size());
        if (n > 0) c.buffer.append(c.chunk.data(), static_cast<size_t>(n));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

// The next line, within `seconds` of silence; absent on end of stream, error or time-out.
std::optional<std::string> receiveLine(Connection& c, double seconds) {
    if (!setReceiveTimeout(c, seconds)) return std::nullopt;
    for (;;) {
        size_t nl = c.buffer.find('\n', c.scanned);
        if (nl != std::string::npos) {
            std::string line = c.buffer.substr(0, nl);
            c.buffer.erase(0, nl + 1);
            c.scanned = 0;
            return line;
        }
        c.scanned = c.buffer.size();
        if (!receiveMore(c)) return std::nullopt;
    }
}

// The next compact frame's payload, as receiveLine. A large answer is read straight into its
// place, in as few calls as the socket allows.
std::optional<std::string> receiveFrame(Connection& c, double seconds) {
    if (!setReceiveTimeout(c, seconds)) return std::nullopt;
    std::optional<wire::FrameHeader> header;
    while (!(header = wire::frameHeader(c.buffer))) {
        if (!receiveMore(c)) return std::nullopt;
    }
    if (header->bad) return std::nullopt;
    const size_t whole = wire::FRAME_HEADER_BYTES + header->length;
    std::string payload;
    if (c.buffer.size() >= whole) {
        payload = c.buffer.substr(wire::FRAME_HEADER_BYTES, header->length);
        c.buffer.erase(0, whole);
    } else {
        payload.resize(header->length);
        size_t have = c.buffer.size() - wire::FRAME_HEADER_BYTES;
        std::memcpy(payload.data(), c.buffer.data() + wire::FRAME_HEADER_BYTES, have);
        c.buffer.clear();
        while (have < payload.size()) {
            ssize_t n = receive(c.fd, payload.data() + have, payload.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            have += static_cast<size_t>(n);
        }
    }
    c.scanned = 0;
    return payload;
}

class SocketTransport final : public Transport {
  public:
    SocketTransport(std::string path, bool named)
        : path_(std::move(path)), named_(named), serial_(nextTransportSerial++) {}

    ~SocketTransport() override { threadConnections.erase(serial_); }

    std::optional<json> exchange(const json& request) override {
        // Every process resolves the private symbols at start-up, also on paths that must stay
        // silent (usage answers): that fetch alone never speaks; the next request that goes
        // unanswered does.
        const bool quiet = request.value("op", "") == OP_SYM_TABLE;
        std::string line = dumpLine(request);
        line += '\n';
        Connection* c = send(line, quiet);
        if (c == nullptr) return std::nullopt;
        double limit = NON_AX_ANSWER_SECONDS;
        if (auto t = request.find("t"); t != request.end() && t->is_number())
            limit = t->get<double>() + ANSWER_GRACE_SECONDS;
        auto answer = receiveLine(*c, limit);
        if (!answer) return nothing(*c, quiet);
        json parsed = json::parse(*answer, nullptr, false);
        if (parsed.is_discarded()) return nothing(*c, quiet);
        return parsed;
    }

    bool speaksCompact() const override { return true; }

    std::optional<std::string> exchangeCompact(std::string_view request, double seconds) override {
        Connection* c = send(wire::frame(request), false);
        if (c == nullptr) return std::nullopt;
        auto answer = receiveFrame(*c, seconds + ANSWER_GRACE_SECONDS);
        if (!answer) {
            nothing(*c, false);
            return std::nullopt;
        }
        return answer;
    }

  private:
    // A socket at the default path is ours only inside our own private directory: a listener
    // another user planted in a shared one must never hear a request (typed text among them).
    // A socket named explicitly is the caller's choice.
    bool trusted() const {
        if (named_) return true;
        const size_t slash = path_.rfind('/');
        return slash != std::string::npos &&
               posix::isPrivateDirectory(slash == 0 ? "/" : path_.substr(0, slash));
    }

    // The calling thread's connection with `bytes` sent on it; null when nothing answers.
    Connection* send(const std::string& bytes, bool quiet) {
        auto& slot = threadConnections[serial_];
        if (!slot) slot = std::make_unique<Connection>();
        Connection& c = *slot;
        if (c.fd >= 0 && c.generation != currentForkGeneration()) c.close();
        // A stale connection (the simulator restarted) fails on send: the request was not
        // delivered, so one fresh connection may carry it.
        bool sent = c.fd >= 0 && sendAll(c.fd, bytes);
        if (!sent) {
            c.close();
            if (!trusted() || !connectTo(c, path_) || !sendAll(c.fd, bytes)) {
                nothing(c, quiet);
                return nullptr;
            }
        }
        return &c;
    }

    std::optional<json> nothing(Connection& c, bool quiet) {
        c.close();
        if (named_ && !quiet) complainOnce(path_);
        return std::nullopt;
    }

    const std::string path_;
    const bool named_;
    const uint64_t serial_;
};

}  // namespace

std::string socketPath() {
    if (const char* named = std::getenv("TREL_SIM_SOCKET"); named && *named) return named;
    return posix::userStateDirectoryPath() + "/trel-sim.sock";
}

std::shared_ptr<Transport> makeSocketTransport(std::string path, bool namedExplicitly) {
    return std::make_shared<SocketTransport>(std::move(path), namedExplicitly);
}

}  // namespace trel::platform::sim
