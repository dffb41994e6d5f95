// Workspace activation and opening, distributed notifications and the activity feed.

#include <gtest/gtest.h>

#include "platform/sim/protocol.h"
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
    {"pid": 40, "bundleId": "d", "name": "D", "bundlePath": "/Applications/D.app", "running": false},
    {"pid": 50, "bundleId": "e", "name": "E", "bundlePath": "/Applications/E.app",
     "workspace": {"singleInstance": true}, "info": {"NSAppleScriptEnabled": true}},
    {"pid": 60, "bundleId": "f", "name": "F", "bundlePath": "/Applications/F.app", "running": false,
     "onLaunch": [{"after": 250, "add": {"id": "late", "role": "AXWindow", "windowNumber": 61}}],
     "children": [{"id": "first", "role": "AXWindow", "windowNumber": 62}]},
    {"pid": 70, "bundleId": "g", "name": "Say \"G\"", "info": {"OSAScriptingDefinition": "G.sdef"},
     "children": [{"id": "gw", "role": "AXWindow", "windowNumber": 71, "frame": [0, 0, 100, 100],
                   "fail": {"AXPosition": -25200}, "attrs": {"AXTitle": "a\\b \"c\"\nd"}}]}
  ],
  "automation": {"g": {"probe": 0}, "b": {"probe": 0}}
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

TEST_F(ActivityTest, ANewInstanceHasItsOwnPidUnlessTheApplicationAllowsOnlyOne) {
    auto open = [&](const char* path) {
        return ask({{"op", proto::OP_WS_OPEN},
                    {"path", path},
                    {"createsNewInstance", true},
                    {"arguments", {"-k", "v"}},
                    {"urls", {"/tmp/x.txt"}}});
    };
    EXPECT_EQ(open("/Applications/E.app"), json({{"pid", 50}})) << "reused";
    const json second = open("/Applications/B.app");
    ASSERT_TRUE(second.contains("pid"));
    EXPECT_NE(second["pid"], 20);
    EXPECT_EQ(ask({{"op", proto::OP_WS_PROBE}, {"pid", second["pid"]}}), json({{"v", 0}}));
    // Without the option a running application answers for itself.
    EXPECT_EQ(ask({{"op", proto::OP_WS_OPEN}, {"path", "/Applications/B.app"}}),
              json({{"pid", 20}}));
    auto journal = sim_.withWorld([](World& w) { return w.journal().since(0); });
    json opens = json::array();
    for (const json& e : journal)
        if (e["kind"] == "open") opens.push_back(e);
    ASSERT_EQ(opens.size(), 3u);
    EXPECT_EQ(opens[0]["createsNewInstance"], true);
    EXPECT_EQ(opens[0]["arguments"], json({"-k", "v"}));
    EXPECT_EQ(opens[0]["urls"], json({"/tmp/x.txt"}));
    EXPECT_FALSE(opens[2].contains("createsNewInstance"));
}

TEST_F(ActivityTest, ALaunchedApplicationShowsItsLateWindowsAfterTheirDelay) {
    const uint64_t last = ask({{"op", proto::OP_FEED_POLL}, {"since", 0}})["last"].get<uint64_t>();
    EXPECT_EQ(ask({{"op", proto::OP_WS_OPEN}, {"path", "/Applications/F.app"}}),
              json({{"pid", 60}}));
    auto windows = [&] {
        return ask({{"op", proto::OP_WS_WINDOWS}, {"options", 0}, {"relative", 0}});
    };
    EXPECT_EQ(windows().dump().find("61"), std::string::npos);
    time_.sleep(0.3);
    EXPECT_NE(windows().dump().find("61"), std::string::npos);
    bool created = false;
    for (const json& e : feed(last)) created = created || e.value("name", "") == "AXWindowCreated";
    EXPECT_TRUE(created);
}

TEST_F(ActivityTest, AScriptableApplicationSetsTheBoundsOfItsWindowByTitle) {
    auto run = [&](const std::string& script) {
        return ask({{"op", proto::OP_AS_RUN}, {"script", script}});
    };
    const std::string tail = R"( to set bounds of (first window whose name is "a\\b \"c\")"
                             "\n"
                             R"(d") to {10, 20, 310, 220})";
    EXPECT_EQ(run(R"(tell application "Say \"G\"")" + tail)["status"], 0);
    const auto [position, size] = sim_.withWorld([](World& w) {
        Node* n = w.node(*w.elementNamed("gw"));
        return std::make_pair(n->attributes.at("AXPosition"), n->attributes.at("AXSize"));
    });
    EXPECT_EQ(position, platform::AXValue(platform::AXPoint{10, 20}));
    EXPECT_EQ(size, platform::AXValue(platform::AXSize{300, 200}));
    // No such window, an application that does not take scripts, none of that name.
    EXPECT_EQ(
        run(R"(tell application "Say \"G\"" to set bounds of (first window whose name is "x") to {1, 2, 3, 4})")
            ["status"],
        1);
    EXPECT_EQ(run(R"(tell application "B")" + tail)["status"], 1);
    EXPECT_EQ(run(R"(tell application "Nobody")" + tail)["status"], 1);
}

TEST_F(ActivityTest, BundleInformationByPath) {
    EXPECT_EQ(ask({{"op", proto::OP_WS_BUNDLE_INFO}, {"path", "/Applications/E.app"}}),
              json({{"v", {{"NSAppleScriptEnabled", true}}}}));
    EXPECT_EQ(ask({{"op", proto::OP_WS_BUNDLE_INFO}, {"path", "/Applications/B.app"}}),
              json::object());
    EXPECT_EQ(ask({{"op", proto::OP_WS_BUNDLE_INFO}, {"path", "/nowhere.app"}}), json::object());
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

// ---- Quitting, launch dates and the screens waking
// -----------------------------------------------

class QuitTest : public ::testing::Test {
  protected:
    QuitTest()
        : sim_(World::loadText(R"({
            "apps": [
              {"pid": 10, "bundleId": "a", "launchDate": 1700000000.5,
               "workspace": {"quitAfterMs": 300}},
              {"pid": 20, "bundleId": "b", "workspace": {"refusesQuit": true},
               "onQuit": [{"add": {"id": "sheet", "role": "AXSheet"}, "to": "win"}],
               "children": [{"id": "win", "role": "AXWindow"}]},
              {"pid": 30, "bundleId": "c", "workspace": {"refusesQuit": true, "forceQuitFails": true}}
            ],
            "displays": [{"id": 1, "bounds": [0, 0, 100, 100], "asleep": true}]
          })")
                   .value(),
               time_) {}
    json ask(json r) { return sim_.handle(r, Peer{77}); }
    bool running(pid_t pid) {
        const json apps = ask({{"op", proto::OP_WS_APPS}})["apps"];
        for (const json& a : apps)
            if (a["pid"] == pid) return true;
        return false;
    }

    SteppedTimebase time_;
    Simulator sim_;
};

TEST_F(QuitTest, APoliteQuitEndsTheApplicationAfterItsDelay) {
    json apps = ask({{"op", proto::OP_WS_APPS}})["apps"];
    EXPECT_EQ(apps[0]["launchDate"], 1700000000.5);
    EXPECT_FALSE(apps[1].contains("launchDate"));
    EXPECT_EQ(ask({{"op", proto::OP_WS_TERMINATE}, {"pid", 10}}), json({{"v", true}}));
    time_.sleep(0.29);
    EXPECT_TRUE(running(10));
    time_.sleep(0.02);
    EXPECT_FALSE(running(10));
    EXPECT_EQ(ask({{"op", proto::OP_WS_TERMINATE}, {"pid", 10}}), json({{"v", false}}));
}

TEST_F(QuitTest, ARefusingApplicationShowsWhatItAsksAndOnlyForceEndsIt) {
    EXPECT_EQ(ask({{"op", proto::OP_WS_TERMINATE}, {"pid", 20}}), json({{"v", true}}));
    time_.sleep(60);
    EXPECT_TRUE(running(20));
    EXPECT_TRUE(sim_.withWorld([](World& w) { return w.elementNamed("sheet").has_value(); }));
    EXPECT_EQ(ask({{"op", proto::OP_WS_FORCE_TERMINATE}, {"pid", 30}}), json({{"v", false}}));
    EXPECT_TRUE(running(30));
    EXPECT_EQ(ask({{"op", proto::OP_WS_FORCE_TERMINATE}, {"pid", 20}}), json({{"v", true}}));
    EXPECT_FALSE(running(20));
    auto entries = sim_.withWorld([](World& w) { return w.journal().since(0); });
    std::vector<std::string> kinds;
    for (const json& e : entries) kinds.push_back(e["kind"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"terminate", "force-terminate", "force-terminate"}));
}

TEST_F(QuitTest, ADisplayThatStopsSleepingWakesTheScreens) {
    auto wakes = [&] {
        size_t n = 0;
        const json events = ask({{"op", proto::OP_FEED_POLL}, {"since", 0}})["events"];
        for (const json& e : events)
            if (e["kind"] == proto::FEED_SCREENS_WAKE) ++n;
        return n;
    };
    EXPECT_EQ(wakes(), 0u);
    ask({{"op", "world.displays"}, {"change", {{"id", 1}, {"asleep", false}}}});
    EXPECT_EQ(wakes(), 1u);
    ask({{"op", "world.displays"}, {"change", {{"id", 1}, {"asleep", false}}}});
    EXPECT_EQ(wakes(), 1u);
    ask({{"op", "world.displays"}, {"screensWake", true}});
    EXPECT_EQ(wakes(), 2u);
}

}  // namespace
}  // namespace trel::sim
