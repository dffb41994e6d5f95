// Reads under a call budget: each waits at most the time left (the time-out in force cut to it),
// none is asked once the budget is spent or stopped, and the budget before comes back when a
// scope ends. Against an in-process world whose application takes a second a request, or never
// answers, on a manual clock the waits move.
#include "ax/call_budget.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ax/ax_health.h"
#include "ax/readers.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "tests/ax/readers_world.h"
#include "tests/ax/world_fixture.h"
#include "tests/support/case_names.h"

namespace trel::ax {
namespace {

using platform::AXElement;

struct BudgetCase {
    std::string name;
    bool hung;                   // else a second a request
    std::optional<double> left;  // seconds to the deadline; none: no deadline
    bool stopped;                // the stop flag is set
    float timeout;               // in force on the application element
    double waited;               // by one read
    bool answered;               // the read gave the value
    int64_t requests;            // made by it
};

class CallBudgetReads : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(CallBudgetReads, WaitAtMostTheTimeLeft) {
    const BudgetCase& c = GetParam();
    platform::testing::ManualClock clock;
    std::string text = testing::READERS_WORLD;
    text.replace(text.find("\"front\": true"), 13,
                 c.hung ? "\"front\": true, \"unresponsive\": true"
                        : "\"front\": true, \"latencyMs\": 1000");
    testing::World world(text, &clock);
    ASSERT_TRUE(world.loaded());
    const AXElement app = AXElement::application(4100);
    ScopedMessagingTimeout inForce(app, c.timeout);
    std::optional<double> deadline;
    if (c.left) deadline = clock.now() + *c.left;
    const bool stopped = c.stopped;
    ScopedCallBudget bounded(CallBudget(deadline, [stopped] { return stopped; }));

    const double before = clock.now();
    const int64_t messages = ax::axMessageCount;
    const bool answered = !axString(app, "AXTitle").value_or("").empty();
    EXPECT_DOUBLE_EQ(clock.now() - before, c.waited);
    EXPECT_EQ(answered, c.answered);
    EXPECT_EQ(ax::axMessageCount - messages, c.requests);
    // The time-out in force is the one set before, once the read is done.
    EXPECT_FLOAT_EQ(messagingTimeoutSet(app), c.timeout);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallBudgetReads,
    ::testing::Values(
        BudgetCase{"no_deadline_waits_the_time_out", true, std::nullopt, false, 2.0f, 2.0, false,
                   1},
        BudgetCase{"a_hung_read_waits_the_time_left", true, 0.25, false, 2.0f, 0.25, false, 1},
        BudgetCase{"a_time_out_shorter_than_the_time_left_stays", true, 1.5, false, 0.5f, 0.5,
                   false, 1},
        BudgetCase{"a_slow_read_inside_the_time_left_answers", false, 1.5, false, 2.0f, 1.0, true,
                   1},
        BudgetCase{"a_slow_read_past_the_time_left_is_cut", false, 0.5, false, 2.0f, 0.5, false, 1},
        BudgetCase{"spent_asks_nothing", true, 0.0, false, 2.0f, 0.0, false, 0},
        BudgetCase{"stopped_asks_nothing", false, 5.0, true, 2.0f, 0.0, false, 0}),
    tests::support::CaseName{});

TEST(CallBudget, AScopePutsTheBudgetBeforeBack) {
    EXPECT_FALSE(currentCallBudget().deadline());
    {
        ScopedCallBudget outer(CallBudget(100.0));
        {
            ScopedCallBudget inner(currentCallBudget().within(50.0));
            EXPECT_EQ(currentCallBudget().deadline(), 50.0);
            ScopedCallBudget later(currentCallBudget().within(70.0));
            EXPECT_EQ(currentCallBudget().deadline(), 50.0) << "the earlier deadline stands";
        }
        EXPECT_EQ(currentCallBudget().deadline(), 100.0);
    }
    EXPECT_FALSE(currentCallBudget().deadline());
    EXPECT_FALSE(currentCallBudget().spent());
}

}  // namespace
}  // namespace trel::ax
