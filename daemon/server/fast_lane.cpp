#include "daemon/server/fast_lane.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace trel::daemon {

struct FastLanePool::State {
    explicit State(Limits l) : limits(l) {}
    const Limits limits;
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable gone;
    std::deque<std::function<void()>> queue;
    size_t threads = 0;
    size_t sleeping = 0;
    size_t running = 0;
    size_t wakesPending = 0;  // notified, not yet awake
    bool stopping = false;
};

namespace {
thread_local const void* currentPool = nullptr;
}

FastLanePool::FastLanePool() : FastLanePool(Limits{}) {}

FastLanePool::FastLanePool(Limits limits) : state_(std::make_shared<State>(limits)) {}

FastLanePool::~FastLanePool() {
    std::unique_lock<std::mutex> lock(state_->lock);
    state_->stopping = true;
    state_->wake.notify_all();
    // The last owner may be a request running on the pool itself; that thread ends on return.
    const size_t self = currentPool == state_.get() ? 1 : 0;
    state_->gone.wait(lock, [&] { return state_->threads <= self; });
}

size_t FastLanePool::threads() const {
    std::lock_guard<std::mutex> lock(state_->lock);
    return state_->threads;
}

void FastLanePool::spawnLocked(const std::shared_ptr<State>& state) {
    ++state->threads;
    std::thread([state] { workerLoop(state); }).detach();
}

void FastLanePool::submit(std::function<void()> work) {
    auto& s = *state_;
    std::lock_guard<std::mutex> lock(s.lock);
    s.queue.push_back(std::move(work));
    if (s.wakesPending > 0) return;  // the thread being woken takes it, or wakes the next
    if (s.sleeping > 0) {
        ++s.wakesPending;
        s.wake.notify_one();
    } else if (s.running == s.threads && s.threads < s.limits.maxThreads) {
        // Every thread is inside a request (perhaps blocked in one): one more.
        spawnLocked(state_);
    }
}

void FastLanePool::workerLoop(const std::shared_ptr<State>& state) {
    currentPool = state.get();
    auto& s = *state;
    const auto idle = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(s.limits.idleSeconds));
    std::unique_lock<std::mutex> lock(s.lock);
    for (;;) {
        if (s.queue.empty()) {
            if (s.stopping) break;
            ++s.sleeping;
            const bool timedOut = s.wake.wait_for(lock, idle) == std::cv_status::timeout;
            --s.sleeping;
            if (s.wakesPending > 0) --s.wakesPending;
            if (timedOut && s.queue.empty() && !s.stopping && s.threads > s.limits.keptThreads)
                break;
            continue;
        }
        auto work = std::move(s.queue.front());
        s.queue.pop_front();
        if (!s.queue.empty() && s.wakesPending == 0) {
            if (s.sleeping > 0) {
                ++s.wakesPending;
                s.wake.notify_one();
            } else if (s.running + 1 == s.threads && s.threads < s.limits.maxThreads) {
                spawnLocked(state);
            }
        }
        ++s.running;
        lock.unlock();
        work();
        work = nullptr;  // its captures are released outside the lock
        lock.lock();
        --s.running;
    }
    --s.threads;
    s.gone.notify_all();
}

}  // namespace trel::daemon
