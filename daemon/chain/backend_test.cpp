#include "daemon/chain/backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace trel::daemon {
namespace {

using nlohmann::json;

TEST(BackendResultTest, SuccessAddsOkOnlyWhenAbsent) {
    struct Case {
        json data;
        json expected;
    } cases[] = {
        {json::object(), {{"ok", true}}},
        {{{"ok", false}, {"n", 1}}, {{"ok", false}, {"n", 1}}},
        {{{"v", "x"}}, {{"v", "x"}, {"ok", true}}},
    };
    for (const auto& c : cases) {
        auto r = BackendResult::success(c.data);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.data, c.expected) << c.data;
        EXPECT_FALSE(r.reason);
        EXPECT_FALSE(r.errorMessage);
    }
}

TEST(BackendResultTest, FailureKeepsExtraAndItsOwnError) {
    struct Case {
        json extra;
        json expected;
    } cases[] = {
        {json::object(), {{"ok", false}, {"error", "aborted"}}},
        {{{"error", 7}, {"ok", true}, {"hint", "h"}}, {{"error", 7}, {"ok", false}, {"hint", "h"}}},
    };
    for (const auto& c : cases) {
        auto r = BackendResult::failure("aborted", "x", c.extra);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.data, c.expected);
        EXPECT_EQ(r.reason, "aborted");
        EXPECT_EQ(r.errorMessage, "x");
    }
}

double elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

TEST(DaemonCancelTokenTest, ZeroWaitOnlyReadsTheFlag) {
    DaemonCancelToken token;
    EXPECT_FALSE(token.wait(0));
    EXPECT_FALSE(token.wait(-5));
    token.cancel();
    EXPECT_TRUE(token.wait(0));
    EXPECT_TRUE(token.isCancelled());
}

TEST(DaemonCancelTokenTest, WaitEndsAtTheCancelNotAtTheDeadline) {
    DaemonCancelToken token;
    const auto start = std::chrono::steady_clock::now();
    // Whether the cancel lands before or during the wait, the wait ends with it.
    std::thread canceller([&] { token.cancel(); });
    EXPECT_TRUE(token.wait(10000));
    canceller.join();
    EXPECT_LT(elapsedMs(start), 5000);
}

TEST(DaemonCancelTokenTest, WaitWithoutCancelReturnsFalseAfterItsTime) {
    DaemonCancelToken token;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(token.wait(50));
    EXPECT_GE(elapsedMs(start), 49);
}

TEST(DaemonCancelTokenTest, CancelTwiceStaysCancelledAndWakesEveryWaiter) {
    DaemonCancelToken token;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { woken += token.wait(60000) ? 1 : 0; });
    token.cancel();
    token.cancel();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken, 3);
    EXPECT_TRUE(token.wait(60000));
}

}  // namespace
}  // namespace trel::daemon
