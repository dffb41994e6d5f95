// Mail and Messages as whole trel-ax processes against trel-sim (mail.json): every Mail script
// goes through the script tool's stand-in to the simulated Mail, the Messages send to the
// simulated Messages, and the Messages history is read from a chat.db under the test's home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sources/messages/chat_db_fixture.h"
#include "tests/support/harness.h"
#include "tests/support/sim_test.h"

namespace {

using nlohmann::json;
namespace support = trel::tests::support;

json worldFile() {
    return support::worldFromFile(std::string(TREL_SOURCES_WORLDS) + "/mail.json");
}

json fail(const char* word, const char* detail) {
    return {{"ok", false}, {"error", word}, {"detail", detail}};
}

class MailE2E : public support::SharedSimTest<MailE2E> {
  public:
    static json world() { return worldFile(); }

  protected:
    std::vector<std::string> ids(const json& reply) {
        std::vector<std::string> out;
        for (const auto& m : reply.value("messages", json::array())) out.push_back(m["id"]);
        return out;
    }
};

TEST_F(MailE2E, ListsEveryMailboxOfEveryAccount) {
    json reply = op("mail_list_mailboxes", json::object());
    EXPECT_EQ(reply, json({{"ok", true},
                           {"mailboxes",
                            {{{"account", "iCloud"}, {"mailbox", "INBOX"}, {"unread", 1}},
                             {{"account", "iCloud"}, {"mailbox", "Junk"}, {"unread", 1}},
                             {{"account", "iCloud"}, {"mailbox", "Projects (old)"}, {"unread", 0}},
                             {{"account", "Work"}, {"mailbox", "Work Inbox"}, {"unread", 0}},
                             {{"account", "Work"}, {"mailbox", "Spam"}, {"unread", 1}},
                             {{"account", "Work"}, {"mailbox", "Archive"}, {"unread", 1}},
                             {{"account", "Retired"}, {"mailbox", "INBOX"}, {"unread", 1}}}}}));
}

struct SearchCase {
    const char* name;
    json args;
    std::vector<std::string> ids;
    json first;        // the first row's account and mailbox
    size_t total = 0;  // 0: as many as shown
};

class MailSearchE2E : public MailE2E, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(MailSearchE2E, Rows) {
    json args = GetParam().args;
    args["query"] = "PLAN";
    json reply = op("mail_search", args);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(ids(reply), GetParam().ids);
    EXPECT_EQ(reply["total"], GetParam().total ? GetParam().total : GetParam().ids.size());
    EXPECT_EQ(reply["truncated"], GetParam().total > GetParam().ids.size());
    if (!GetParam().first.is_null() && !reply["messages"].empty()) {
        EXPECT_EQ(reply["messages"][0]["account"], GetParam().first[0]);
        EXPECT_EQ(reply["messages"][0]["mailbox"], GetParam().first[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, MailSearchE2E,
    ::testing::Values(
        // The inboxes of the enabled accounts: iCloud's INBOX, Work's "Work Inbox".
        SearchCase{"default_inboxes", json::object(), {"60", "42"}, {"Work", "Work Inbox"}, 0},
        SearchCase{"inbox_alias", {{"mailbox", "inbox"}}, {"60", "42"}, nullptr, 0},
        // Mail's junk mailbox across the accounts, which has no account of its own.
        SearchCase{"spam_without_account", {{"mailbox", "SPAM"}}, {"61"}, {"", "Junk"}, 0},
        SearchCase{"spam_with_account",
                   {{"account", "Work"}, {"mailbox", "spam"}},
                   {"61"},
                   {"Work", "Spam"},
                   0},
        SearchCase{
            "account_inbox_by_fragment", {{"account", "Work"}}, {"60"}, {"Work", "Work Inbox"}, 0},
        SearchCase{
            "top_level_mailbox", {{"mailbox", "Local Notes"}}, {"80"}, {"", "Local Notes"}, 0},
        SearchCase{"limit_one", {{"limit", 1}}, {"60"}, nullptr, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailE2E, NotFoundDetails) {
    EXPECT_EQ(op("mail_search", {{"query", "x"}, {"mailbox", "Nowhere (2)"}}),
              fail("not_found", "no mailbox Nowhere"));
    EXPECT_EQ(op("mail_search", {{"query", "x"}, {"account", "Nope"}}),
              fail("not_found", "no account Nope"));
    EXPECT_EQ(op("mail_read", {{"id", "62"}}), fail("not_found", "no message with that id"));
    EXPECT_EQ(op("mail_search", {{"query", "x"}, {"account", "Work"}, {"mailbox", "Gone"}}),
              fail("not_found", "no mailbox Gone"));
}

TEST_F(MailE2E, ReadsOneMessageById) {
    json reply = op("mail_read", {{"id", " 0042 "}});
    EXPECT_EQ(reply, json({{"ok", true},
                           {"message",
                            {{"id", "42"},
                             {"subject", "Trip plan"},
                             {"from", "Ana <ana@example.com>"},
                             {"to", {"me@icloud.com", "bo@example.com"}},
                             {"cc", {"cy@example.com"}},
                             {"date", "2026-03-07T08:30:00-05:00"},
                             {"read", false},
                             {"account", "iCloud"},
                             {"mailbox", "INBOX"},
                             {"body", "Book the train."},
                             {"truncated", false}}}}));
    const json badId = fail("bad_input", "id must be the number mail_search returned");
    EXPECT_EQ(op("mail_read", {{"id", "+42"}}), badId);
    EXPECT_EQ(op("mail_read", {{"id", "4a"}}), badId);
    json archived = op("mail_read", {{"id", "62"}, {"account", "Work"}, {"mailbox", "Archive"}});
    EXPECT_EQ(archived["message"]["mailbox"], "Archive") << archived.dump();
}

TEST_F(MailE2E, LongContentIsCut) {
    json world = worldFile();
    world["mail"]["accounts"][0]["mailboxes"][0]["messages"][0]["content"] =
        std::string(20001, 'c');
    world["mail"]["accounts"][0]["mailboxes"][0]["messages"][1]["content"] =
        std::string(20000, 'd');
    load(world);
    json longer = op("mail_read", {{"id", "42"}});
    EXPECT_EQ(longer["message"]["body"], std::string(20000, 'c'));
    EXPECT_EQ(longer["message"]["truncated"], true);
    json exact = op("mail_read", {{"id", "43"}});
    EXPECT_EQ(exact["message"]["truncated"], false);
}

TEST_F(MailE2E, RecentIsTheLast30DaysElseTheFirst50) {
    json recent = op("mail_read", json::object());
    EXPECT_EQ(ids(recent), (std::vector<std::string>{"60", "42"}));
    EXPECT_EQ(scripts("mail.rows").size(), 1u);
    json older = op("mail_read", {{"account", "Work"}, {"mailbox", "Archive"}});
    EXPECT_EQ(ids(older), (std::vector<std::string>{"62"}));
    auto runs = scripts("mail.rows");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1]["values"]["pick"], "last 30 days");
    EXPECT_EQ(runs[2]["values"]["pick"], "first 50");
}

TEST_F(MailE2E, DraftIsSavedAndNeverSent) {
    json reply = op("mail_create_draft", {{"subject", "Hello \"there\""},
                                          {"to", {"ana@example.com"}},
                                          {"cc", {"bo@example.com", "cy@example.com"}},
                                          {"body", "line 1\nline\t2 \\ end"},
                                          {"account", "Work"}});
    EXPECT_EQ(reply, json({{"ok", true},
                           {"draft",
                            {{"subject", "Hello \"there\""},
                             {"to", {"ana@example.com"}},
                             {"cc", {"bo@example.com", "cy@example.com"}},
                             {"opened", true},
                             {"sent", false}}}}));
    auto drafts = scripts("mail.draft");
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0]["values"], json({{"subject", "Hello \"there\""},
                                         {"content", "line 1\nline\t2 \\ end"},
                                         {"to", {"ana@example.com"}},
                                         {"cc", {"bo@example.com", "cy@example.com"}},
                                         {"sender", "me@work.example"},
                                         {"visible", true},
                                         {"saved", true},
                                         {"sent", false}}));
    EXPECT_EQ(op("mail_create_draft", {{"subject", "s"}, {"to", {"Ana <ana@example.com>"}}}),
              fail("bad_input", "to must hold email addresses only"));
    EXPECT_EQ(scripts("mail.draft").size(), 1u);
}

TEST_F(MailE2E, MessagesSendFallsBackToSMS) {
    json reply = op("messages_send", {{"to", " 555-0123 "}, {"text", "on my way"}});
    EXPECT_EQ(reply,
              json({{"ok", true},
                    {"sent", {{"to", "555-0123"}, {"service", "SMS"}, {"text", "on my way"}}}}));
    auto sent = scripts("messages.send");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["values"],
              json({{"to", "555-0123"}, {"text", "on my way"}, {"service", "SMS"}}));
}

TEST_F(MailE2E, MessagesHistoryFromTheHomeFolder) {
    EXPECT_EQ(op("messages_list_recent", json::object()), fail("access_off", "full_disk_access"));
    {
        trel::sources::testing::ChatDB db(home_->path() + "/Library/Messages/chat.db");
        const int64_t ana = db.handle("+15550100");
        db.message(db.chat("+15550100", std::nullopt, {ana}),
                   {{}, trel::sources::testing::attributedBody("see you"), ana, 700000000});
    }
    json reply = op("messages_list_recent", {{"limit", 5}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["total"], 1);
    EXPECT_EQ(reply["chats"][0]["last_message"], "see you");
    EXPECT_EQ(reply["chats"][0]["last_at"], "2023-03-08T15:26:40-05:00");
    EXPECT_EQ(reply["chats"][0]["participants"], json({"+15550100"}));
}

// A mailbox named with the words of a refusal is only a name: the answer is not_found, and the
// automation cache the next runs read still has Mail allowed, so a later run with Mail quit
// starts it rather than refusing.
TEST_F(MailE2E, AMailboxNamedLikeARefusalIsOnlyAName) {
    EXPECT_EQ(op("mail_search", {{"query", "q"}, {"mailbox", "not authorized -- missing"}}),
              fail("not_found", "no mailbox not authorized -- missing"));
    auto cache = support::readFile(home_->path() + "/Library/Caches/trel-ax/automation.json");
    ASSERT_TRUE(cache);
    EXPECT_EQ(json::parse(*cache)["com.apple.mail"].value("status", ""), "granted") << *cache;
    json quit = worldFile();
    for (auto& app : quit["apps"])
        if (app["bundleId"] == "com.apple.mail") app["running"] = false;
    load(quit);
    EXPECT_EQ(op("mail_list_mailboxes", json::object())["ok"], true);
}

// The file's bytes, its modification time and the names beside it.
std::string folderState(const std::string& db) {
    std::string out = support::readFile(db).valueOr("(unreadable)");
    struct stat st = {};
    if (::stat(db.c_str(), &st) == 0)
        out += "\n" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    std::vector<std::string> names;
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(db).parent_path()))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) out += "\n" + n;
    return out;
}

// Messages has quit and left its database in write-ahead mode: a read changes nothing there and
// makes no log or index beside it.
TEST_F(MailE2E, MessagesHistoryLeavesNoTrace) {
    const std::string db = home_->path() + "/Library/Messages/chat.db";
    {
        trel::sources::testing::ChatDB chat(db);
        ASSERT_TRUE(chat.exec("PRAGMA journal_mode=WAL"));
        chat.message(chat.chat("x"), {"hi", {}, 0, 700000000});
    }
    const std::string before = folderState(db);
    json reply = op("messages_list_recent", json::object());
    EXPECT_EQ(reply["total"], 1) << reply.dump();
    EXPECT_EQ(folderState(db), before);
}

// A pipe where the database should be is no database, and nobody waits for a writer.
TEST_F(MailE2E, APipeForTheDatabaseIsNeverWaitedOn) {
    std::filesystem::create_directories(home_->path() + "/Library/Messages");
    ASSERT_EQ(::mkfifo((home_->path() + "/Library/Messages/chat.db").c_str(), 0600), 0);
    support::RunOptions options;
    options.stdinText = "{}";
    options.env = {{"HOME", home_->path()}};
    options.timeout = 10;
    EXPECT_EQ(runOneLine({"localsource", "access"}, options)["messages_db"], "denied");
    options.stdinText = "{}";
    EXPECT_EQ(runOneLine({"localsource", "messages_list_recent"}, options),
              fail("access_off", "full_disk_access"));
}

}  // namespace
