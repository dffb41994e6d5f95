// Child processes as the observe server runs them: output collected to the end, a child that
// outlives its time-out terminated (and killed when it ignores that), output beyond the cap
// dropped, stderr never in the way.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/posix/subprocess.h"

namespace trel::platform::posix {
namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ChildRead, CollectsStdoutAndTheExitStatus) {
    auto run = runCapturingOutput("/bin/sh", {"-c", "echo '{\"a\":1}'; echo noise >&2; exit 3"}, 5,
                                  0.5, 1 << 20);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->out, "{\"a\":1}\n");
    EXPECT_EQ(run->exitStatus, 3);
    EXPECT_FALSE(run->timedOut);
}

TEST(ChildRead, AChildPastItsTimeOutIsTerminated) {
    auto start = std::chrono::steady_clock::now();
    auto run =
        runCapturingOutput("/bin/sh", {"-c", "echo partial; exec sleep 30"}, 0.3, 0.5, 1 << 20);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->timedOut);
    EXPECT_FALSE(run->exitStatus);
    EXPECT_LT(secondsSince(start), 5.0);
}

TEST(ChildRead, AChildIgnoringTerminationIsKilled) {
    auto start = std::chrono::steady_clock::now();
    auto run = runCapturingOutput("/bin/sh", {"-c", "trap '' TERM; while :; do :; done"}, 0.2, 0.3,
                                  1 << 20);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->timedOut);
    EXPECT_FALSE(run->exitStatus);
    EXPECT_LT(secondsSince(start), 5.0);
}

TEST(ChildRead, OutputBeyondTheCapIsDropped) {
    auto run = runCapturingOutput("/bin/sh", {"-c", "head -c 100000 /dev/zero"}, 5, 0.5, 1000);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->out.size(), 1000u);
    EXPECT_EQ(run->exitStatus, 0);
}

TEST(ChildRead, AProgramThatCannotStartIsNothing) {
    EXPECT_FALSE(runCapturingOutput("/nonexistent/trel-ax", {}, 1, 0.5, 100));
}

}  // namespace
}  // namespace trel::platform::posix
