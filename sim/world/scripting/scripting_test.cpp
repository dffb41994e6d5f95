#include "sim/world/scripting/scripting.h"

#include <gtest/gtest.h>

#include "sim/world/scripting/applescript_text.h"

namespace trel::sim {
namespace {

using nlohmann::json;

struct LiteralCase {
    const char* name;
    std::string script;
    std::optional<std::string> value;
};

class LiteralTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralTest, ReadsBackTheValue) {
    auto parsed = textAfter(GetParam().script, "is ");
    ASSERT_EQ(parsed.has_value(), GetParam().value.has_value());
    if (parsed) {
        EXPECT_EQ(parsed->value, *GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Literals, LiteralTest,
    ::testing::Values(LiteralCase{"plain", "x is \"abc\"\n", "abc"},
                      LiteralCase{"empty", "x is \"\"", ""},
                      LiteralCase{"escapes", R"(x is "a\"b\\c")", "a\"b\\c"},
                      LiteralCase{"tab_join", "x is \"a\" & tab & \"b\"", "a\tb"},
                      LiteralCase{"linefeed_join",
                                  "x is \"a\" & linefeed & \"\" & linefeed & \"b\"", "a\n\nb"},
                      LiteralCase{"unterminated", "x is \"abc", std::nullopt},
                      LiteralCase{"no_literal", "x is 12", std::nullopt},
                      // The fragment inside a value is not the script's own.
                      LiteralCase{"fragment_in_literal", "y \"is \" is \"real\"", "real"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptSkeleton, BlanksLiteralContents) {
    EXPECT_EQ(scriptSkeleton(R"(a "b\"c" d)"), R"(a "____" d)");
    EXPECT_FALSE(scriptHas("set x to \"make new note \"", "make new note "));
    EXPECT_TRUE(scriptHas("make new note  with", "make new note "));
}

TEST(NotesPlaintext, OneLinePerHeadingAndDiv) {
    EXPECT_EQ(notesPlaintext("<h1>A &amp; B &lt;c&gt;</h1><div>x</div><div><br></div><div>y</div>"),
              "A & B <c>\nx\n\ny");
    EXPECT_EQ(notesPlaintext("plain"), "plain");
}

TEST(FirstCharacters, CountsGraphemeClusters) {
    EXPECT_EQ(firstCharacters("e\xcc\x81xyz", 2), "e\xcc\x81x");
    EXPECT_EQ(firstCharacters("ab", 5), "ab");
}

TEST(NotesModel, ListsFoldersAndFindsNotesById) {
    auto world = ScriptingWorld::parse(json::parse(R"({"notes": {"accounts": [
        {"name": "iCloud", "folders": [{"name": "Work", "notes": [
            {"id": "n1", "body": "<h1>Plan</h1><div>step</div>", "modified": -60}]}]}]}})"));
    ASSERT_TRUE(world) << world.error().message;
    auto folders = world->runNotes("tell application \"Notes\"\nrepeat with f in folders of a\n");
    EXPECT_EQ(folders.out,
              "Work\x1f"
              "iCloud\x1f"
              "1\x1e\n");
    auto read = world->runNotes("set n to note id \"n1\"\nif (length of p) > 20000");
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.out,
              "Plan\x1fWork\x1f-60\x1f"
              "0\x1fPlan\nstep\n");
    auto missing = world->runNotes("set n to note id \"n2\"\n");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("execution error: not_found (9001)"), std::string::npos);
}

TEST(NotesModel, RejectsUnknownKeys) {
    EXPECT_FALSE(ScriptingWorld::parse(json::parse(R"({"notes": {"acounts": []}})")));
    EXPECT_FALSE(ScriptingWorld::parse(json::parse(R"({"automation": {"b": {"probe": "x"}}})")));
}

struct MailWorldCase {
    const char* name;
    const char* mail;
    bool loads;
};

class MailWorldTest : public ::testing::TestWithParam<MailWorldCase> {};

TEST_P(MailWorldTest, Loads) {
    auto world = ScriptingWorld::parse(json({{"mail", json::parse(GetParam().mail)}}));
    EXPECT_EQ(static_cast<bool>(world), GetParam().loads);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MailWorldTest,
    ::testing::Values(
        MailWorldCase{"full", R"({"accounts": [{"name": "A", "enabled": false, "emails": ["a@b.c"],
            "mailboxes": [{"name": "INBOX", "messages": [{"id": 1, "subject": "s", "sender": "f",
            "received": "soon", "read": true, "content": "c", "to": ["x@y.z"], "cc": []}]},
            {"name": "J", "role": "junk"}]}], "mailboxes": [{"name": "L"}], "delayMs": 5})",
                      true},
        MailWorldCase{"unknown_key", R"({"acounts": []})", false},
        MailWorldCase{"unknown_role", R"({"mailboxes": [{"name": "L", "role": "spam"}]})", false},
        MailWorldCase{"message_without_id", R"({"mailboxes": [{"name": "L", "messages": [{}]}]})",
                      false},
        MailWorldCase{"account_without_name", R"({"accounts": [{}]})", false},
        MailWorldCase{"recipients_not_texts",
                      R"({"mailboxes": [{"name": "L", "messages": [{"id": 1, "to": [1]}]}]})",
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MailModel, AScriptWithoutTargetsIsNotUnderstood) {
    auto world = ScriptingWorld::parse(json::parse(R"({"mail": {"accounts": [{"name": "A"}]}})"));
    ASSERT_TRUE(world) << world.error().message;
    auto a = world->runMail(
        "set {ids, subs, snds, dts, rds} to {id, subject, sender, date received, read status} of "
        "(messages 1 thru k of mb)\nif i > 5 then");
    EXPECT_EQ(a.status, 1);
    EXPECT_NE(a.err.find("(-2741)"), std::string::npos);
}

}  // namespace
}  // namespace trel::sim
