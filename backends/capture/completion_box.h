#pragma once
// The result that a framework completion hands to the lane thread waiting for it, under a lock
// of its own. The waiter gives up after its time-out; from then on the box is abandoned and
// a late completion can tell that no one will read what it would store (and undo what it did).
// A completion that has begun committing is waited for, so a reply never misses a start that
// was already under way. Any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace trel::backends {

template <class T>
class CompletionBox {
  public:
    // Stores the result unless one is stored or the waiter gave up; true when stored.
    bool finish(T value) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (state_ == State::Done || state_ == State::Abandoned) return false;
            value_ = std::move(value);
            state_ = State::Done;
        }
        woken_.notify_all();
        return true;
    }
    // Claims the box before a commit that must not happen once the waiter gave up: true when
    // the waiter still waits (it then waits for finish()).
    bool beginCommit() {
        std::lock_guard<std::mutex> guard(lock_);
        if (state_ != State::Pending) return false;
        state_ = State::Committing;
        return true;
    }
    bool abandoned() {
        std::lock_guard<std::mutex> guard(lock_);
        return state_ == State::Abandoned;
    }
    // The result, or nothing when none came within `seconds` (the box is abandoned then).
    std::optional<T> waitFor(double seconds) {
        std::unique_lock<std::mutex> guard(lock_);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(seconds));
        woken_.wait_until(guard, deadline, [this] { return state_ == State::Done; });
        if (state_ == State::Committing)
            woken_.wait(guard, [this] { return state_ == State::Done; });
        if (state_ == State::Done) return value_;
        state_ = State::Abandoned;
        return std::nullopt;
    }

  private:
    enum class State { Pending, Committing, Done, Abandoned };
    std::mutex lock_;
    std::condition_variable woken_;
    State state_ = State::Pending;
    std::optional<T> value_;
};

}  // namespace trel::backends
