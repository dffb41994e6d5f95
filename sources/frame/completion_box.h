#pragma once
// A result box shared between a waiting thread and a platform completion handler: the handler
// delivers once (later deliveries are dropped), the waiter waits until a deadline on the platform
// clock, set when the box is made (before the call that will deliver starts). A delivery stamped
// after the deadline counts as none, so a manual clock decides the race exactly as real time
// would. Any thread.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/clock.h"

namespace trel::sources {

template <class T>
class CompletionBox {
  public:
    explicit CompletionBox(double seconds) : deadline_(platform::clock().now() + seconds) {}

    void deliver(T value) {
        std::lock_guard<std::mutex> lock(m_);
        if (value_) return;
        value_ = std::move(value);
        at_ = platform::clock().now();
        cv_.notify_all();
    }

    // The delivered value, or nothing when none came by the deadline.
    std::optional<T> wait() {
        const double deadline = deadline_;
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            if (value_) {
                if (at_ > deadline) return std::nullopt;
                return value_;
            }
            const double left = deadline - platform::clock().now();
            if (left <= 0) return std::nullopt;
            // Short slices: the clock in force may be one that a test moves.
            cv_.wait_for(lock, std::chrono::duration<double>(std::min(left, SLICE_SECONDS)));
        }
    }

  private:
    static constexpr double SLICE_SECONDS = 0.05;
    const double deadline_;
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<T> value_;
    double at_ = 0;
};

}  // namespace trel::sources
