// The event system's state of the user's input: flags, per-type counters, Secure Event Input and
// tap creation, as world files set them and hardware events change them.

#include "sim/world/events/event_source.h"

#include <gtest/gtest.h>

#include "platform/sim/protocol.h"
#include "sim/world/simulator.h"
#include "sim/world/stepped_timebase_test.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

using testing::SteppedTimebase;

constexpr int64_t COMBINED_SESSION = 0, HID_SYSTEM = 1, PRIVATE = -1;

class EventSourceTest : public ::testing::Test {
  protected:
    explicit EventSourceTest(const char* world = R"({"permissions": {"input": true}})")
        : sim_(World::loadText(world).value(), time_) {}
    json ask(json r) { return sim_.handle(r, Peer{77}); }
    json v(json r) { return ask(std::move(r))["v"]; }
    json counter(int64_t type, int64_t state = COMBINED_SESSION) {
        return v({{"op", proto::OP_EV_COUNTER}, {"state", state}, {"type", type}});
    }
    json flags(int64_t state = COMBINED_SESSION) {
        return v({{"op", proto::OP_EV_FLAGS}, {"state", state}});
    }
    uint64_t feedLast() {
        return ask({{"op", proto::OP_FEED_POLL}, {"only", "last"}})["last"].get<uint64_t>();
    }
    json event(json e) {
        e["op"] = proto::OP_WORLD_EVENT;
        return ask(std::move(e));
    }

    SteppedTimebase time_;
    Simulator sim_;
};

TEST_F(EventSourceTest, HardwareEventsAreCountedAndFlagsChangesHeld) {
    EXPECT_EQ(counter(10), 0);
    EXPECT_EQ(flags(), 0);
    event({{"type", 10}, {"keyCode", 0}});
    event({{"type", 10}, {"keyCode", 1}});
    event({{"type", 1}, {"location", {5, 5}}});
    event({{"type", 12}, {"keyCode", 63}, {"flags", 0x800100}});
    EXPECT_EQ(counter(10), 2);
    EXPECT_EQ(counter(10, HID_SYSTEM), 2);
    EXPECT_EQ(counter(10, PRIVATE), 0);
    EXPECT_EQ(counter(1), 1);
    EXPECT_EQ(counter(3), 0);
    EXPECT_EQ(counter(12), 1);
    EXPECT_EQ(counter(0xFFFFFFFF), 4);
    EXPECT_EQ(flags(), 0x800100);
    EXPECT_EQ(flags(PRIVATE), 0);
    // A key event carries the modifiers of its moment but does not change the state.
    event({{"type", 10}, {"flags", 0x20000}});
    EXPECT_EQ(flags(), 0x800100);
    event({{"type", 12}, {"keyCode", 63}, {"flags", 0}});
    EXPECT_EQ(flags(), 0);
}

TEST_F(EventSourceTest, PostedEventsAndTapNoticesAreNoHardwareInput) {
    event({{"type", 10}, {"sourcePid", 4242}});
    event({{"type", 12}, {"flags", 0x40000}, {"sourcePid", 4242}});
    event({{"type", 4294967294u}});
    EXPECT_EQ(counter(10), 0);
    EXPECT_EQ(counter(12), 0);
    EXPECT_EQ(flags(), 0);
}

TEST_F(EventSourceTest, AnUnseenEventChangesTheStateButReachesNoTap) {
    const uint64_t last = feedLast();
    EXPECT_EQ(event({{"type", 12}, {"keyCode", 54}, {"flags", 0x100010}, {"unseen", true}}),
              json({{"ok", true}}));
    EXPECT_EQ(feedLast(), last);
    EXPECT_EQ(flags(), 0x100010);
    EXPECT_EQ(counter(12), 1);
    EXPECT_LT(v({{"op", proto::OP_EV_SINCE}, {"state", HID_SYSTEM}, {"type", 12}}).get<double>(),
              1.0);
}

TEST_F(EventSourceTest, ASilentSwitchOffIsMarkedOnTheFeed) {
    const uint64_t last = feedLast();
    event({{"type", 4294967295u}, {"silent", true}});
    event({{"type", 4294967294u}});
    json events = ask({{"op", proto::OP_FEED_POLL}, {"since", last}})["events"];
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["silent"], true);
    EXPECT_FALSE(events[1].contains("silent"));
}

TEST_F(EventSourceTest, CountersWrapAround) {
    ASSERT_EQ(ask({{"op", proto::OP_WORLD_EVENT_SOURCE}, {"counters", {{"25", 4294967295u}}}}),
              json({{"ok", true}}));
    EXPECT_EQ(counter(25), 4294967295u);
    event({{"type", 25}});
    EXPECT_EQ(counter(25), 0);
}

TEST_F(EventSourceTest, TheControlOpSetsOnlyTheKeysGiven) {
    EXPECT_EQ(v({{"op", proto::OP_EV_SECURE}}), false);
    ask({{"op", proto::OP_WORLD_EVENT_SOURCE}, {"secureEventInput", true}});
    ask({{"op", proto::OP_WORLD_EVENT_SOURCE}, {"flags", 0x140000}});
    EXPECT_EQ(v({{"op", proto::OP_EV_SECURE}}), true);
    EXPECT_EQ(flags(), 0x140000);
    for (const json& bad :
         {json({{"flags", -1}}), json({{"counters", {{"x", 1}}}}),
          json({{"counters", {{"10", 4294967296u}}}}), json({{"counters", {{"64", 1}}}}),
          json({{"secureEventInput", 1}}), json({{"tapCreation", "maybe"}}),
          json({{"colour", "red"}}), json({{"sourceCreation", "maybe"}}),
          json({{"sourceCreation", true}}), json({{"failingEventTypes", 22}}),
          json({{"failingEventTypes", {64}}}), json({{"failingEventTypes", {"22"}}})}) {
        json r = bad;
        r["op"] = proto::OP_WORLD_EVENT_SOURCE;
        json answer = ask(r);
        EXPECT_EQ(answer["ok"], false) << bad.dump();
        EXPECT_TRUE(answer.contains("error")) << bad.dump();
    }
    // A refused change changes nothing.
    ask({{"op", proto::OP_WORLD_EVENT_SOURCE}, {"flags", 7}, {"colour", "red"}});
    EXPECT_EQ(flags(), 0x140000);
}

TEST_F(EventSourceTest, SourcesAreNumberedJournalledAndCanBeRefused) {
    auto create = [&] { return ask({{"op", proto::OP_EV_SOURCE_CREATE}, {"state", HID_SYSTEM}}); };
    EXPECT_EQ(create(), json({{"v", {{"id", 1}, {"failing", json::array()}}}}));
    ask({{"op", proto::OP_WORLD_EVENT_SOURCE}, {"failingEventTypes", {22, 5, 22}}});
    EXPECT_EQ(create(), json({{"v", {{"id", 2}, {"failing", {5, 22}}}}}));
    ask({{"op", proto::OP_WORLD_EVENT_SOURCE}, {"sourceCreation", "fails"}});
    EXPECT_EQ(create(), json::object());
    ask({{"op", proto::OP_WORLD_EVENT_SOURCE}, {"sourceCreation", "succeeds"}});
    ask({{"op", proto::OP_WORLD_EVENT_SOURCE}, {"failingEventTypes", json::array()}});
    EXPECT_EQ(create()["v"]["id"], 3);
    EXPECT_EQ(ask({{"op", proto::OP_EV_SOURCE_USER_DATA}, {"id", 3}, {"data", 1414677836}}),
              json::object());

    json journal = ask({{"op", proto::OP_JOURNAL_READ}, {"since", 0}})["entries"];
    std::vector<json> kept;
    for (json e : journal) {
        if (e["kind"] != "event-source" && e["kind"] != "event-source-user-data") continue;
        for (const char* noise : {"seq", "t"}) e.erase(noise);
        kept.push_back(e);
    }
    EXPECT_EQ(
        json(kept),
        json({{{"kind", "event-source"}, {"state", 1}, {"id", 1}, {"pid", 77}},
              {{"kind", "event-source"}, {"state", 1}, {"id", 2}, {"pid", 77}},
              {{"kind", "event-source"}, {"state", 1}, {"failed", true}, {"pid", 77}},
              {{"kind", "event-source"}, {"state", 1}, {"id", 3}, {"pid", 77}},
              {{"kind", "event-source-user-data"}, {"id", 3}, {"data", 1414677836}, {"pid", 77}}}));
}

TEST(EventSourceWorld, AWorldFileMayRefuseSourcesAndEventTypes) {
    auto w = World::loadText(
        R"({"eventSource": {"sourceCreation": "fails", "failingEventTypes": [2, 1]}})");
    ASSERT_TRUE(w.ok()) << w.error().describe();
    EXPECT_FALSE(w->eventSource().createSource());
    EXPECT_EQ(w->eventSource().failingEventTypes(), (std::vector<int64_t>{1, 2}));
}

struct TapCase {
    const char* tapCreation;
    bool input;
    bool creatable;
};

class TapCreationTest : public ::testing::TestWithParam<TapCase> {};

TEST_P(TapCreationTest, FollowsThePermissionUnlessTheWorldSaysOtherwise) {
    const TapCase& c = GetParam();
    json world = {{"permissions", {{"input", c.input}}},
                  {"eventSource", {{"tapCreation", c.tapCreation}}}};
    SteppedTimebase time;
    Simulator sim(World::load(world).value(), time);
    EXPECT_EQ(sim.handle({{"op", proto::OP_EV_TAP}}, Peer{1}), json({{"v", c.creatable}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TapCreationTest,
    ::testing::Values(TapCase{"permission", true, true}, TapCase{"permission", false, false},
                      TapCase{"fails", true, false}, TapCase{"fails", false, false},
                      TapCase{"succeeds", false, true}, TapCase{"succeeds", true, true}));

TEST(EventSourceWorld, AWorldFileMaySetEveryKey) {
    auto w = World::loadText(R"({"eventSource": {"flags": 1048592, "counters": {"10": 3},
                                 "secureEventInput": true, "#": "a comment"}})");
    ASSERT_TRUE(w.ok()) << w.error().describe();
    EXPECT_EQ(w->eventSource().flags(), 1048592u);
    EXPECT_EQ(w->eventSource().counter(10), 3u);
    EXPECT_TRUE(w->eventSource().secureEventInput());
    EXPECT_FALSE(World::loadText(R"({"eventSource": []})").ok());
}

}  // namespace
}  // namespace trel::sim
