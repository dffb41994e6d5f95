// `ffwin` run as the desktop application runs it, against firefox.json beside this file: one
// request on stdin, one reply line. Rows that act on a page element first take a snapshot and
// name the element by the path and signature of its row, as the caller does.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ax/text.h"
#include "tests/support/case_names.h"
#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using nlohmann::json;
using support::SimProcess;

constexpr int FIREFOX = 600;
constexpr int BETA = 601;

std::string worldText() {
    auto text = support::readFile(std::string(TREL_WINDOWS_WORLDS) + "/firefox.json");
    EXPECT_TRUE(text.ok());
    return text.ok() ? *text : std::string();
}

json worldJSON() {
    return json::parse(worldText());
}

std::unique_ptr<SimProcess> startSim() {
    auto sim = SimProcess::start(worldText());
    EXPECT_TRUE(sim.ok()) << (sim.ok() ? "" : sim.error().describe());
    return sim.ok() ? std::move(*sim) : nullptr;
}

json ffwin(SimProcess& sim, const std::string& op, const std::string& stdinText,
           support::Environment env = {}) {
    support::RunOptions options;
    options.stdinText = stdinText;
    options.env = std::move(env);
    support::ProcessResult r = sim.runTrelAx({"ffwin", op}, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.empty() ? ' ' : r.out.back(), '\n');
    json out = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(out.is_discarded()) << r.out;
    return out;
}

json snapshot(SimProcess& sim, int pid = FIREFOX, uint32_t window = 61,
              json extra = json::object()) {
    json request = {{"pid", pid}, {"windowId", window}};
    request.update(extra);
    return ffwin(sim, "snapshot", request.dump());
}

json rowLabelled(const json& snap, const std::string& label) {
    for (const auto& row : snap.value("rows", json::array()))
        if (row.value("label", "") == label) return row;
    ADD_FAILURE() << "no row " << label << " in " << snap.dump();
    return json::object();
}

// Every key of `expected` has the value given in `actual`; null means "present".
void expectSubset(const json& actual, const json& expected) {
    for (const auto& [key, value] : expected.items()) {
        ASSERT_TRUE(actual.contains(key)) << key << " missing in " << actual.dump();
        if (!value.is_null()) {
            EXPECT_EQ(actual[key], value) << key << " in " << actual.dump();
        }
    }
}

// ---- the frame, window resolution and refusals
// ----------------------------------------------------

struct FrameCase {
    const char* name;
    std::string op;
    std::string stdinText;
    json expected;
    std::vector<json> setup = {};  // control ops before the run
    support::Environment env = {};
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

std::string padded(size_t bytes) {
    // {"pid":600,"pad":"…"} of exactly `bytes` bytes.
    const std::string head = R"({"pid":600,"pad":")", tail = R"("})";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

json fail(const char* word) {
    return {{"ok", false}, {"error", word}};
}

const FrameCase FRAME_CASES[] = {
    {"empty stdin", "windows", "", fail("invalid-request")},
    {"an array", "windows", "[1]", fail("invalid-request")},
    {"not json", "windows", "{pid:600}", fail("invalid-request")},
    {"exactly the limit", "windows", padded(256000), {{"ok", true}}},
    {"one byte over", "windows", padded(256001), fail("invalid-request")},
    {"far over, read to the end", "windows", padded(1 << 20), fail("invalid-request")},
    {"pid zero", "windows", R"({"pid":0})", fail("invalid-request")},
    {"pid negative", "windows", R"({"pid":-5})", fail("invalid-request")},
    {"pid as text", "windows", R"({"pid":"600"})", fail("invalid-request")},
    {"no pid", "windows", R"({})", fail("invalid-request")},
    {"pid with a fraction", "windows", R"({"pid":600.7})", {{"ok", true}}},
    {"another browser", "windows", R"({"pid":700})", fail("not-firefox")},
    {"no such process", "windows", R"({"pid":4242})", fail("not-firefox")},
    {"unknown op", "dance", R"({"pid":600})", fail("unknown-op")},
    {"op case matters", "Windows", R"({"pid":600})", fail("unknown-op")},
    {"no op", "", R"({"pid":600})", fail("unknown-op")},
    {"unknown op of another browser", "dance", R"({"pid":700})", fail("not-firefox")},
    {"untrusted",
     "windows",
     R"({"pid":700})",
     fail("accessibility-denied"),
     {{{"op", "world.permissions"}, {"permissions", {{"accessibility", false}}}}}},
    {"untrusted malformed",
     "windows",
     "[]",
     fail("invalid-request"),
     {{{"op", "world.permissions"}, {"permissions", {{"accessibility", false}}}}}},
    {"window id zero", "snapshot", R"({"pid":600,"windowId":0})", fail("invalid-request")},
    {"no window id", "snapshot", R"({"pid":600})", fail("invalid-request")},
    {"window of another process", "snapshot", R"({"pid":600,"windowId":71})",
     fail("foreign-window")},
    {"window gone", "snapshot", R"({"pid":600,"windowId":99})", fail("window-gone")},
    {"private functions hidden",
     "press",
     R"({"pid":600,"windowId":61})",
     fail("window-unresolved"),
     {},
     {{"TREL_AX_HIDE_PRIVATE", "1"}}},
    {"windows without private functions",
     "windows",
     R"({"pid":600})",
     {{"ok", true}, {"windows", json::array()}},
     {},
     {{"TREL_AX_HIDE_PRIVATE", "1"}}},
    {"windows",
     "windows",
     R"({"pid":600})",
     {{"ok", true},
      {"windows",
       {{{"windowId", 61}, {"tabs", 1}, {"main", true}},
        {{"windowId", 62}, {"tabs", 3}, {"main", false}}}},
      {"focus", {{"frontPid", 501}, {"frontName", "Editor"}, {"firefoxFocusedWindow", 61}}}}},
    {"path missing", "press", R"({"pid":600,"windowId":61,"sig":"1"})", fail("invalid-request")},
    {"path empty", "press", R"({"pid":600,"windowId":61,"path":"","sig":"1"})",
     fail("invalid-request")},
    {"path not a number", "press", R"({"pid":600,"windowId":61,"path":"a.1","sig":"1"})",
     fail("invalid-request")},
    {"path piece past 64 bits", "press",
     R"({"pid":600,"windowId":61,"path":"3.0.0.99999999999999999999","sig":"1"})",
     fail("invalid-request")},
    {"path index negative", "press", R"({"pid":600,"windowId":61,"path":"3.-1","sig":"1"})",
     fail("stale-element")},
    {"path index past the children", "press", R"({"pid":600,"windowId":61,"path":"4","sig":"1"})",
     fail("stale-element")},
    {"path through chrome", "press", R"({"pid":600,"windowId":61,"path":"1.0.0","sig":"1"})",
     fail("not-in-page")},
    {"path naming the page", "press", R"({"pid":600,"windowId":61,"path":"3.0.0","sig":"1"})",
     fail("not-in-page")},
    {"place too narrow", "place", R"({"pid":600,"windowId":61,"x":0,"y":0,"w":100,"h":300})",
     fail("invalid-request")},
    {"place missing h", "place", R"({"pid":600,"windowId":61,"x":0,"y":0,"w":300})",
     fail("invalid-request")},
    {"place",
     "place",
     R"({"pid":600,"windowId":61,"x":-800,"y":20,"w":100.5,"h":300})",
     {{"ok", true}, {"x", -800.0}, {"y", 20.0}, {"w", 100.5}, {"h", 300.0}}},
    {"place a window of fixed size",
     "place",
     R"({"pid":600,"windowId":62,"x":10,"y":20,"w":500,"h":300})",
     {{"ok", true}, {"x", 300.0}, {"y", 300.0}, {"w", 900.0}, {"h", 700.0}}},
    {"key unsupported", "key", R"({"pid":600,"windowId":61,"key":"f5"})", fail("unsupported-key")},
    {"key empty", "key", R"({"pid":600,"windowId":61,"key":""})", fail("unsupported-key")},
    {"key while firefox is in front",
     "key",
     R"({"pid":600,"windowId":61,"key":"Enter"})",
     {{"ok", false},
      {"error", "firefox-front"},
      {"focusBefore", nullptr},
      {"focusAfter", nullptr},
      {"activations", json::array()}},
     {{{"op", "world.front"}, {"pid", 600}}}},
    {"key without keyboard focus in the window",
     "key",
     R"({"pid":601,"windowId":65,"key":"tab"})",
     {{"ok", false},
      {"error", "keyboard-unproven"},
      {"syntheticFocus", true},
      {"proofRounds", nullptr},
      {"proofMs", nullptr},
      {"activations", json::array()}}},
    {"navigate ftp", "navigate", R"({"pid":600,"windowId":61,"url":"ftp://example.org/"})",
     fail("invalid-request")},
    {"navigate javascript", "navigate",
     R"J({"pid":600,"windowId":61,"url":"javascript:alert(1)"})J", fail("invalid-request")},
    {"navigate scheme in capitals", "navigate",
     R"({"pid":600,"windowId":61,"url":"HTTPS://example.org/"})", fail("invalid-request")},
    {"navigate with a space", "navigate",
     R"({"pid":600,"windowId":61,"url":"https://exa mple.org/"})", fail("invalid-request")},
    {"navigate with a control character", "navigate",
     R"({"pid":600,"windowId":61,"url":"https://example.org/\u0007"})", fail("invalid-request")},
    {"navigate no address field", "navigate", R"({"pid":600,"windowId":62,"url":"about:blank"})",
     fail("no-address-field")},
    {"navigate while firefox is in front",
     "navigate",
     R"({"pid":600,"windowId":61,"url":"https://example.org/"})",
     fail("firefox-front"),
     {{{"op", "world.front"}, {"pid", 600}}}},
    {"navigate to the page shown",
     "navigate",
     R"({"pid":600,"windowId":61,"url":"https://chatgpt.com/c/1","capMs":300})",
     {{"ok", false}, {"error", "not-navigated"}, {"url", "https://chatgpt.com/c/1"}}},
    {"navigate with no budget",
     "navigate",
     R"({"pid":600,"windowId":61,"url":"https://example.org/next","capMs":0})",
     {{"ok", false},
      {"error", "not-navigated"},
      {"busy", true},
      {"urlBefore", "https://chatgpt.com/c/1"},
      {"url", "https://chatgpt.com/c/1"}}},
    {"navigate",
     "navigate",
     R"({"pid":600,"windowId":61,"url":"https://example.org/next"})",
     {{"ok", true},
      {"urlBefore", "https://chatgpt.com/c/1"},
      {"url", "https://example.org/next"},
      {"busy", false},
      {"focusAfterKey", nullptr},
      {"activations", json::array()}}},
    {"navigate about",
     "navigate",
     R"({"pid":600,"windowId":61,"url":"about:blank"})",
     {{"ok", true}, {"url", "about:blank"}}},
    {"open",
     "open",
     R"({"pid":600})",
     {{"ok", true}, {"windowId", 63}, {"route", "cmd-n-to-pid"}, {"key", true}}},
    {"open while firefox is in front",
     "open",
     R"({"pid":600})",
     fail("firefox-front"),
     {{{"op", "world.front"}, {"pid", 600}}}},
    {"open two windows",
     "open",
     R"({"pid":601})",
     {{"ok", false},
      {"error", "ambiguous-new-window"},
      {"count", 2},
      {"route", nullptr},
      {"focusBefore", nullptr},
      {"focusAfter", nullptr},
      {"activations", nullptr}}},
    {"close",
     "close",
     R"({"pid":600,"windowId":61,"url":"https://chatgpt.com/c/1"})",
     {{"ok", true}, {"focusBefore", nullptr}, {"focusAfter", nullptr}, {"activations", nullptr}}},
    {"close three tabs",
     "close",
     R"({"pid":600,"windowId":62})",
     {{"ok", false}, {"error", "foreign-tabs"}, {"tabs", 3}}},
    {"close a changed page",
     "close",
     R"({"pid":600,"windowId":61,"url":"https://other.example/"})",
     {{"ok", false}, {"error", "page-changed"}, {"url", "https://chatgpt.com/c/1"}}},
    {"close without a tab strip", "close", R"({"pid":601,"windowId":65})", fail("tabs-unknown")},
    {"close without a close button", "close", R"({"pid":602,"windowId":68})",
     fail("no-close-button")},
    {"close button refusing",
     "close",
     R"({"pid":602,"windowId":69})",
     {{"ok", false}, {"error", "press-failed"}, {"axStatus", -25204}}},
    {"open with nothing opening",
     "open",
     R"({"pid":602})",
     {{"ok", false},
      {"error", "no-new-window"},
      {"count", 0},
      {"route", "cmd-n-to-pid"},
      {"focusBefore", nullptr},
      {"focusAfter", nullptr},
      {"activations", json::array()}}},
    {"navigate an address field that takes no value",
     "navigate",
     R"({"pid":602,"windowId":68,"url":"https://example.org/"})",
     {{"ok", false}, {"error", "address-not-set"}, {"axStatus", -25205}}},
    {"window not among the accessibility windows", "snapshot", R"({"pid":602,"windowId":70})",
     fail("not-in-ax-windows")},
};

class FirefoxFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FirefoxFrameTest, Replies) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    for (const json& op : GetParam().setup) ASSERT_TRUE(sim->control().command(op).ok()) << op;
    json reply = ffwin(*sim, GetParam().op, GetParam().stdinText, GetParam().env);
    expectSubset(reply, GetParam().expected);
    // A refusal says nothing beyond its word unless the table names more keys.
    if (GetParam().expected.value("ok", true) == false && GetParam().expected.size() == 2) {
        EXPECT_EQ(reply, GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FirefoxFrameTest, ::testing::ValuesIn(FRAME_CASES),
                         support::CaseName());

// ---- keys: focus proof, posting to the process only, the unfocus record
// ----------------------------

std::vector<json> journalOf(SimProcess& sim, const std::string& kind) {
    std::vector<json> out;
    auto entries = sim.control().journal(0);
    EXPECT_TRUE(entries.ok());
    if (!entries.ok()) return out;
    for (const json& e : *entries)
        if (e.value("kind", "") == kind) out.push_back(e);
    return out;
}

TEST(FirefoxKeys, PostsToTheProcessBetweenTheFocusRecordAndItsUndoing) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    json row = rowLabelled(snapshot(*sim), "Search the site");
    json request = {{"pid", FIREFOX},    {"windowId", 61},
                    {"key", "ENTER"},    {"path", row["path"]},
                    {"sig", row["sig"]}, {"pageUrl", "https://chatgpt.com/c/1"}};
    json reply = ffwin(*sim, "key", request.dump());
    expectSubset(reply, {{"ok", true},
                         {"urlBefore", "https://chatgpt.com/c/1"},
                         {"url", "https://chatgpt.com/c/1"},
                         {"activations", json::array()}});
    auto entries = sim->control().journal(0);
    ASSERT_TRUE(entries.ok());
    std::vector<std::string> order;
    for (const json& e : *entries) {
        if (e["kind"] == "post-record")
            order.push_back(e["record"]["focus"].get<bool>() ? "focus" : "unfocus");
        if (e["kind"] == "post-event") {
            EXPECT_EQ(e["to"], FIREFOX);
            EXPECT_FALSE(e.contains("tap")) << "posted into the system's event stream";
            EXPECT_EQ(e["event"]["keyCode"], 36);
            order.push_back(e["event"]["type"] == 10 ? "down" : "up");
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"focus", "down", "up", "unfocus"}));
    // The key reached the field the path named.
    auto web = sim->control().command({{"op", "world.element"}, {"element", "web1"}});
    ASSERT_TRUE(web.ok());
    EXPECT_EQ((*web)["attrs"]["AXTitle"], "Searched");
}

TEST(FirefoxKeys, AnUnprovenKeyboardIsUndoneAndPostsNothing) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    json reply = ffwin(*sim, "key", json{{"pid", BETA}, {"windowId", 65}, {"key", "space"}}.dump());
    EXPECT_EQ(reply["error"], "keyboard-unproven");
    // One round of 0.05 s, then rounds of 0.1 s, until 1 s has passed.
    EXPECT_GE(reply["proofRounds"].get<int>(), 8);
    EXPECT_LE(reply["proofRounds"].get<int>(), 12);
    EXPECT_GE(reply["proofMs"].get<double>(), 1000.0);
    EXPECT_TRUE(journalOf(*sim, "post-event").empty());
    auto records = journalOf(*sim, "post-record");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["record"]["focus"], false);
    EXPECT_EQ(records[1]["record"]["window"], 65);
}

TEST(FirefoxKeys, AFieldRefusingFocusFailsAndTheFocusIsTakenBack) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    json row = rowLabelled(snapshot(*sim), "Stubborn");
    json reply = ffwin(*sim, "key", json{{"pid", FIREFOX}, {"windowId", 61}, {"key", "a"}}.dump());
    EXPECT_EQ(reply["error"], "unsupported-key");
    reply = ffwin(*sim, "key",
                  json{{"pid", FIREFOX},
                       {"windowId", 61},
                       {"key", "tab"},
                       {"path", row["path"]},
                       {"sig", row["sig"]}}
                      .dump());
    expectSubset(reply, {{"ok", false},
                         {"error", "focus-failed"},
                         {"axStatus", -25205},
                         {"focusBefore", nullptr},
                         {"focusAfter", nullptr},
                         {"activations", nullptr}});
    auto records = journalOf(*sim, "post-record");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["record"]["focus"], false);
    EXPECT_TRUE(journalOf(*sim, "post-event").empty());
}

TEST(FirefoxKeys, NavigateTypesReturnIntoTheAddressField) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    json reply =
        ffwin(*sim, "navigate",
              json{{"pid", FIREFOX}, {"windowId", 61}, {"url", "https://example.org/a"}}.dump());
    EXPECT_EQ(reply["ok"], true) << reply;
    auto urlbar = sim->control().command({{"op", "world.element"}, {"element", "urlbar"}});
    ASSERT_TRUE(urlbar.ok());
    EXPECT_EQ((*urlbar)["attrs"]["AXValue"], "https://example.org/a");
    EXPECT_EQ(journalOf(*sim, "activate").size(), 0u);
}

// ---- snapshot
// ---------------------------------------------------------------------------------------

TEST(FirefoxSnapshot, ReadsThePageWithRowsTheOpsResolve) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    json snap = snapshot(*sim);
    expectSubset(snap, {{"ok", true},
                        {"windowId", 61},
                        {"title", "Chat — Mozilla Firefox"},
                        {"tabs", 1},
                        {"address", "https://chatgpt.com/c/1"},
                        {"url", "https://chatgpt.com/c/1"},
                        {"pageTitle", "Chat"},
                        {"busy", false},
                        {"partial", false}});
    EXPECT_EQ(snap["text"], "Hello there\nRead the docs\nCopy response\nRefusing\nBring Safari");
    EXPECT_EQ(snap["stats"]["nodes"], 10);
    json link = rowLabelled(snap, "Read the docs");
    EXPECT_EQ(link["path"], "3.0.0.1");
    EXPECT_EQ(link["url"], "https://example.org/docs");
    EXPECT_EQ(link["role"], "AXLink");
    EXPECT_EQ(link["enabled"], true);
    json search = rowLabelled(snap, "Search the site");
    EXPECT_EQ(search["value"], "cats");
    json size = rowLabelled(snap, "Size");
    EXPECT_EQ(size["value"], "M");
}

TEST(FirefoxSnapshot, SecureAndSecretNamedFieldsShowNoValue) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    support::RunOptions options;
    options.stdinText = json{{"pid", FIREFOX}, {"windowId", 61}}.dump();
    support::ProcessResult r = sim->runTrelAx({"ffwin", "snapshot"}, options);
    json snap = json::parse(r.out, nullptr, false);
    for (const char* label : {"Account password", "PIN"}) {
        json row = rowLabelled(snap, label);
        EXPECT_EQ(row["secure"], true) << label;
        EXPECT_FALSE(row.contains("value")) << label;
    }
    json pw = rowLabelled(snap, "Account password");
    EXPECT_EQ(pw["subrole"], "AXSecureTextField");
    for (const std::string secret : {"hunter2secret", "97531"}) {
        EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(r.out.find(ax::boundedTextVersion(secret)), std::string::npos) << secret;
        EXPECT_EQ(r.out.find("\"length\""), std::string::npos);
    }
}

TEST(FirefoxSnapshot, LimitsAndAWindowWithoutAPage) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    json none = snapshot(*sim, FIREFOX, 62);
    EXPECT_EQ(none, (json{{"ok", true},
                          {"windowId", 62},
                          {"title", "Three tabs"},
                          {"tabs", 3},
                          {"url", ""},
                          {"text", ""},
                          {"rows", json::array()},
                          {"noPage", true}}));
    json noRows = snapshot(*sim, FIREFOX, 61, {{"maxRows", 0}, {"maxText", 0}});
    EXPECT_EQ(noRows["rows"], json::array());
    EXPECT_EQ(noRows["text"], "");
    EXPECT_EQ(noRows["partial"], true);
    json cut = snapshot(*sim, FIREFOX, 61, {{"maxRows", 2}, {"maxText", 8}});
    EXPECT_EQ(cut["rows"].size(), 2u);
    EXPECT_EQ(cut["text"], "Hello th");
    json textAsString = snapshot(*sim, FIREFOX, 61, {{"maxText", "5"}});
    EXPECT_EQ(textAsString["text"],
              "Hello there\nRead the docs\nCopy response\nRefusing\nBring Safari");
}

// ---- element ops
// ------------------------------------------------------------------------------------

struct ElementCase {
    const char* name;
    std::string op;
    std::string label;  // the snapshot row the request names
    json extra;         // laid over {pid, windowId, path, sig}
    json expected;
    json sigOverride = nullptr;
};

void PrintTo(const ElementCase& c, std::ostream* os) {
    *os << c.name;
}

const ElementCase ELEMENT_CASES[] = {
    {"press a link",
     "press",
     "Read the docs",
     json::object(),
     {{"ok", true},
      {"axStatus", 0},
      {"role", "AXLink"},
      {"url", "https://example.org/docs"},
      {"activations", json::array()},
      {"focusBefore", nullptr},
      {"focusAfter", nullptr}}},
    {"press refused",
     "press",
     "Refusing",
     json::object(),
     {{"ok", false},
      {"error", "ax-failed"},
      {"axStatus", -25204},
      {"role", "AXButton"},
      {"focusBefore", nullptr},
      {"focusAfter", nullptr},
      {"activations", nullptr}}},
    {"press bringing another application forward",
     "press",
     "Bring Safari",
     json::object(),
     {{"ok", true},
      {"activations", {700}},
      {"focusBefore", {{"frontPid", 501}, {"frontName", "Editor"}, {"firefoxFocusedWindow", 61}}},
      {"focusAfter", {{"frontPid", 700}, {"frontName", "Safari"}, {"firefoxFocusedWindow", 61}}}}},
    {"scrollto", "scrollto", "Search the site", json::object(), {{"ok", true}, {"axStatus", 0}}},
    {"stale signature", "press", "Read the docs", json::object(), fail("stale-element"), "1234"},
    {"page changed",
     "press",
     "Read the docs",
     {{"pageUrl", "https://chatgpt.com/c/other"}},
     {{"ok", false}, {"error", "page-changed"}, {"url", "https://chatgpt.com/c/1"}}},
    {"empty page url is not compared", "press", "Copy response", {{"pageUrl", ""}}, {{"ok", true}}},
    {"setvalue",
     "setvalue",
     "Search the site",
     {{"text", "dogs"}},
     {{"ok", true}, {"verified", true}, {"role", "AXTextField"}}},
    {"setvalue a combo box",
     "setvalue",
     "Size",
     {{"text", "L"}},
     {{"ok", true}, {"verified", true}}},
    {"setvalue a reformatting field",
     "setvalue",
     "Stubborn",
     {{"text", "new"}},
     {{"ok", true}, {"verified", false}}},
    {"setvalue a password field",
     "setvalue",
     "Account password",
     {{"text", "x"}},
     fail("password-field")},
    {"setvalue a link", "setvalue", "Read the docs", {{"text", "x"}}, fail("not-a-text-target")},
    {"setvalue without text", "setvalue", "Search the site", json::object(),
     fail("invalid-request")},
    {"setvalue at the limit",
     "setvalue",
     "Search the site",
     {{"text", std::string(64000, 'a')}},
     {{"ok", true}, {"verified", true}}},
    {"setvalue over the limit",
     "setvalue",
     "Search the site",
     {{"text",
       [] {
           std::string s;
           for (int i = 0; i < 32001; ++i) s += "\xc3\xa9";
           return s;
       }()}},
     fail("invalid-request")},
};

class FirefoxElementTest : public ::testing::TestWithParam<ElementCase> {};

TEST_P(FirefoxElementTest, Acts) {
    const ElementCase& c = GetParam();
    auto sim = startSim();
    ASSERT_TRUE(sim);
    json row = rowLabelled(snapshot(*sim), c.label);
    json request = {{"pid", FIREFOX}, {"windowId", 61}, {"path", row["path"]}, {"sig", row["sig"]}};
    if (!c.sigOverride.is_null()) request["sig"] = c.sigOverride;
    request.update(c.extra);
    json reply = ffwin(*sim, c.op, request.dump());
    expectSubset(reply, c.expected);
    if (c.expected.value("ok", true) == false && c.expected.size() == 2) {
        EXPECT_EQ(reply, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FirefoxElementTest, ::testing::ValuesIn(ELEMENT_CASES),
                         support::CaseName());

TEST(FirefoxElements, APasswordFieldIsNeverWritten) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    json row = rowLabelled(snapshot(*sim), "Account password");
    (void)ffwin(*sim, "setvalue",
                json{{"pid", FIREFOX},
                     {"windowId", 61},
                     {"path", row["path"]},
                     {"sig", row["sig"]},
                     {"text", "x"}}
                    .dump());
    EXPECT_TRUE(journalOf(*sim, "set").empty());
}

// ---- open's routes
// ----------------------------------------------------------------------------------

json openWith(json world, int pid) {
    auto sim = SimProcess::start(world.dump());
    EXPECT_TRUE(sim.ok()) << (sim.ok() ? "" : sim.error().describe());
    if (!sim.ok()) return nullptr;
    return ffwin(**sim, "open", json{{"pid", pid}}.dump());
}

TEST(FirefoxOpen, WithoutAFocusedWindowTheFirstWindowGetsFocusFirst) {
    json world = worldJSON();
    // Every window minimised: Firefox reports no focused window.
    for (json& app : world["apps"])
        if (app["pid"] == FIREFOX) {
            app.erase("focused");
            for (json& child : app["children"])
                if (child["role"] == "AXWindow") child["attrs"]["AXMinimized"] = true;
        }
    json reply = openWith(world, FIREFOX);
    EXPECT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["route"], "cmd-n-to-pid-synthetic-focus");
    EXPECT_EQ(reply["windowId"], 63);
}

TEST(FirefoxOpen, NoKeyForNIsAKeyFailure) {
    json world = worldJSON();
    world["keyboard"] = {{"layout", {{"layers", {{"0", {{"0", "a"}}}, {"1", {{"0", "a"}}}}}}}};
    EXPECT_EQ(openWith(world, FIREFOX), (json{{"ok", false}, {"error", "key-failed"}}));
}

TEST(FirefoxOpen, ACommandKeyTheLayoutMovedFallsBackToTheMenu) {
    json world = worldJSON();
    // Command-N types "b" in this layout's Command layer, so the key opens nothing.
    world["keyboard"] = {{"layout", {{"layers", {{"0", {{"45", "n"}}}, {"1", {{"45", "b"}}}}}}}};
    json reply = openWith(world, FIREFOX);
    EXPECT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["route"], "menu");
    EXPECT_EQ(reply["windowId"], 63);
}

TEST(FirefoxSignature, OfABareButton) {
    // "AXButton" and four unit separators.
    EXPECT_EQ(ax::boundedTextVersion(std::string("AXButton") + std::string(4, '\x1f')),
              "fefbe179a7a9c1be");
}

}  // namespace
}  // namespace trel::tests
