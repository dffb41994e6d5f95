// `quick-copy-to-self` run as the desktop application runs it, against quickcopy.json beside this
// file, changed per row to show one situation: progress lines, one result object, Return posted
// at most once and only after the paste was verified.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using nlohmann::json;
using support::SimProcess;

constexpr const char* S = "Sent once to your Slack self-DM and verified the new message.";
constexpr const char* A =
    "Open the ChatGPT response in Firefox and your Slack self-DM, then try again.";
constexpr const char* B = "The app controls could not be fully inspected. Nothing was sent.";
constexpr const char* C = "The response copy control or Slack account could not be verified.";
constexpr const char* D =
    "Open your own Slack conversation with an empty message box first. I did not send anything.";
constexpr const char* E =
    "The active conversation is not verified as your self-DM. Nothing was sent.";
constexpr const char* F = "The active app changed. Nothing was sent.";
constexpr const char* G = "Firefox could not be brought forward. Nothing was sent.";
constexpr const char* H = "The active window changed. Nothing was sent.";
constexpr const char* I = "The copy control is covered or its window changed. Nothing was sent.";
constexpr const char* J =
    "The copy button did not produce verified clipboard text. Nothing was sent.";
constexpr const char* K = "Slack could not be brought forward. Nothing was sent.";
constexpr const char* L = "Focus changed. Nothing was sent.";
constexpr const char* M = "The Slack destination changed. Nothing was sent.";
constexpr const char* N = "The Slack composer is covered or changed. Nothing was sent.";
constexpr const char* O = "The pasted message could not be verified. I left it unsent.";
constexpr const char* P =
    "Send was pressed once, but delivery is not yet verified. I will not resend automatically.";

json baseWorld() {
    auto text = support::readFile(std::string(TREL_WINDOWS_WORLDS) + "/quickcopy.json");
    EXPECT_TRUE(text.ok());
    return text.ok() ? json::parse(*text) : json::object();
}

json* byId(json& node, const std::string& id) {
    if (node.is_object()) {
        if (node.value("id", "") == id) return &node;
        for (auto& [key, value] : node.items())
            if (json* found = byId(value, id)) return found;
    } else if (node.is_array()) {
        for (json& child : node)
            if (json* found = byId(child, id)) return found;
    }
    return nullptr;
}

json* appOf(json& world, int pid) {
    for (json& app : world["apps"])
        if (app["pid"] == pid) return &app;
    return nullptr;
}

using Edit = std::function<void(json&)>;

Edit attrs(std::string id, json values) {
    return [id, values](json& w) {
        json* e = byId(w, id);
        ASSERT_TRUE(e) << id;
        (*e)["attrs"].update(values);
    };
}

struct CopyCase {
    const char* name;
    Edit edit;
    const char* message;
    bool sent = false;
    support::Environment env = {};
    json diagnostics = nullptr;  // null: not looked at
};

void PrintTo(const CopyCase& c, std::ostream* os) {
    *os << c.name;
}

const CopyCase CASES[] = {
    {"sent and verified",
     [](json&) {},
     S,
     true,
     {},
     {{"clipboardChanged", true}, {"sourceStillOwned", true}}},
    {"slack not running", [](json& w) { w["apps"].erase(2); }, A},
    {"chat host set empty", [](json&) {}, A, false, {{"TREL_QUICK_COPY_CHAT_HOST", ""}}},
    {"page on another host", attrs("urlbar", {{"AXValue", "https://example.org/c/abc"}}), A},
    {"slack host set elsewhere",
     [](json&) {},
     E,
     false,
     {{"TREL_QUICK_COPY_SLACK_HOST", "slack.example.org"}}},
    {"slack window too large to list",
     [](json& w) {
         json big = {{"role", "AXGroup"}, {"children", json::array()}};
         for (int i = 0; i < 3001; ++i) big["children"].push_back({{"role", "AXStaticText"}});
         (*byId(w, "sw"))["children"].push_back(big);
     },
     B},
    {"no copy control",
     [](json& w) {
         (*byId(w, "copy1"))["attrs"]["AXDescription"] = "Copy";
         (*byId(w, "copy2"))["attrs"]["AXDescription"] = "Copy";
     },
     C},
    {"last copy control outside the window",
     attrs("copy2", {{"AXPosition", {{"point", {50, 900}}}}}), C},
    {"no account", attrs("account", {{"AXDescription", "Profile"}}), C},
    {"self row not current", attrs("selfRow", {{"AXARIACurrent", "false"}}), D},
    {"self row named with a status", attrs("selfRow", {{"AXTitle", "Ann (you, away)"}}), S, true},
    {"composer holds a draft", attrs("composer", {{"AXValue", "draft"}}), D},
    {"another conversation shown",
     attrs("slackWeb", {{"AXURL", {{"url", "https://app.slack.com/client/T1/D999"}}}}), E},
    {"firefox cannot be opened",
     [](json& w) {
         (*appOf(w, 600))["workspace"] = {{"openFails", true}};
     },
     G},
    {"firefox does not come forward",
     [](json& w) {
         (*appOf(w, 600))["workspace"] = {{"refuseActivation", true}};
     },
     H},
    {"copy control under the window next to it",
     // Its centre lies on the window's right edge, where the window beside it begins.
     attrs("copy2", {{"AXPosition", {{"point", {950, 600}}}}}), I},
    {"copy changes nothing",
     [](json& w) { byId(w, "copy2")->erase("onEvent"); },
     J,
     false,
     {},
     {{"clipboardChanged", false}, {"sourceStillOwned", true}}},
    {"copied text too long",
     attrs("answer", {{"AXValue", std::string(12001, 'x')}}),
     J,
     false,
     {},
     {{"clipboardChanged", true}, {"sourceStillOwned", true}}},
    {"copied text at the limit", attrs("answer", {{"AXValue", std::string(12000, 'x')}}), S, true},
    {"copied text only white space", attrs("answer", {{"AXValue", " \n "}}), J},
    {"slack cannot be opened",
     [](json& w) {
         (*appOf(w, 800))["workspace"] = {{"openFails", true}};
     },
     K},
    {"a third app comes forward",
     [](json& w) {
         (*byId(w, "sw"))["actions"] = {{"AXRaise", {{{"front", 501}}}}};
     },
     L},
    {"the composer fills meanwhile",
     [](json& w) {
         (*byId(w, "sw"))["actions"] = {
             {"AXRaise", {{{"set", {{"AXValue", "draft"}}}, {"on", "composer"}}}}};
     },
     M},
    {"composer covered",
     [](json& w) {
         // The composer's centre lies outside its window, over Firefox.
         (*byId(w, "composer"))["frame"] = {700, 600, 200, 50};
         byId(w, "slackWeb")->erase("frame");
     },
     N},
    {"paste cut short",
     [](json& w) {
         w["keyboard"] = {{"fields", {{"composer", {{"maxLength", 5}}}}}};
     },
     O},
    {"message shows up late",
     [](json& w) {
         json& effects = (*byId(w, "composer"))["onEvent"]["key36"];
         for (json& e : effects) e["after"] = 900;
     },
     P, true},
    {"return does nothing", [](json& w) { (*byId(w, "composer"))["onEvent"].erase("key36"); }, P,
     true},
};

struct CopyRun {
    std::vector<json> lines;  // progress lines
    json result;
};

CopyRun runCopy(SimProcess& sim, const support::Environment& env) {
    support::RunOptions options;
    options.env = env;
    support::ProcessResult r = sim.runTrelAx({"quick-copy-to-self"}, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    CopyRun out;
    std::istringstream in(r.out);
    std::string line;
    std::vector<json> all;
    while (std::getline(in, line)) {
        json j = json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << line;
        all.push_back(j);
    }
    EXPECT_FALSE(all.empty());
    if (all.empty()) return out;
    out.result = all.back();
    all.pop_back();
    out.lines = all;
    return out;
}

int returnsPosted(SimProcess& sim) {
    auto entries = sim.control().journal(0);
    EXPECT_TRUE(entries.ok());
    int n = 0;
    if (!entries.ok()) return n;
    for (const json& e : *entries)
        if (e["kind"] == "post-event" && e["event"]["type"] == 10 && e["event"]["keyCode"] == 36) {
            EXPECT_EQ(e["tap"], 0);
            ++n;
        }
    return n;
}

class QuickCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(QuickCopyTest, EndsWithItsSentence) {
    const CopyCase& c = GetParam();
    json world = baseWorld();
    c.edit(world);
    auto sim = SimProcess::start(world.dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    CopyRun r = runCopy(**sim, c.env);
    EXPECT_EQ(r.result["message"], c.message) << r.result;
    EXPECT_EQ(r.result["sent"], c.sent);
    EXPECT_EQ(r.result["ok"], std::string(c.message) == S);
    EXPECT_TRUE(r.result["elapsedMs"].is_number_integer());
    if (!c.diagnostics.is_null()) {
        EXPECT_EQ(r.result["diagnostics"], c.diagnostics);
    }
    EXPECT_EQ(returnsPosted(**sim), c.sent ? 1 : 0);
    // Every click is announced with its point first.
    size_t clicks = 0;
    for (const json& l : r.lines)
        if (l["event"] == "action-target") ++clicks;
    auto entries = (*sim)->control().journal(0);
    ASSERT_TRUE(entries.ok());
    size_t downs = 0;
    for (const json& e : *entries)
        if (e["kind"] == "post-event" && e["event"]["type"] == 1) ++downs;
    EXPECT_EQ(clicks, downs);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuickCopyTest, ::testing::ValuesIn(CASES), support::CaseName());

TEST(QuickCopy, ReportsEachStepAndSendsTheLastResponse) {
    auto sim = SimProcess::start(baseWorld().dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    CopyRun r = runCopy(**sim, {});
    const std::vector<json> expected = {
        {{"event", "work-activity"}, {"value", "navigating"}},
        {{"event", "work-activity"}, {"value", "reading"}},
        {{"event", "action-target"}, {"x", 100.0}, {"y", 615.0}},
        {{"event", "work-activity"}, {"value", "navigating"}},
        {{"event", "action-target"}, {"x", 1400.0}, {"y", 725.0}},
        {{"event", "work-activity"}, {"value", "typing"}},
        {{"event", "work-activity"}, {"value", "prompting"}},
    };
    EXPECT_EQ(r.lines, expected);
    auto m1 = (*sim)->control().command({{"op", "world.element"}, {"element", "m1"}});
    ASSERT_TRUE(m1.ok());
    EXPECT_EQ((*m1)["attrs"]["AXDescription"],
              "Ann: The answer is 42, and here are the reasons why it is so.\n");
    auto opens = (*sim)->control().journal(0);
    ASSERT_TRUE(opens.ok());
    std::vector<std::string> opened;
    for (const json& e : *opens)
        if (e["kind"] == "open") opened.push_back(e["bundleId"]);
    EXPECT_EQ(opened,
              (std::vector<std::string>{"org.mozilla.firefox", "com.tinyspeck.slackmacgap"}));
}

TEST(QuickCopy, WithFirefoxInFrontOnlySlackIsBroughtForward) {
    json world = baseWorld();
    world["front"] = 600;
    auto sim = SimProcess::start(world.dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    CopyRun r = runCopy(**sim, {});
    EXPECT_EQ(r.result["message"], S);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.front(), (json{{"event", "work-activity"}, {"value", "reading"}}));
    int navigating = 0;
    for (const json& l : r.lines) navigating += l.value("value", "") == "navigating";
    EXPECT_EQ(navigating, 1);
}

TEST(QuickCopy, TheFrontApplicationChangingWhileItReadsStopsIt) {
    // Firefox answers slowly, so reading its window takes seconds; meanwhile the pointer resting
    // on the editor brings another application to the front.
    json world = baseWorld();
    (*appOf(world, 600))["latencyMs"] = 40;
    json& editorWindow = (*appOf(world, 501))["children"][0];
    editorWindow["hover"] = {{"afterMs", 700}, {"show", {{{"front", 700}}}}};
    world["apps"].push_back(
        {{"pid", 700},
         {"bundleId", "com.example.other"},
         {"name", "Other"},
         {"children", {{{"role", "AXWindow"}, {"frame", {2400, 0, 100, 100}}}}}});
    auto sim = SimProcess::start(world.dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    ASSERT_TRUE((*sim)->control().command({{"op", "world.input"}, {"pointer", {2100, 100}}}).ok());
    CopyRun r = runCopy(**sim, {});
    EXPECT_EQ(r.result["message"], F) << r.result;
    EXPECT_EQ(r.result["sent"], false);
    EXPECT_TRUE(r.lines.empty());
}

}  // namespace
}  // namespace trel::tests
