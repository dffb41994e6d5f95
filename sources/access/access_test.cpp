#include "sources/access/access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "sources/frame/local_source_test_world.h"
#include "sources/frame/permissions.h"
#include "sources/scripts/script_tool_test_support.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using testing::fail;
using testing::LocalSourceWorld;
using testing::ScriptHome;
using testing::Ticker;
using testing::worldWith;

const json SOURCE_LIST = fail("bad_input", ACCESS_SOURCES_DETAIL);

// Event and reminder statuses, contacts status and how each request answers.
json storesWorld(int events, int reminders, int contacts, json contactRequest = json::object()) {
    return worldWith(
        {{"eventStore",
          {{"status", {{"events", events}, {"reminders", reminders}}},
           {"requests", {{"events", {{"status", 3}}}, {"reminders", {{"status", 4}}}}}}},
         {"contacts", {{"status", contacts}, {"request", contactRequest}}}});
}

std::vector<std::string> asked(LocalSourceWorld& w) {
    std::vector<std::string> out;
    for (const auto& e : w.journalOf("store-request")) out.push_back(e["entity"]);
    return out;
}

TEST(Access, EveryStatusKeyFromEmptyInput) {
    ScriptHome home;
    LocalSourceWorld w(storesWorld(3, 4, 4));
    ASSERT_TRUE(w.ready());
    json r = w.run("access");
    EXPECT_EQ(r, json({{"ok", true},
                       {"calendar", "granted"},
                       {"reminders", "write-only"},
                       {"contacts", "granted"},
                       {"notes", "not_installed"},
                       {"messages", "not_installed"},
                       {"mail", "not_installed"},
                       {"music", "not_installed"},
                       {"spotify", "not_installed"},
                       {"messages_db", "denied"},
                       {"maps", "granted"},
                       {"obsidian", "denied"}}));
    EXPECT_TRUE(asked(w).empty());
}

TEST(Access, MessagesDatabaseAndVaultsWhenPresent) {
    ScriptHome home;
    std::filesystem::create_directories(home.dir() + "/Library/Messages");
    home.write("Library/Messages/chat.db", "");
    std::filesystem::create_directories(home.dir() + "/Vault");
    std::filesystem::create_directories(home.dir() + "/Library/Application Support/obsidian");
    home.write("Library/Application Support/obsidian/obsidian.json",
               json{{"vaults", {{"v", {{"path", home.dir() + "/Vault"}}}}}}.dump());
    LocalSourceWorld w(storesWorld(0, 1, 1));
    ASSERT_TRUE(w.ready());
    json r = w.run("access");
    EXPECT_EQ(r["messages_db"], "granted");
    EXPECT_EQ(r["obsidian"], "granted");
    EXPECT_EQ(r["maps"], "granted");
    EXPECT_EQ(r["calendar"], "not-determined");
    EXPECT_EQ(r["reminders"], "restricted");
    EXPECT_EQ(r["contacts"], "restricted");
}

// What stands where the Messages database should be.
enum class DBFile { Database, Missing, Folder, Pipe, Socket, Device };

struct DBFileCase {
    const char* name;
    DBFile file;
    const char* status;
};

class MessagesDBStatusTest : public ::testing::TestWithParam<DBFileCase> {};

TEST_P(MessagesDBStatusTest, OnlyARegularFileIsGrantedAndNothingIsWaitedOn) {
    ScriptHome home;
    std::filesystem::create_directories(home.dir() + "/Library/Messages");
    const std::string db = home.dir() + "/Library/Messages/chat.db";
    int listener = -1;
    switch (GetParam().file) {
        case DBFile::Database:
            home.write("Library/Messages/chat.db", "");
            break;
        case DBFile::Missing:
            break;
        case DBFile::Folder:
            std::filesystem::create_directories(db);
            break;
        case DBFile::Pipe:
            ASSERT_EQ(::mkfifo(db.c_str(), 0600), 0);
            break;
        case DBFile::Socket: {
            listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            ASSERT_LT(db.size(), sizeof address.sun_path);
            std::strcpy(address.sun_path, db.c_str());
            ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_EQ(::listen(listener, 1), 0);
            break;
        }
        case DBFile::Device:
            std::filesystem::create_symlink("/dev/zero", db);
            break;
    }
    LocalSourceWorld w(storesWorld(3, 3, 3));
    ASSERT_TRUE(w.ready());
    auto reply = std::async(std::launch::async, [&] { return w.run("access"); });
    if (reply.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // A reader stuck on the pipe is let go, so the failure is reported rather than hung.
        const int release = ::open(db.c_str(), O_WRONLY | O_NONBLOCK);
        reply.wait();
        if (release >= 0) ::close(release);
        ADD_FAILURE() << "access waited on " << GetParam().name;
    }
    EXPECT_EQ(reply.get()["messages_db"], GetParam().status);
    if (listener >= 0) ::close(listener);
}

INSTANTIATE_TEST_SUITE_P(Rows, MessagesDBStatusTest,
                         ::testing::Values(DBFileCase{"database", DBFile::Database, "granted"},
                                           DBFileCase{"missing", DBFile::Missing, "denied"},
                                           DBFileCase{"folder", DBFile::Folder, "denied"},
                                           DBFileCase{"pipe", DBFile::Pipe, "denied"},
                                           DBFileCase{"socket", DBFile::Socket, "denied"},
                                           DBFileCase{"device", DBFile::Device, "denied"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RequestCase {
    const char* name;
    json source;
    int events, reminders, contacts;
    std::vector<std::string> asked;
    json expected;  // keys the reply must hold, or the failure
};

class RequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestTest, AsksOnlyWhatNobodyDecidedThenReports) {
    const auto& c = GetParam();
    ScriptHome home;
    LocalSourceWorld w(storesWorld(c.events, c.reminders, c.contacts, {{"status", 3}}));
    ASSERT_TRUE(w.ready());
    json args = json::object();
    if (!c.source.is_null()) args["source"] = c.source;
    json r = w.run("request", args);
    EXPECT_EQ(asked(w), c.asked);
    if (c.expected.value("ok", true) == false) {
        EXPECT_EQ(r, c.expected);
        return;
    }
    EXPECT_EQ(r.size(), 12u) << r.dump();
    for (const auto& [k, v] : c.expected.items()) EXPECT_EQ(r[k], v) << k << ": " << r.dump();
}

using S = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Rows, RequestTest,
    ::testing::Values(
        RequestCase{"calendar_both_undecided",
                    "calendar",
                    0,
                    0,
                    3,
                    S{"events", "reminders"},
                    {{"calendar", "granted"}, {"reminders", "write-only"}}},
        RequestCase{"calendar_only_reminders_undecided",
                    "calendar",
                    3,
                    0,
                    3,
                    S{"reminders"},
                    {{"calendar", "granted"}, {"reminders", "write-only"}}},
        RequestCase{"calendar_both_decided",
                    "calendar",
                    2,
                    1,
                    3,
                    S{},
                    {{"calendar", "denied"}, {"reminders", "restricted"}}},
        RequestCase{"events_only",
                    "events",
                    0,
                    0,
                    3,
                    S{"events"},
                    {{"calendar", "granted"}, {"reminders", "not-determined"}}},
        RequestCase{
            "contacts_undecided", "contacts", 3, 3, 0, S{"contacts"}, {{"contacts", "granted"}}},
        RequestCase{"contacts_denied", "contacts", 3, 3, 2, S{}, {{"contacts", "denied"}}},
        RequestCase{"contacts_limited", "contacts", 3, 3, 4, S{}, {{"contacts", "granted"}}},
        RequestCase{"maps_asks_nothing", "maps", 0, 0, 0, S{}, {{"maps", "granted"}}},
        RequestCase{"obsidian_asks_nothing", "obsidian", 0, 0, 0, S{}, {{"obsidian", "denied"}}},
        RequestCase{"trimmed", "  events\n", 0, 3, 3, S{"events"}, {{"calendar", "granted"}}},
        RequestCase{"capitals", "Calendar", 0, 0, 0, S{}, SOURCE_LIST},
        RequestCase{"longer_than_20", "calendar            x", 0, 0, 0, S{}, SOURCE_LIST},
        RequestCase{"cut_to_20_is_not_a_word", std::string(21, 'm'), 0, 0, 0, S{}, SOURCE_LIST},
        RequestCase{"unknown", "photos", 0, 0, 0, S{}, SOURCE_LIST},
        RequestCase{"not_text", 3, 0, 0, 0, S{}, SOURCE_LIST},
        RequestCase{"missing", nullptr, 0, 0, 0, S{}, SOURCE_LIST}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Request, ContactsNeverAnsweredGivesUpAfter60Seconds) {
    ScriptHome home;
    LocalSourceWorld w(storesWorld(3, 3, 0, {{"never", true}}));
    ASSERT_TRUE(w.ready());
    const double start = w.clock.now();
    json r;
    {
        // The request goes out on a queue of its own: the clock waits until it has been asked.
        Ticker ticker(w.clock, [&] { return asked(w).empty(); });
        r = w.run("request", {{"source", "contacts"}});
    }
    EXPECT_GE(w.clock.now() - start, LS_REQUEST_WAIT_SECONDS);
    EXPECT_EQ(r["contacts"], "not-determined");
    EXPECT_EQ(asked(w), S{"contacts"});
}

TEST(Request, ContactsAnsweredLateShowsTheNewStatus) {
    ScriptHome home;
    LocalSourceWorld w(storesWorld(3, 3, 0, {{"after", 5}, {"status", 2}}));
    ASSERT_TRUE(w.ready());
    EXPECT_EQ(w.run("request", {{"source", "contacts"}})["contacts"], "denied");
}

constexpr const char* W3_APPS_FOR_TEST[] = {"com.apple.Notes", "com.apple.MobileSMS",
                                            "com.apple.mail", "com.apple.Music",
                                            "com.spotify.client"};

// The scripted apps: installed and running, nobody asked yet; the consent scripts land in a file
// in the order they ran.
json scriptedWorld() {
    json apps = json::array({{{"pid", 10}, {"bundleId", "com.apple.finder"}, {"name", "Finder"}}});
    int pid = 20;
    for (const auto& app : W3_APPS_FOR_TEST)
        apps.push_back({{"pid", pid++}, {"bundleId", app}, {"name", app}, {"running", true}});
    json automation = json::object();
    for (const auto& app : W3_APPS_FOR_TEST) automation[app] = {{"probe", -1744}};
    json w = testing::baseWorld();
    w["apps"] = apps;
    w["front"] = 10;
    w["automation"] = automation;
    return w;
}

struct ScriptedCase {
    const char* source;
    std::vector<std::string> bundles;
};

class ScriptedRequestTest : public ::testing::TestWithParam<ScriptedCase> {};

TEST_P(ScriptedRequestTest, AsksEachAppInTurn) {
    ScriptHome home;
    LocalSourceWorld w(scriptedWorld());
    ASSERT_TRUE(w.ready());
    home.tool("cat >> \"$HOME/consent.txt\"; echo >> \"$HOME/consent.txt\"; echo x");
    json r = w.run("request", {{"source", GetParam().source}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    std::string expected;
    for (const auto& b : GetParam().bundles)
        expected += "tell application id \"" + b + "\" to get name\n";
    EXPECT_EQ(home.read("consent.txt").value_or(""), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ScriptedRequestTest,
    ::testing::Values(ScriptedCase{"music", {"com.apple.Music", "com.spotify.client"}},
                      ScriptedCase{"spotify", {"com.spotify.client"}},
                      ScriptedCase{"notes", {"com.apple.Notes"}},
                      ScriptedCase{"messages", {"com.apple.MobileSMS"}},
                      ScriptedCase{"mail", {"com.apple.mail"}}, ScriptedCase{"maps", {}}),
    [](const auto& info) { return std::string(info.param.source); });

}  // namespace
}  // namespace trel::sources
