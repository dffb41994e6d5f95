// Secrets have no door: for every shape of secure or secret-named field, no subcommand that reads
// a field lets its value, a hash of it or its length out, and a right guess at it gets the same
// answer as a wrong one. Fields that are not secret show their text, so the table also proves the
// doors are open where they should be.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ax/text.h"
#include "tests/support/case_names.h"
#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using nlohmann::json;
using support::SimProcess;

constexpr int PID = 700;
// The word "PIN" in the value itself must never make a field secret: only names do.
constexpr const char* SECRET = "Zq9 PIN hunter2 Xw";
constexpr const char* GUESS = "hunter2";
constexpr int64_t SECRET_LENGTH = 18;

struct FieldShape {
    std::string name;
    std::string role;
    std::optional<std::string> subrole;
    json names;                          // the field's naming attributes
    std::optional<std::string> caption;  // a title element's text
    bool secret;
};

void PrintTo(const FieldShape& s, std::ostream* os) {
    *os << s.name;
}

// One window holding the field (focused, its whole value selected) and, for a caption, the
// static text that names it.
json worldFor(const FieldShape& s) {
    json field = {{"id", "field"},
                  {"role", s.role},
                  {"frame", {100, 100, 300, 24}},
                  {"settable", {"AXSelectedTextRange", "AXValue"}},
                  {"params", {{"AXStringForRange", SECRET}}}};
    if (s.subrole) field["subrole"] = *s.subrole;
    json attrs = s.names;
    attrs["AXValue"] = SECRET;
    attrs["AXSelectedText"] = SECRET;
    attrs["AXSelectedTextRange"] = {{"range", {0, SECRET_LENGTH}}};
    attrs["AXNumberOfCharacters"] = SECRET_LENGTH;
    attrs["AXVisibleCharacterRange"] = {{"range", {0, SECRET_LENGTH}}};
    if (s.caption) attrs["AXTitleUIElement"] = {{"element", "caption"}};
    field["attrs"] = attrs;
    json children = json::array();
    if (s.caption)
        children.push_back({{"id", "caption"},
                            {"role", "AXStaticText"},
                            {"frame", {20, 104, 70, 16}},
                            {"attrs", {{"AXValue", *s.caption}}}});
    children.push_back(field);
    return {{"symbols", {{"default", {"_AXUIElementGetWindow", "GetProcessForPID"}}}},
            {"front", PID},
            {"permissions", {{"accessibility", true}}},
            {"apps",
             {{{"pid", PID},
               {"bundleId", "com.example.Vault"},
               {"name", "Vault"},
               {"focused", "field"},
               {"children",
                {{{"id", "win"},
                  {"role", "AXWindow"},
                  {"frame", {0, 0, 800, 600}},
                  {"windowNumber", 77},
                  {"attrs", {{"AXTitle", "Sign in"}}},
                  {"children", children}}}}}}}};
}

// Every trace of the secret an output could carry: the text, the part a guess names, its hash.
void expectNoTrace(const std::string& where, const std::string& out) {
    EXPECT_EQ(out.find(GUESS), std::string::npos) << where << ": " << out;
    EXPECT_EQ(out.find(ax::boundedTextVersion(SECRET)), std::string::npos) << where << ": " << out;
}

json parsed(const support::ProcessResult& r) {
    EXPECT_FALSE(r.timedOut);
    return json::parse(r.out, nullptr, false);
}

// The dump or snapshot row of the field: the one at its frame.
json fieldRow(const json& rows) {
    if (!rows.is_array()) return nullptr;
    for (const auto& r : rows)
        if (r.value("x", -1.0) == 100 && r.value("y", -1.0) == 100 && r.value("w", -1.0) == 300)
            return r;
    return nullptr;
}

class SecretFields : public ::testing::TestWithParam<FieldShape> {
  protected:
    static void SetUpTestSuite() {
        auto sim = SimProcess::start(R"({"apps": []})");
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(*sim);
    }
    static void TearDownTestSuite() { sim_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(sim_);
        auto loaded =
            sim_->control().command({{"op", "world.load"}, {"world", worldFor(GetParam())}});
        ASSERT_TRUE(loaded.ok()) << loaded.error().describe();
    }
    json run(const std::vector<std::string>& args, const std::string& stdinText = "") {
        support::RunOptions options;
        options.stdinText = stdinText;
        auto r = sim_->runTrelAx(args, options);
        const std::string where = args.front();
        if (GetParam().secret) expectNoTrace(where, r.out + r.err);
        return parsed(r);
    }
    uint64_t lastSeq() {
        auto seq = sim_->control().lastSeq();
        EXPECT_TRUE(seq.ok());
        return seq.valueOr(0);
    }
    bool selectionWasSet(uint64_t since) {
        auto journal = sim_->control().journal(since);
        EXPECT_TRUE(journal.ok());
        for (const auto& e : journal.valueOr({}))
            if (e.value("kind", "") == "set" && e.value("attribute", "") == "AXSelectedTextRange")
                return true;
        return false;
    }
    static std::unique_ptr<SimProcess> sim_;
};

std::unique_ptr<SimProcess> SecretFields::sim_;

TEST_P(SecretFields, DumpRowsCarryNoValueHashOrLength) {
    const FieldShape& s = GetParam();
    json out = run({"dump"});
    json row = fieldRow(out.is_array() ? out : out["elements"]);
    // A role the dump does not list as a control has no row at all: nothing to leak.
    if (!row.is_object() && s.role == "AXSecureTextField") return;
    ASSERT_TRUE(row.is_object()) << out;
    if (s.secret) {
        EXPECT_FALSE(row.contains("value")) << row;
        EXPECT_TRUE(row["textVersion"].is_null()) << row;
        EXPECT_TRUE(row["numberOfCharacters"].is_null()) << row;
        EXPECT_EQ(row["label"].get<std::string>().find(GUESS), std::string::npos) << row;
    } else {
        EXPECT_EQ(row["textVersion"], ax::boundedTextVersion(SECRET)) << row;
        EXPECT_EQ(row["numberOfCharacters"], SECRET_LENGTH) << row;
    }
}

TEST_P(SecretFields, HitTestLabelsNeverComeFromASecret) {
    json out = run({"hittest", "150", "112"});
    ASSERT_EQ(out["ok"], true) << out;
    EXPECT_EQ(out["x"], 100);
    if (!GetParam().secret && GetParam().names.empty()) {
        EXPECT_EQ(out["label"], SECRET);
    }
}

TEST_P(SecretFields, TheFocusedFieldShowsNoSecretValue) {
    json out = run({"focused"});
    ASSERT_EQ(out["ok"], true) << out;
    if (GetParam().secret) {
        EXPECT_FALSE(out.contains("value")) << out;
    } else {
        EXPECT_EQ(out["value"], SECRET) << out;
    }
}

TEST_P(SecretFields, TheSelectionOfASecretIsEmpty) {
    json out = run({"selection"});
    EXPECT_EQ(out["text"], GetParam().secret ? "" : SECRET) << out;
}

TEST_P(SecretFields, ARightGuessAndAWrongOneGetOneAnswer) {
    const uint64_t since = lastSeq();
    json right = run({"axsemantic", "150", "112", "select_text", GUESS});
    json wrong = run({"axsemantic", "150", "112", "select_text", "nowhere"});
    json rightField = run({"pbstate", "--field"}, json{{"text", GUESS}}.dump());
    json wrongField = run({"pbstate", "--field"}, json{{"text", "nowhere"}}.dump());
    if (GetParam().secret) {
        EXPECT_EQ(right, (json{{"ok", false}, {"error", "secure-field"}}));
        EXPECT_EQ(wrong, right);
        EXPECT_FALSE(selectionWasSet(since)) << "nothing is selected inside a secret";
        EXPECT_EQ(rightField["field"], "unreadable") << rightField;
        EXPECT_EQ(wrongField, rightField);
    } else {
        EXPECT_EQ(right["ok"], true) << right;
        EXPECT_EQ(wrong["ok"], false) << wrong;
        EXPECT_TRUE(selectionWasSet(since));
        EXPECT_EQ(rightField["field"], "contains") << rightField;
        EXPECT_EQ(wrongField["field"], "absent") << wrongField;
    }
}

TEST_P(SecretFields, TheObserveServerKeepsTheSecretToo) {
    auto started = sim_->startTrelAx({"observe-server"});
    ASSERT_TRUE(started.ok()) << started.error().describe();
    auto& server = **started;
    auto ask = [&](const json& request) {
        EXPECT_TRUE(server.writeLine(json{{"id", 1}, {"request", request}}.dump()));
        auto line = server.readLine(20);
        EXPECT_TRUE(line) << server.errorText();
        if (GetParam().secret) expectNoTrace(request.value("kind", ""), line.value_or(""));
        return json::parse(line.value_or("null"), nullptr, false);
    };
    json snapshot = ask({{"kind", "snapshot"}, {"pid", PID}});
    ASSERT_EQ(snapshot["result"]["status"], "ok") << snapshot;
    json row = fieldRow(snapshot["result"]["data"]["elements"]);
    if (!row.is_object() && GetParam().role == "AXSecureTextField") return;
    ASSERT_TRUE(row.is_object()) << snapshot;
    json element = ask({{"kind", "element"}, {"elementId", row["elementId"]}});
    ASSERT_EQ(element["result"]["status"], "ok") << element;
    const json& data = element["result"]["data"];
    if (GetParam().secret) {
        EXPECT_FALSE(data.contains("selectedText")) << data;
        EXPECT_FALSE(data.contains("selectedTextRange")) << data;
        EXPECT_TRUE(data.value("numberOfCharacters", json()).is_null()) << data;
    } else {
        EXPECT_EQ(data["selectedText"], SECRET) << data;
        EXPECT_EQ(data["selectedTextRange"]["length"], SECRET_LENGTH) << data;
        EXPECT_EQ(data["numberOfCharacters"], SECRET_LENGTH) << data;
    }
    server.closeStdin();
    EXPECT_TRUE(server.wait(10));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SecretFields,
    ::testing::Values(FieldShape{"secure_subrole_unnamed", "AXTextField", "AXSecureTextField",
                                 json::object(), std::nullopt, true},
                      FieldShape{"secure_role_unnamed", "AXSecureTextField", std::nullopt,
                                 json::object(), std::nullopt, true},
                      FieldShape{"titled_password",
                                 "AXTextField",
                                 std::nullopt,
                                 {{"AXTitle", "Password"}},
                                 std::nullopt,
                                 true},
                      FieldShape{"description_passcode",
                                 "AXTextField",
                                 std::nullopt,
                                 {{"AXDescription", "Passcode"}},
                                 std::nullopt,
                                 true},
                      FieldShape{"placeholder_pin",
                                 "AXTextField",
                                 std::nullopt,
                                 {{"AXPlaceholderValue", "Enter your pin:"}},
                                 std::nullopt,
                                 true},
                      FieldShape{"help_password",
                                 "AXTextField",
                                 std::nullopt,
                                 {{"AXHelp", "Your password"}},
                                 std::nullopt,
                                 true},
                      FieldShape{"caption_password", "AXTextField", std::nullopt, json::object(),
                                 "Password", true},
                      FieldShape{"search_field_named_pin",
                                 "AXSearchField",
                                 std::nullopt,
                                 {{"AXTitle", "Card PIN"}},
                                 std::nullopt,
                                 true},
                      FieldShape{"plain_named_field",
                                 "AXTextField",
                                 std::nullopt,
                                 {{"AXTitle", "Name"}},
                                 std::nullopt,
                                 false},
                      FieldShape{"plain_unnamed_area", "AXTextArea", std::nullopt, json::object(),
                                 std::nullopt, false},
                      FieldShape{"area_captioned_notes", "AXTextArea", std::nullopt, json::object(),
                                 "Notes", false}),
    support::CaseName{});

}  // namespace
}  // namespace trel::tests
