#pragma once
// The fast lane's threads: a pool of its own that runs any number of requests at once and grows
// while every thread is busy (reads that block on a hung application must not hold up the next
// read), up to a bound; threads idle past a while go away. Nothing else runs on it, so the other
// lanes and the watchers never wait for it, nor it for them. Any thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace trel::daemon {

class FastLanePool {
  public:
    struct Limits {
        size_t maxThreads = 64;
        size_t keptThreads = 2;  // never retired
        double idleSeconds = 10;
    };

    FastLanePool();
    explicit FastLanePool(Limits limits);
    // Waits for the work already queued, then for every thread.
    ~FastLanePool();
    FastLanePool(const FastLanePool&) = delete;
    FastLanePool& operator=(const FastLanePool&) = delete;

    // Queues work; never blocks. Wakes at most one sleeping thread: a woken thread that finds more
    // queued wakes the next, so a burst of quick requests costs few wake-ups.
    void submit(std::function<void()> work);

    size_t threads() const;

  private:
    struct State;
    static void workerLoop(const std::shared_ptr<State>& state);
    static void spawnLocked(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace trel::daemon
