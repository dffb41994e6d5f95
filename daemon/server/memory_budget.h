#pragma once
// What the daemon's clients may hold of its memory: each client's waiting lines, requests under
// way and unsent output, and all clients' together. Past the soft limits a client's lines are no
// longer read (its requests wait in the socket, where they cost the daemon nothing); past the
// hard limits a client is closed. Any thread; counters only, no lock.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace trel::daemon {

struct MemoryLimits {
    // One client's unsent output: past this it is closed (far above the largest reply).
    size_t clientOutputBytes = size_t{64} << 20;
    // One client's unsent output past which its lines are no longer read.
    size_t clientOutputPauseBytes = size_t{1} << 20;
    // One client's lines waiting to be parsed and requests under way, in line bytes.
    size_t clientInputBytes = size_t{16} << 20;
    size_t clientRequests = 256;
    // Everything every client holds: past this no client's lines are read.
    size_t totalPauseBytes = size_t{128} << 20;
    // All clients' unsent output: past this the client with the most of it is closed.
    size_t totalOutputBytes = size_t{256} << 20;
};

class MemoryBudget {
  public:
    explicit MemoryBudget(MemoryLimits limits) : limits_(limits) {}
    const MemoryLimits& limits() const { return limits_; }

    void addInput(size_t bytes) { held_.fetch_add(bytes, std::memory_order_relaxed); }
    void releaseInput(size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }
    // True when all clients' output now exceeds its limit.
    bool addOutput(size_t bytes) {
        held_.fetch_add(bytes, std::memory_order_relaxed);
        return output_.fetch_add(bytes, std::memory_order_relaxed) + bytes >
               limits_.totalOutputBytes;
    }
    void releaseOutput(size_t bytes) {
        held_.fetch_sub(bytes, std::memory_order_relaxed);
        output_.fetch_sub(bytes, std::memory_order_relaxed);
    }
    bool readingPaused() const {
        return held_.load(std::memory_order_relaxed) > limits_.totalPauseBytes;
    }
    size_t held() const { return held_.load(std::memory_order_relaxed); }

  private:
    const MemoryLimits limits_;
    std::atomic<size_t> held_{0};
    std::atomic<size_t> output_{0};
};

// Large buffers just freed: hands the allocator's free memory back to the system shortly after,
// at most a few times a second, off the caller's thread.
void trimFreedMemorySoon();

}  // namespace trel::daemon
