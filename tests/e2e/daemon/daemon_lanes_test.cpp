// The lanes under load, against scripted delays: lane 0 runs its requests together, the serial
// lanes one at a time, no lane can hold up another, and SIGTERM ends the daemon whatever is
// queued.
#include <signal.h>

#include <gtest/gtest.h>

#include "tests/e2e/daemon/daemon_process.h"

namespace trel::daemon::e2e {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int64_t STEP_MS = 200;      // one scripted request on a lane
constexpr int64_t BLOCKED_MS = 3000;  // a lane-0 read that hangs on its application

// Every lane has a scripted operation of STEP_MS; "focused" blocks for BLOCKED_MS.
json laneScript() {
    json rules = json::array();
    for (const char* op : {"frontApp", "keyChord", "readMmapRingMeta", "listWindows"})
        rules.push_back({{"method", op}, {"delayMs", STEP_MS}});
    rules.push_back({{"method", "focusedElement"}, {"delayMs", BLOCKED_MS}});
    return {{"rules", rules}};
}

json request(int64_t id, const std::string& method, json params = json::object()) {
    return {{"id", id}, {"method", method}, {"params", std::move(params)}};
}

struct LaneCase {
    const char* what;
    json request;  // its "id" is set per copy
    int lane;
    int count;
    Millis atLeast;  // the whole batch, sent at once, takes at least this long ...
    Millis under;    // ... and less than this
};

class DaemonLanesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon_ = DaemonProcess::spawn(
            dir_, {{"--socket=" + dir_.file("d.sock")}, laneScript(), StdinKind::Pipe, {}});
        ASSERT_TRUE(daemon_);
        ASSERT_TRUE(daemon_->awaitReady());
    }
    std::unique_ptr<DaemonClient> connect() {
        auto c = DaemonClient::connect(daemon_->socketPath());
        EXPECT_TRUE(c);
        return c;
    }
    // Requests that block lane 0 for BLOCKED_MS, spread over a few clients.
    std::vector<std::unique_ptr<DaemonClient>> blockFastLane(int reads) {
        std::vector<std::unique_ptr<DaemonClient>> blockers;
        for (int c = 0; c < 4; ++c) blockers.push_back(connect());
        for (int i = 0; i < reads; ++i)
            EXPECT_TRUE(blockers[i % blockers.size()]->send(request(1000 + i, "focused")));
        return blockers;
    }

    TempDir dir_;
    std::unique_ptr<DaemonProcess> daemon_;
};

const LaneCase LANE_CASES[] = {
    {"lane 0 runs its requests together", request(0, "frontapp"), 0, 8, Millis(STEP_MS),
     Millis(500)},
    {"lane 1 runs one at a time", request(0, "keys", {{"combo", "a"}}), 1, 3, Millis(3 * STEP_MS),
     Millis(BLOCKED_MS)},
    {"lane 2 runs one at a time", request(0, "capture_status"), 2, 3, Millis(3 * STEP_MS),
     Millis(BLOCKED_MS)},
    {"lane 3 runs one at a time", request(0, "listwindows"), 3, 3, Millis(3 * STEP_MS),
     Millis(BLOCKED_MS)},
};

TEST_F(DaemonLanesTest, EachLaneRunsItsRequestsAsItsKindSays) {
    for (const auto& row : LANE_CASES) {
        SCOPED_TRACE(row.what);
        auto c = connect();
        std::string batch;
        for (int i = 0; i < row.count; ++i) {
            json r = row.request;
            r["id"] = i + 1;
            batch += r.dump() + "\n";
        }
        const auto t0 = Clock::now();
        ASSERT_TRUE(c->sendRaw(batch));
        for (int i = 0; i < row.count; ++i) {
            auto reply = c->readReply(i + 1);
            ASSERT_TRUE(reply);
            EXPECT_EQ((*reply)["lane"], row.lane);
            EXPECT_TRUE(reply->contains("result")) << *reply;
        }
        const auto took = std::chrono::duration_cast<Millis>(Clock::now() - t0);
        EXPECT_GE(took.count(), row.atLeast.count());
        EXPECT_LT(took.count(), row.under.count());
    }
}

// What must still answer, well before any blocked read ends, while 40 lane-0 reads block.
const LaneCase UNBLOCKED_CASES[] = {
    {"ping", request(0, "ping"), 0, 1, Millis(0), Millis(BLOCKED_MS / 2)},
    {"lane 1", request(0, "keys", {{"combo", "a"}}), 1, 1, Millis(STEP_MS), Millis(BLOCKED_MS / 2)},
    {"lane 2", request(0, "capture_status"), 2, 1, Millis(STEP_MS), Millis(BLOCKED_MS / 2)},
    {"lane 3", request(0, "listwindows"), 3, 1, Millis(STEP_MS), Millis(BLOCKED_MS / 2)},
    {"another lane-0 read", request(0, "frontapp"), 0, 1, Millis(STEP_MS), Millis(BLOCKED_MS / 2)},
};

TEST_F(DaemonLanesTest, NoLaneWaitsForFortyBlockedFastReads) {
    auto blockers = blockFastLane(40);
    auto c = connect();
    // The blockers' lines are read before these: each connection's requests are queued in order
    // and lane 0 is taken first.
    ASSERT_TRUE(blockers.back()->call(request(1, "ping")));
    const auto t0 = Clock::now();
    int id = 0;
    for (const auto& row : UNBLOCKED_CASES) {
        json r = row.request;
        r["id"] = ++id;
        ASSERT_TRUE(c->send(r));
    }
    id = 0;
    for (const auto& row : UNBLOCKED_CASES) {
        SCOPED_TRACE(row.what);
        auto reply = c->readReply(++id);
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["lane"], row.lane);
        EXPECT_LT(std::chrono::duration_cast<Millis>(Clock::now() - t0).count(), row.under.count());
    }
    // The blocked reads themselves all run together: every one is answered once, in about one
    // blocked read's time.
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(blockers[i % blockers.size()]->readReply(1000 + i, Millis(BLOCKED_MS * 2)));
    EXPECT_LT(std::chrono::duration_cast<Millis>(Clock::now() - t0).count(), BLOCKED_MS * 2);
}

TEST_F(DaemonLanesTest, SigtermEndsTheDaemonWhateverIsQueued) {
    auto blockers = blockFastLane(40);
    auto c = connect();
    std::string queued;
    for (int i = 0; i < 20; ++i) {
        queued += request(i + 1, "listwindows").dump() + "\n";
        queued += request(100 + i, "keys", {{"combo", "a"}}).dump() + "\n";
    }
    ASSERT_TRUE(c->sendRaw(queued));
    ASSERT_TRUE(c->readReply(1));  // the heavy lane is under way
    daemon_->signal(SIGTERM);
    EXPECT_EQ(daemon_->waitExit(Millis(2000)), 0);
    EXPECT_TRUE(c->awaitEof(Millis(1000)));
}

}  // namespace
}  // namespace trel::daemon::e2e
