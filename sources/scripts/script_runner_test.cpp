#include "sources/scripts/script_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "sources/frame/local_source_test_world.h"
#include "sources/scripts/script_tool_test_support.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using testing::ScriptHome;

// ---- the tool run ------------------------------------------------------------------------

struct RunCase {
    const char* name;
    std::string tool;  // the shell program's body
    int32_t status;
    std::string output, error;
};

class ToolRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(ToolRunTest, StatusOutputAndError) {
    ScriptHome home;
    const auto& c = GetParam();
    ScriptRun run = runScriptTool(home.tool(c.tool), "the script\n", 5);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ToolRunTest,
    ::testing::Values(
        RunCase{"prints_nothing", "cat >/dev/null", 0, "", ""},
        RunCase{"one_final_line_feed_removed", "cat >/dev/null; printf 'a\\n\\n'", 0, "a\n", ""},
        RunCase{"crlf_kept", "cat >/dev/null; printf 'a\\r\\n'", 0, "a\r\n", ""},
        RunCase{"reads_the_script", "cat", 0, "the script", ""},
        RunCase{"error_trimmed", "cat >/dev/null; printf '\\n\\n  boom  \\n\\n' >&2; exit 3", 3, "",
                "boom"},
        RunCase{"invalid_utf8_replaced", "cat >/dev/null; printf 'a\\377b'", 0,
                "a\xef\xbf\xbd"
                "b",
                ""},
        RunCase{"exit_status_kept", "cat >/dev/null; echo out; exit 7", 7, "out", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolRun, MissingToolDidNotStart) {
    ScriptRun run = runScriptTool("/nonexistent/osascript", "x", 5);
    EXPECT_EQ(run.status, W3_STATUS_NOT_STARTED);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error, "osascript did not start");
}

TEST(ToolRun, TimesOutAndTerminates) {
    ScriptHome home;
    auto start = std::chrono::steady_clock::now();
    ScriptRun run =
        runScriptTool(home.tool("cat >/dev/null; echo partial; exec sleep 30"), "x", 0.3);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, W3_STATUS_TIMED_OUT);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error, "timed out");
    EXPECT_GE(took, 0.3);
    EXPECT_LT(took, 3.0);
}

// A tool that never reads a script larger than any pipe holds: a failed run, not a hang or a
// broken-pipe signal.
TEST(ToolRun, ToolThatDoesNotReadItsScriptFails) {
    ScriptHome home;
    const std::string big(4 << 20, 'x');
    auto start = std::chrono::steady_clock::now();
    ScriptRun run = runScriptTool(home.tool("exec 0<&-; echo done"), big, 10);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, W3_STATUS_NOT_STARTED);
    EXPECT_EQ(run.error, W3_NOT_READ);
    EXPECT_LT(took, 5.0);
}

TEST(ToolRun, LargeScriptIsDeliveredWhole) {
    ScriptHome home;
    const std::string big(1 << 20, 'y');
    ScriptRun run = runScriptTool(home.tool("wc -c | tr -d ' '"), big, 10);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, std::to_string(big.size()));
}

// ---- the scripted source's run --------------------------------------------------------------

class ScriptRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        world_ = std::make_unique<testing::LocalSourceWorld>(json::object());
        ASSERT_TRUE(world_->ready());
    }
    ScriptHome home_;
    std::unique_ptr<testing::LocalSourceWorld> world_;
};

TEST_F(ScriptRunTest, PreludeGoesFirstAndSuccessStoresGranted) {
    home_.tool("cat > \"$HOME/script.txt\"; echo ok");
    ScriptOutcome o = w3Script("notes", "return 1");
    ASSERT_TRUE(o.output);
    EXPECT_EQ(*o.output, "ok");
    EXPECT_EQ(home_.read("script.txt"), std::string(W3_PRELUDE) + "return 1");
    EXPECT_EQ(home_.cache(), json({{"com.apple.Notes", {{"status", "granted"}}}}));
}

TEST_F(ScriptRunTest, SuccessWithGrantedCachedLeavesTheFileAlone) {
    home_.tool("cat >/dev/null; echo ok");
    home_.writeCache({{"com.apple.Notes", {{"status", "granted"}, {"other", 1}}}});
    struct stat before = {}, after = {};
    ASSERT_EQ(::stat(home_.cachePath().c_str(), &before), 0);
    ASSERT_TRUE(w3Script("notes", "x").output);
    ASSERT_EQ(::stat(home_.cachePath().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(ScriptRunTest, UnknownKeyNeverTouchesTheCache) {
    home_.tool("cat >/dev/null; echo ok");
    ASSERT_TRUE(w3Script("calendar", "x").output);
    EXPECT_TRUE(home_.cache().is_null());
}

struct FailureCase {
    const char* name;
    std::string tool;
    json cacheBefore;
    json reply;
    json cacheAfter;  // null: no file
};

class ScriptFailureTest : public ScriptRunTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ScriptFailureTest, ReplyAndCache) {
    const auto& c = GetParam();
    home_.tool("cat >/dev/null; " + c.tool);
    if (!c.cacheBefore.is_null()) home_.writeCache(c.cacheBefore);
    testing::Ticker ticker(world_->clock);
    ScriptOutcome o = w3Script("notes", "x", 0.5);
    EXPECT_FALSE(o.output);
    EXPECT_EQ(o.failure, c.reply);
    EXPECT_EQ(home_.cache(), c.cacheAfter);
}

const json GRANTED_SLOW = {{"com.apple.Notes", {{"status", "granted"}, {"slowAt", 5.0}}}};

INSTANTIATE_TEST_SUITE_P(
    Rows, ScriptFailureTest,
    ::testing::Values(
        FailureCase{"timed_out",
                    "exec sleep 30",
                    GRANTED_SLOW,
                    {{"ok", false}, {"error", "failed"}, {"detail", "timed out"}},
                    GRANTED_SLOW},
        FailureCase{"consent_needed_removes_status",
                    "echo '0:9: execution error: Not allowed. (-1744)' >&2; exit 1",
                    GRANTED_SLOW,
                    {{"ok", false}, {"error", "access_off"}, {"detail", "notes"}},
                    {{"com.apple.Notes", {{"slowAt", 5.0}}}}},
        FailureCase{"refused_stores_denied",
                    "echo 'execution error: Nope. (-1743)' >&2; exit 1",
                    nullptr,
                    {{"ok", false}, {"error", "access_off"}, {"detail", "notes"}},
                    {{"com.apple.Notes", {{"status", "denied"}}}}},
        FailureCase{"refusal_after_other_words",
                    "echo '0:0: execution error: Not authorized to send Apple events to Notes. "
                    "(-1743)' >&2; exit 1",
                    GRANTED_SLOW,
                    {{"ok", false}, {"error", "access_off"}, {"detail", "notes"}},
                    {{"com.apple.Notes", {{"status", "denied"}, {"slowAt", 5.0}}}}},
        // The words of an error may be the caller's own: only the error's number refuses.
        FailureCase{
            "not_authorized_words_alone",
            "echo 'Not Authorized to send Apple events' >&2; exit 1",
            GRANTED_SLOW,
            {{"ok", false}, {"error", "failed"}, {"detail", "Not Authorized to send Apple events"}},
            GRANTED_SLOW},
        FailureCase{"quoted_name_with_the_words",
                    "echo '0:1: execution error: not_found: no folder not authorized -- missing "
                    "(9001)' >&2; exit 1",
                    GRANTED_SLOW,
                    {{"ok", false},
                     {"error", "failed"},
                     {"detail", "0:1: not_found: no folder not authorized -- missing (9001)"}},
                    GRANTED_SLOW},
        FailureCase{"quoted_refusal_numbers_before_the_real_one",
                    "echo 'execution error: Cannot get folder \"x (-1743) (-1744)\". (-1728)' >&2; "
                    "exit 1",
                    GRANTED_SLOW,
                    {{"ok", false},
                     {"error", "failed"},
                     {"detail", "Cannot get folder \"x (-1743) (-1744)\"."}},
                    GRANTED_SLOW},
        FailureCase{"empty_error_is_the_refusal",
                    "exit 1",
                    nullptr,
                    {{"ok", false}, {"error", "failed"}, {"detail", "the app refused the request"}},
                    nullptr},
        FailureCase{
            "script_error_cleaned",
            "echo '0:12: execution error: Notes got an error: bad. (-50)' >&2; exit 1",
            nullptr,
            {{"ok", false}, {"error", "failed"}, {"detail", "0:12: Notes got an error: bad."}},
            nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptRunTest, MissingToolFailsWithDidNotStart) {
    ::setenv("TREL_SIM_OSASCRIPT", home_.file("none").c_str(), 1);
    ScriptOutcome o = w3Script("notes", "x");
    EXPECT_EQ(o.failure,
              json({{"ok", false}, {"error", "failed"}, {"detail", "osascript did not start"}}));
}

// ---- the contract with the scripts ---------------------------------------------------------

struct DetailCase {
    std::string error, detail;
};

class FailureDetailTest : public ::testing::TestWithParam<DetailCase> {};

TEST_P(FailureDetailTest, OnlyATrailingNegativeNumberGoes) {
    EXPECT_EQ(w3FailureDetail(GetParam().error), GetParam().detail);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FailureDetailTest,
    ::testing::Values(DetailCase{"execution error: MESSAGE (-50)", "MESSAGE"},
                      DetailCase{"execution error: not_found (9001)", "not_found (9001)"},
                      DetailCase{"a (-50) b", "a (-50) b"}, DetailCase{"x (-)", "x (-)"},
                      DetailCase{"x(-5)", "x(-5)"}, DetailCase{"x (-5) (-6)", "x (-5)"},
                      DetailCase{" (-1)", "the app refused the request"},
                      DetailCase{"(-1)", "(-1)"}, DetailCase{"", "the app refused the request"},
                      DetailCase{"a execution error: b execution error: c", "a b c"}));

TEST(ErrorNumber, TellsTheScriptsOwnNumber) {
    EXPECT_TRUE(w3ErrorNumberIs("0:1: execution error: not_found (9001)", 9001));
    EXPECT_FALSE(w3ErrorNumberIs("0:1: execution error: not_found (9002)", 9001));
    EXPECT_FALSE(w3ErrorNumberIs("0:1: execution error: x (-9001)", 9001));
    EXPECT_FALSE(w3ErrorNumberIs("9001", 9001));
    EXPECT_TRUE(w3ErrorNumberIs("x (-50)", -50));
}

struct QuoteCase {
    std::string text, literal;
};

class AsQTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(AsQTest, Literal) {
    EXPECT_EQ(asQ(GetParam().text), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AsQTest,
    ::testing::Values(QuoteCase{"", "\"\""}, QuoteCase{"plain", "\"plain\""},
                      QuoteCase{"say \"hi\"", "\"say \\\"hi\\\"\""},
                      QuoteCase{"a\\b", "\"a\\\\b\""}, QuoteCase{"a\tb", "\"a\" & tab & \"b\""},
                      QuoteCase{"a\r\nb", "\"a\" & linefeed & \"b\""},
                      QuoteCase{"a\x1f\x01\x7f"
                                "b",
                                "\"ab\""},
                      QuoteCase{"smile \xf0\x9f\x98\x80", "\"smile \xf0\x9f\x98\x80\""},
                      QuoteCase{"& tab &", "\"& tab &\""}));

TEST(Rows, SplitsRecordsAndFields) {
    using Rows = std::vector<std::vector<std::string>>;
    EXPECT_EQ(w3Rows(""), Rows{});
    EXPECT_EQ(w3Rows("a\x1f"
                     "b\x1e"),
              (Rows{{"a", "b"}}));
    EXPECT_EQ(w3Rows("\x1e\x1e"
                     "a\x1e"),
              (Rows{{"a"}}));
    EXPECT_EQ(w3Rows("a\x1f\x1f"
                     "c\x1e"
                     "d"),
              (Rows{{"a", "", "c"}, {"d"}}));
    EXPECT_EQ(w3Rows(" a \x1f"), (Rows{{" a ", ""}}));
}

struct DeltaCase {
    std::string text;
    std::optional<double> seconds;
};

class DeltaDateTest : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(DeltaDateTest, NowPlusSeconds) {
    auto at = w3DeltaDate(GetParam().text, 1000.0);
    ASSERT_EQ(at.has_value(), GetParam().seconds.has_value()) << GetParam().text;
    if (at) {
        EXPECT_DOUBLE_EQ(*at, 1000.0 + *GetParam().seconds);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DeltaDateTest,
                         ::testing::Values(DeltaCase{" -60 ", -60}, DeltaCase{"\t12.5", 12.5},
                                           DeltaCase{"+3", 3}, DeltaCase{"1e2", 100},
                                           DeltaCase{"-.5", -0.5}, DeltaCase{"-60\n", {}},
                                           DeltaCase{"", {}}, DeltaCase{"soon", {}},
                                           DeltaCase{"inf", {}}, DeltaCase{"nan", {}},
                                           DeltaCase{"0x10", {}}, DeltaCase{"1e", {}},
                                           DeltaCase{"1,5", {}}, DeltaCase{"-", {}}));

}  // namespace
}  // namespace trel::sources
