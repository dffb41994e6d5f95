// `localsource` as whole trel-ax processes against trel-sim (personal.json): arguments on stdin,
// one JSON line out, exit status 0 and a silent stderr for every reply, failures included; what
// the ops saved reaches the simulated Mac's journal.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/case_names.h"
#include "tests/support/harness.h"
#include "tests/support/sim_test.h"

namespace {

using nlohmann::json;
namespace support = trel::tests::support;

json worldFile() {
    return support::worldFromFile(std::string(TREL_SOURCES_WORLDS) + "/personal.json");
}

class LocalSourceE2E : public support::SharedSimTest<LocalSourceE2E> {
  public:
    static json world() { return worldFile(); }

  protected:
    // The one line `localsource <op>` prints for this stdin.
    json run(const std::vector<std::string>& args, const std::string& input) {
        support::RunOptions options;
        options.stdinText = input;
        return runOneLine(args, options);
    }
    json op(const std::string& name, const json& args) {
        return run({"localsource", name}, args.dump());
    }
};

const json NOT_AN_OBJECT = {
    {"ok", false}, {"error", "bad_input"}, {"detail", "arguments are not a JSON object"}};

std::string objectOfSize(size_t size) {
    const std::string head = "{\"title\":\"", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(LocalSourceE2E, FrameAnswersInItsVocabulary) {
    EXPECT_EQ(run({"localsource"}, ""),
              json({{"ok", false}, {"error", "bad_input"}, {"detail", "unknown op "}}));
    EXPECT_EQ(
        run({"localsource", "Reminders_List"}, "{}"),
        json({{"ok", false}, {"error", "bad_input"}, {"detail", "unknown op Reminders_List"}}));
    EXPECT_EQ(run({"localsource", "reminders_list"}, "[]"), NOT_AN_OBJECT);
    EXPECT_EQ(run({"localsource", "access"}, "\n"), NOT_AN_OBJECT);
    EXPECT_EQ(run({"localsource", "access"}, "")["maps"], "granted");
    EXPECT_EQ(run({"localsource", "maps_search"}, "{}"),
              json({{"ok", false}, {"error", "bad_input"}, {"detail", "query is required"}}));
    // Exactly 256,000 bytes are read and reach the op (its title is cut and saved); one more is
    // refused unread.
    json created = run({"localsource", "reminders_create"}, objectOfSize(256000));
    ASSERT_EQ(created["ok"], true) << created.dump();
    EXPECT_EQ(created["created"]["title"], std::string(500, 'x'));
    EXPECT_EQ(run({"localsource", "reminders_create"}, objectOfSize(256001)), NOT_AN_OBJECT);
}

// Stdin is read to one byte past the limit, never to its end: a writer that goes on and never
// closes it still gets the answer.
TEST_F(LocalSourceE2E, OversizedInputIsRefusedBeforeItsEnd) {
    auto child = sim_->startTrelAx({"localsource", "calendar_list_events"});
    ASSERT_TRUE(child) << child.error().describe();
    (void)(*child)->write(std::string(300000, ' '), 1);
    auto line = (*child)->readLine(20);
    ASSERT_TRUE(line) << "no answer while stdin stayed open";
    EXPECT_EQ(json::parse(*line, nullptr, false), NOT_AN_OBJECT);
    EXPECT_EQ((*child)->wait(10), 0);
    EXPECT_EQ((*child)->errorText(), "");
}

TEST_F(LocalSourceE2E, CalendarsAndEvents) {
    json cals = op("calendar_list_calendars", json::object());
    ASSERT_EQ(cals["ok"], true) << cals.dump();
    EXPECT_EQ(cals["calendars"].size(), 5u);
    EXPECT_EQ(cals["calendars"][4], json({{"id", "list-shared"},
                                          {"title", "Shared"},
                                          {"kind", "reminders"},
                                          {"account", ""},
                                          {"writable", false}}));
    json week = op("calendar_list_events", json::object());
    ASSERT_EQ(week["ok"], true) << week.dump();
    EXPECT_EQ(week["range"],
              json({{"start", "2026-03-07T09:30:00-05:00"}, {"end", "2026-03-14T10:30:00-04:00"}}));
    ASSERT_EQ(week["events"].size(), 3u);
    EXPECT_EQ(week["events"][0]["title"], "Standup");
    EXPECT_EQ(week["events"][0]["url"], "https://meet.example.com/standup");
    EXPECT_EQ(week["events"][1]["my_status"], "declined");
    EXPECT_EQ(week["events"][1]["availability"], "busy");
    EXPECT_EQ(week["events"][1]["attendees"], json::array({"Ana", "Me"}));
    EXPECT_EQ(week["events"][2]["start"], "2026-03-12");
    EXPECT_EQ(week["events"][2]["status"], "canceled");
    EXPECT_EQ(op("calendar_list_events",
                 {{"query", "room"}, {"calendars", json::array({"work"})}})["total"],
              1);
    EXPECT_EQ(op("calendar_list_events",
                 {{"start", "2026-03-09T09:00:00-04:00"}, {"end", "2026-03-09T09:00:00-04:00"}}),
              json({{"ok", false}, {"error", "bad_input"}, {"detail", "end is before start"}}));

    json made = op("calendar_create_event", {{"title", "Lunch"}, {"start", "2026-03-10 12:30"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    EXPECT_EQ(made["created"]["calendar"], "Home");
    EXPECT_EQ(made["created"]["end"], "2026-03-10T13:30:00-04:00");
    auto saves = journalOf("save-event");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0]["item"]["title"], "Lunch");
    EXPECT_EQ(op("calendar_create_event",
                 {{"title", "x"}, {"start", "2026-03-10"}, {"calendar", "Holidays"}}),
              json({{"ok", false}, {"error", "read_only"}, {"detail", "Holidays"}}));
}

TEST_F(LocalSourceE2E, RemindersAndTheirAlarms) {
    json listed = op("reminders_list", {{"include_completed", true}});
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    std::vector<std::string> titles;
    for (const auto& r : listed["reminders"]) titles.push_back(r["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"Call mom", "Bread", "milk", "Taxes"}));
    EXPECT_EQ(listed["reminders"][0]["due"], "2026-03-09T08:00:00-04:00");
    EXPECT_EQ(listed["reminders"][0]["priority"], "high");

    ASSERT_EQ(op("reminders_create", {{"title", "Rent"}, {"due", "2026-03-31"}})["ok"], true);
    json timed = op("reminders_create", {{"title", "Dentist"}, {"due", "2026-03-10T09:00:00Z"}});
    ASSERT_EQ(timed["ok"], true) << timed.dump();
    EXPECT_EQ(timed["created"]["due"], "2026-03-10T05:00:00-04:00");
    auto saves = journalOf("save-reminder");
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[0]["item"]["alarms"], json::array());
    EXPECT_EQ(saves[0]["item"]["due"], json({{"year", 2026}, {"month", 3}, {"day", 31}}));
    EXPECT_EQ(saves[1]["item"]["alarms"], json::array({1773133200.0}));
}

TEST_F(LocalSourceE2E, ASlowFetchFailsAfterTenSeconds) {
    auto slowed = sim_->control().command(
        {{"op", "world.stores"},
         {"eventStore",
          {{"status", {{"events", 3}, {"reminders", 3}}}, {"reminderFetch", {{"after", 11}}}}}});
    ASSERT_TRUE(slowed) << slowed.error().describe();
    EXPECT_EQ(
        op("reminders_list", json::object()),
        json({{"ok", false}, {"error", "failed"}, {"detail", "reminders did not load in time"}}));
}

TEST_F(LocalSourceE2E, ContactsByAddressNumberAndName) {
    json byName = op("contacts_search", {{"query", "ana"}});
    ASSERT_EQ(byName["ok"], true) << byName.dump();
    ASSERT_EQ(byName["contacts"].size(), 1u);
    EXPECT_EQ(
        byName["contacts"][0],
        json({{"id", "p-ana"},
              {"name", "Ana Lima"},
              {"organization", "Acme"},
              {"job_title", "Chef"},
              {"emails", json::array({{{"label", "work"}, {"value", "ana@acme.example"}}})},
              {"phones", json::array({{{"label", "mobile"}, {"value", "+1 (555) 010-2030"}}})}}));
    EXPECT_EQ(
        op("contacts_search", {{"query", "BO@example.org"}})["contacts"][0]["emails"][0]["label"],
        "");
    EXPECT_EQ(op("contacts_search", {{"query", "555-010-2030"}})["total"], 1);
    EXPECT_EQ(op("contacts_search", {{"query", " "}}),
              json({{"ok", false}, {"error", "bad_input"}, {"detail", "query is required"}}));
}

}  // namespace
