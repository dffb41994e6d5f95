// Many clients at once: every request of a connection that stays open is answered exactly once,
// abrupt disconnects hurt no one else, and the daemon's memory does not grow with the work done.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/e2e/daemon/daemon_load.h"
#include "tests/e2e/daemon/daemon_process.h"

namespace trel::daemon::e2e {
namespace {

TEST(DaemonLoadTest, MixedRequestsFromManyClientsAreEachAnsweredOnce) {
    TempDir dir;
    // A small allocator quarantine keeps the sanitizer build's resident set meaningful.
    auto daemon = DaemonProcess::spawn(
        dir, {{"--socket=" + dir.file("d.sock")},
              nlohmann::json::parse(loadScript()),
              StdinKind::Pipe,
              {"ASAN_OPTIONS=quarantine_size_mb=1:thread_local_quarantine_size_kb=64"}});
    ASSERT_TRUE(daemon);
    ASSERT_TRUE(daemon->awaitReady());

    // The first round grows the allocator's pools and the threads' stacks; later rounds of the
    // same work must not grow the process further.
    LoadPlan plan{16, 1000, 32, 4};
    long before = 0;
    for (int round = 0; round < 4; ++round) {
        if (round == 1) before = daemon->residentKiB();
        auto report = runLoad(daemon->socketPath(), plan);
        ASSERT_TRUE(report.problems.empty()) << report.problems.front();
        EXPECT_EQ(report.answered, report.sent);
        EXPECT_EQ(report.reconnects, plan.clients / plan.disconnectingEvery);
        EXPECT_GT(report.abandoned, 0);
        std::printf("round %d: %lld requests answered in %.2f s, %lld abandoned by %lld drops\n",
                    round, static_cast<long long>(report.answered), report.seconds,
                    static_cast<long long>(report.abandoned),
                    static_cast<long long>(report.reconnects));
    }
    const long after = daemon->residentKiB();
    std::printf("daemon resident set: %ld KiB after the first round, %ld KiB after the last\n",
                before, after);
#if !defined(__SANITIZE_THREAD__)
    // (The thread sanitizer's own history grows with the work, so there it says nothing.)
    EXPECT_LT(after - before, 16 * 1024) << "resident " << before << " KiB, then " << after;
#endif

    auto c = DaemonClient::connect(daemon->socketPath());
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->call({{"id", 1}, {"method", "ping"}}));
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->waitExit(), 0);
}

}  // namespace
}  // namespace trel::daemon::e2e
