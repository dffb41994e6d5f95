// The fields a session event tap reads on the events of the activity feed: the window under the
// pointer, the posting process, and events posted into the event stream.

#include <gtest/gtest.h>

#include <ostream>

#include "platform/sim/protocol.h"
#include "sim/world/events/event_fields.h"
#include "sim/world/simulator.h"
#include "sim/world/stepped_timebase_test.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

using testing::SteppedTimebase;

// A front editor whose window overlaps a browser window behind it, a minimised editor window, a
// window of a process that is no application, and a window-list call that fails.
constexpr const char* WORLD = R"({
  "front": 10,
  "apps": [
    {"pid": 10, "bundleId": "editor", "name": "Editor",
     "children": [
       {"id": "doc", "role": "AXWindow", "frame": [0, 0, 400, 300], "windowNumber": 42},
       {"id": "mini", "role": "AXWindow", "frame": [600, 600, 100, 100], "windowNumber": 44,
        "attrs": {"AXMinimized": true}}
     ]},
    {"pid": 20, "bundleId": "browser", "name": "Browser",
     "children": [{"id": "page", "role": "AXWindow", "frame": [100, 100, 400, 300],
                   "windowNumber": 43}]}
  ],
  "windowServer": {
    "fail": [1],
    "windows": [{"number": 51, "pid": 777, "owner": "Ghost", "bounds": [1000, 0, 50, 50]}]
  }
})";

constexpr int64_t LEFT_MOUSE_DOWN = 1;
constexpr int64_t KEY_DOWN = 10;
constexpr int64_t SCROLL_WHEEL = 22;
constexpr pid_t POSTER = 77;

class EventFieldsTest : public ::testing::Test {
  protected:
    EventFieldsTest() : sim_(World::loadText(WORLD).value(), time_) {}
    json ask(json r) { return sim_.handle(r, Peer{POSTER}); }
    uint64_t last() { return ask({{"op", proto::OP_FEED_POLL}, {"only", "last"}})["last"]; }
    // The feed's entries after `since`.
    json feed(uint64_t since) {
        return ask({{"op", proto::OP_FEED_POLL}, {"since", since}})["events"];
    }
    // The one entry an op put on the feed.
    json fedBy(const json& op) {
        uint64_t before = last();
        json answer = ask(op);
        json events = feed(before);
        EXPECT_EQ(events.size(), 1u) << op << " answered " << answer;
        return events.empty() ? json() : events[0];
    }
    double secondsSince(int64_t type) {
        return ask({{"op", proto::OP_EV_SINCE}, {"state", 1}, {"type", type}})["v"];
    }

    SteppedTimebase time_;
    Simulator sim_;
};

struct FieldCase {
    std::string name;
    json request;  // the world.event op without "op"
    json fields;   // the entry's "fields", null: none
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

class EventFieldCases : public EventFieldsTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(EventFieldCases, TheFeedCarriesTheFieldsATapReads) {
    json op = GetParam().request;
    op["op"] = proto::OP_WORLD_EVENT;
    json entry = fedBy(op);
    ASSERT_EQ(entry["kind"], "input") << entry;
    // Every event carries its source state: the hardware's, or the combined session's for one a
    // process posted.
    json fields = entry.value("fields", json::object());
    const bool posted = op.value("sourcePid", 0) > 0;
    EXPECT_EQ(fields["45"], posted ? SOURCE_STATE_COMBINED_SESSION : SOURCE_STATE_HID_SYSTEM)
        << entry;
    fields.erase("45");
    if (GetParam().fields.is_null())
        EXPECT_TRUE(fields.empty()) << entry;
    else
        EXPECT_EQ(fields, GetParam().fields) << entry;
}

TEST_F(EventFieldsTest, AnEventNamingItsSourceStateKeepsIt) {
    json entry =
        fedBy({{"op", proto::OP_WORLD_EVENT}, {"type", KEY_DOWN}, {"fields", {{"45", 7}}}});
    EXPECT_EQ(entry["fields"], json({{"45", 7}}));
}

INSTANTIATE_TEST_SUITE_P(
    WorldEvents, EventFieldCases,
    ::testing::Values(
        FieldCase{"overlap_gives_the_front_window",
                  {{"type", LEFT_MOUSE_DOWN}, {"location", {150, 150}}},
                  {{"91", 42}}},
        FieldCase{"only_the_window_behind",
                  {{"type", LEFT_MOUSE_DOWN}, {"location", {450, 350}}},
                  {{"91", 43}}},
        FieldCase{
            "scroll_over_a_window", {{"type", SCROLL_WHEEL}, {"location", {10, 10}}}, {{"91", 42}}},
        FieldCase{"far_edge_belongs_outside", {{"type", 3}, {"location", {500, 400}}}, nullptr},
        FieldCase{
            "outside_every_window", {{"type", LEFT_MOUSE_DOWN}, {"location", {900, 900}}}, nullptr},
        FieldCase{"minimised_window_is_not_on_screen",
                  {{"type", LEFT_MOUSE_DOWN}, {"location", {650, 650}}},
                  nullptr},
        FieldCase{"window_of_no_application",
                  {{"type", LEFT_MOUSE_DOWN}, {"location", {1010, 10}}},
                  {{"91", 51}}},
        FieldCase{"explicit_window_wins",
                  {{"type", LEFT_MOUSE_DOWN},
                   {"location", {150, 150}},
                   {"fields", {{"91", 7}, {"1", 2}}}},
                  {{"91", 7}, {"1", 2}}},
        FieldCase{"explicit_window_without_location",
                  {{"type", LEFT_MOUSE_DOWN}, {"fields", {{"91", 43}}}},
                  {{"91", 43}}},
        FieldCase{"no_location_no_window", {{"type", LEFT_MOUSE_DOWN}}, nullptr},
        FieldCase{"key_events_are_not_hit_tested",
                  {{"type", KEY_DOWN}, {"location", {150, 150}}},
                  nullptr},
        FieldCase{"source_pid", {{"type", KEY_DOWN}, {"sourcePid", 555}}, {{"41", 555}}},
        FieldCase{"source_pid_zero_is_hardware", {{"type", KEY_DOWN}, {"sourcePid", 0}}, nullptr}),
    [](const auto& info) { return info.param.name; });

TEST_F(EventFieldsTest, BadFieldsAndSourcePidsAreRefused) {
    for (const json& bad :
         {json{{"fields", {{"x", 1}}}}, json{{"fields", {{"91", 1.5}}}},
          json{{"fields", {{"-1", 1}}}}, json{{"fields", {{"4294967296", 1}}}}, json{{"fields", 5}},
          json{{"sourcePid", -3}}, json{{"sourcePid", "7"}}}) {
        json op = bad;
        op["op"] = proto::OP_WORLD_EVENT;
        op["type"] = LEFT_MOUSE_DOWN;
        uint64_t before = last();
        json answer = ask(op);
        EXPECT_EQ(answer["ok"], false) << bad;
        EXPECT_TRUE(answer["error"].is_string()) << bad;
        EXPECT_EQ(feed(before).size(), 0u) << bad;
    }
}

TEST_F(EventFieldsTest, AnEventWithASourcePidIsNoHardwareInput) {
    ask({{"op", proto::OP_WORLD_EVENT}, {"type", KEY_DOWN}, {"sourcePid", 555}});
    EXPECT_GT(secondsSince(KEY_DOWN), 1e8);
    ask({{"op", proto::OP_WORLD_EVENT}, {"type", KEY_DOWN}});
    EXPECT_NEAR(secondsSince(KEY_DOWN), 0, 1e-9);
}

TEST_F(EventFieldsTest, AnEventPostedIntoTheStreamIsSeenWithItsPosterAndWindow) {
    json posted = {{"type", LEFT_MOUSE_DOWN},
                   {"source", 1},
                   {"location", {150, 150}},
                   {"flags", 0},
                   {"keyCode", 0},
                   {"unicode", ""},
                   {"fields", {{"1", 1}, {"91", 9}, {"41", 9}, {"x", 3}, {"2", "no"}}}};
    json entry = fedBy({{"op", proto::OP_EV_POST}, {"tap", 1}, {"event", posted}});
    EXPECT_EQ(entry["kind"], "input");
    EXPECT_EQ(entry["type"], LEFT_MOUSE_DOWN);
    EXPECT_EQ(entry["location"], json({150, 150}));
    // The poster's own integer fields travel on; the window, the poster and the source state
    // (the combined session's, for a poster without its own) are the server's.
    EXPECT_EQ(entry["fields"], json({{"1", 1}, {"91", 42}, {"41", POSTER}, {"45", 0}}));
    EXPECT_GT(secondsSince(LEFT_MOUSE_DOWN), 1e8);

    posted["type"] = SCROLL_WHEEL;
    posted["location"] = {900, 900};
    posted["fields"] = {{"96", -3}};
    entry = fedBy({{"op", proto::OP_EV_POST}, {"tap", 0}, {"event", posted}});
    EXPECT_EQ(entry["fields"], json({{"96", -3}, {"41", POSTER}, {"45", 0}}));
    EXPECT_GT(secondsSince(SCROLL_WHEEL), 1e8);
}

TEST_F(EventFieldsTest, AnEventPostedAfterTheSessionTapsIsNotSeenByThem) {
    uint64_t before = last();
    ask({{"op", proto::OP_EV_POST},
         {"tap", 2},
         {"event", {{"type", LEFT_MOUSE_DOWN}, {"location", {150, 150}}}}});
    ask({{"op", proto::OP_EV_POST}, {"tap", 1}, {"event", "not an event"}});
    // Only the system tells taps that they were switched off.
    ask({{"op", proto::OP_EV_POST}, {"tap", 1}, {"event", {{"type", 4294967294u}}}});
    EXPECT_EQ(feed(before).size(), 0u);
}

}  // namespace
}  // namespace trel::sim
