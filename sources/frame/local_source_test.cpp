#include "sources/frame/local_source.h"

#include <gtest/gtest.h>

#include <string>

#include "sources/frame/local_source_test_world.h"

namespace trel::sources {
namespace {

using nlohmann::json;

// An object of exactly `size` bytes.
std::string objectOfSize(size_t size) {
    const std::string head = "{\"pad\":\"", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

struct InputRow {
    const char* name;
    std::string input;
    bool object;
};

class LsInputTest : public ::testing::TestWithParam<InputRow> {};

TEST_P(LsInputTest, OnlyObjectsWithinTheLimit) {
    const auto& row = GetParam();
    auto args = lsInput(row.input);
    EXPECT_EQ(args.has_value(), row.object);
    if (args) {
        EXPECT_TRUE(args->is_object());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LsInputTest,
    ::testing::Values(InputRow{"empty", "", true}, InputRow{"object", "{\"a\":1}", true},
                      InputRow{"object_with_spaces", " {\"a\":1}\n", true},
                      InputRow{"array", "[1,2]", false}, InputRow{"null", "null", false},
                      InputRow{"bare_number", "5", false}, InputRow{"line_break", "\n", false},
                      InputRow{"spaces", "   ", false}, InputRow{"truncated", "{\"a\":", false},
                      InputRow{"two_objects", "{}{}", false},
                      InputRow{"not_utf8", "{\"a\":\"\xff\"}", false},
                      InputRow{"exactly_the_limit", objectOfSize(LS_STDIN_LIMIT), true},
                      InputRow{"one_byte_over", objectOfSize(LS_STDIN_LIMIT + 1), false}),
    [](const auto& info) { return std::string(info.param.name); });

struct DispatchRow {
    const char* name;
    std::string op;
    std::string input;
    json expected;
};

class LsDispatchTest : public ::testing::TestWithParam<DispatchRow> {};

TEST_P(LsDispatchTest, AnswersInTheErrorVocabulary) {
    const auto& row = GetParam();
    EXPECT_EQ(localSourceReply(row.op, row.input), row.expected);
}

const json NOT_AN_OBJECT = {{"ok", false}, {"error", "bad_input"}, {"detail", LS_NOT_AN_OBJECT}};

json unknownOp(const std::string& quoted) {
    return {{"ok", false}, {"error", "bad_input"}, {"detail", "unknown op " + quoted}};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LsDispatchTest,
    ::testing::Values(
        DispatchRow{"no_op", "", "", unknownOp("")},
        DispatchRow{"unknown", "calendar_delete", "{}", unknownOp("calendar_delete")},
        DispatchRow{"letter_case", "Calendar_List_Events", "", unknownOp("Calendar_List_Events")},
        DispatchRow{"long_op", std::string(100, 'z'), "", unknownOp(std::string(40, 'z'))},
        DispatchRow{"long_op_by_character", std::string(50, 'z') + "\u00e9", "",
                    unknownOp(std::string(40, 'z'))},
        DispatchRow{"malformed_before_unknown", "nope", "[]", NOT_AN_OBJECT},
        DispatchRow{"malformed_before_known", "calendar_list_events", "null", NOT_AN_OBJECT},
        DispatchRow{"oversized", "contacts_search", objectOfSize(LS_STDIN_LIMIT + 1),
                    NOT_AN_OBJECT},
        DispatchRow{"request_reached",
                    "request",
                    "{\"source\":\"Calendar\"}",
                    {{"ok", false},
                     {"error", "bad_input"},
                     {"detail",
                      "source must be calendar, events, contacts, notes, messages, mail, "
                      "music, spotify, maps or obsidian"}}},
        DispatchRow{"obsidian_reached",
                    "obsidian_read",
                    "{\"vault_root\":\"notes\"}",
                    {{"ok", false},
                     {"error", "bad_input"},
                     {"detail", "the vault folder must be an absolute path"}}},
        DispatchRow{"maps_reached",
                    "maps_search",
                    "{}",
                    {{"ok", false}, {"error", "bad_input"}, {"detail", "query is required"}}},
        DispatchRow{"maps_open_reached",
                    "maps_open",
                    "{}",
                    {{"ok", false},
                     {"error", "bad_input"},
                     {"detail", "query or destination is required"}}},
        DispatchRow{"mail_draft_reached",
                    "mail_create_draft",
                    "{}",
                    {{"ok", false}, {"error", "bad_input"}, {"detail", "subject is required"}}},
        DispatchRow{"malformed_before_not_built", "mail_read", "5", NOT_AN_OBJECT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LsFailTest, DetailCutTo200Characters) {
    EXPECT_EQ(lsFail("failed", std::string(300, 'd')),
              json({{"ok", false}, {"error", "failed"}, {"detail", std::string(200, 'd')}}));
    EXPECT_EQ(lsFail("failed", ""), json({{"ok", false}, {"error", "failed"}, {"detail", ""}}));
    EXPECT_EQ(lsFail("calendar_off"), json({{"ok", false}, {"error", "calendar_off"}}));
}

TEST(LsDispatchWorldTest, EmptyInputReachesTheOp) {
    testing::LocalSourceWorld w(testing::baseWorld());
    ASSERT_TRUE(w.ready());
    EXPECT_EQ(w.run("calendar_create_event"),
              json({{"ok", false}, {"error", "bad_input"}, {"detail", "title is required"}}));
    // An object at exactly the limit is read and handed on.
    EXPECT_EQ(localSourceReply("calendar_create_event", objectOfSize(LS_STDIN_LIMIT)),
              json({{"ok", false}, {"error", "bad_input"}, {"detail", "title is required"}}));
}

}  // namespace
}  // namespace trel::sources
