// The command-line JSON commands: the request their flags and standard input make, the refusal
// without trust (standard input left alone), the operations' data printed as they give it, and
// which application prime_electron primes.
#include "backends/command_line/json_commands.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cli/output.h"
#include "platform/testing/in_process_mac.h"

namespace trel::backends {
namespace {

using nlohmann::json;

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> stdinText;  // absent: reading it fails the test
    json want;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, FlagsOverStandardInput) {
    const ParseCase& c = GetParam();
    int reads = 0;
    auto reader = [&] {
        ++reads;
        EXPECT_TRUE(c.stdinText) << "standard input read without --stdin";
        return c.stdinText.value_or("");
    };
    EXPECT_EQ(parseCliJsonOrFlags(c.args, reader), c.want);
    EXPECT_EQ(reads, c.stdinText ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ParseTest,
    ::testing::Values(
        ParseCase{"nothing", {}, std::nullopt, json::object()},
        ParseCase{"find_flags",
                  {"--text=Save", "--role=AXButton", "--limit=5", "--visible-only"},
                  std::nullopt,
                  {{"text", "Save"}, {"role", "AXButton"}, {"limit", 5}, {"visibleOnly", true}}},
        ParseCase{"a_flag_over_stdin",
                  {"--stdin", "--limit=3"},
                  R"({"limit": 10, "text": "OK"})",
                  {{"limit", 3}, {"text", "OK"}}},
        ParseCase{"stdin_anywhere",
                  {"--limit=3", "--stdin"},
                  R"({"limit": 10, "nested": {"a": [1]}})",
                  {{"limit", 3}, {"nested", {{"a", json::array({1})}}}}},
        ParseCase{"dialog_flags",
                  {"--op=save", "--path=/tmp", "--filename=a.txt"},
                  std::nullopt,
                  {{"op", "save"}, {"path", "/tmp"}, {"filename", "a.txt"}}},
        ParseCase{"markers_flags",
                  {"--pid=42", "--max-chars=100", "--budget-ms=250"},
                  std::nullopt,
                  {{"pid", 42}, {"maxChars", 100}, {"budgetMs", 250}}},
        ParseCase{"pid_with_letters", {"--pid=12a"}, std::nullopt, json::object()},
        ParseCase{"pid_empty", {"--pid="}, std::nullopt, json::object()},
        ParseCase{"pid_sign_only", {"--pid=-"}, std::nullopt, json::object()},
        ParseCase{"pid_negative", {"--pid=-7"}, std::nullopt, {{"pid", -7}}},
        ParseCase{"pid_plus", {"--pid=+7"}, std::nullopt, {{"pid", 7}}},
        ParseCase{"pid_spaces", {"--pid= 7", "--limit=7 "}, std::nullopt, json::object()},
        ParseCase{"pid_fraction", {"--pid=7.0", "--limit=1e3"}, std::nullopt, json::object()},
        ParseCase{
            "int64_max", {"--limit=9223372036854775807"}, std::nullopt, {{"limit", INT64_MAX}}},
        ParseCase{
            "int64_min", {"--limit=-9223372036854775808"}, std::nullopt, {{"limit", INT64_MIN}}},
        ParseCase{"beyond_int64",
                  {"--limit=9223372036854775808", "--pid=-9223372036854775809",
                   "--budget-ms=99999999999999999999"},
                  std::nullopt,
                  json::object()},
        ParseCase{"a_bad_flag_keeps_stdin",
                  {"--stdin", "--limit=x"},
                  R"({"limit": 10})",
                  {{"limit", 10}}},
        ParseCase{"empty_text", {"--text="}, std::nullopt, {{"text", ""}}},
        ParseCase{"later_flag_wins",
                  {"--text=a", "--text=b", "--limit=1", "--limit=2"},
                  std::nullopt,
                  {{"text", "b"}, {"limit", 2}}},
        ParseCase{"unknown_arguments",
                  {"--visible", "--visible-only=yes", "pid=3", "--PID=3", "-pid=3", "--stdin=x"},
                  std::nullopt,
                  json::object()},
        ParseCase{"stdin_empty", {"--stdin"}, "", json::object()},
        ParseCase{"stdin_array", {"--stdin"}, "[1, 2]", json::object()},
        ParseCase{"stdin_scalar", {"--stdin"}, "5", json::object()},
        ParseCase{"stdin_malformed", {"--stdin", "--role=r"}, "{\"a\": ", {{"role", "r"}}},
        ParseCase{"stdin_invalid_utf8", {"--stdin"}, "{\"a\": \"\xff\"}", json::object()},
        ParseCase{"stdin_trailing", {"--stdin"}, "{\"a\": 1} x", json::object()},
        ParseCase{"stdin_spaces", {"--stdin"}, " \n{\"a\": 1}\n", {{"a", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseCliJsonOrFlags, OverLongStandardInputBringsNothing) {
    const std::string big = "{\"a\": \"" + std::string(CLI_STDIN_MAX_BYTES, 'x') + "\"}";
    EXPECT_EQ(parseCliJsonOrFlags({"--stdin", "--limit=1"}, [&] { return big; }),
              json({{"limit", 1}}));
}

constexpr int32_t EDITOR = 7101;
constexpr int32_t ELECTRON = 7102;
constexpr int32_t PRIMED_ELECTRON = 7103;
const std::string SECRET = "cli-s3cret-value";

json app(int32_t pid, const std::string& bundle, json children = json::array()) {
    return {{"pid", pid}, {"bundleId", bundle}, {"name", bundle}, {"children", children}};
}

json world(bool trusted = true, std::optional<int32_t> front = EDITOR) {
    json controls =
        json::array({{{"id", "save"},
                      {"role", "AXButton"},
                      {"frame", {10, 10, 80, 24}},
                      {"attrs", {{"AXTitle", "Save"}}}},
                     {{"id", "pw"},
                      {"role", "AXSecureTextField"},
                      {"frame", {10, 50, 80, 24}},
                      {"attrs", {{"AXTitle", "Password"}, {"AXValue", SECRET}}}},
                     {{"id", "hint"},
                      {"role", "AXTextField"},
                      {"frame", {10, 90, 80, 24}},
                      {"attrs", {{"AXPlaceholderValue", "Your passcode"}, {"AXValue", SECRET}}}}});
    json window = {{"id", "win"},
                   {"role", "AXWindow"},
                   {"frame", {0, 0, 400, 300}},
                   {"attrs", {{"AXTitle", "Doc"}}},
                   {"children", controls}};
    json electron = app(ELECTRON, "com.electron.sample");
    electron["attrs"] = {{"AXManualAccessibility", false}};
    electron["settable"] = {"AXManualAccessibility"};
    json primed = app(PRIMED_ELECTRON, "com.electron.primed");
    primed["attrs"] = {{"AXManualAccessibility", true}};
    json w = {{"permissions", {{"accessibility", trusted}}},
              {"apps", {app(EDITOR, "com.example.editor", {window}), electron, primed}}};
    if (front) w["front"] = *front;
    return w;
}

class CommandTest : public ::testing::Test {
  protected:
    void start(const json& w) {
        mac_.reset();
        auto mac = platform::testing::InProcessMac::fromJSON(w.dump());
        ASSERT_TRUE(mac.ok()) << mac.error().describe();
        mac_ = std::move(*mac);
    }
    // Standard input that must not be read.
    static std::string untouched() {
        ADD_FAILURE() << "standard input read";
        return "";
    }
    json axLine(const std::vector<std::string>& args, CliAxOperation op,
                const std::string& in = "") {
        const std::string line = cliAxLine(args, op, [&] { return in; });
        EXPECT_EQ(line.find(SECRET), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
        return json::parse(line, nullptr, false);
    }
    json primeLine(const std::vector<std::string>& args, const std::string& in = "") {
        return json::parse(cliPrimeElectronLine(args, [&] { return in; }), nullptr, false);
    }
    std::unique_ptr<platform::testing::InProcessMac> mac_;
};

TEST_F(CommandTest, WithoutTrustEveryCommandRefusesAndLeavesStdinAlone) {
    start(world(false));
    const json refused = {{"ok", false}, {"error", "not-trusted"}};
    for (CliAxOperation op :
         {CliAxOperation::Find, CliAxOperation::TextMarkers, CliAxOperation::DialogFile})
        EXPECT_EQ(json::parse(cliAxLine({"--stdin", "--pid=1"}, op, untouched)), refused);
    EXPECT_EQ(json::parse(cliPrimeElectronLine({"--stdin"}, untouched)), refused);
}

TEST_F(CommandTest, AxFindPrintsTheSearchesDataWithoutSecrets) {
    start(world());
    json found = axLine({"--text=Save", "--role=AXButton", "--limit=5"}, CliAxOperation::Find);
    ASSERT_EQ(found["ok"], true) << found;
    ASSERT_EQ(found["count"], 1) << found;
    EXPECT_EQ(found["elements"][0]["x"], 10.0);
    EXPECT_FALSE(found["elements"][0]["handleId"].get<std::string>().empty());

    // Standard input names the text, the flag the pid.
    json viaStdin = axLine({"--stdin", "--pid=" + std::to_string(EDITOR)}, CliAxOperation::Find,
                           R"({"text": "save", "pid": 1})");
    EXPECT_EQ(viaStdin["count"], 1) << viaStdin;

    // The secure field and the secret-named attributes leave nothing behind.
    EXPECT_EQ(axLine({"--text=" + SECRET}, CliAxOperation::Find)["count"], 0);
    json secure = axLine({"--role=AXSecureTextField"}, CliAxOperation::Find);
    EXPECT_EQ(secure["ok"], true) << secure;
    json fields = axLine({"--role=AXTextField"}, CliAxOperation::Find);
    EXPECT_EQ(fields["ok"], true) << fields;
}

TEST_F(CommandTest, FailuresArePrintedLikeSuccesses) {
    start(world());
    json none = axLine({"--pid=4242"}, CliAxOperation::Find);
    EXPECT_EQ(none["ok"], false);
    EXPECT_EQ(none["error"], "no-running-app") << none;
    json tooWide = axLine({"--pid=9999999999"}, CliAxOperation::Find);
    EXPECT_EQ(tooWide, json({{"ok", false}, {"error", "invalid-pid"}})) << tooWide;

    // The editor shows no web area; an empty or foreign stdin is an empty request.
    for (const std::string& in : {std::string(""), std::string("[1]"), std::string("{oops")}) {
        json markers = axLine({"--stdin"}, CliAxOperation::TextMarkers, in);
        EXPECT_EQ(markers["ok"], false) << markers;
        EXPECT_TRUE(markers.contains("error")) << markers;
    }
    json panel =
        axLine({"--op=save", "--path=/tmp", "--filename=a.txt"}, CliAxOperation::DialogFile);
    EXPECT_EQ(panel["ok"], false) << panel;
    EXPECT_TRUE(panel.contains("error")) << panel;
}

TEST_F(CommandTest, UnserialisableDataPrintsAnEmptyArray) {
    EXPECT_EQ(cli::jsonLine({{"ok", true}, {"v", std::nan("")}}), "[]\n");
    EXPECT_EQ(cli::jsonLine({{"ok", true}, {"t", "\xff"}}), "[]\n");
}

struct PrimeCase {
    const char* name;
    std::vector<std::string> args;
    std::string stdinText;
    json want;
};

class PrimeTest : public CommandTest, public ::testing::WithParamInterface<PrimeCase> {};

TEST_P(PrimeTest, TheNamedRunningApplicationElseTheFrontmost) {
    const PrimeCase& c = GetParam();
    start(world());
    EXPECT_EQ(primeLine(c.args, c.stdinText), c.want);
}

const json EDITOR_ANSWER = {{"ok", true}, {"pid", EDITOR}, {"electron", false}, {"primed", false}};

INSTANTIATE_TEST_SUITE_P(
    Prime, PrimeTest,
    ::testing::Values(
        PrimeCase{"front", {}, "", EDITOR_ANSWER},
        PrimeCase{"no_such_process", {"--pid=999999"}, "", EDITOR_ANSWER},
        PrimeCase{"beyond_32_bits",
                  {"--pid=" + std::to_string(int64_t{ELECTRON} + (1LL << 32))},
                  "",
                  EDITOR_ANSWER},
        PrimeCase{"a_string_pid",
                  {"--stdin"},
                  R"({"pid": ")" + std::to_string(ELECTRON) + "\"}",
                  EDITOR_ANSWER},
        PrimeCase{"already_on",
                  {"--pid=" + std::to_string(PRIMED_ELECTRON)},
                  "",
                  {{"ok", true}, {"pid", PRIMED_ELECTRON}, {"electron", true}, {"primed", false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandTest, PrimeElectronSwitchesTheTreeOnOnce) {
    start(world());
    const json primed = {{"ok", true}, {"pid", ELECTRON}, {"electron", true}, {"primed", true}};
    EXPECT_EQ(primeLine({"--stdin"}, R"({"pid": )" + std::to_string(ELECTRON) + "}"), primed);
    int sets = 0;
    for (const json& e : mac_->journal())
        if (e["kind"] == "set" && e["attribute"] == "AXManualAccessibility") ++sets;
    EXPECT_EQ(sets, 1);
    json again = primeLine({"--pid=" + std::to_string(ELECTRON)});
    EXPECT_EQ(again["primed"], false) << "recorded for the process";
    EXPECT_EQ(again["electron"], true);
}

TEST_F(CommandTest, PrimeElectronWithoutAFrontmostApplication) {
    start(world(true, std::nullopt));
    const json none = {{"ok", false}, {"error", "no-frontmost"}};
    EXPECT_EQ(primeLine({}), none);
    EXPECT_EQ(primeLine({"--pid=999999"}), none);
    EXPECT_EQ(primeLine({"--pid=" + std::to_string(EDITOR)})["pid"], EDITOR)
        << "a running application needs no front";
}

}  // namespace
}  // namespace trel::backends
