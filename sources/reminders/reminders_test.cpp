#include "sources/reminders/reminders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "sources/frame/local_source_test_world.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using testing::LocalSourceWorld;
using testing::worldWith;

using testing::fail;

json remindersWorld(json reminders, json extra = json::object()) {
    json store = {{"reminders", std::move(reminders)}};
    store.merge_patch(extra);
    return worldWith({{"eventStore", store}});
}

std::vector<std::string> titles(const json& reply) {
    std::vector<std::string> out;
    for (const auto& r : reply["reminders"]) out.push_back(r["title"].get<std::string>());
    return out;
}

const json MARCH_9 = {{"year", 2026}, {"month", 3}, {"day", 9}};
const json MARCH_9_AT_8 = {{"year", 2026}, {"month", 3}, {"day", 9}, {"hour", 8}, {"minute", 0}};
const json MARCH_10 = {{"year", 2026}, {"month", 3}, {"day", 10}};

TEST(LsPriorityTest, Words) {
    const std::vector<std::pair<int64_t, const char*>> rows = {
        {0, "none"}, {1, "high"}, {4, "high"},  {5, "medium"},
        {6, "low"},  {9, "low"},  {10, "none"}, {-1, "none"}};
    for (const auto& [n, word] : rows) EXPECT_EQ(lsPriority(n), word) << n;
}

struct OrderRow {
    const char* name;
    json reminders;
    std::vector<std::string> expected;
};

class ReminderOrderTest : public ::testing::TestWithParam<OrderRow> {};

TEST_P(ReminderOrderTest, StableFixedOrder) {
    const auto& row = GetParam();
    LocalSourceWorld w(remindersWorld(row.reminders));
    ASSERT_TRUE(w.ready());
    json reply = w.run("reminders_list", {{"include_completed", true}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(titles(reply), row.expected);
}

json rem(const char* title, json extra = json::object()) {
    json r = {{"title", title}, {"list", "list-inbox"}, {"id", std::string("r-") + title}};
    r.merge_patch(extra);
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReminderOrderTest,
    ::testing::Values(
        OrderRow{"incomplete_first_then_due",
                 json::array({rem("done with due", {{"completed", true}, {"due", MARCH_9}}),
                              rem("open without due"), rem("open with due", {{"due", MARCH_9}})}),
                 {"open with due", "open without due", "done with due"}},
        OrderRow{"earlier_due_first",
                 json::array({rem("tenth", {{"due", MARCH_10}}),
                              rem("ninth at 8", {{"due", MARCH_9_AT_8}}),
                              rem("ninth", {{"due", MARCH_9}})}),
                 {"ninth", "ninth at 8", "tenth"}},
        OrderRow{
            "titles_by_scalar_value", json::array({rem("beta"), rem("Alpha")}), {"Alpha", "beta"}},
        OrderRow{
            "upper_case_before_lower", json::array({rem("alpha"), rem("Beta")}), {"Beta", "alpha"}},
        // A decomposed é compares as the composed one (U+00E9), after "f".
        OrderRow{"canonical_composition",
                 json::array({rem("e\u0301t\u00e9"), rem("fa")}),
                 {"fa", "e\u0301t\u00e9"}},
        OrderRow{
            "absent_title_first", json::array({rem("a"), {{"list", "list-inbox"}}}), {"", "a"}},
        OrderRow{"equal_due_keeps_fetch_order",
                 json::array({rem("second", {{"due", MARCH_9}}), rem("first", {{"due", MARCH_9}})}),
                 {"second", "first"}},
        // Components that make no date count as no due date.
        OrderRow{"invalid_due_is_none",
                 json::array({rem("a", {{"due", {{"year", 2026}, {"month", 14}, {"day", 1}}}}),
                              rem("b", {{"due", MARCH_10}})}),
                 {"b", "a"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReminderListTest, RowsFetchAndLimit) {
    LocalSourceWorld w(remindersWorld(json::array(
        {rem("Call mom",
             {{"due", MARCH_9_AT_8}, {"priority", 1}, {"notes", std::string(1001, 'n')}}),
         rem("Milk", {{"list", "list-groceries"}, {"due", MARCH_10}, {"priority", 5}}),
         rem("Eggs", {{"list", "list-groceries"}, {"priority", 9}}),
         rem("Taxes",
             {{"completed", true}, {"completedAt", "2026-03-01T12:00:00Z"}, {"notes", ""}})})));
    ASSERT_TRUE(w.ready());
    json reply = w.run("reminders_list");
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    // Completed reminders are not fetched at all without include_completed.
    EXPECT_EQ(reply["total"], 3);
    EXPECT_EQ(titles(reply), (std::vector<std::string>{"Call mom", "Milk", "Eggs"}));
    EXPECT_EQ(reply["reminders"][0], json({{"id", "r-Call mom"},
                                           {"title", "Call mom"},
                                           {"list", "Inbox"},
                                           {"due", "2026-03-09T08:00:00-04:00"},
                                           {"notes", std::string(1000, 'n') + "..."},
                                           {"priority", "high"},
                                           {"completed", false},
                                           {"completed_at", nullptr}}));
    EXPECT_EQ(reply["reminders"][1]["due"], "2026-03-10");
    EXPECT_EQ(reply["reminders"][1]["priority"], "medium");
    EXPECT_EQ(reply["reminders"][1]["list"], "Groceries");
    EXPECT_EQ(reply["reminders"][2]["due"], nullptr);
    EXPECT_EQ(reply["reminders"][2]["priority"], "low");

    json all = w.run("reminders_list", {{"include_completed", 1}, {"limit", 0}});
    EXPECT_EQ(all["total"], 4);
    EXPECT_EQ(all["truncated"], true);
    ASSERT_EQ(all["reminders"].size(), 1u);
    json done = w.run("reminders_list", {{"include_completed", true}, {"list", "INBOX"}});
    EXPECT_EQ(titles(done), (std::vector<std::string>{"Call mom", "Taxes"}));
    EXPECT_EQ(done["reminders"][1]["completed_at"], "2026-03-01T07:00:00-05:00");
    EXPECT_EQ(done["reminders"][1]["notes"], nullptr);
    EXPECT_EQ(done["truncated"], false);
    // A text flag counts as false.
    EXPECT_EQ(w.run("reminders_list", {{"include_completed", "yes"}})["total"], 3);
    EXPECT_EQ(w.run("reminders_list", {{"list", "list-groceries"}})["total"], 2);
    EXPECT_EQ(w.run("reminders_list", {{"list", "Work"}}),
              fail("not_found", "no reminder list named Work"));
    EXPECT_EQ(w.run("reminders_list", {{"list", std::string(120, 'q')}}),
              fail("not_found", "no reminder list named " + std::string(80, 'q')));
}

struct AccessRow {
    const char* name;
    int64_t status;
    bool granted;
};

class ReminderAccessTest : public ::testing::TestWithParam<AccessRow> {};

TEST_P(ReminderAccessTest, OnlyFullAccess) {
    const auto& row = GetParam();
    LocalSourceWorld w(
        worldWith({{"eventStore", {{"status", {{"events", 3}, {"reminders", row.status}}}}}}));
    ASSERT_TRUE(w.ready());
    for (const char* op : {"reminders_list", "reminders_create"}) {
        json reply = w.run(op, {{"title", "x"}});
        if (row.granted) {
            EXPECT_EQ(reply["ok"], true) << op << reply.dump();
        } else {
            EXPECT_EQ(reply, fail("reminders_off")) << op;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReminderAccessTest,
                         ::testing::Values(AccessRow{"not_determined", 0, false},
                                           AccessRow{"restricted", 1, false},
                                           AccessRow{"denied", 2, false},
                                           AccessRow{"granted", 3, true},
                                           AccessRow{"write_only", 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FetchRow {
    const char* name;
    json fetch;
    bool loads;
};

class ReminderFetchTest : public ::testing::TestWithParam<FetchRow> {};

TEST_P(ReminderFetchTest, TenSecondsToLoad) {
    const auto& row = GetParam();
    LocalSourceWorld w(remindersWorld(json::array({rem("a")}), {{"reminderFetch", row.fetch}}));
    ASSERT_TRUE(w.ready());
    json reply = w.run("reminders_list");
    if (row.loads) {
        EXPECT_EQ(reply["total"], 1) << reply.dump();
    } else {
        EXPECT_EQ(reply, fail("failed", "reminders did not load in time"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReminderFetchTest,
                         ::testing::Values(FetchRow{"at_once", json::object(), true},
                                           FetchRow{"after_9_9s", {{"after", 9.9}}, true},
                                           FetchRow{"after_10s", {{"after", 10}}, true},
                                           FetchRow{"after_10_1s", {{"after", 10.1}}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReminderFetchNeverTest, FailsAfterTenSeconds) {
    LocalSourceWorld w(
        remindersWorld(json::array({rem("a")}), {{"reminderFetch", {{"never", true}}}}));
    ASSERT_TRUE(w.ready());
    std::atomic<bool> done{false};
    std::atomic<double> started{0}, ended{0};
    json reply;
    std::thread lister([&] {
        started = w.clock.now();
        reply = w.run("reminders_list");
        ended = w.clock.now();
        done = true;
    });
    while (!done) {
        w.clock.advance(0.25);
        std::this_thread::yield();
    }
    lister.join();
    EXPECT_EQ(reply, fail("failed", "reminders did not load in time"));
    EXPECT_GE(ended - started, 10.0);
}

// ---- Creating
// ---------------------------------------------------------------------------------------

struct DueRow {
    const char* name;
    json components;
    json due;
};

class ReminderDueTest : public ::testing::TestWithParam<DueRow> {};

TEST_P(ReminderDueTest, FromTheDueComponents) {
    LocalSourceWorld w(remindersWorld(json::array({rem("a", {{"due", GetParam().components}})})));
    ASSERT_TRUE(w.ready());
    json reply = w.run("reminders_list");
    ASSERT_EQ(reply["reminders"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["reminders"][0]["due"], GetParam().due);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReminderDueTest,
    ::testing::Values(
        DueRow{"day", MARCH_10, "2026-03-10"},
        DueRow{"time", MARCH_9_AT_8, "2026-03-09T08:00:00-04:00"},
        DueRow{"no_date", {{"year", 2026}, {"month", 2}, {"day", 30}}, nullptr},
        // 02:30 on the spring change never happened in New York: the lenient calendar's instant.
        DueRow{"skipped_hour",
               {{"year", 2026}, {"month", 3}, {"day", 8}, {"hour", 2}, {"minute", 30}},
               "2026-03-08T03:30:00-04:00"},
        DueRow{"repeated_hour",
               {{"year", 2026}, {"month", 11}, {"day", 1}, {"hour", 1}, {"minute", 30}},
               "2026-11-01T01:30:00-05:00"},
        DueRow{"year_one", {{"year", 1}, {"month", 1}, {"day", 2}}, "0001-01-02"},
        DueRow{"year_past_9999", {{"year", 10000}, {"month", 1}, {"day", 1}}, nullptr},
        DueRow{"year_zero", {{"year", 0}, {"month", 6}, {"day", 1}}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct CreateRow {
    const char* name;
    json args;
    json expected;  // "created" without its id, or the failure
    json saved;     // fields of the saved reminder in the journal
};

class CreateReminderTest : public ::testing::TestWithParam<CreateRow> {};

TEST_P(CreateReminderTest, ChecksInOrderThenSaves) {
    const auto& row = GetParam();
    LocalSourceWorld w(testing::baseWorld());
    ASSERT_TRUE(w.ready());
    json reply = w.run("reminders_create", row.args);
    auto saves = w.journalOf("save-reminder");
    if (row.expected.contains("ok")) {
        EXPECT_EQ(reply, row.expected);
        EXPECT_TRUE(saves.empty()) << "nothing is saved";
        return;
    }
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    json created = reply["created"];
    EXPECT_EQ(created["id"].get<std::string>().rfind("sim-item-", 0), 0u);
    created.erase("id");
    EXPECT_EQ(created, row.expected);
    ASSERT_EQ(saves.size(), 1u);
    for (const auto& [k, v] : row.saved.items()) EXPECT_EQ(saves[0]["item"][k], v) << k;
}

// 2026-03-09 08:15:00 -04:00
constexpr double MARCH_9_0815 = 1773058500;

INSTANTIATE_TEST_SUITE_P(
    Rows, CreateReminderTest,
    ::testing::Values(
        CreateRow{"title_only",
                  {{"title", " Water plants "}},
                  {{"title", "Water plants"}, {"list", "Inbox"}, {"due", nullptr}},
                  {{"list", "list-inbox"},
                   {"priority", 0},
                   {"due", nullptr},
                   {"alarms", json::array()},
                   {"notes", nullptr}}},
        CreateRow{"date_only_due_no_time_no_alarm",
                  {{"title", "Pay rent"}, {"due", "2026-03-09"}, {"list", "groceries"}},
                  {{"title", "Pay rent"}, {"list", "Groceries"}, {"due", "2026-03-09"}},
                  {{"due", MARCH_9}, {"alarms", json::array()}, {"list", "list-groceries"}}},
        CreateRow{"timed_due_one_alarm_seconds_dropped",
                  {{"title", "Call"}, {"due", "2026-03-09 08:15:42"}, {"notes", "about taxes"}},
                  {{"title", "Call"}, {"list", "Inbox"}, {"due", "2026-03-09T08:15:42-04:00"}},
                  {{"due", {{"year", 2026}, {"month", 3}, {"day", 9}, {"hour", 8}, {"minute", 15}}},
                   {"alarms", json::array({MARCH_9_0815 + 42})},
                   {"notes", "about taxes"}}},
        CreateRow{"due_in_the_skipped_hour_moves_forward",
                  {{"title", "Spring"}, {"due", "2026-03-08 02:30"}},
                  {{"title", "Spring"}, {"list", "Inbox"}, {"due", "2026-03-08T03:30:00-04:00"}},
                  {{"due", {{"year", 2026}, {"month", 3}, {"day", 8}, {"hour", 3}, {"minute", 30}}},
                   {"alarms", json::array({1772955000})}}},
        CreateRow{"due_year_one",
                  {{"title", "a"}, {"due", "0001-01-02"}},
                  {{"title", "a"}, {"list", "Inbox"}, {"due", "0001-01-02"}},
                  {{"due", {{"year", 1}, {"month", 1}, {"day", 2}}}}},
        CreateRow{"due_year_past_9999",
                  {{"title", "a"}, {"due", "10000-01-01 09:00"}},
                  fail("bad_input", "due is not a date"),
                  nullptr},
        CreateRow{"due_year_zero",
                  {{"title", "a"}, {"due", "0000-06-01T00:00:00Z"}},
                  fail("bad_input", "due is not a date"),
                  nullptr},
        CreateRow{"priority_high_trimmed",
                  {{"title", "a"}, {"priority", " high "}},
                  {{"title", "a"}, {"list", "Inbox"}, {"due", nullptr}},
                  {{"priority", 1}}},
        CreateRow{"priority_medium",
                  {{"title", "a"}, {"priority", "medium"}},
                  {{"title", "a"}, {"list", "Inbox"}, {"due", nullptr}},
                  {{"priority", 5}}},
        CreateRow{"priority_low",
                  {{"title", "a"}, {"priority", "low"}},
                  {{"title", "a"}, {"list", "Inbox"}, {"due", nullptr}},
                  {{"priority", 9}}},
        CreateRow{"priority_capital_is_none",
                  {{"title", "a"}, {"priority", "High"}},
                  {{"title", "a"}, {"list", "Inbox"}, {"due", nullptr}},
                  {{"priority", 0}}},
        CreateRow{"long_fields_cut",
                  {{"title", std::string(501, 't')},
                   {"notes", std::string(10001, 'n')},
                   {"priority", "lowlowlowlow"}},
                  {{"title", std::string(500, 't')}, {"list", "Inbox"}, {"due", nullptr}},
                  {{"title", std::string(500, 't')},
                   {"notes", std::string(10000, 'n')},
                   {"priority", 0}}},
        CreateRow{"missing_title",
                  {{"due", "2026-03-09"}},
                  fail("bad_input", "title is required"),
                  nullptr},
        CreateRow{"unknown_list",
                  {{"title", "a"}, {"list", "Chores"}},
                  fail("not_found", "no reminder list named Chores"),
                  nullptr},
        CreateRow{"calendar_is_no_list",
                  {{"title", "a"}, {"list", "Home"}},
                  fail("not_found", "no reminder list named Home"),
                  nullptr},
        CreateRow{"read_only_before_bad_due",
                  {{"title", "a"}, {"list", "shared"}, {"due", "someday"}},
                  fail("read_only", "Shared"),
                  nullptr},
        CreateRow{"bad_due_nothing_saved",
                  {{"title", "a"}, {"due", "someday"}},
                  fail("bad_input", "due is not a date"),
                  nullptr},
        CreateRow{"null_due",
                  {{"title", "a"}, {"due", nullptr}},
                  fail("bad_input", "due is not a date"),
                  nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreateReminderWorldTest, NoDefaultListAndSaveErrors) {
    {
        LocalSourceWorld w(worldWith({{"eventStore", {{"defaultReminderList", nullptr}}}}));
        ASSERT_TRUE(w.ready());
        EXPECT_EQ(w.run("reminders_create", {{"title", "a"}}),
                  fail("not_found", "there is no default reminder list"));
    }
    {
        LocalSourceWorld w(worldWith({{"eventStore", {{"reminderSaveError", "No space left."}}}}));
        ASSERT_TRUE(w.ready());
        EXPECT_EQ(w.run("reminders_create", {{"title", "a"}}), fail("failed", "No space left."));
    }
    {
        // A timed reminder created now is listed with its time, a date-only one with its day.
        LocalSourceWorld w(testing::baseWorld());
        ASSERT_TRUE(w.ready());
        ASSERT_EQ(w.run("reminders_create", {{"title", "t"}, {"due", "2026-03-09T08:15"}})["ok"],
                  true);
        ASSERT_EQ(w.run("reminders_create", {{"title", "d"}, {"due", "2026-03-09"}})["ok"], true);
        json listed = w.run("reminders_list");
        EXPECT_EQ(titles(listed), (std::vector<std::string>{"d", "t"}));
        EXPECT_EQ(listed["reminders"][0]["due"], "2026-03-09");
        EXPECT_EQ(listed["reminders"][1]["due"], "2026-03-09T08:15:00-04:00");
    }
}

}  // namespace
}  // namespace trel::sources
