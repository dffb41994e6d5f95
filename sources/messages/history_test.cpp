#include "sources/messages/history.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "sources/frame/local_source_test_world.h"
#include "sources/messages/chat_db_fixture.h"
#include "sources/scripts/script_tool_test_support.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using testing::attributedBody;
using testing::ChatDB;
using testing::FixtureMessage;
using testing::LengthForm;
using testing::ScriptHome;

// 2023-03-08 20:26:40 UTC, 15:26:40 in New York.
constexpr int64_t SECONDS_2023 = 700000000;
constexpr int64_t NANOS_2023 = SECONDS_2023 * 1000000000;
constexpr const char* ISO_2023 = "2023-03-08T15:26:40-05:00";

struct BodyCase {
    const char* name;
    std::string bytes;
    std::optional<std::string> text;
};

class AttributedTextTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(AttributedTextTest, Text) {
    EXPECT_EQ(w3AttributedText(GetParam().bytes), GetParam().text);
}

std::string cut(std::string s, size_t drop) {
    s.resize(s.size() - drop);
    return s;
}

const std::string HEAD = "\x84\x84\x08NSString\x01\x94\x84\x01+";

INSTANTIATE_TEST_SUITE_P(
    Forms, AttributedTextTest,
    ::testing::Values(
        BodyCase{"one_byte", attributedBody("hello"), "hello"},
        BodyCase{"two_bytes", attributedBody(std::string(300, 'x'), LengthForm::Two),
                 std::string(300, 'x')},
        // 0x81 0x2C 0x01: 300 bytes from four bytes after the "+".
        BodyCase{"two_bytes_raw", HEAD + "\x81\x2C\x01" + std::string(300, 'y') + "tail",
                 std::string(300, 'y')},
        BodyCase{"four_bytes", attributedBody(std::string(70000, 'z'), LengthForm::Four),
                 std::string(70000, 'z')},
        BodyCase{"x80_is_a_length", HEAD + "\x80" + std::string(128, 'a'), std::string(128, 'a')},
        BodyCase{"x83_is_a_length", HEAD + "\x83" + std::string(131, 'b'), std::string(131, 'b')},
        BodyCase{"utf8", attributedBody("caf\xc3\xa9 \xf0\x9f\x98\x80"),
                 "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        BodyCase{"empty_text", HEAD + std::string("\x00", 1), ""},
        BodyCase{"no_class_name", std::string("\x84\x01+\x05hello"), std::nullopt},
        BodyCase{"plus_only_before_the_name", std::string("+\x05hello NSString"), std::nullopt},
        BodyCase{"plus_is_last", HEAD, std::nullopt},
        BodyCase{"two_byte_length_cut", HEAD + "\x81\x05", std::nullopt},
        BodyCase{"four_byte_length_cut", HEAD + "\x82\x05\x00\x00", std::nullopt},
        BodyCase{"text_cut_short", cut(HEAD + "\x05hello", 1), std::nullopt},
        BodyCase{"huge_four_byte_length", HEAD + "\x82\xff\xff\xff\xff" + "abc", std::nullopt},
        BodyCase{"invalid_utf8", attributedBody("a\xff\xfe"), std::nullopt},
        BodyCase{"surrogate_in_utf8", attributedBody("\xed\xa0\x80"), std::nullopt},
        BodyCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct DateCase {
    const char* name;
    int64_t raw;
    std::optional<double> at;
};

class MessageDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(MessageDateTest, Seconds) {
    EXPECT_EQ(w3MessageDate(GetParam().raw), GetParam().at);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MessageDateTest,
    ::testing::Values(DateCase{"zero", 0, std::nullopt}, DateCase{"negative", -5, std::nullopt},
                      DateCase{"one", 1, 978307201.0},
                      DateCase{"seconds", SECONDS_2023, 1678307200.0},
                      DateCase{"nanoseconds", NANOS_2023, 1678307200.0},
                      DateCase{"largest_seconds", 10000000000, 10978307200.0},
                      DateCase{"nanoseconds_past_the_bound", 20000000000, 978307220.0}),
    [](const auto& info) { return std::string(info.param.name); });

class MessagesHistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        world_ = std::make_unique<testing::LocalSourceWorld>(testing::baseWorld());
        ASSERT_TRUE(world_->ready());
    }
    std::string dbPath() const { return home_.dir() + "/Library/Messages/chat.db"; }
    json list(const json& args = json::object()) {
        return world_->run("messages_list_recent", args);
    }
    ScriptHome home_;
    std::unique_ptr<testing::LocalSourceWorld> world_;
};

TEST_F(MessagesHistoryTest, LatestMessageOfEachChatNewestFirst) {
    ChatDB db(dbPath());
    const int64_t ana = db.handle("+15550100"), bo = db.handle("bo@example.com");
    const int64_t c1 = db.chat("+15550100", std::nullopt, {ana});
    const int64_t c2 = db.chat("chat9001", "Trip", {ana, bo});
    const int64_t c3 = db.chat("bo@example.com", std::nullopt, {bo});
    const int64_t c4 = db.chat("empty-chat");
    db.message(c1, {"older", {}, ana, SECONDS_2023 - 10, false, false});
    db.message(c1, {"unread too", {}, ana, SECONDS_2023 - 5, false, false});
    db.message(c1, {"mine", {}, 0, SECONDS_2023 - 4, true, false});
    db.message(c1, {{}, attributedBody("from the body", LengthForm::Two), ana, NANOS_2023});
    db.message(c2, {std::string(301, 'w'), {}, bo, SECONDS_2023 - 100, false, true});
    db.message(c3, {{}, {}, 0, SECONDS_2023 - 200, true, true, true});
    db.message(c4, {{}, {}, 0, 0});
    json reply = list();
    json chats = json::array({{{"chat_id", "chat" + std::to_string(c1)},
                               {"identifier", "+15550100"},
                               {"name", ""},
                               {"last_message", "from the body"},
                               {"last_at", ISO_2023},
                               {"from_me", false},
                               {"from", "+15550100"},
                               {"unread", 2},
                               {"participants", {"+15550100"}}},
                              {{"chat_id", "chat" + std::to_string(c2)},
                               {"identifier", "chat9001"},
                               {"name", "Trip"},
                               {"last_message", std::string(300, 'w') + "..."},
                               {"last_at", "2023-03-08T15:25:00-05:00"},
                               {"from_me", false},
                               {"from", "bo@example.com"},
                               {"unread", 0},
                               {"participants", {"+15550100", "bo@example.com"}}},
                              {{"chat_id", "chat" + std::to_string(c3)},
                               {"identifier", "bo@example.com"},
                               {"name", ""},
                               {"last_message", "(attachment)"},
                               {"last_at", "2023-03-08T15:23:20-05:00"},
                               {"from_me", true},
                               {"from", ""},
                               {"unread", 0},
                               {"participants", {"bo@example.com"}}},
                              {{"chat_id", "chat" + std::to_string(c4)},
                               {"identifier", "empty-chat"},
                               {"name", ""},
                               {"last_message", nullptr},
                               {"last_at", nullptr},
                               {"from_me", false},
                               {"from", ""},
                               {"unread", 0},
                               {"participants", json::array()}}});
    EXPECT_EQ(reply, json({{"ok", true}, {"chats", chats}, {"total", 4}}));
}

struct BodyFallback {
    const char* name;
    FixtureMessage message;
    json text;
};

class MessagesTextTest : public MessagesHistoryTest,
                         public ::testing::WithParamInterface<BodyFallback> {};

TEST_P(MessagesTextTest, LastMessage) {
    ChatDB db(dbPath());
    FixtureMessage m = GetParam().message;
    m.date = SECONDS_2023;
    db.message(db.chat("x"), m);
    json reply = list();
    ASSERT_EQ(reply["chats"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["chats"][0]["last_message"], GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MessagesTextTest,
    ::testing::Values(
        BodyFallback{"text_column_first", {"plain", attributedBody("body")}, "plain"},
        BodyFallback{"empty_text_reads_the_body", {"", attributedBody("body")}, "body"},
        BodyFallback{"byte_form", {{}, attributedBody("short")}, "short"},
        BodyFallback{"two_byte_form",
                     {{}, attributedBody(std::string(200, 'q'), LengthForm::Two)},
                     std::string(200, 'q')},
        BodyFallback{"four_byte_form",
                     {{}, attributedBody(std::string(280, 'r'), LengthForm::Four)},
                     std::string(280, 'r')},
        BodyFallback{"truncated_body_then_attachment",
                     {{}, cut(attributedBody("long enough"), 70), 0, 0, false, true, true},
                     "(attachment)"},
        BodyFallback{"invalid_body_is_nothing", {{}, attributedBody("\xff\xff")}, nullptr},
        BodyFallback{"empty_blob", {{}, std::string()}, nullptr},
        BodyFallback{"not_utf8_text_column",
                     {"a\xff"
                      "b"},
                     "a\xef\xbf\xbd"
                     "b"},
        BodyFallback{"nothing_at_all", {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct LimitCase {
    const char* name;
    json limit;
    size_t chats;
};

class MessagesLimitTest : public MessagesHistoryTest,
                          public ::testing::WithParamInterface<LimitCase> {};

TEST_P(MessagesLimitTest, ChatsReturned) {
    ChatDB db(dbPath());
    db.exec("BEGIN");
    for (int i = 0; i < 15; ++i)
        db.message(db.chat("c" + std::to_string(i)), {"m", {}, 0, SECONDS_2023 + i});
    db.exec("COMMIT");
    json args = json::object();
    if (!GetParam().limit.is_null()) args["limit"] = GetParam().limit;
    json reply = list(args);
    EXPECT_EQ(reply["chats"].size(), GetParam().chats);
    EXPECT_EQ(reply["total"], GetParam().chats);
    EXPECT_EQ(reply["chats"][0]["identifier"], "c14");
}

INSTANTIATE_TEST_SUITE_P(Rows, MessagesLimitTest,
                         ::testing::Values(LimitCase{"absent", nullptr, 10},
                                           LimitCase{"fifty", 50, 10}, LimitCase{"zero", 0, 1},
                                           LimitCase{"three", 3, 3}, LimitCase{"fraction", 2.9, 2},
                                           LimitCase{"text", "3", 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessagesHistoryTest, ParticipantsAtMostThirty) {
    ChatDB db(dbPath());
    std::vector<int64_t> handles;
    for (int i = 0; i < 35; ++i) handles.push_back(db.handle("p" + std::to_string(i) + "@x.y"));
    db.message(db.chat("big", "Big", handles), {"hi", {}, handles[0], SECONDS_2023});
    json reply = list();
    ASSERT_EQ(reply["chats"].size(), 1u);
    ASSERT_EQ(reply["chats"][0]["participants"].size(), 30u);
    EXPECT_EQ(reply["chats"][0]["participants"][0], "p0@x.y");
}

TEST_F(MessagesHistoryTest, NoParticipantTableLeavesParticipantsOut) {
    ChatDB db(dbPath());
    db.message(db.chat("x"), {"hi", {}, 0, SECONDS_2023});
    ASSERT_TRUE(db.exec("DROP TABLE chat_handle_join"));
    json reply = list();
    ASSERT_EQ(reply["chats"].size(), 1u) << reply.dump();
    EXPECT_FALSE(reply["chats"][0].contains("participants"));
    EXPECT_EQ(reply["chats"][0]["last_message"], "hi");
}

TEST_F(MessagesHistoryTest, ChangedSchemaFailsWithSQLitesMessage) {
    ChatDB db(dbPath(),
              "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, chat_identifier TEXT, display_name "
              "TEXT);"
              "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, date INTEGER);"
              "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
              "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);");
    EXPECT_EQ(list(), testing::fail("failed", "no such column: m.attributedBody"));
}

TEST_F(MessagesHistoryTest, NotADatabaseFails) {
    std::filesystem::create_directories(home_.dir() + "/Library/Messages");
    home_.write("Library/Messages/chat.db", std::string(4096, 'x'));
    EXPECT_EQ(list(), testing::fail("failed", "file is not a database"));
}

TEST_F(MessagesHistoryTest, UnreadableDatabaseIsAccessOff) {
    const json off = testing::fail("access_off", "full_disk_access");
    EXPECT_EQ(list(), off);
    // A folder where the file should be opens for reading but is no database SQLite can open.
    std::filesystem::create_directories(dbPath());
    EXPECT_EQ(list(), off);
}

// The file's bytes and modification time, and what lies beside it.
struct DBState {
    std::string bytes;
    int64_t mtimeSeconds = 0, mtimeNanos = 0;
    std::vector<std::string> beside;
    bool operator==(const DBState&) const = default;
};

DBState stateOf(const std::string& db) {
    DBState s;
    std::ifstream in(db, std::ios::binary);
    s.bytes.assign(std::istreambuf_iterator<char>(in), {});
    struct stat st = {};
    if (::stat(db.c_str(), &st) == 0) {
        s.mtimeSeconds = st.st_mtim.tv_sec;
        s.mtimeNanos = st.st_mtim.tv_nsec;
    }
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(db).parent_path()))
        s.beside.push_back(e.path().filename());
    std::sort(s.beside.begin(), s.beside.end());
    return s;
}

struct JournalCase {
    const char* name;
    const char* mode;   // the database's journal mode
    bool readOnlyFile;  // the file's permissions forbid writing
};

class MessagesSideEffectTest : public MessagesHistoryTest,
                               public ::testing::WithParamInterface<JournalCase> {};

// Messages has quit: a read locks nothing and leaves the folder exactly as it was, with no log or
// index made beside the database.
TEST_P(MessagesSideEffectTest, AReadLeavesTheFolderAsItWas) {
    {
        ChatDB db(dbPath());
        ASSERT_TRUE(db.exec((std::string("PRAGMA journal_mode=") + GetParam().mode).c_str()));
        db.message(db.chat("x"), {"hi", {}, 0, SECONDS_2023});
    }
    if (GetParam().readOnlyFile) ::chmod(dbPath().c_str(), 0444);
    const DBState before = stateOf(dbPath());
    ASSERT_EQ(before.beside, std::vector<std::string>{"chat.db"});
    json reply = list();
    EXPECT_EQ(reply["total"], 1) << reply.dump();
    EXPECT_EQ(reply["chats"][0]["last_message"], "hi");
    const DBState after = stateOf(dbPath());
    EXPECT_EQ(after.beside, std::vector<std::string>{"chat.db"});
    EXPECT_TRUE(after.bytes == before.bytes);
    EXPECT_EQ(after.mtimeSeconds, before.mtimeSeconds);
    EXPECT_EQ(after.mtimeNanos, before.mtimeNanos);
}

INSTANTIATE_TEST_SUITE_P(Rows, MessagesSideEffectTest,
                         ::testing::Values(JournalCase{"rollback_journal", "DELETE", false},
                                           JournalCase{"rollback_read_only", "DELETE", true},
                                           JournalCase{"write_ahead_log", "WAL", false},
                                           JournalCase{"write_ahead_log_read_only", "WAL", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Messages writes through its write-ahead log: rows not yet copied back into the file are read
// too, which an immutable opening would miss; the file itself is not touched.
TEST_F(MessagesHistoryTest, ReadsRowsStillInTheWriteAheadLog) {
    ChatDB db(dbPath());
    ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL"));
    ASSERT_TRUE(db.exec("PRAGMA wal_autocheckpoint=0"));
    db.message(db.chat("x"), {"first", {}, 0, SECONDS_2023});
    ASSERT_TRUE(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    db.message(db.chat("y"), {"in the log", {}, 0, SECONDS_2023 + 1});
    const DBState before = stateOf(dbPath());
    json reply = list();
    ASSERT_EQ(reply["total"], 2) << reply.dump();
    EXPECT_EQ(reply["chats"][0]["last_message"], "in the log");
    const DBState after = stateOf(dbPath());
    EXPECT_TRUE(after.bytes == before.bytes);
    EXPECT_EQ(after.mtimeNanos, before.mtimeNanos);
    EXPECT_EQ(after.beside, (std::vector<std::string>{"chat.db", "chat.db-shm", "chat.db-wal"}));
}

// The file checked is the file read: one put in its place afterwards is never opened.
TEST_F(MessagesHistoryTest, TheCheckedFileIsTheOneRead) {
    {
        ChatDB db(dbPath());
        db.message(db.chat("checked"), {"checked", {}, 0, SECONDS_2023});
    }
    const int file = w3OpenMessagesFile();
    ASSERT_GE(file, 0);
    {
        ChatDB other(dbPath() + ".other");
        other.message(other.chat("swapped"), {"swapped", {}, 0, SECONDS_2023});
    }
    ASSERT_EQ(::rename((dbPath() + ".other").c_str(), dbPath().c_str()), 0);
    MessagesDB opened = w3OpenMessagesDB(w3MessagesDBURIs(dbPath(), file), MESSAGES_CHAT_SQL);
    ::close(file);
    ASSERT_NE(opened.statement, nullptr) << opened.error;
    sqlite3_bind_int(opened.statement, 1, 10);
    ASSERT_EQ(sqlite3_step(opened.statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(opened.statement, 1)),
                 "checked");
}

struct NotADBCase {
    const char* name;
    std::function<void(const std::string&)> make;
};

class MessagesNotAFileTest : public MessagesHistoryTest,
                             public ::testing::WithParamInterface<NotADBCase> {};

// Only a regular file is read; a pipe is never waited on.
TEST_P(MessagesNotAFileTest, IsAccessOff) {
    std::filesystem::create_directories(home_.dir() + "/Library/Messages");
    GetParam().make(dbPath());
    auto reply = std::async(std::launch::async, [&] { return list(); });
    if (reply.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // A reader stuck on the pipe is let go, so the failure is reported rather than hung.
        const int release = ::open(dbPath().c_str(), O_WRONLY | O_NONBLOCK);
        reply.wait();
        if (release >= 0) ::close(release);
        ADD_FAILURE() << "the list waited on " << GetParam().name;
    }
    EXPECT_EQ(reply.get(), testing::fail("access_off", "full_disk_access"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MessagesNotAFileTest,
    ::testing::Values(
        NotADBCase{"missing", [](const std::string&) {}},
        NotADBCase{"folder", [](const std::string& p) { std::filesystem::create_directories(p); }},
        NotADBCase{"pipe", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }},
        NotADBCase{"device",
                   [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessagesHistoryTest, ReadsAHomeWithCharactersAURIReserves) {
    ScriptHome odd;
    const std::string dir = odd.dir() + "/a b?c#d%20";
    std::filesystem::create_directories(dir);
    ::setenv("HOME", dir.c_str(), 1);
    {
        ChatDB db(dir + "/Library/Messages/chat.db");
        db.message(db.chat("x"), {"hi", {}, 0, SECONDS_2023});
    }
    json reply = list();
    ::setenv("HOME", home_.dir().c_str(), 1);
    EXPECT_EQ(reply["total"], 1) << reply.dump();
}

TEST_F(MessagesHistoryTest, PathIsEncodedIntoTheURI) {
    const std::string odd = home_.dir() + "/a b/100%?#";
    const std::string encoded = home_.dir() + "/a%20b/100%25%3F%23/chat.db";
    std::filesystem::create_directories(odd);
    const std::string immutable =
        "file:" + encoded + "?mode=ro&immutable=1&vfs=trel-descriptor&descriptor=7";
    EXPECT_EQ(w3MessagesDBURIs(odd + "/chat.db", 7), std::vector<std::string>{immutable});
    // A log without its index is no running Messages: reading through it would make the index.
    home_.write("a b/100%?#/chat.db-wal", "");
    EXPECT_EQ(w3MessagesDBURIs(odd + "/chat.db", 7), std::vector<std::string>{immutable});
    home_.write("a b/100%?#/chat.db-shm", "");
    EXPECT_EQ(w3MessagesDBURIs(odd + "/chat.db", 7),
              (std::vector<std::string>{"file:" + encoded + "?mode=ro", immutable}));
    EXPECT_EQ(w3MessagesDBPath(), home_.dir() + "/Library/Messages/chat.db");
}

TEST_F(MessagesHistoryTest, OpeningFallsBackToTheNextURI) {
    {
        ChatDB db(dbPath());
        db.message(db.chat("x"), {"hi", {}, 0, SECONDS_2023});
    }
    const int file = w3OpenMessagesFile();
    ASSERT_GE(file, 0);
    const auto uris = w3MessagesDBURIs(dbPath(), file);
    ASSERT_EQ(uris.size(), 1u);
    MessagesDB first = w3OpenMessagesDB({"file:" + dbPath() + "?mode=ro&vfs=none-such", uris[0]},
                                        MESSAGES_CHAT_SQL);
    ASSERT_NE(first.db, nullptr);
    EXPECT_STREQ(sqlite3_db_filename(first.db, "main"), dbPath().c_str());
    EXPECT_TRUE(sqlite3_db_readonly(first.db, "main"));
    MessagesDB none = w3OpenMessagesDB(
        {"file:" + dbPath() + "?mode=ro&vfs=none-such", "file:/nowhere/chat.db?mode=ro",
         "file:" + dbPath() + "?mode=ro&immutable=1&vfs=trel-descriptor&descriptor=-1"},
        MESSAGES_CHAT_SQL);
    ::close(file);
    EXPECT_EQ(none.db, nullptr);
    EXPECT_FALSE(none.prepareFailed);
}

}  // namespace
}  // namespace trel::sources
