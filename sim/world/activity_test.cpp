// Workspace activation and opening, distributed notifications and the activity feed.

#include <gtest/gtest.h>

#include "platform/sim/protocol.h"
#include "platform/sim/protocol_terminate.h"
#include "sim/world/simulator.h"
#include "sim/world/stepped_timebase_test.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

using testing::SteppedTimebase;

constexpr const char* WORLD = R"({
  "permissions": {"input": false},
  "apps": [
    {"pid": 10, "bundleId": "a", "name": "A", "front": true},
    {"pid": 20, "bundleId": "b", "name": "B", "bundlePath": "/Applications/B.app",
     "workspace": {"openLatencyMs": 400}},
    {"pid": 30, "bundleId": "c", "name": "C", "workspace": {"refuseActivation": true}},
    {"pid": 40, "bundleId": "d", "name": "D", "bundlePath": "/Applications/D.app", "running": false}
  ]
})";

class ActivityTest : public ::testing::Test {
  protected:
    ActivityTest() : sim_(World::loadText(WORLD).value(), time_) {}
    json ask(json r) { return sim_.handle(r, Peer{77}); }
    json feed(uint64_t since = 0) {
        return ask({{"op", proto::OP_FEED_POLL}, {"since", since}})["events"];
    }

    SteppedTimebase time_;
    Simulator sim_;
};

TEST_F(ActivityTest, ActivationMovesTheFrontAndIsAnnounced) {
    uint64_t last = ask({{"op", proto::OP_FEED_POLL}, {"since", 0}})["last"].get<uint64_t>();
    EXPECT_EQ(ask({{"op", proto::OP_WS_ACTIVATE}, {"pid", 20}, {"options", 2}}),
              json({{"v", true}}));
    EXPECT_EQ(ask({{"op", proto::OP_WS_ACTIVATE}, {"pid", 30}, {"options", 0}}),
              json({{"v", false}}));
    EXPECT_EQ(ask({{"op", proto::OP_WS_ACTIVATE}, {"pid", 99}}), json({{"v", false}}));
    // Each activation is fed twice: to workspace observers and to accessibility observers.
    json events = feed(last);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["kind"], "activate");
    EXPECT_EQ(events[0]["pid"], 20);
    EXPECT_EQ(events[1]["kind"], "ax");
    EXPECT_EQ(events[1]["name"], "AXApplicationActivated");
    // Activating the front application again announces nothing.
    EXPECT_EQ(ask({{"op", proto::OP_WS_ACTIVATE}, {"pid", 20}}), json({{"v", true}}));
    EXPECT_EQ(feed(events[1]["seq"].get<uint64_t>()).size(), 0u);
}

TEST_F(ActivityTest, OpenWaitsForTheApplicationAndLaunchesOneThatIsNotRunning) {
    double before = time_.now();
    EXPECT_EQ(
        ask({{"op", proto::OP_WS_OPEN}, {"path", "/Applications/B.app"}, {"activates", true}}),
        json({{"pid", 20}}));
    EXPECT_NEAR(time_.now() - before, 0.4, 1e-9);
    EXPECT_EQ(
        ask({{"op", proto::OP_WS_OPEN}, {"path", "/Applications/D.app"}, {"activates", false}}),
        json({{"pid", 40}}));
    EXPECT_EQ(ask({{"op", proto::OP_WS_PROBE}, {"pid", 40}}), json({{"v", 0}}));
    EXPECT_TRUE(ask({{"op", proto::OP_WS_OPEN}, {"path", "/nowhere.app"}}).contains("error"));
}

TEST_F(ActivityTest, TerminateRequestsAreTakenByRunningApplicationsOnly) {
    auto probe = [&](int pid) { return ask({{"op", proto::OP_WS_PROBE}, {"pid", pid}})["v"]; };
    // Taken, and the application stays up (it may ask to save first).
    EXPECT_EQ(ask({{"op", proto::OP_WS_TERMINATE}, {"pid", 10}}), json({{"v", true}}));
    EXPECT_EQ(probe(10), 0);
    EXPECT_EQ(ask({{"op", proto::OP_WS_TERMINATE}, {"pid", 40}}), json({{"v", false}}));
    EXPECT_EQ(ask({{"op", proto::OP_WS_TERMINATE}, {"pid", 99}}), json({{"v", false}}));
    auto entries = sim_.withWorld([](World& w) { return w.journal().since(0); });
    std::vector<json> answers;
    for (const auto& e : entries)
        if (e["kind"] == "terminate") answers.push_back(e["answer"]);
    EXPECT_EQ(answers, (std::vector<json>{true, false, false}));
}

TEST_F(ActivityTest, NotificationsAreJournaledAndFed) {
    ask({{"op", proto::OP_NC_POST}, {"name", "n"}, {"object", "501"}, {"immediate", true}});
    ask({{"op", proto::OP_NC_POST}, {"name", "n"}, {"object", 5}});
    json events = feed();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2]["object"], "501");
    EXPECT_TRUE(events.back()["object"].is_null());
    auto entries = sim_.withWorld([](World& w) { return w.journal().since(0); });
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back()["kind"], "notification");
    EXPECT_EQ(entries.back()["pid"], 77);
}

TEST_F(ActivityTest, HardwareEventsReachTheFeedAndTheEventSystem) {
    EXPECT_EQ(ask({{"op", proto::OP_EV_TAP}}), json({{"v", false}}));
    ask({{"op", proto::OP_WORLD_EVENT}, {"type", 1}, {"agoMs", 250}});
    ask({{"op", proto::OP_WORLD_EVENT}, {"type", 10}, {"keyCode", 36}, {"flags", 1 << 20}});
    json since = ask({{"op", proto::OP_EV_SINCE}, {"state", 1}, {"type", 1}});
    EXPECT_NEAR(since["v"].get<double>(), 0.25, 1e-9);
    EXPECT_NEAR(ask({{"op", proto::OP_EV_SINCE}, {"state", 1}, {"type", 10}})["v"].get<double>(), 0,
                1e-9);
    EXPECT_GT(ask({{"op", proto::OP_EV_SINCE}, {"state", 1}, {"type", 3}})["v"].get<double>(), 1e8);
    json events = feed();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back()["keyCode"], 36);
    EXPECT_EQ(events.back()["flags"], 1 << 20);
}

TEST(ActivityWorld, RejectsUnknownWorkspaceKeys) {
    auto w = World::loadText(R"({"apps": [{"pid": 1, "workspace": {"slow": true}}]})");
    EXPECT_FALSE(w.ok());
}

}  // namespace
}  // namespace trel::sim
