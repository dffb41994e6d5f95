#pragma once
// The desk's waits for a unit test: time is a manual clock that moves only when the desk sleeps,
// runs a run-loop slice or the test runs the loop, firing the timers and queued work that come
// due in order. Work queued on the main queue waits while a slice runs inside other work, as on
// the main run loop.

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "desk/server/desk_loop.h"
#include "platform/testing/manual_clock.h"

namespace trel::desk::testing {

class SteppedDeskLoop final : public DeskLoop {
  public:
    explicit SteppedDeskLoop(platform::testing::ManualClock& clock) : clock_(clock) {
        setDeskLoop(this);
    }
    ~SteppedDeskLoop() override { setDeskLoop(nullptr); }
    SteppedDeskLoop(const SteppedDeskLoop&) = delete;
    SteppedDeskLoop& operator=(const SteppedDeskLoop&) = delete;

    std::shared_ptr<platform::TimerSource> repeat(double interval,
                                                  std::function<void()> tick) override {
        auto timer = std::make_shared<Timer>();
        entries_.push_back(std::make_shared<Entry>(
            Entry{clock_.now() + interval, interval, std::move(tick), timer, false}));
        return timer;
    }
    void after(double seconds, std::function<void()> work) override {
        entries_.push_back(std::make_shared<Entry>(
            Entry{clock_.now() + std::max(0.0, seconds), 0, std::move(work), nullptr, true}));
    }
    void perform(std::function<void()> work) override {
        entries_.push_back(
            std::make_shared<Entry>(Entry{clock_.now(), 0, std::move(work), nullptr, false}));
    }
    void runFor(double seconds) override {
        slices.push_back(seconds);
        advance(clock_.now() + seconds, false, {});
    }
    void sleep(double seconds) override {
        slept.push_back(seconds);
        clock_.advance(seconds);
    }

    // Runs the main run loop for `seconds` of clock time, or until `until` holds after a firing.
    void run(double seconds, const std::function<bool()>& until = {}) {
        advance(clock_.now() + seconds, true, until);
    }
    double now() { return clock_.now(); }
    // Timers not cancelled and queued work not run yet.
    size_t live() const {
        size_t n = 0;
        for (const auto& e : entries_)
            if (!e->timer || !e->timer->cancelled) ++n;
        return n;
    }

    std::vector<double> slept, slices;

  private:
    struct Timer final : platform::TimerSource {
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    struct Entry {
        double due;
        double interval;
        std::function<void()> work;
        std::shared_ptr<Timer> timer;
        bool queued;
    };

    void advance(double target, bool queuedToo, const std::function<bool()>& until) {
        for (;;) {
            std::erase_if(entries_, [](const auto& e) { return e->timer && e->timer->cancelled; });
            std::shared_ptr<Entry> next;
            for (const auto& e : entries_)
                if ((queuedToo || !e->queued) && e->due <= target && (!next || e->due < next->due))
                    next = e;
            if (!next) break;
            clock_.advance(next->due - clock_.now());
            if (next->interval > 0) {
                next->due += next->interval;
                auto work = next->work;
                work();
            } else {
                std::erase(entries_, next);
                next->work();
            }
            if (until && until()) return;
        }
        clock_.advance(target - clock_.now());
    }

    platform::testing::ManualClock& clock_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace trel::desk::testing
