#include "sources/calendar/calendar.h"

#include <gtest/gtest.h>

#include <string>

#include "sources/frame/local_source_test_world.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using testing::LocalSourceWorld;
using testing::worldWith;

using testing::fail;

json event(const char* id, const char* calendar, const char* title, const char* start,
           const char* end, json extra = json::object()) {
    json e = {{"id", id}, {"calendar", calendar}, {"title", title}, {"start", start}, {"end", end}};
    e.merge_patch(extra);
    return e;
}

std::vector<std::string> titles(const json& reply) {
    std::vector<std::string> out;
    for (const auto& e : reply["events"]) out.push_back(e["title"].get<std::string>());
    return out;
}

// ---- Access words -------------------------------------------------------------------------------

struct AccessRow {
    const char* name;
    int64_t events, reminders;
    const char* op;
    json args;
    json expected;  // the error word, or null for success
};

class CalendarAccessTest : public ::testing::TestWithParam<AccessRow> {};

TEST_P(CalendarAccessTest, FullAccessToListWriteOnlyEnoughToCreate) {
    const auto& row = GetParam();
    LocalSourceWorld w(worldWith(
        {{"eventStore", {{"status", {{"events", row.events}, {"reminders", row.reminders}}}}}}));
    ASSERT_TRUE(w.ready());
    json reply = w.run(row.op, row.args);
    if (row.expected.is_null()) {
        EXPECT_EQ(reply["ok"], true) << reply.dump();
    } else {
        EXPECT_EQ(reply, fail(row.expected.get<std::string>().c_str())) << reply.dump();
    }
}

const json CREATE = {{"title", "Dentist"}, {"start", "2026-03-10T09:00:00-04:00"}};

INSTANTIATE_TEST_SUITE_P(
    Rows, CalendarAccessTest,
    ::testing::Values(
        AccessRow{"list_granted", 3, 3, "calendar_list_calendars", nullptr, nullptr},
        AccessRow{"list_write_only", 4, 3, "calendar_list_calendars", nullptr, "calendar_off"},
        AccessRow{"list_denied", 2, 3, "calendar_list_calendars", nullptr, "calendar_off"},
        AccessRow{"list_not_determined", 0, 3, "calendar_list_calendars", nullptr, "calendar_off"},
        AccessRow{"events_write_only", 4, 3, "calendar_list_events", nullptr, "calendar_off"},
        AccessRow{"events_restricted", 1, 3, "calendar_list_events", nullptr, "calendar_off"},
        AccessRow{"create_write_only", 4, 0, "calendar_create_event", CREATE, nullptr},
        AccessRow{"create_granted", 3, 0, "calendar_create_event", CREATE, nullptr},
        AccessRow{"create_denied", 2, 3, "calendar_create_event", CREATE, "calendar_off"},
        AccessRow{"create_unknown_status", 7, 3, "calendar_create_event", CREATE, "calendar_off"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Listing calendars
// ----------------------------------------------------------------------------

TEST(CalendarListTest, EventCalendarsThenReminderLists) {
    LocalSourceWorld w(testing::baseWorld());
    ASSERT_TRUE(w.ready());
    json reply = w.run("calendar_list_calendars", {{"ignored", 1}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_FALSE(reply.contains("reminders"));
    ASSERT_EQ(reply["calendars"].size(), 6u);
    EXPECT_EQ(reply["calendars"][0], json({{"id", "cal-home"},
                                           {"title", "Home"},
                                           {"kind", "calendar"},
                                           {"account", "iCloud"},
                                           {"writable", true}}));
    EXPECT_EQ(reply["calendars"][2], json({{"id", "cal-holidays"},
                                           {"title", "Holidays"},
                                           {"kind", "calendar"},
                                           {"account", ""},
                                           {"writable", false}}));
    EXPECT_EQ(reply["calendars"][3]["kind"], "reminders");
    EXPECT_EQ(reply["calendars"][3]["title"], "Inbox");
    EXPECT_EQ(reply["calendars"][5]["writable"], false);
}

TEST(CalendarListTest, RemindersOffWithoutReminderAccess) {
    LocalSourceWorld w(
        worldWith({{"eventStore", {{"status", {{"events", 3}, {"reminders", 4}}}}}}));
    ASSERT_TRUE(w.ready());
    json reply = w.run("calendar_list_calendars");
    ASSERT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["reminders"], "off");
    ASSERT_EQ(reply["calendars"].size(), 3u);
    for (const auto& c : reply["calendars"]) EXPECT_EQ(c["kind"], "calendar");
}

// ---- Listing events
// -------------------------------------------------------------------------------

json eventsWorld(json events) {
    return worldWith({{"eventStore", {{"events", std::move(events)}}}});
}

TEST(CalendarEventsTest, DefaultsToTheNextSevenDaysAtMost50) {
    json events = json::array();
    // 55 events in the coming week, given latest first; one just before now, one after the week.
    for (int i = 54; i >= 0; --i) {
        const std::string hour = std::to_string(10 + i % 10);
        const std::string day = std::to_string(8 + i / 10);
        events.push_back(event(("e" + std::to_string(i)).c_str(), "cal-home",
                               ("event " + std::to_string(i)).c_str(),
                               ("2026-03-" + std::string(day.size() == 1 ? "0" : "") + day + "T" +
                                hour + ":00:00-04:00")
                                   .c_str(),
                               ("2026-03-" + std::string(day.size() == 1 ? "0" : "") + day + "T" +
                                hour + ":30:00-04:00")
                                   .c_str()));
    }
    events.push_back(event("past", "cal-home", "past", "2026-03-07T08:00:00-05:00",
                           "2026-03-07T09:00:00-05:00"));
    events.push_back(event("later", "cal-home", "later", "2026-03-14T11:00:00-04:00",
                           "2026-03-14T12:00:00-04:00"));
    LocalSourceWorld w(eventsWorld(events));
    ASSERT_TRUE(w.ready());
    json reply = w.run("calendar_list_events");
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["range"],
              json({{"start", "2026-03-07T09:30:00-05:00"}, {"end", "2026-03-14T10:30:00-04:00"}}));
    EXPECT_EQ(reply["total"], 55);
    EXPECT_EQ(reply["truncated"], true);
    ASSERT_EQ(reply["events"].size(), 50u);
    EXPECT_EQ(reply["events"][0]["title"], "event 0");
    EXPECT_EQ(reply["events"][1]["title"], "event 1");
    for (size_t i = 1; i < reply["events"].size(); ++i)
        EXPECT_LE(reply["events"][i - 1]["start"].get<std::string>().substr(0, 19),
                  reply["events"][i]["start"].get<std::string>().substr(0, 19));
}

TEST(CalendarEventsTest, RowFieldsAndTheirClips) {
    json attendees = json::array();
    for (int i = 0; i < 25; ++i)
        attendees.push_back({{"name", "Guest " + std::to_string(i)}, {"status", 2}});
    attendees[3] = {{"status", 1}};  // no name: dropped from the names
    attendees[5] = {{"name", ""}, {"status", 1}};
    attendees[24] = {{"name", "Me"}, {"status", 4}, {"me", true}};
    LocalSourceWorld w(
        eventsWorld(json::array({event("big", "cal-work", "All hands", "2026-03-09T10:00:00-04:00",
                                       "2026-03-09T11:00:00-04:00",
                                       {{"location", std::string(301, 'L')},
                                        {"notes", std::string(1000, 'N')},
                                        {"url", "https://meet.example.com/x?y=1"},
                                        {"recurring", true},
                                        {"attendees", attendees},
                                        {"availability", 3},
                                        {"status", 3}}),
                                 event("day", "cal-home", "Holiday", "2026-03-10", "2026-03-11",
                                       {{"allDay", true},
                                        {"location", ""},
                                        {"availability", 7},
                                        {"id", nullptr},
                                        {"itemId", "item-day"},
                                        {"noCalendar", true}})})));
    ASSERT_TRUE(w.ready());
    json reply = w.run("calendar_list_events", {{"start", "2026-03-09"}, {"end", "2026-03-10"}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    ASSERT_EQ(reply["events"].size(), 2u);
    const json& big = reply["events"][0];
    EXPECT_EQ(big["id"], "big");
    EXPECT_EQ(big["start"], "2026-03-09T10:00:00-04:00");
    EXPECT_EQ(big["end"], "2026-03-09T11:00:00-04:00");
    EXPECT_EQ(big["all_day"], false);
    EXPECT_EQ(big["calendar"], "Work");
    EXPECT_EQ(big["location"], std::string(300, 'L') + "...");
    EXPECT_EQ(big["notes"], std::string(1000, 'N'));
    EXPECT_EQ(big["recurring"], true);
    EXPECT_EQ(big["url"], "https://meet.example.com/x?y=1");
    ASSERT_EQ(big["attendees"].size(), 18u);  // 20 listed, two without a name
    EXPECT_EQ(big["attendees"][3], "Guest 4");
    EXPECT_EQ(big["attendees"].back(), "Guest 19");
    EXPECT_EQ(big["my_status"], "tentative");
    EXPECT_EQ(big["availability"], "unavailable");
    EXPECT_EQ(big["status"], "canceled");
    const json& day = reply["events"][1];
    EXPECT_EQ(day, json({{"id", "item-day"},
                         {"title", "Holiday"},
                         {"start", "2026-03-10"},
                         {"end", "2026-03-11"},
                         {"all_day", true},
                         {"calendar", ""},
                         {"location", nullptr},
                         {"notes", nullptr},
                         {"recurring", false}}));
}

struct MyStatusRow {
    const char* name;
    int64_t status;
    json expected;  // null: no key
};

class MyStatusTest : public ::testing::TestWithParam<MyStatusRow> {};

TEST_P(MyStatusTest, ParticipantWords) {
    const auto& row = GetParam();
    LocalSourceWorld w(eventsWorld(json::array(
        {event("m", "cal-home", "1:1", "2026-03-09T10:00:00-04:00", "2026-03-09T10:30:00-04:00",
               {{"attendees", json::array({{{"name", "A"}, {"status", 2}},
                                           {{"name", "Me"}, {"status", row.status}, {"me", true}},
                                           {{"name", "Me again"}, {"status", 2}, {"me", true}}})},
                {"availability", row.status - 1}})})));
    ASSERT_TRUE(w.ready());
    json reply = w.run("calendar_list_events");
    ASSERT_EQ(reply["events"].size(), 1u) << reply.dump();
    const json& e = reply["events"][0];
    if (row.expected.is_null()) {
        EXPECT_FALSE(e.contains("my_status")) << e.dump();
    } else {
        EXPECT_EQ(e["my_status"], row.expected);
    }
    EXPECT_FALSE(e.contains("status"));
}

INSTANTIATE_TEST_SUITE_P(Rows, MyStatusTest,
                         ::testing::Values(MyStatusRow{"unknown", 0, nullptr},
                                           MyStatusRow{"pending", 1, "pending"},
                                           MyStatusRow{"accepted", 2, "accepted"},
                                           MyStatusRow{"declined", 3, "declined"},
                                           MyStatusRow{"tentative", 4, "tentative"},
                                           MyStatusRow{"delegated", 5, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RangeRow {
    const char* name;
    json args;
    json expected;  // the range, or the failure
};

class EventRangeTest : public ::testing::TestWithParam<RangeRow> {};

TEST_P(EventRangeTest, RangeRules) {
    const auto& row = GetParam();
    LocalSourceWorld w(testing::baseWorld());
    ASSERT_TRUE(w.ready());
    json reply = w.run("calendar_list_events", row.args);
    if (row.expected.contains("ok")) {
        EXPECT_EQ(reply, row.expected);
    } else {
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        EXPECT_EQ(reply["range"], row.expected);
    }
}

json range(const char* start, const char* end) {
    return {{"start", start}, {"end", end}};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EventRangeTest,
    ::testing::Values(
        RangeRow{"same_bare_date",
                 {{"start", "2026-03-07"}, {"end", "2026-03-07"}},
                 range("2026-03-07T00:00:00-05:00", "2026-03-08T00:00:00-05:00")},
        // The day the clocks go forward has 23 hours; the one they go back 25.
        RangeRow{"spring_forward_day",
                 {{"start", "2026-03-08"}, {"end", "2026-03-08"}},
                 range("2026-03-08T00:00:00-05:00", "2026-03-09T00:00:00-04:00")},
        RangeRow{"fall_back_day",
                 {{"start", "2026-11-01"}, {"end", "2026-11-01"}},
                 range("2026-11-01T00:00:00-04:00", "2026-11-02T00:00:00-05:00")},
        RangeRow{"start_only",
                 {{"start", "2026-03-10 08:00"}},
                 range("2026-03-10T08:00:00-04:00", "2026-03-17T08:00:00-04:00")},
        RangeRow{"equal_date_times",
                 {{"start", "2026-03-10T08:00:00Z"}, {"end", "2026-03-10T08:00:00Z"}},
                 fail("bad_input", "end is before start")},
        RangeRow{"end_before_start",
                 {{"start", "2026-03-10"}, {"end", "2026-03-09T23:00"}},
                 fail("bad_input", "end is before start")},
        RangeRow{"exactly_366_days",
                 {{"start", "2026-01-01T00:00:00Z"}, {"end", "2027-01-02T00:00:00Z"}},
                 range("2025-12-31T19:00:00-05:00", "2027-01-01T19:00:00-05:00")},
        RangeRow{"one_second_more",
                 {{"start", "2026-01-01T00:00:00Z"}, {"end", "2027-01-02T00:00:01Z"}},
                 fail("bad_input", "the range is longer than 366 days")},
        RangeRow{"start_null", {{"start", nullptr}}, fail("bad_input", "start is not a date")},
        RangeRow{"start_number", {{"start", 5}}, fail("bad_input", "start is not a date")},
        RangeRow{"end_garbage", {{"end", "soon"}}, fail("bad_input", "end is not a date")},
        RangeRow{"start_in_the_skipped_hour",
                 {{"start", "2026-03-08 02:30"}, {"end", "2026-03-08 05:00"}},
                 range("2026-03-08T03:30:00-04:00", "2026-03-08T05:00:00-04:00")},
        RangeRow{"end_year_zero",
                 {{"start", "2026-03-08"}, {"end", "0000-01-01"}},
                 fail("bad_input", "end is not a date")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalendarEventsTest, CalendarsQueryAndLimit) {
    LocalSourceWorld w(eventsWorld(
        json::array({event("a", "cal-home", "Breakfast", "2026-03-09T08:00:00-04:00",
                           "2026-03-09T09:00:00-04:00"),
                     event("b", "cal-work", "Standup", "2026-03-09T09:00:00-04:00",
                           "2026-03-09T09:15:00-04:00", {{"location", "Room CAFÉ"}}),
                     event("c", "cal-work", "Review", "2026-03-09T09:00:00-04:00",
                           "2026-03-09T10:00:00-04:00", {{"notes", "bring the café order"}}),
                     event("d", "cal-holidays", "Spring", "2026-03-09T09:00:00-04:00",
                           "2026-03-09T10:00:00-04:00")})));
    ASSERT_TRUE(w.ready());
    const json day = {{"start", "2026-03-09"}, {"end", "2026-03-09"}};
    auto with = [&](json extra) {
        json a = day;
        a.merge_patch(extra);
        return w.run("calendar_list_events", a);
    };
    // Equal starts keep the store's order.
    EXPECT_EQ(titles(with(json::object())),
              (std::vector<std::string>{"Breakfast", "Standup", "Review", "Spring"}));
    EXPECT_EQ(titles(with({{"calendars", json::array()}})).size(), 4u);
    EXPECT_EQ(titles(with({{"calendars", "Work"}})).size(), 4u);
    EXPECT_EQ(titles(with({{"calendars", json::array({"wORK"})}})),
              (std::vector<std::string>{"Standup", "Review"}));
    EXPECT_EQ(titles(with({{"calendars", json::array({"cal-holidays", 7, "home"})}})),
              (std::vector<std::string>{"Breakfast", "Spring"}));
    // No string at all: an empty calendar list, which the store matches with no event.
    EXPECT_EQ(with({{"calendars", json::array({1, 2})}})["total"], 0);
    EXPECT_EQ(with({{"calendars", json::array({"Work", std::string(90, 'x')})}}),
              fail("not_found", "no calendar named " + std::string(80, 'x')));
    json q = with({{"query", "  CAFÉ "}});
    EXPECT_EQ(titles(q), (std::vector<std::string>{"Standup", "Review"}));
    EXPECT_EQ(q["total"], 2);
    EXPECT_EQ(q["truncated"], false);
    json one = with({{"limit", 0}});
    EXPECT_EQ(one["events"].size(), 1u);
    EXPECT_EQ(one["total"], 4);
    EXPECT_EQ(one["truncated"], true);
    EXPECT_EQ(with({{"limit", 500}})["events"].size(), 4u);
    EXPECT_EQ(with({{"limit", "2"}})["events"].size(), 4u);
}

// ---- Creating events
// -------------------------------------------------------------------------------

struct CreateRow {
    const char* name;
    json args;
    json expected;  // the "created" object, or the failure
    json saved;     // the saved event's fields checked in the journal (null: nothing saved)
};

class CreateEventTest : public ::testing::TestWithParam<CreateRow> {};

TEST_P(CreateEventTest, ChecksInOrderThenSaves) {
    const auto& row = GetParam();
    LocalSourceWorld w(testing::baseWorld());
    ASSERT_TRUE(w.ready());
    json reply = w.run("calendar_create_event", row.args);
    auto saves = w.journalOf("save-event");
    if (row.expected.contains("ok")) {
        EXPECT_EQ(reply, row.expected);
        EXPECT_TRUE(saves.empty());
        return;
    }
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    json created = reply["created"];
    EXPECT_EQ(created["id"].get<std::string>().rfind("sim-event-", 0), 0u);
    created.erase("id");
    EXPECT_EQ(created, row.expected);
    ASSERT_EQ(saves.size(), 1u);
    for (const auto& [k, v] : row.saved.items()) EXPECT_EQ(saves[0]["item"][k], v) << k;
}

constexpr double MARCH_10_MIDNIGHT = 1773115200;  // 2026-03-10 00:00 -04:00

INSTANTIATE_TEST_SUITE_P(
    Rows, CreateEventTest,
    ::testing::Values(
        CreateRow{"bare_date_all_day",
                  {{"title", "Holiday"}, {"start", "2026-03-10"}},
                  {{"title", "Holiday"},
                   {"calendar", "Home"},
                   {"start", "2026-03-10"},
                   {"end", "2026-03-10"},
                   {"all_day", true}},
                  {{"allDay", true},
                   {"start", MARCH_10_MIDNIGHT},
                   {"end", MARCH_10_MIDNIGHT},
                   {"calendar", "cal-home"},
                   {"location", nullptr}}},
        CreateRow{"bare_date_not_all_day",
                  {{"title", "Early"}, {"start", "2026-03-10"}, {"all_day", false}},
                  {{"title", "Early"},
                   {"calendar", "Home"},
                   {"start", "2026-03-10T00:00:00-04:00"},
                   {"end", "2026-03-10T01:00:00-04:00"},
                   {"all_day", false}},
                  {{"allDay", false}, {"end", MARCH_10_MIDNIGHT + 3600}}},
        // 02:30 on the spring change never happened in New York: the lenient calendar's instant.
        CreateRow{"start_in_the_skipped_hour",
                  {{"title", "Spring"}, {"start", "2026-03-08T02:30"}},
                  {{"title", "Spring"},
                   {"calendar", "Home"},
                   {"start", "2026-03-08T03:30:00-04:00"},
                   {"end", "2026-03-08T04:30:00-04:00"},
                   {"all_day", false}},
                  {{"allDay", false}, {"start", 1772955000}, {"end", 1772955000 + 3600}}},
        CreateRow{"start_year_past_9999",
                  {{"title", "Far"}, {"start", "10000-03-08 10:00"}},
                  fail("bad_input", "start is not a date"),
                  nullptr},
        CreateRow{"all_day_as_one",
                  {{"title", "Trip"},
                   {"start", "2026-03-10T09:00"},
                   {"all_day", 1},
                   {"end", "2026-03-12"}},
                  {{"title", "Trip"},
                   {"calendar", "Home"},
                   {"start", "2026-03-10"},
                   {"end", "2026-03-12"},
                   {"all_day", true}},
                  {{"allDay", true}}},
        CreateRow{"timed_with_fields",
                  {{"title", "  Dentist  "},
                   {"start", "2026-03-10T09:00:00Z"},
                   {"end", "2026-03-10T09:00:00Z"},
                   {"calendar", " work "},
                   {"location", "Main St"},
                   {"notes", "bring card"}},
                  {{"title", "Dentist"},
                   {"calendar", "Work"},
                   {"start", "2026-03-10T05:00:00-04:00"},
                   {"end", "2026-03-10T05:00:00-04:00"},
                   {"all_day", false}},
                  {{"calendar", "cal-work"},
                   {"title", "Dentist"},
                   {"location", "Main St"},
                   {"notes", "bring card"}}},
        CreateRow{"long_fields_cut",
                  {{"title", std::string(501, 't')},
                   {"start", "2026-03-10"},
                   {"location", std::string(501, 'l')},
                   {"notes", std::string(10001, 'n')}},
                  {{"title", std::string(500, 't')},
                   {"calendar", "Home"},
                   {"start", "2026-03-10"},
                   {"end", "2026-03-10"},
                   {"all_day", true}},
                  {{"title", std::string(500, 't')},
                   {"location", std::string(500, 'l')},
                   {"notes", std::string(10000, 'n')}}},
        CreateRow{"missing_title",
                  {{"start", "2026-03-10"}},
                  fail("bad_input", "title is required"),
                  nullptr},
        CreateRow{"blank_title",
                  {{"title", " \n"}, {"start", "2026-03-10"}},
                  fail("bad_input", "title is required"),
                  nullptr},
        CreateRow{
            "missing_start", {{"title", "x"}}, fail("bad_input", "start is not a date"), nullptr},
        CreateRow{"bad_end",
                  {{"title", "x"}, {"start", "2026-03-10"}, {"end", "later"}},
                  fail("bad_input", "end is not a date"),
                  nullptr},
        CreateRow{"end_before_start",
                  {{"title", "x"}, {"start", "2026-03-10T10:00"}, {"end", "2026-03-10T09:59"}},
                  fail("bad_input", "end is before start"),
                  nullptr},
        CreateRow{"unknown_calendar",
                  {{"title", "x"}, {"start", "2026-03-10"}, {"calendar", "Gym"}},
                  fail("not_found", "no calendar named Gym"),
                  nullptr},
        CreateRow{"reminder_list_is_no_calendar",
                  {{"title", "x"}, {"start", "2026-03-10"}, {"calendar", "Inbox"}},
                  fail("not_found", "no calendar named Inbox"),
                  nullptr},
        CreateRow{"read_only_calendar",
                  {{"title", "x"}, {"start", "2026-03-10"}, {"calendar", "holidays"}},
                  fail("read_only", "Holidays"),
                  nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreateEventWorldTest, NoDefaultCalendarAndSaveErrors) {
    const json args = {{"title", "x"}, {"start", "2026-03-10"}};
    {
        LocalSourceWorld w(worldWith({{"eventStore", {{"defaultCalendar", nullptr}}}}));
        ASSERT_TRUE(w.ready());
        EXPECT_EQ(w.run("calendar_create_event", args),
                  fail("not_found", "there is no default calendar"));
    }
    {
        LocalSourceWorld w(worldWith(
            {{"eventStore", {{"saveError", "The calendar is full. " + std::string(250, 'z')}}}}));
        ASSERT_TRUE(w.ready());
        EXPECT_EQ(
            w.run("calendar_create_event", args),
            fail("failed", ("The calendar is full. " + std::string(250, 'z')).substr(0, 200)));
    }
    {
        // A created event is in the store for the next call.
        LocalSourceWorld w(testing::baseWorld());
        ASSERT_TRUE(w.ready());
        ASSERT_EQ(w.run("calendar_create_event", args)["ok"], true);
        json listed =
            w.run("calendar_list_events", {{"start", "2026-03-10"}, {"end", "2026-03-10"}});
        EXPECT_EQ(titles(listed), std::vector<std::string>{"x"});
    }
}

}  // namespace
}  // namespace trel::sources
