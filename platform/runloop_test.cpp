// A repeating timer keeps the schedule of its start: periods missed while it was held up (its
// queue busy, or its own handler slow) fire once, and the next firing is the next period of the
// schedule, never a burst. First the schedule alone, driven by a manual clock as the timer
// drives it (it fires when it is due and its queue is free, and its handler takes its time); then
// the timer itself in real time.
#include "platform/runloop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/manual_clock.h"
#include "tests/support/case_names.h"

namespace trel::platform {
namespace {

// Binary fractions throughout, so the schedule's arithmetic is exact.
constexpr double START = 1000.0;
constexpr double PERIOD = 0.0625;

struct ScheduleCase {
    std::string name;
    // For each firing: how much later than its time the queue is free for it, and how long its
    // handler takes.
    std::vector<double> queueLate, handlerTakes;
    // When it fires, from the start.
    std::vector<double> firings;
};

class RepeatingTimer : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(RepeatingTimer, FiresOnceForMissedPeriodsAndKeepsItsSchedule) {
    const ScheduleCase& c = GetParam();
    testing::ManualClock clock(START);
    RepeatSchedule schedule(clock.now() + PERIOD, PERIOD);
    std::vector<double> seen;
    for (size_t k = 0; k < c.firings.size(); ++k) {
        const double free = clock.now() + (k < c.queueLate.size() ? c.queueLate[k] : 0);
        clock.advance(std::max(schedule.due(), free) - clock.now());
        schedule.fired(clock.now());
        seen.push_back(clock.now() - START);
        clock.advance(k < c.handlerTakes.size() ? c.handlerTakes[k] : 0);
    }
    EXPECT_EQ(seen, c.firings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatingTimer,
    ::testing::Values(
        // Nothing held up: every period once.
        ScheduleCase{"on_time", {}, {}, {0.0625, 0.125, 0.1875}},
        // A handler quicker than the period: the next firing is on the schedule, not one period
        // after the handler.
        ScheduleCase{"a_short_handler_keeps_the_schedule",
                     {},
                     {0.015625, 0.015625},
                     {0.0625, 0.125, 0.1875}},
        // Twenty periods go by while the queue is busy: one firing for them, then the next
        // period.
        ScheduleCase{"held_up_while_waiting", {0, 1.3125}, {}, {0.0625, 1.375, 1.4375, 1.5}},
        // The handler holds it up past four periods: one firing at once, then the schedule.
        ScheduleCase{"held_up_in_its_handler", {}, {0.328125}, {0.0625, 0.390625, 0.4375, 0.5}},
        // Held up to exactly a period's time: that period fires then, the next one on time.
        ScheduleCase{"held_up_to_a_period", {}, {0.125}, {0.0625, 0.1875, 0.25}}),
    tests::support::CaseName{});

// A schedule without a period is its one time, however late it fires.
TEST(RepeatSchedule, AOneShotStaysAtItsTime) {
    RepeatSchedule once(START, 0);
    once.fired(START + PERIOD);
    EXPECT_EQ(once.due(), START);
}

// The timer itself, in real time on the steady clock it waits in: held up past several periods
// (its handler slow, or its queue busy), it fires once for them, then on the grid of its first
// time. The hold is the case's stimulus: a firing keeps the queue until a time of the grid.
struct HoldCase {
    std::string name;
    // Which firing holds the timer up (-1: none), how (in its handler, or by a task it leaves on
    // its queue), and until when, in periods from the first firing's time.
    int holdAt;
    bool inHandler;
    double holdUntil;
    // When it fires, in periods from the first firing's time.
    std::vector<double> firings;
};

class TimerHeldUp : public ::testing::TestWithParam<HoldCase> {};

constexpr double REAL_PERIOD = 0.1;
// A firing is never before its time; on a loaded machine it may come this much after it.
constexpr double EARLY = 0.02, LATE = 0.4;  // in periods

TEST_P(TimerHeldUp, FiresOnceThenKeepsItsPhase) {
    using Steady = std::chrono::steady_clock;
    const HoldCase& c = GetParam();
    std::mutex m;
    std::condition_variable changed;
    std::vector<double> seen;
    bool done = false;
    auto queue = makeSerialQueue("trel.test.timer", QoS::Utility);
    // The first expiry is a few microseconds after this, far inside the tolerance.
    const Steady::time_point first =
        Steady::now() +
        std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(REAL_PERIOD));
    auto at = [&](double periods) {
        return first + std::chrono::duration_cast<Steady::duration>(
                           std::chrono::duration<double>(periods * REAL_PERIOD));
    };
    auto hold = [&] {
        std::unique_lock<std::mutex> lock(m);
        changed.wait_until(lock, at(c.holdUntil), [&] { return done; });
    };
    auto timer = TimerSource::create(*queue, REAL_PERIOD, REAL_PERIOD, [&] {
        const double when =
            std::chrono::duration<double>(Steady::now() - first).count() / REAL_PERIOD;
        int index = 0;
        {
            std::lock_guard<std::mutex> lock(m);
            index = static_cast<int>(seen.size());
            seen.push_back(when);
            changed.notify_all();
        }
        if (index != c.holdAt) return;
        if (c.inHandler)
            hold();
        else
            queue->async(hold);
    });
    {
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return seen.size() >= c.firings.size(); }))
            << "fired at " << ::testing::PrintToString(seen);
        done = true;
        changed.notify_all();
    }
    timer->cancel();
    queue->sync([] {});  // a handler under way is done before its captures go
    std::lock_guard<std::mutex> lock(m);
    ASSERT_GE(seen.size(), c.firings.size());
    for (size_t k = 0; k < c.firings.size(); ++k) {
        EXPECT_GE(seen[k], c.firings[k] - EARLY)
            << "firing " << k << " of " << ::testing::PrintToString(seen);
        EXPECT_LE(seen[k], c.firings[k] + LATE)
            << "firing " << k << " of " << ::testing::PrintToString(seen);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerHeldUp,
    ::testing::Values(
        HoldCase{"on_time", -1, true, 0, {0, 1, 2, 3}},
        // The first handler runs until three and a half periods on: one firing then
        // for the three it missed, the next at the fourth.
        HoldCase{"held_up_in_its_handler", 0, true, 3.5, {0, 3.5, 4, 5}},
        // The same hold from a task the first firing leaves on the timer's queue.
        HoldCase{"held_up_on_its_queue", 0, false, 3.5, {0, 3.5, 4, 5}},
        // Held up later in its life, by its queue: the grid is still that of its first time.
        HoldCase{"held_up_later_on_its_queue", 1, false, 4.5, {0, 1, 4.5, 5, 6}}),
    tests::support::CaseName{});

// An interval the steady clock cannot hold (years, or infinite) fires once and then never: it does
// not wrap round to a time long past and fire without end. A quick timer on the same queue is the
// test's clock.
TEST(TimerSource, AnIntervalBeyondTheClockFiresOnce) {
    for (double interval : {1e300, std::numeric_limits<double>::infinity()}) {
        std::mutex m;
        std::condition_variable changed;
        int once = 0, ticks = 0;
        auto queue = makeSerialQueue("trel.test.timer", QoS::Utility);
        auto count = [&](int& n) {
            return [&] {
                std::lock_guard<std::mutex> lock(m);
                ++n;
                changed.notify_all();
            };
        };
        auto timer = TimerSource::create(*queue, 0, interval, count(once));
        auto tick = TimerSource::create(*queue, 0.01, 0.01, count(ticks));
        {
            std::unique_lock<std::mutex> lock(m);
            EXPECT_TRUE(
                changed.wait_for(lock, std::chrono::seconds(10), [&] { return ticks >= 5; }));
        }
        timer->cancel();
        tick->cancel();
        queue->sync([] {});
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(once, 1) << interval;
    }
}

}  // namespace
}  // namespace trel::platform
