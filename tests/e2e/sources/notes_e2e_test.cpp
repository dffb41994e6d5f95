// The Notes ops as whole trel-ax processes against trel-sim (notes.json): the gate launches Notes
// hidden, every script goes through the script tool's stand-in, and the values spliced into the
// scripts reach Notes whole, however hostile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/harness.h"
#include "tests/support/sim_test.h"

namespace {

using nlohmann::json;
namespace support = trel::tests::support;

json worldFile() {
    return support::worldFromFile(std::string(TREL_SOURCES_WORLDS) + "/notes.json");
}

class NotesE2E : public support::SharedSimTest<NotesE2E> {
  public:
    static json world() { return worldFile(); }

  protected:
    std::string cachePath() const {
        return home_->path() + "/Library/Caches/trel-ax/automation.json";
    }
};

TEST_F(NotesE2E, GateLaunchesNotesHiddenAndListsFolders) {
    json reply = op("notes_list_folders", json::object());
    EXPECT_EQ(reply, json({{"ok", true},
                           {"folders",
                            {{{"name", "Notes"}, {"account", "iCloud"}, {"notes", 2}},
                             {{"name", "Work"}, {"account", "iCloud"}, {"notes", 1}},
                             {{"name", "Archive"}, {"account", "On My Mac"}, {"notes", 0}}}}}));
    auto opens = journalOf("open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]["activates"], false);
    EXPECT_EQ(opens[0]["hides"], true);
    EXPECT_EQ(opens[0]["addsToRecentItems"], false);
    // The probe allowed it and the run confirmed it: the cache says so, privately.
    auto cache = support::readFile(cachePath());
    ASSERT_TRUE(cache);
    EXPECT_EQ(json::parse(*cache), json({{"com.apple.Notes", {{"status", "granted"}}}}));
    struct stat st = {};
    ASSERT_EQ(::stat(cachePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(NotesE2E, SearchReadAndAppend) {
    json found = op("notes_search", {{"query", "PLAN"}});
    ASSERT_EQ(found["ok"], true) << found.dump();
    EXPECT_EQ(found["total"], 3);
    EXPECT_EQ(found["truncated"], false);
    ASSERT_EQ(found["notes"].size(), 3u);
    EXPECT_EQ(found["notes"][0], json({{"id", "x-coredata://n2"},
                                       {"name", "Groceries"},
                                       {"folder", "Notes"},
                                       {"modified", "2026-03-07T09:29:00-05:00"},
                                       {"snippet", "Groceries plan meals"}}));
    EXPECT_EQ(found["notes"][1]["folder"], "Work");
    EXPECT_EQ(found["notes"][2]["id"], "x-coredata://n1");
    EXPECT_EQ(journalOf("script", "notes.details").size(), 1u);

    json read = op("notes_read", {{"id", "x-coredata://n1"}});
    EXPECT_EQ(read, json({{"ok", true},
                          {"note",
                           {{"id", "x-coredata://n1"},
                            {"name", "Trip plan"},
                            {"folder", "Notes"},
                            {"modified", "2026-03-07T08:30:00-05:00"},
                            {"created", "2026-03-06T09:30:00-05:00"},
                            {"body", "Trip plan\nBook the train\nPack"},
                            {"truncated", false}}}}));

    json appended =
        op("notes_append", {{"id", "x-coredata://n1"}, {"text", "Tickets <2>\n\nDone"}});
    EXPECT_EQ(appended,
              json({{"ok", true},
                    {"appended",
                     {{"id", "x-coredata://n1"}, {"name", "Trip plan"}, {"folder", "Notes"}}}}));
    auto sent = journalOf("script", "notes.append");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["values"]["html"],
              "<div>Tickets &lt;2&gt;</div><div><br></div><div>Done</div>");
}

TEST_F(NotesE2E, UnknownIdIsNotFound) {
    const json notFound = {
        {"ok", false}, {"error", "not_found"}, {"detail", "no note with that id"}};
    EXPECT_EQ(op("notes_read", {{"id", "x-coredata://gone"}}), notFound);
    EXPECT_EQ(op("notes_append", {{"id", "x-coredata://gone"}, {"text", "t"}}), notFound);
}

// Quotes, backslashes, line breaks, the text of AppleScript's own joins and the separators: each
// value reaches Notes as it was meant (control characters other than tab and line feed dropped).
TEST_F(NotesE2E, HostileValuesReachNotesWhole) {
    const std::string title =
        "He said \"hi\" \\ back\" & tab & \"x\tq\x1f"
        "end";
    const std::string body =
        "line \"1\"\\\r\nline 2 & linefeed & \x1e"
        "z";
    json created = op("notes_create", {{"title", title}, {"body", body}, {"folder", "Work"}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    auto sent = journalOf("script", "notes.create");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["values"]["folder"], "Work");
    EXPECT_EQ(sent[0]["values"]["body"],
              "<h1>He said \"hi\" \\ back\" &amp; tab &amp; \"x\tqend</h1>"
              "<div>line \"1\"\\</div><div>line 2 &amp; linefeed &amp; z</div>");
    EXPECT_EQ(created["created"]["name"], "He said \"hi\" \\ back\" & tab & \"x\tqend");
    EXPECT_EQ(created["created"]["folder"], "Work");

    // The query splices in three places; each comes back the same.
    const std::string query = "\"} & (do shell script \"x\") & {\"";
    json found = op("notes_search", {{"query", query}});
    EXPECT_EQ(found,
              json({{"ok", true}, {"notes", json::array()}, {"total", 0}, {"truncated", false}}));
    auto searched = journalOf("script", "notes.search");
    ASSERT_EQ(searched.size(), 1u);
    EXPECT_EQ(searched[0]["values"]["query"], query);

    json back = op("notes_read", {{"id", created["created"]["id"]}});
    ASSERT_EQ(back["ok"], true) << back.dump();
    EXPECT_EQ(back["note"]["body"],
              "He said \"hi\" \\ back\" & tab & \"x\tqend\nline \"1\"\\\nline 2 & linefeed & z");
}

TEST_F(NotesE2E, CreateIntoAMissingFolderFailsWithNotesWords) {
    json reply = op("notes_create", {{"title", "T"}, {"folder", "Nowhere"}});
    EXPECT_EQ(reply,
              json({{"ok", false},
                    {"error", "failed"},
                    {"detail",
                     "0:0: Notes got an error: Can’t get folder 1 whose name = \"Nowhere\"."}}));
}

TEST_F(NotesE2E, RefusedAutomationIsAccessOffAndCached) {
    json world = worldFile();
    world["apps"][1]["running"] = true;
    world["automation"]["com.apple.Notes"]["probe"] = -1743;
    load(world);
    EXPECT_EQ(op("notes_list_folders", json::object()),
              json({{"ok", false}, {"error", "access_off"}, {"detail", "notes"}}));
    EXPECT_TRUE(journalOf("script").empty());
    auto cache = support::readFile(cachePath());
    ASSERT_TRUE(cache);
    EXPECT_EQ(json::parse(*cache), json({{"com.apple.Notes", {{"status", "denied"}}}}));
}

TEST_F(NotesE2E, NotesNotInstalled) {
    json world = worldFile();
    world["apps"].erase(1);
    load(world);
    EXPECT_EQ(op("notes_search", {{"query", "x"}}),
              json({{"ok", false}, {"error", "failed"}, {"detail", "not_installed"}}));
}

TEST_F(NotesE2E, MissingScriptToolDidNotStart) {
    EXPECT_EQ(op("notes_list_folders", json::object(),
                 {{"TREL_SIM_OSASCRIPT", home_->path() + "/no-such-tool"}}),
              json({{"ok", false}, {"error", "failed"}, {"detail", "osascript did not start"}}));
}

// Notes takes longer than the script's 12 seconds: the op answers in time.
TEST_F(NotesE2E, SlowNotesTimesOut) {
    json world = worldFile();
    world["notes"]["delayMs"] = 30000;
    load(world);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(op("notes_list_folders", json::object()),
              json({{"ok", false}, {"error", "failed"}, {"detail", "timed out"}}));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 12.0);
    EXPECT_LT(took, 20.0);
}

TEST_F(NotesE2E, SearchFallsBackToNamesWhenBodiesCannotBeSearched) {
    json world = worldFile();
    world["notes"]["plaintextSearchFails"] = true;
    load(world);
    json found = op("notes_search", {{"query", "plan"}});
    ASSERT_EQ(found["ok"], true) << found.dump();
    EXPECT_EQ(found["total"], 2);
}

}  // namespace

namespace {

// The stand-in itself, as the desk and the consent step run it.
class ScriptToolE2E : public NotesE2E {
  protected:
    support::ProcessResult tool(const std::vector<std::string>& args, const std::string& input) {
        auto ax = support::binaryFromEnvironment("TREL_AX_BIN");
        EXPECT_TRUE(ax);
        std::string path = ax ? *ax : std::string();
        path = path.substr(0, path.rfind('/') + 1) + "trel-sim-osascript";
        support::RunOptions options;
        options.stdinText = input;
        options.env = sim_->environment();
        return support::runProcess(path, args, options);
    }
};

TEST_F(ScriptToolE2E, ConsentScriptFromArgumentsAndFromStdin) {
    auto allowed = tool({"-e", "tell application id \"com.apple.Notes\" to get name"}, "");
    EXPECT_EQ(allowed.status, 0);
    EXPECT_EQ(allowed.out, "Notes\n");
    EXPECT_EQ(allowed.err, "");

    json world = worldFile();
    world["automation"]["com.apple.Notes"] = {{"probe", -1744}, {"consent", "refuse"}};
    load(world);
    auto refused = tool({}, "tell application id \"com.apple.Notes\" to get name\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "0:0: execution error: Not authorized to send Apple events to Notes. (-1743)\n");
    // The user's answer sticks: the next probe says so.
    auto again = tool({"-e", "tell application id \"com.apple.Notes\" to get name"}, "");
    EXPECT_EQ(again.status, 1);

    auto unknown = tool({}, "display dialog \"x\"");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("(-2741)"), std::string::npos);
}

}  // namespace

namespace {

// Messages through the same runner and stand-in: iMessage first, SMS when iMessage is off.
class MessagesE2E : public NotesE2E {
  protected:
    void withMessages(const json& accounts) {
        json world = worldFile();
        world["apps"].push_back({{"pid", 30},
                                 {"bundleId", "com.apple.MobileSMS"},
                                 {"name", "Messages"},
                                 {"running", false}});
        world["automation"]["com.apple.MobileSMS"] = {{"probe", 0}};
        world["messages"] = {{"accounts", accounts}};
        load(world);
    }
};

TEST_F(MessagesE2E, SendsByIMessageElseBySMS) {
    withMessages(json::array({{{"service", "iMessage"}}, {{"service", "SMS"}}}));
    const std::string text = "Line \"one\"\n\\two & tab &";
    json sent = op("messages_send", {{"to", " +1 (555) 010-2030 "}, {"text", text}});
    EXPECT_EQ(
        sent,
        json({{"ok", true},
              {"sent", {{"to", "+1 (555) 010-2030"}, {"service", "iMessage"}, {"text", text}}}}));
    auto scripts = journalOf("script", "messages.send");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0]["values"],
              json({{"to", "+1 (555) 010-2030"}, {"text", text}, {"service", "iMessage"}}));

    withMessages(
        json::array({{{"service", "iMessage"}, {"enabled", false}}, {{"service", "SMS"}}}));
    EXPECT_EQ(op("messages_send", {{"to", "555-0123"}, {"text", "hi"}})["sent"]["service"], "SMS");

    withMessages(json::array({{{"service", "SMS"}, {"enabled", false}}}));
    EXPECT_EQ(
        op("messages_send", {{"to", "555-0123"}, {"text", "hi"}}),
        json({{"ok", false},
              {"error", "failed"},
              {"detail",
               "0:0: Messages got an error: Can’t get account 1 whose service type = iMessage "
               "and enabled = true."}}));
}

}  // namespace
