// A repeating timer keeps the schedule of its start on the platform clock: periods missed while
// it was held up (waiting, or in its own handler) fire once, and the next firing is the next
// period of the schedule, never a burst. Driven by a manual clock; the timer only waits for it.
#include "platform/runloop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/testing/manual_clock.h"
#include "tests/support/case_names.h"

namespace trel::platform {
namespace {

// Binary fractions throughout, so the schedule's arithmetic is exact.
constexpr double START = 1000.0;
constexpr double PERIOD = 0.0625;

struct TimerCase {
    std::string name;
    // How long the first handler holds the timer up (the clock moves that much inside it).
    double handlerHold;
    // When it fires, from the start; between firings the test moves the clock to the next one.
    std::vector<double> firings;
};

class RepeatingTimer : public ::testing::TestWithParam<TimerCase> {
  protected:
    void SetUp() override { setClock(&clock_); }
    void TearDown() override { setClock(nullptr); }
    testing::ManualClock clock_{START};
};

TEST_P(RepeatingTimer, FiresOnceForMissedPeriodsAndKeepsItsSchedule) {
    const TimerCase& c = GetParam();
    std::mutex m;
    std::condition_variable fired;
    std::vector<double> seen;
    auto queue = makeSerialQueue("trel.test.timer", QoS::Utility);
    auto timer = TimerSource::create(*queue, PERIOD, PERIOD, [&] {
        const double at = clock_.now() - START;
        if (seen.empty()) clock_.advance(c.handlerHold);
        std::lock_guard<std::mutex> lock(m);
        seen.push_back(at);
        fired.notify_all();
    });
    for (size_t k = 0; k < c.firings.size(); ++k) {
        const double behind = START + c.firings[k] - clock_.now();
        if (behind > 0) clock_.advance(behind);
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(fired.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() > k; }))
            << "no firing at " << c.firings[k] << "; fired at " << ::testing::PrintToString(seen);
    }
    timer->cancel();
    queue->sync([] {});  // a handler under way is done before the clock goes
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(seen, c.firings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatingTimer,
    ::testing::Values(
        // Nothing held up: every period once.
        TimerCase{"on_time", 0, {0.0625, 0.125, 0.1875}},
        // A handler quicker than the period: the next firing is on the schedule, not one period
        // after the handler.
        TimerCase{"a_short_handler_keeps_the_schedule", 0.015625, {0.0625, 0.125, 0.1875}},
        // Twenty periods go by while the timer waits: one firing for them, then the next period.
        TimerCase{"held_up_while_waiting", 0, {0.0625, 1.375, 1.4375}},
        // The handler holds it up past four periods: one firing at once, then the schedule.
        TimerCase{"held_up_in_its_handler", 0.328125, {0.0625, 0.390625, 0.4375}}),
    tests::support::CaseName{});

}  // namespace
}  // namespace trel::platform
