#pragma once
// What the daemon benchmarks share: blocking Unix-socket clients that write request lines and
// count reply lines, percentiles, and a bare echo to measure them against.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace trel::bench {

using BenchClock = std::chrono::steady_clock;

struct Percentiles {
    double median = 0, p99 = 0, mean = 0;
};

inline Percentiles percentiles(std::vector<double> us) {
    Percentiles p;
    if (us.empty()) return p;
    std::sort(us.begin(), us.end());
    p.median = us[us.size() / 2];
    p.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    double sum = 0;
    for (double v : us) sum += v;
    p.mean = sum / static_cast<double>(us.size());
    return p;
}

inline double median(std::vector<double> v) {
    return percentiles(std::move(v)).median;
}

inline int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until `lines` newlines have arrived; false at end of stream.
inline bool readLines(int fd, int lines, std::string& carry) {
    char buf[65536];
    for (;;) {
        size_t nl;
        while (lines > 0 && (nl = carry.find('\n')) != std::string::npos) {
            carry.erase(0, nl + 1);
            --lines;
        }
        if (lines == 0) return true;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        carry.append(buf, static_cast<size_t>(n));
    }
}

inline bool writeAll(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Writes back every byte read from `c` until either side stops, then closes it.
inline void echoConnection(int c) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0 || !writeAll(c, std::string(buf, static_cast<size_t>(n)))) break;
    }
    ::close(c);
}

// A server that writes back every byte it reads, one thread per connection, on a socket of its
// own (in whichever process calls serveEcho).
[[noreturn]] inline void serveEcho(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0)
        ::_exit(1);
    for (;;) {
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::thread(echoConnection, c).detach();
    }
}

// Peers that greet each connection with one line before the first reply (the daemon's ready
// frame) are read past it.
enum class Greeting { None, OneLine };

// Round trips of one request at a time on one connection, in microseconds each.
inline std::vector<double> roundTrips(const std::string& path, Greeting greeting,
                                      const std::string& request, int count) {
    std::vector<double> us;
    const int fd = connectTo(path);
    if (fd < 0) return us;
    std::string carry;
    if (greeting == Greeting::OneLine) readLines(fd, 1, carry);
    us.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto t0 = BenchClock::now();
        if (!writeAll(fd, request) || !readLines(fd, 1, carry)) break;
        us.push_back(std::chrono::duration<double, std::micro>(BenchClock::now() - t0).count());
    }
    ::close(fd);
    return us;
}

// Replies per second with `clients` connections, each keeping `window` requests in flight.
inline double throughput(const std::string& path, Greeting greeting, const std::string& request,
                         int clients, double seconds, int window) {
    std::atomic<int64_t> replies{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::string batch;
    for (int i = 0; i < window; ++i) batch += request;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            const int fd = connectTo(path);
            if (fd < 0) return;
            std::string carry;
            if (greeting == Greeting::OneLine) readLines(fd, 1, carry);
            while (!stop) {
                if (!writeAll(fd, batch) || !readLines(fd, window, carry)) break;
                replies += window;
            }
            ::close(fd);
        });
    }
    const auto t0 = BenchClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const int64_t counted = replies.load();
    const double elapsed = std::chrono::duration<double>(BenchClock::now() - t0).count();
    stop = true;
    for (auto& t : threads) t.join();
    return static_cast<double>(counted) / elapsed;
}

}  // namespace trel::bench
