#include "sim/world/stores/local_stores.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sim/protocol.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

struct BadRow {
    const char* name;
    json world;
    const char* place;
};

class LocalStoresLoadTest : public ::testing::TestWithParam<BadRow> {};

TEST_P(LocalStoresLoadTest, ErrorsNameThePlace) {
    auto loaded = LocalStores::parse(GetParam().world);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message.find(GetParam().place), std::string::npos)
        << loaded.error().message;
}

const json CALENDARS = json::array({{{"id", "c"}, {"title", "C"}}});

INSTANTIATE_TEST_SUITE_P(
    Rows, LocalStoresLoadTest,
    ::testing::Values(
        BadRow{"unknown_zone", {{"clock", {{"timeZone", "Mars/Olympus"}}}}, "clock.timeZone"},
        BadRow{"bad_now", {{"clock", {{"now", "yesterday"}}}}, "clock.now"},
        BadRow{"bad_version", {{"clock", {{"osVersion", "fourteen"}}}}, "clock.osVersion"},
        BadRow{"unknown_store_key", {{"eventStore", {{"calendar", 1}}}}, "eventStore.calendar"},
        BadRow{"event_without_calendar",
               {{"eventStore",
                 {{"calendars", CALENDARS}, {"events", json::array({{{"title", "x"}}})}}}},
               "eventStore.events[0].calendar"},
        BadRow{"reminder_in_a_calendar",
               {{"eventStore",
                 {{"calendars", CALENDARS}, {"reminders", json::array({{{"list", "c"}}})}}}},
               "eventStore.reminders[0].list"},
        BadRow{"default_not_a_calendar",
               {{"eventStore", {{"defaultCalendar", "nope"}}}},
               "eventStore.defaultCalendar"},
        BadRow{"negative_delay",
               {{"eventStore", {{"reminderFetch", {{"after", -1}}}}}},
               "eventStore.reminderFetch.after"},
        BadRow{"bad_label_pair",
               {{"contacts", {{"people", json::array({{{"emails", json::array({"a"})}}})}}}},
               "contacts.people[0].emails"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalStoresTest, AnEmptyCalendarListMatchesNoEvent) {
    auto stores =
        LocalStores::parse({{"eventStore",
                             {{"calendars", CALENDARS},
                              {"events", json::array({{{"calendar", "c"},
                                                       {"title", "x"},
                                                       {"start", "2026-03-07T10:00:00Z"},
                                                       {"end", "2026-03-07T11:00:00Z"}}})}}}});
    ASSERT_TRUE(stores) << stores.error().message;
    double delay = 0;
    std::vector<json> journal;
    auto ask = [&](json extra) {
        json r = {{"start", 0}, {"end", 4e9}};
        r.merge_patch(extra);
        return stores->answer(proto::OP_EK_EVENTS, r, delay, journal)->at("v").size();
    };
    EXPECT_EQ(ask(json::object()), 1u);
    EXPECT_EQ(ask({{"calendars", json::array({"c"})}}), 1u);
    EXPECT_EQ(ask({{"calendars", json::array()}}), 0u);
    EXPECT_EQ(ask({{"start", 1772881200}, {"end", 1772884800}}), 0u);  // the hour after it
}

TEST(LocalStoresTest, ClockAndLabels) {
    auto stores = LocalStores::parse(
        {{"clock", {{"now", "2026-03-07"}, {"timeZone", "Asia/Tokyo"}, {"osVersion", "13.6.1"}}},
         {"contacts", {{"labels", {{"_$!<Mobile>!$_", "Handy"}}}}}});
    ASSERT_TRUE(stores) << stores.error().message;
    double delay = 0;
    std::vector<json> journal;
    json settings = *stores->answer(proto::OP_SYS_SETTINGS, json::object(), delay, journal);
    EXPECT_EQ(
        settings["v"],
        json({{"now", 1772809200.0}, {"timeZone", "Asia/Tokyo"}, {"os", json::array({13, 6, 1})}}));
    auto label = [&](const char* l) {
        return stores->answer(proto::OP_CN_LABEL, {{"label", l}}, delay, journal)->at("v");
    };
    EXPECT_EQ(label("_$!<Mobile>!$_"), "Handy");
    EXPECT_EQ(label("_$!<HomeFAX>!$_"), "homefax");
    EXPECT_EQ(label("Boat"), "Boat");
}

}  // namespace
}  // namespace trel::sim
