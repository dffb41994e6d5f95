#include "sources/notes/notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/frame/local_source_test_world.h"
#include "sources/scripts/script_runner.h"
#include "sources/scripts/script_tool_test_support.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using testing::LocalSourceWorld;
using testing::ScriptHome;

const std::string US(W3_US), RS(W3_RS);

struct HtmlCase {
    const char* name;
    std::optional<std::string> title;
    std::string body, html;
};

class NotesHtmlTest : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(NotesHtmlTest, Body) {
    EXPECT_EQ(w3NotesHTML(GetParam().title, GetParam().body), GetParam().html);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NotesHtmlTest,
    ::testing::Values(
        HtmlCase{"escaped_title_and_lines", "A & B <c>", "x\r\n\ny",
                 "<h1>A &amp; B &lt;c&gt;</h1><div>x</div><div><br></div><div>y</div>"},
        HtmlCase{"title_no_body", "T", "", "<h1>T</h1><div><br></div>"},
        HtmlCase{"append_no_heading", std::nullopt, "a\nb", "<div>a</div><div>b</div>"},
        HtmlCase{"empty_title", "", "z", "<h1></h1><div>z</div>"},
        HtmlCase{"quotes_stay", std::nullopt, "\"q\" 'r' &amp;", "<div>\"q\" 'r' &amp;amp;</div>"},
        HtmlCase{"trailing_line_feed", std::nullopt, "a\n", "<div>a</div><div><br></div>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Notes running and allowed; the script tool answers from canned outputs: the detail script gets
// "second", every other script "first" (with a ".err" file: that error and exit status 1).
class NotesOpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        json world = testing::worldWith({{"apps", json::array({{{"pid", 20},
                                                                {"bundleId", "com.apple.Notes"},
                                                                {"name", "Notes"},
                                                                {"running", true}}})},
                                         {"automation", {{"com.apple.Notes", {{"probe", 0}}}}}});
        world_ = std::make_unique<LocalSourceWorld>(world);
        ASSERT_TRUE(world_->ready());
        home_.tool(
            "n=$(ls \"$HOME\" | grep -c '^script\\.'); cat > \"$HOME/script.$n\"\n"
            "if grep -q 'repeat with theRef in {' \"$HOME/script.$n\"; then f=second; else "
            "f=first; fi\n"
            "cat \"$HOME/$f\" 2>/dev/null\n"
            "if [ -f \"$HOME/$f.err\" ]; then cat \"$HOME/$f.err\" >&2; exit 1; fi");
    }
    void answer(const std::string& which, const std::string& out) {
        home_.write(which, out + "\n");
    }
    void fail(const std::string& which, const std::string& err) {
        home_.write(which + ".err", err);
    }
    std::vector<std::string> scripts() { return home_.scripts(); }
    json run(std::string_view op, const json& args = json::object()) {
        return world_->run(op, args);
    }

    ScriptHome home_;
    std::unique_ptr<LocalSourceWorld> world_;
};

std::string hits(int n, int firstAge = 0) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "id" + std::to_string(i) + US + "Note " + std::to_string(i) + US +
               std::to_string(-(firstAge + i) * 60) + RS;
    return out;
}

TEST_F(NotesOpTest, ListFolders) {
    answer("first", "Notes" + US + "iCloud" + US + "3" + RS + "Work" + US + "iCloud" + US + "x" +
                        RS + "short" + US + "a" + RS + "Old" + US + "On My Mac" + US + "+2" + RS);
    EXPECT_EQ(run("notes_list_folders"),
              json({{"ok", true},
                    {"folders",
                     {{{"name", "Notes"}, {"account", "iCloud"}, {"notes", 3}},
                      {{"name", "Work"}, {"account", "iCloud"}, {"notes", 0}},
                      {{"name", "Old"}, {"account", "On My Mac"}, {"notes", 2}}}}}));
}

TEST_F(NotesOpTest, SearchWithoutMatchRunsOneScript) {
    answer("first", "");
    EXPECT_EQ(run("notes_search", {{"query", "zzz"}}),
              json({{"ok", true}, {"notes", json::array()}, {"total", 0}, {"truncated", false}}));
    EXPECT_EQ(scripts().size(), 1u);
}

struct LimitCase {
    json limit;
    size_t returned;
};

class NotesLimitTest : public NotesOpTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(NotesLimitTest, NewestFirstUpToTheLimit) {
    answer("first", hits(25));
    answer("second", "");
    json args = {{"query", "note"}};
    if (!GetParam().limit.is_null()) args["limit"] = GetParam().limit;
    json reply = run("notes_search", args);
    ASSERT_EQ(reply["notes"].size(), GetParam().returned) << reply.dump();
    EXPECT_EQ(reply["total"], 25);
    EXPECT_EQ(reply["truncated"], GetParam().returned < 25);
    EXPECT_EQ(reply["notes"][0]["id"], "id0");
    EXPECT_EQ(reply["notes"][0]["modified"], "2026-03-07T09:30:00-05:00");
    if (reply["notes"].size() > 1) {
        EXPECT_EQ(reply["notes"][1]["modified"], "2026-03-07T09:29:00-05:00");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, NotesLimitTest,
                         ::testing::Values(LimitCase{nullptr, 10}, LimitCase{0, 1},
                                           LimitCase{99, 20}, LimitCase{"5", 10}, LimitCase{3, 3}));

TEST_F(NotesOpTest, SearchSortsStablyAndFillsDetails) {
    // b and c share a date and keep Notes' order; a bad date sorts last; a is newest.
    answer("first", "d" + US + "D" + US + "soon" + RS + "b" + US + "B" + US + "-100" + RS + "c" +
                        US + "C" + US + "-100" + RS + "a" + US + "A" + US + "-10" + RS + "x" + US +
                        "too few" + RS);
    answer("second", "a" + US + "Work" + US + "line one\nline two" + RS + "b" + US + "" + US + "" +
                         RS + "b" + US + "Home" + US + std::string(300, 's') + US + "extra" + RS);
    json reply = run("notes_search", {{"query", "  q  "}});
    ASSERT_EQ(reply["notes"].size(), 4u) << reply.dump();
    std::vector<std::string> order;
    for (auto& n : reply["notes"]) order.push_back(n["id"]);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(reply["total"], 4);
    EXPECT_EQ(reply["truncated"], false);
    EXPECT_EQ(reply["notes"][0], json({{"id", "a"},
                                       {"name", "A"},
                                       {"folder", "Work"},
                                       {"modified", "2026-03-07T09:29:50-05:00"},
                                       {"snippet", "line one line two"}}));
    // A later record for the same id wins; the snippet is clipped to 240 and "...".
    EXPECT_EQ(reply["notes"][1]["folder"], "Home");
    EXPECT_EQ(reply["notes"][1]["snippet"], std::string(240, 's') + "...");
    // No detail: an empty folder and a null snippet.
    EXPECT_EQ(reply["notes"][2]["folder"], "");
    EXPECT_EQ(reply["notes"][2]["snippet"], nullptr);
    EXPECT_TRUE(reply["notes"][3]["modified"].is_string());
    auto sent = scripts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("every note whose name contains \"q\" or plaintext contains \"q\""),
              std::string::npos);
    EXPECT_NE(sent[1].find("repeat with theRef in {\"a\", \"b\", \"c\", \"d\"}"),
              std::string::npos);
}

TEST_F(NotesOpTest, ReadJoinsTheBodyAndMarksTruncation) {
    const std::string body(20000, 'b');
    answer("first", "Plan" + US + "Work" + US + "-60" + US + "-3600" + US + body + US + "tail");
    json reply = run("notes_read", {{"id", " x-coredata://1 "}});
    EXPECT_EQ(reply, json({{"ok", true},
                           {"note",
                            {{"id", "x-coredata://1"},
                             {"name", "Plan"},
                             {"folder", "Work"},
                             {"modified", "2026-03-07T09:29:00-05:00"},
                             {"created", "2026-03-07T08:30:00-05:00"},
                             {"body", body + US + "tail"},
                             {"truncated", true}}}}));
    answer("first", "P" + US + "F" + US + "x" + US + "-1" + US + std::string(19999, 'b'));
    reply = run("notes_read", {{"id", "y"}});
    EXPECT_EQ(reply["note"]["truncated"], false);
    EXPECT_EQ(reply["note"]["modified"], nullptr);
}

struct FailureCase {
    const char* name;
    const char* op;
    json args;
    std::string out;
    std::string err;  // empty: the run succeeds
    json reply;
};

class NotesFailureTest : public NotesOpTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NotesFailureTest, Reply) {
    const auto& c = GetParam();
    answer("first", c.out);
    if (!c.err.empty()) fail("first", c.err);
    EXPECT_EQ(run(c.op, c.args), c.reply);
}

json fails(const char* word, const char* detail) {
    return {{"ok", false}, {"error", word}, {"detail", detail}};
}

const char* const NOT_FOUND = "0:40: execution error: not_found (9001)";

INSTANTIATE_TEST_SUITE_P(
    Rows, NotesFailureTest,
    ::testing::Values(
        FailureCase{"search_needs_query",
                    "notes_search",
                    {{"query", "   "}},
                    "",
                    "",
                    fails("bad_input", "query is required")},
        FailureCase{"search_query_number",
                    "notes_search",
                    {{"query", 5}},
                    "",
                    "",
                    fails("bad_input", "query is required")},
        FailureCase{"read_needs_id", "notes_read", json::object(), "", "",
                    fails("bad_input", "id is required")},
        FailureCase{"read_few_fields",
                    "notes_read",
                    {{"id", "a"}},
                    "a\x1f"
                    "b",
                    "",
                    fails("not_found", "no note with that id")},
        FailureCase{"read_unknown_id",
                    "notes_read",
                    {{"id", "a"}},
                    "",
                    NOT_FOUND,
                    fails("not_found", "no note with that id")},
        FailureCase{"read_other_error",
                    "notes_read",
                    {{"id", "a"}},
                    "",
                    "execution error: Notes got an error: broken. (-10000)",
                    fails("failed", "Notes got an error: broken.")},
        FailureCase{"create_needs_title",
                    "notes_create",
                    {{"body", "b"}},
                    "",
                    "",
                    fails("bad_input", "title is required")},
        FailureCase{"create_few_fields",
                    "notes_create",
                    {{"title", "t"}},
                    "id\x1fname",
                    "",
                    fails("failed", "Notes did not return the new note")},
        FailureCase{"create_no_folder",
                    "notes_create",
                    {{"title", "t"}, {"folder", "Nope"}},
                    "",
                    "execution error: Notes got an error: Can’t get folder 1. (-1728)",
                    fails("failed", "Notes got an error: Can’t get folder 1.")},
        FailureCase{"create_not_found_stays_failed",
                    "notes_create",
                    {{"title", "t"}},
                    "",
                    NOT_FOUND,
                    fails("failed", "0:40: not_found (9001)")},
        FailureCase{"append_needs_id",
                    "notes_append",
                    {{"text", "t"}},
                    "",
                    "",
                    fails("bad_input", "id is required")},
        FailureCase{"append_needs_text",
                    "notes_append",
                    {{"id", "a"}},
                    "",
                    "",
                    fails("bad_input", "text is required")},
        FailureCase{"append_unknown_id",
                    "notes_append",
                    {{"id", "a"}, {"text", "t"}},
                    "",
                    NOT_FOUND,
                    fails("not_found", "no note with that id")},
        // A folder named with the words of a refusal is only a name.
        FailureCase{"folder_named_like_a_refusal",
                    "notes_create",
                    {{"title", "t"}, {"folder", "not authorized -- missing"}},
                    "",
                    "0:9: execution error: Notes got an error: Can’t get folder 1 whose name = "
                    "\"not authorized -- missing\". (-1728)",
                    fails("failed",
                          "0:9: Notes got an error: Can’t get folder 1 whose name = \"not "
                          "authorized -- missing\".")},
        FailureCase{"refused", "notes_list_folders", json::object(), "",
                    "execution error: Not authorized to send Apple events to Notes. (-1743)",
                    fails("access_off", "notes")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NotesOpTest, CreateSendsTheHtmlAndAnswersWhatNotesSaid) {
    answer("first", "x-coredata://9" + US + "A & B <c>" + US + "Work");
    json reply =
        run("notes_create", {{"title", "A & B <c>"}, {"body", "x\r\n\ny"}, {"folder", "Work"}});
    EXPECT_EQ(
        reply,
        json({{"ok", true},
              {"created", {{"id", "x-coredata://9"}, {"name", "A & B <c>"}, {"folder", "Work"}}}}));
    auto sent = scripts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("make new note at (first folder whose name is \"Work\") with "
                           "properties {body: \"<h1>A &amp; B &lt;c&gt;</h1><div>x</div><div><br>"
                           "</div><div>y</div>\"}"),
              std::string::npos)
        << sent[0];
}

TEST_F(NotesOpTest, AppendAnswersNameAndFolder) {
    answer("first", "Plan");
    EXPECT_EQ(run("notes_append", {{"id", "n1"}, {"text", "a\nb"}}),
              json({{"ok", true}, {"appended", {{"id", "n1"}, {"name", "Plan"}, {"folder", ""}}}}));
    auto sent = scripts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("set body of n to (body of n) & \"<div>a</div><div>b</div>\""),
              std::string::npos);
}

// The gate speaks before any argument is read.
TEST(NotesGate, RefusalComesBeforeArguments) {
    ScriptHome home;
    LocalSourceWorld w(testing::worldWith({{"apps", json::array()}}));
    ASSERT_TRUE(w.ready());
    EXPECT_EQ(w.run("notes_search", json::object()),
              json({{"ok", false}, {"error", "failed"}, {"detail", "not_installed"}}));
}

}  // namespace
}  // namespace trel::sources
