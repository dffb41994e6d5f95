// Secrets have no door, in the places where an application's own answers or a panel come in:
// `ax_find` through the daemon when the application's search predicate matches what it holds,
// `dialog_file` choosing the field a file name goes into, and `ffwin snapshot` reading a Firefox
// page. One table of field shapes for all three; every reply is searched for the value, pieces of
// it and its hash, and a right guess must answer as a wrong one does. A plain field in each table
// shows the doors open where they should be.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ax/text.h"
#include "tests/e2e/daemon/daemon_process.h"
#include "tests/support/case_names.h"
#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using nlohmann::json;
using support::SimProcess;

const std::string SECRET = "Zq9hunter2Xw";
// Pieces a guesser would try, each a different length and place.
const std::vector<std::string> PIECES = {"hunter2", "Zq9h", "q9hun", "2Xw"};
const std::vector<std::string> WRONG = {"Zq8hunter2Xw", "hunter3", "Zq8h"};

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

const FieldShape SHAPES[] = {
    {"secure_subrole", "AXTextField", "AXSecureTextField", json::object(), std::nullopt, true},
    {"secure_role", "AXSecureTextField", std::nullopt, json::object(), std::nullopt, true},
    {"titled_password", "AXTextField", std::nullopt, {{"AXTitle", "Password"}}, std::nullopt, true},
    {"described_passcode",
     "AXTextField",
     std::nullopt,
     {{"AXDescription", "Passcode"}},
     std::nullopt,
     true},
    {"help_password",
     "AXTextField",
     std::nullopt,
     {{"AXHelp", "Your password"}},
     std::nullopt,
     true},
    {"placeholder_pin",
     "AXTextField",
     std::nullopt,
     {{"AXPlaceholderValue", "PIN"}},
     std::nullopt,
     true},
    {"captioned_password", "AXTextField", std::nullopt, json::object(), "Password", true},
    {"plain_notes", "AXTextField", std::nullopt, {{"AXTitle", "Notes"}}, std::nullopt, false},
};

// Every trace of the secret a reply could carry.
void expectNoTrace(const std::string& where, const std::string& out) {
    EXPECT_EQ(out.find(SECRET), std::string::npos) << where << ": " << out;
    for (const std::string& piece : PIECES)
        EXPECT_EQ(out.find(piece), std::string::npos) << where << " " << piece << ": " << out;
    EXPECT_EQ(out.find(ax::boundedTextVersion(SECRET)), std::string::npos) << where << ": " << out;
}

// The field of a shape, holding the secret, named `id`, with `extra` keys laid over it; its
// caption, when it has one, comes first in `into`.
void addField(const FieldShape& s, json& into, const std::string& id = "field",
              json extra = json::object()) {
    json attrs = s.names;
    attrs["AXValue"] = SECRET;
    if (s.caption) {
        attrs["AXTitleUIElement"] = {{"element", id + "-caption"}};
        into.push_back({{"id", id + "-caption"},
                        {"role", "AXStaticText"},
                        {"attrs", {{"AXValue", *s.caption}}}});
    }
    json field = {{"id", id},
                  {"role", s.role},
                  {"frame", {100, 150, 200, 24}},
                  {"settable", {"AXValue", "AXFocused"}}};
    if (s.subrole) field["subrole"] = *s.subrole;
    if (extra.contains("attrs")) {
        attrs.update(extra["attrs"]);
        extra.erase("attrs");
    }
    field["attrs"] = attrs;
    field.update(extra);
    into.push_back(field);
}

// A simulator and one daemon for the suite, the case's world loaded afresh before it runs.
class DaemonSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto sim = SimProcess::start(R"({"apps": []})");
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(*sim).release();
        const std::string socket = sim_->dir().file("d.sock");
        auto child = sim_->startTrelAx({"daemon", "--socket=" + socket});
        ASSERT_TRUE(child.ok()) << child.error().describe();
        daemon_ = std::move(*child).release();
        ASSERT_TRUE(daemon_->readLine(30)) << daemon_->errorText();
        client_ = daemon::e2e::DaemonClient::connect(socket).release();
        ASSERT_TRUE(client_);
    }
    static void TearDownTestSuite() {
        delete client_;
        delete daemon_;
        delete sim_;
        client_ = nullptr;
        daemon_ = nullptr;
        sim_ = nullptr;
    }
    void load(const json& world) {
        ASSERT_TRUE(client_) << "no daemon";
        auto loaded = sim_->control().command({{"op", "world.load"}, {"world", world}});
        ASSERT_TRUE(loaded.ok()) << loaded.error().describe();
        auto seq = sim_->control().lastSeq();
        ASSERT_TRUE(seq.ok());
        since_ = *seq;
    }
    // One request and its reply; a secret shape's replies carry no trace of it.
    json call(const std::string& method, json params) {
        auto reply = client_->call(
            {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", std::move(params)}},
            std::chrono::milliseconds(20000));
        EXPECT_TRUE(reply) << method;
        const json r = reply.value_or(json());
        if (secret_) expectNoTrace(method, r.dump());
        return r;
    }
    std::vector<json> journal(const std::string& kind) {
        std::vector<json> out;
        auto entries = sim_->control().journal(since_);
        EXPECT_TRUE(entries.ok());
        if (entries.ok())
            for (const json& e : *entries)
                if (e.value("kind", "") == kind) out.push_back(e);
        return out;
    }

    static inline SimProcess* sim_ = nullptr;
    static inline support::Child* daemon_ = nullptr;
    static inline daemon::e2e::DaemonClient* client_ = nullptr;
    static inline int id_ = 0;
    uint64_t since_ = 0;
    bool secret_ = true;
};

// ---- ax_find: the application's search predicate is no oracle ----------------------------------

constexpr int BROWSER = 521;

// A browser whose web area answers the search predicate, the field under test in it beside a
// link.
json browserWorld(const FieldShape& s) {
    json page = json::array({{{"id", "docs"},
                              {"role", "AXLink"},
                              {"frame", {10, 110, 60, 20}},
                              {"attrs", {{"AXTitle", "Docs"}}}}});
    addField(s, page);
    json web = {{"id", "web"},
                {"role", "AXWebArea"},
                {"frame", {0, 100, 800, 400}},
                {"searchPredicate", true},
                {"children", page}};
    return {{"front", BROWSER},
            {"apps",
             {{{"pid", BROWSER},
               {"bundleId", "com.example.browser"},
               {"name", "Browser"},
               {"children",
                {{{"id", "win"},
                  {"role", "AXWindow"},
                  {"frame", {0, 0, 800, 600}},
                  {"attrs", {{"AXTitle", "Page"}}},
                  {"children", {web}}}}}}}}};
}

class AxFindGuesses : public DaemonSuite, public ::testing::WithParamInterface<FieldShape> {
  protected:
    void SetUp() override { secret_ = GetParam().secret; }
    // The reply's result without what varies from call to call.
    json found(const std::string& text) {
        json r = call("ax_find", {{"pid", BROWSER}, {"text", text}});
        EXPECT_TRUE(r.contains("result")) << r;
        json result = r.value("result", json::object());
        result.erase("ms");
        return result;
    }
};

TEST_P(AxFindGuesses, ARightGuessAnswersAsAWrongOne) {
    load(browserWorld(GetParam()));
    const json wrong = found(WRONG[0]);
    for (const std::string& guess : WRONG) EXPECT_EQ(found(guess), wrong) << guess;
    if (GetParam().secret) {
        EXPECT_EQ(wrong["count"], 0) << wrong;
        EXPECT_EQ(found(SECRET), wrong);
        for (const std::string& piece : PIECES) EXPECT_EQ(found(piece), wrong) << piece;
        // Found by its role, it shows no value.
        json byRole = call("ax_find", {{"pid", BROWSER}, {"role", GetParam().role}})["result"];
        ASSERT_GE(byRole["count"], 1) << byRole;
        for (const json& e : byRole["elements"]) EXPECT_FALSE(e.contains("value")) << e;
    } else {
        // The application's own answer, value and all.
        const json right = found(PIECES[0]);
        EXPECT_EQ(right["method"], "search_predicate") << right;
        ASSERT_EQ(right["count"], 1) << right;
        EXPECT_EQ(right["elements"][0]["value"], SECRET);
    }
    // The application was asked each time: the answers are the engine's, not a missing search.
    EXPECT_FALSE(journal("search-predicate").empty());
}

INSTANTIATE_TEST_SUITE_P(Shapes, AxFindGuesses, ::testing::ValuesIn(SHAPES), support::CaseName{});

// ---- dialog_file: no file name goes into a secret field -----------------------------------------

constexpr int EDITOR = 501;

const json DISMISS = json::array({{{"remove", "panel"}}});

json button(const std::string& id, const std::string& title) {
    return {{"id", id},
            {"role", "AXButton"},
            {"attrs", {{"AXTitle", title}}},
            {"actions", {{"AXPress", DISMISS}}}};
}

// A save sheet whose one text field, of the shape under test, carries the save-name identifier.
json editorWorld(const FieldShape& s) {
    json children = json::array();
    addField(s, children, "field", {{"attrs", {{"AXIdentifier", "saveAsNameTextField"}}}});
    children.push_back(button("save", "Save"));
    children.push_back(button("cancel", "Cancel"));
    json panel = {{"id", "panel"},
                  {"role", "AXSheet"},
                  {"attrs", {{"AXIdentifier", "save-panel"}, {"AXTitle", "Save"}}},
                  {"children", children}};
    return {{"front", EDITOR},
            {"apps",
             {{{"pid", EDITOR},
               {"bundleId", "com.example.editor"},
               {"name", "Editor"},
               {"children",
                {{{"id", "doc"},
                  {"role", "AXWindow"},
                  {"frame", {0, 0, 800, 600}},
                  {"attrs", {{"AXTitle", "Untitled"}}},
                  {"children", {panel}}}}}}}}};
}

class PanelFields : public DaemonSuite, public ::testing::WithParamInterface<FieldShape> {
  protected:
    void SetUp() override { secret_ = GetParam().secret; }
    std::vector<std::string> fieldWrites() {
        std::vector<std::string> out;
        for (const json& e : journal("set"))
            if (e.value("element", "") == "field") out.push_back(e.value("attribute", ""));
        return out;
    }
};

TEST_P(PanelFields, AFileNameGoesOnlyIntoAPlainField) {
    load(editorWorld(GetParam()));
    json inspected = call("dialog_file", {{"op", "inspect"}, {"pid", EDITOR}});
    ASSERT_TRUE(inspected.contains("result")) << inspected;
    EXPECT_EQ(inspected["result"]["hasSaveField"], !GetParam().secret) << inspected;
    json saved = call("dialog_file",
                      {{"op", "save"}, {"pid", EDITOR}, {"path", "b.txt"}, {"timeoutMs", 500}});
    if (GetParam().secret) {
        EXPECT_EQ(saved["error"]["message"], "set-filename-failed") << saved;
        EXPECT_EQ(fieldWrites(), std::vector<std::string>{});
    } else {
        EXPECT_EQ(saved["result"]["dismissed"], true) << saved;
        EXPECT_EQ(fieldWrites(), (std::vector<std::string>{"AXFocused", "AXValue"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, PanelFields, ::testing::ValuesIn(SHAPES), support::CaseName{});

struct HostilePath {
    std::string name;
    std::string op;
    std::string path;
    std::string filename = "";
};

void PrintTo(const HostilePath& c, std::ostream* os) {
    *os << c.name;
}

class PanelPaths : public DaemonSuite, public ::testing::WithParamInterface<HostilePath> {};

// Refused before anything is typed or posted, and the path is not repeated back.
TEST_P(PanelPaths, AreRefusedBeforeAnythingIsTyped) {
    const HostilePath& c = GetParam();
    load(editorWorld(SHAPES[std::size(SHAPES) - 1]));
    json params = {{"op", c.op}, {"pid", EDITOR}, {"path", c.path}, {"timeoutMs", 500}};
    if (!c.filename.empty()) params["filename"] = c.filename;
    json r = call("dialog_file", params);
    EXPECT_EQ(r["error"]["reason"], "invalid_params") << r;
    EXPECT_EQ(r["error"]["data"]["dismissed"], false) << r;
    EXPECT_EQ(r.dump().find("evil"), std::string::npos) << r;
    EXPECT_EQ(journal("set").size(), 0u);
    EXPECT_EQ(journal("post-event").size(), 0u);
    EXPECT_EQ(journal("perform").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelPaths,
    ::testing::Values(HostilePath{"nul", "open", std::string("/tmp/evil\0/x", 12)},
                      HostilePath{"carriage_return", "save", "/tmp/evil\rrm -rf ~"},
                      HostilePath{"line_feed", "select_folder", "/tmp/evil\n/etc"},
                      HostilePath{"escape", "open", "/tmp/evil\x1b[8m"},
                      HostilePath{"backspace", "save", "/tmp/evil\b\b\bx.txt"},
                      HostilePath{"over_the_path_limit", "open",
                                  "/tmp/evil" + std::string(1024, 'p')},
                      HostilePath{"control_in_the_file_name", "save", "/tmp/x.txt", "evil\tx"}),
    support::CaseName{});

// ---- ffwin snapshot: nothing of a secret field's subtree ----------------------------------------

constexpr int FIREFOX = 600;
constexpr uint32_t WINDOW = 61;

// A Firefox page: a paragraph, the field under test holding its text in a child as a page does,
// a button wrapping another such field, and a link after them.
json firefoxWorld(const FieldShape& s) {
    const json inner = {{"role", "AXStaticText"}, {"attrs", {{"AXValue", SECRET}}}};
    json page = json::array({{{"role", "AXStaticText"}, {"attrs", {{"AXValue", "Before"}}}}});
    addField(s, page, "field", {{"children", {inner}}});
    json wrapped = json::array();
    addField(s, wrapped, "wrapped", {{"children", {inner}}});
    page.push_back({{"id", "wrapper"}, {"role", "AXButton"}, {"children", wrapped}});
    page.push_back(
        {{"role", "AXLink"},
         {"attrs", {{"AXTitle", "After"}, {"AXURL", {{"url", "https://example.org/"}}}}}});
    json web = {
        {"role", "AXWebArea"},
        {"attrs", {{"AXURL", {{"url", "https://example.org/login"}}}, {"AXTitle", "Sign in"}}},
        {"children", page}};
    json window = {{"role", "AXWindow"},
                   {"frame", {100, 100, 1200, 800}},
                   {"windowNumber", WINDOW},
                   {"attrs", {{"AXTitle", "Sign in \u2014 Mozilla Firefox"}}},
                   {"children",
                    {{{"role", "AXGroup"},
                      {"attrs", {{"AXDOMIdentifier", "tabbrowser-tabpanels"}}},
                      {"children", {{{"role", "AXGroup"}, {"children", {web}}}}}}}}};
    return {{"symbols", {{"default", {"_AXUIElementGetWindow", "GetProcessForPID"}}}},
            {"front", FIREFOX},
            {"apps",
             {{{"pid", FIREFOX},
               {"bundleId", "org.mozilla.firefox"},
               {"name", "Firefox"},
               {"children", {window}}}}}};
}

class FirefoxFields : public ::testing::TestWithParam<FieldShape> {
  protected:
    static void SetUpTestSuite() {
        auto sim = SimProcess::start(R"({"apps": []})");
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(*sim).release();
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    static inline SimProcess* sim_ = nullptr;
};

json rowWithRole(const json& snap, const std::string& role) {
    for (const json& row : snap.value("rows", json::array()))
        if (row.value("role", "") == role) return row;
    return nullptr;
}

TEST_P(FirefoxFields, ASecretFieldsSubtreeNeitherShowsNorNames) {
    const FieldShape& s = GetParam();
    ASSERT_TRUE(sim_);
    auto loaded = sim_->control().command({{"op", "world.load"}, {"world", firefoxWorld(s)}});
    ASSERT_TRUE(loaded.ok()) << loaded.error().describe();
    support::RunOptions options;
    options.stdinText = json{{"pid", FIREFOX}, {"windowId", WINDOW}}.dump();
    support::ProcessResult r = sim_->runTrelAx({"ffwin", "snapshot"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    if (s.secret) expectNoTrace("snapshot", r.out + r.err);
    const json snap = json::parse(r.out, nullptr, false);
    ASSERT_EQ(snap.value("ok", false), true) << r.out;
    const json button = rowWithRole(snap, "AXButton");
    ASSERT_TRUE(button.is_object()) << snap;
    // The page around the field is still read.
    EXPECT_EQ(snap["text"].get<std::string>().substr(0, 6), "Before") << snap;
    EXPECT_NE(snap["text"].get<std::string>().find("After"), std::string::npos) << snap;
    // The first row of its role: the wrapped one gives none, its button's children being its
    // label.
    const json field = rowWithRole(snap, s.role);
    if (s.secret) {
        EXPECT_EQ(snap["text"].get<std::string>().find(SECRET), std::string::npos);
        // A secret role the snapshot does not list has no row at all.
        if (field.is_object()) {
            EXPECT_EQ(field["secure"], true) << field;
            EXPECT_FALSE(field.contains("value")) << field;
        }
        const std::string label = button["label"];
        EXPECT_TRUE(label.empty() || label == s.caption) << button;
    } else {
        ASSERT_TRUE(field.is_object()) << snap;
        EXPECT_EQ(field["value"], SECRET);
        EXPECT_NE(snap["text"].get<std::string>().find(SECRET), std::string::npos) << snap;
        EXPECT_EQ(button["label"], "Notes") << button;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, FirefoxFields, ::testing::ValuesIn(SHAPES), support::CaseName{});

}  // namespace
}  // namespace trel::tests
