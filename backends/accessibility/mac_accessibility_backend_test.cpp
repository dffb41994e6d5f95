// The accessibility backend's reads against the in-process simulated Mac: the focused element, the
// element under a point, the selected text, a terminal's text and the dump, with their failures,
// their handles and the secrecy of secure and secret-named fields.
#include "backends/accessibility/mac_accessibility_backend.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "ax/ax_health.h"
#include "ax/messaging_timeout.h"
#include "ax/text.h"
#include "backends/accessibility/browser_primer.h"
#include "backends/accessibility/stable_handles.h"
#include "cli/lookup.h"
#include "dump/priming/priming.h"
#include "platform/services.h"
#include "platform/testing/in_process_mac.h"
#include "platform/testing/manual_clock.h"
#include "tests/support/case_names.h"

namespace trel::backends {
namespace {

using daemon::BackendResult;
using nlohmann::json;
using platform::AXElement;
using platform::testing::InProcessMac;
using platform::testing::ManualClock;
using tests::support::CaseName;

constexpr int32_t PID = 501;
const std::string SECRET = "s3cr3t-VALUE!";  // 13 characters

json field(const std::string& id, json extra = json::object()) {
    json f = {{"id", id}, {"role", "AXTextField"}, {"frame", {100, 100, 200, 20}}};
    f.update(extra);
    return f;
}

json window(json children, json extra = json::object()) {
    json w = {{"id", "win"},
              {"role", "AXWindow"},
              {"subrole", "AXStandardWindow"},
              {"frame", {0, 0, 800, 600}},
              {"attrs", {{"AXTitle", "Doc"}}},
              {"children", std::move(children)}};
    w.update(extra);
    return w;
}

// "sh_<pid>_<1 to 16 hex digits>_<slot from 1>".
bool isHandleOf(const std::string& h, int32_t pid) {
    const std::string prefix = "sh_" + std::to_string(pid) + "_";
    if (!h.starts_with(prefix)) return false;
    const size_t sep = h.find('_', prefix.size());
    if (sep == std::string::npos || sep == prefix.size() || sep - prefix.size() > 16) return false;
    for (size_t i = prefix.size(); i < sep; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(h[i])) || std::isupper(h[i])) return false;
    const std::string slot = h.substr(sep + 1);
    if (slot.empty() || slot[0] == '0') return false;
    for (char c : slot)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

class AxBackendTest : public ::testing::Test {
  protected:
    void TearDown() override { awaitPrimers(); }

    // One application in front (pid 501) with `children`, focused on `focused` when given.
    void load(json children, json app = json::object(), json world = json::object(),
              ManualClock* clock = nullptr) {
        awaitPrimers();
        mac_.reset();
        json a = {{"pid", PID},
                  {"bundleId", "com.example.editor"},
                  {"name", "Editor"},
                  {"children", std::move(children)}};
        a.update(app);
        json w = {{"apps", json::array({a})}, {"front", PID}};
        w.update(world);
        if (w["front"].is_null()) w.erase("front");
        auto m = InProcessMac::fromJSON(w.dump(), InProcessMac::Options{clock});
        ASSERT_TRUE(m.ok()) << m.error().describe();
        mac_ = std::move(*m);
        ax::axErrorStreak = 0;
    }
    void loadFocused(json element, json app = json::object()) {
        const std::string id = element["id"];
        app["focused"] = id;
        load(json::array({window(json::array({std::move(element)}))}), app);
    }
    // The background primes talk to the world: it must outlive them.
    static void awaitPrimers() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((dump::ElectronA11yPrimer::shared().pendingAsync() > 0 ||
                BrowserA11yPrimer::shared().pendingAsync() > 0) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    // The data without its handle, which is checked for its form.
    static json withoutHandle(const BackendResult& r, int32_t pid = PID) {
        json d = r.data;
        if (d.contains("handleId")) {
            EXPECT_TRUE(isHandleOf(d["handleId"].get<std::string>(), pid)) << d["handleId"];
            d.erase("handleId");
        }
        return d;
    }
    static void expectFailure(const BackendResult& r, const std::string& reason,
                              const std::string& message, const json& data) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, reason);
        EXPECT_EQ(r.errorMessage, message);
        EXPECT_EQ(r.data, data);
    }
    // Neither the secret, nor its length, nor its version hash anywhere in the answer.
    static void expectNoSecret(const BackendResult& r) {
        const std::string text = r.data.dump();
        EXPECT_EQ(text.find(SECRET), std::string::npos) << text;
        EXPECT_EQ(text.find(ax::boundedTextVersion(SECRET)), std::string::npos) << text;
        std::function<void(const json&)> scan = [&](const json& v) {
            if (v.is_number_integer()) {
                EXPECT_NE(v.get<int64_t>(), 13) << text;
            }
            if (v.is_structured())
                for (const auto& item : v) scan(item);
        };
        scan(r.data);
    }

    MacAccessibilityBackend backend_{nullptr};
    std::unique_ptr<InProcessMac> mac_;
};

// ---- focused ---------------------------------------------------------------------------------

TEST_F(AxBackendTest, FocusedWithoutAFrontApplication) {
    load(json::array(), json::object(), {{"front", nullptr}, {"apps", json::array()}});
    expectFailure(backend_.focusedElement(), "unavailable", "no-frontmost",
                  {{"ok", false}, {"error", "no-frontmost"}});
}

TEST_F(AxBackendTest, FocusedWithNothingFocused) {
    load(json::array({window(json::array())}));
    const BackendResult r = backend_.focusedElement();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, json({{"ok", true}, {"none", true}, {"pid", PID}}));
}

TEST_F(AxBackendTest, FocusedThatCannotBeReadIsUnreadable) {
    load(json::array({window(json::array())}), {{"fail", {{"AXFocusedUIElement", -25204}}}});
    expectFailure(backend_.focusedElement(), "unavailable", "unreadable",
                  {{"ok", false}, {"error", "unreadable"}});
}

struct FocusedCase {
    std::string name;
    json element;  // id "f"
    json want;     // besides ok, none, pid and handleId
};
class FocusedRows : public AxBackendTest, public ::testing::WithParamInterface<FocusedCase> {};
TEST_P(FocusedRows, Answers) {
    loadFocused(GetParam().element);
    const BackendResult r = backend_.focusedElement();
    ASSERT_TRUE(r.ok) << r.data;
    json want = {{"ok", true}, {"none", false}, {"pid", PID}};
    want.update(GetParam().want);
    EXPECT_EQ(withoutHandle(r), want);
    expectNoSecret(r);
}
const json PLAIN = {{"role", "AXTextField"},
                    {"subrole", ""},
                    {"autocomplete", ""},
                    {"editable", true},
                    {"in_dialog", false}};
json plainWith(json extra) {
    json w = PLAIN;
    w.update(extra);
    return w;
}
json batchFailure(json extra) {
    json f = field("f", {{"attrs", {{"AXTitle", "Name"}, {"AXValue", "Ann"}}}});
    f.update(extra);
    return f;
}
INSTANTIATE_TEST_SUITE_P(
    Rows, FocusedRows,
    ::testing::Values(
        FocusedCase{"a text field",
                    field("f", {{"attrs", {{"AXTitle", "Name"}, {"AXValue", "Ann"}}}}),
                    plainWith({{"label", "Name"}, {"value", "Ann"}})},
        FocusedCase{"an empty title wins and gives no label",
                    field("f", {{"attrs", {{"AXTitle", ""}, {"AXDescription", "D"}}}}), PLAIN},
        FocusedCase{"the description, then the placeholder",
                    field("f", {{"attrs", {{"AXPlaceholderValue", "P"}, {"AXDescription", "D"}}}}),
                    plainWith({{"label", "D"}})},
        FocusedCase{"the placeholder", field("f", {{"attrs", {{"AXPlaceholderValue", "P"}}}}),
                    plainWith({{"label", "P"}})},
        FocusedCase{"an empty value is given", field("f", {{"attrs", {{"AXValue", ""}}}}),
                    plainWith({{"value", ""}})},
        FocusedCase{
            "label and value are cut to 2000 characters",
            field("f",
                  {{"attrs",
                    {{"AXTitle", std::string(2001, 't')}, {"AXValue", std::string(2500, 'v')}}}}),
            plainWith({{"label", std::string(2000, 't')}, {"value", std::string(2000, 'v')}})},
        FocusedCase{"subrole and autocomplete",
                    field("f", {{"subrole", "AXSearchField"},
                                {"attrs", {{"AXAutocompleteValue", "list"}}}}),
                    plainWith({{"subrole", "AXSearchField"}, {"autocomplete", "list"}})},
        FocusedCase{"an editable ancestor",
                    {{"id", "f"},
                     {"role", "AXStaticText"},
                     {"attrs", {{"AXEditableAncestor", {{"element", "win"}}}}}},
                    plainWith({{"role", "AXStaticText"}})},
        FocusedCase{"not editable",
                    {{"id", "f"}, {"role", "AXButton"}},
                    plainWith({{"role", "AXButton"}, {"editable", false}})},
        FocusedCase{"the batch fails: single reads",
                    batchFailure({{"failCalls", {{"copyMultipleAttributeValues", -25205}}}}),
                    plainWith({{"label", "Name"}, {"value", "Ann"}})},
        FocusedCase{"the batch is malformed: single reads", batchFailure({{"multiExtra", -1}}),
                    plainWith({{"label", "Name"}, {"value", "Ann"}})},
        // Secure and secret-named fields keep their value to themselves; names are given.
        FocusedCase{"a secure field",
                    {{"id", "f"},
                     {"role", "AXSecureTextField"},
                     {"attrs", {{"AXTitle", "Key"}, {"AXValue", SECRET}}}},
                    plainWith({{"role", "AXSecureTextField"}, {"label", "Key"}})},
        FocusedCase{
            "a secure subrole",
            field("f", {{"subrole", "AXSecureTextField"}, {"attrs", {{"AXValue", SECRET}}}}),
            plainWith({{"subrole", "AXSecureTextField"}})},
        FocusedCase{"a secret title",
                    field("f", {{"attrs", {{"AXTitle", "Password"}, {"AXValue", SECRET}}}}),
                    plainWith({{"label", "Password"}})},
        FocusedCase{"a secret description",
                    field("f", {{"attrs", {{"AXDescription", "PIN"}, {"AXValue", SECRET}}}}),
                    plainWith({{"label", "PIN"}})},
        FocusedCase{"a secret help",
                    field("f", {{"attrs", {{"AXHelp", "your passphrase"}, {"AXValue", SECRET}}}}),
                    PLAIN},
        FocusedCase{
            "a secret placeholder",
            field("f", {{"attrs", {{"AXPlaceholderValue", "Passcode"}, {"AXValue", SECRET}}}}),
            plainWith({{"label", "Passcode"}})}),
    CaseName{});

TEST_F(AxBackendTest, FocusedKnowsWhetherItSitsInADialog) {
    for (const char* subrole : {"AXDialog", "AXSystemDialog", "AXStandardWindow"}) {
        json f = field("f");
        load(json::array({window(json::array({f}), {{"subrole", subrole}})}), {{"focused", "f"}});
        const BackendResult r = backend_.focusedElement();
        EXPECT_EQ(r.data["in_dialog"], std::string(subrole) != "AXStandardWindow") << subrole;
    }
}

TEST_F(AxBackendTest, FocusedHandlesAreStableAndResolve) {
    loadFocused(field("f"));
    const BackendResult a = backend_.focusedElement();
    const BackendResult b = backend_.focusedElement();
    ASSERT_TRUE(a.data.contains("handleId"));
    EXPECT_EQ(a.data["handleId"], b.data["handleId"]);
    auto element = StableHandlesRegistry::shared().resolve(PID, a.data["handleId"]);
    ASSERT_TRUE(element);
    EXPECT_EQ(platform::ax().copyAttributeValue(*element, "AXRole").value, "AXTextField");
    EXPECT_FALSE(StableHandlesRegistry::shared().resolve(PID + 1, a.data["handleId"]));
}

TEST_F(AxBackendTest, FocusedReadsTheNineAttributesInOneExchange) {
    loadFocused(field("f", {{"attrs", {{"AXTitle", "Name"}, {"AXValue", "Ann"}}}}));
    (void)backend_.focusedElement();  // the first call primes in the background
    awaitPrimers();
    const uint64_t before = mac_->exchanges();
    (void)backend_.focusedElement();
    // The front application, the focused element, the batch, the help name and the caption;
    // nine single reads would be more.
    EXPECT_LE(mac_->exchanges() - before, 7u);
}

TEST_F(AxBackendTest, FocusedStartsBothPrimersInTheBackground) {
    // A pid of its own: the process-wide records remember the other tests' applications.
    constexpr int32_t FIREFOX = 777;
    load(json::array({window(json::array({field("f")}))}),
         {{"pid", FIREFOX},
          {"bundleId", "org.mozilla.firefox"},
          {"focused", "f"},
          {"attrs", {{"AXEnhancedUserInterface", false}}},
          {"settable", json::array({"AXEnhancedUserInterface"})}},
         {{"front", FIREFOX}});
    EXPECT_TRUE(backend_.focusedElement().ok);
    awaitPrimers();
    EXPECT_TRUE(BrowserA11yPrimer::shared().isPrimed(FIREFOX));
    bool set = false;
    for (const json& e : mac_->journal())
        if (e["kind"] == "set" && e["attribute"] == "AXEnhancedUserInterface") set = true;
    EXPECT_TRUE(set);
}

// ---- hittest ---------------------------------------------------------------------------------

TEST_F(AxBackendTest, HitTestWhereNothingIs) {
    load(json::array({window(json::array())}));
    expectFailure(backend_.hitTest({5000, 5000}), "unavailable", "hittest-failed",
                  {{"ok", false}, {"error", "hittest-failed"}});
}

struct HitCase {
    std::string name;
    json element;  // id "h", holding the point
    json want;     // besides ok and pid
    daemon::Point point{110, 110};
};
class HitRows : public AxBackendTest, public ::testing::WithParamInterface<HitCase> {};
TEST_P(HitRows, Answers) {
    // The window reaches left of and above the main display's origin.
    load(json::array(
        {window(json::array({GetParam().element}), {{"frame", {-100, -100, 900, 700}}})}));
    const BackendResult r = backend_.hitTest(GetParam().point);
    ASSERT_TRUE(r.ok) << r.data;
    json want = {{"ok", true}, {"pid", PID}};
    want.update(GetParam().want);
    EXPECT_EQ(withoutHandle(r), want);
    expectNoSecret(r);
}
json hit(json extra) {
    json h = {{"id", "h"}, {"role", "AXButton"}, {"frame", {100, 100, 20, 20}}};
    h.update(extra);
    return h;
}
const json BOX = {{"x", 100}, {"y", 100}, {"w", 20}, {"h", 20}};
json boxWith(json extra) {
    json w = BOX;
    w.update(extra);
    return w;
}
INSTANTIATE_TEST_SUITE_P(
    Rows, HitRows,
    ::testing::Values(
        HitCase{"a titled button", hit({{"attrs", {{"AXTitle", " OK \n"}}}}),
                boxWith({{"role", "AXButton"}, {"label", "OK"}})},
        HitCase{"an empty title wins", hit({{"attrs", {{"AXTitle", ""}, {"AXDescription", "D"}}}}),
                boxWith({{"role", "AXButton"}, {"label", ""}})},
        HitCase{"the value before the placeholder",
                hit({{"attrs", {{"AXValue", "v"}, {"AXPlaceholderValue", "P"}}}}),
                boxWith({{"role", "AXButton"}, {"label", "v"}})},
        HitCase{"the label is cut to 120 characters",
                hit({{"attrs", {{"AXDescription", std::string(130, 'd')}}}}),
                boxWith({{"role", "AXButton"}, {"label", std::string(120, 'd')}})},
        HitCase{"halves away from zero",
                hit({{"attrs",
                      {{"AXPosition", {{"point", {10.5, -10.5}}}},
                       {"AXSize", {{"size", {20.5, 20.49}}}}}}}),
                {{"role", "AXButton"}, {"label", ""}, {"x", 11}, {"y", -11}, {"w", 21}, {"h", 20}},
                {15, -5}},
        HitCase{"a size beyond 64 bits leaves out w and h",
                hit({{"attrs", {{"AXSize", {{"size", {1e300, 20}}}}}}}),
                {{"role", "AXButton"}, {"label", ""}, {"x", 100}, {"y", 100}}},
        HitCase{"a position beyond 64 bits leaves out x and y",
                hit({{"attrs",
                      {{"AXPosition", {{"point", {-1e300, 100}}}},
                       {"AXSize", {{"size", {2e300, 20.0}}}}}}}),
                {{"role", "AXButton"}, {"label", ""}}},
        // The value of a secure or secret-named element never becomes its label.
        HitCase{"a secure field falls to its placeholder",
                hit({{"role", "AXSecureTextField"},
                     {"attrs", {{"AXValue", SECRET}, {"AXPlaceholderValue", "Key"}}}}),
                boxWith({{"role", "AXSecureTextField"}, {"label", "Key"}})},
        HitCase{"a secure subrole gives no label",
                hit({{"role", "AXTextField"},
                     {"subrole", "AXSecureTextField"},
                     {"attrs", {{"AXValue", SECRET}}}}),
                boxWith({{"role", "AXTextField"}, {"label", ""}})},
        HitCase{"a secret help hides the value",
                hit({{"role", "AXTextField"},
                     {"attrs", {{"AXValue", SECRET}, {"AXHelp", "Enter password"}}}}),
                boxWith({{"role", "AXTextField"}, {"label", ""}})},
        HitCase{"a secret placeholder is the label",
                hit({{"role", "AXTextField"},
                     {"attrs", {{"AXValue", SECRET}, {"AXPlaceholderValue", "Password"}}}}),
                boxWith({{"role", "AXTextField"}, {"label", "Password"}})},
        HitCase{"a secret caption hides the value",
                hit({{"role", "AXTextField"},
                     {"attrs", {{"AXValue", SECRET}, {"AXTitleUIElement", {{"element", "cap"}}}}},
                     {"children", json::array({{{"id", "cap"},
                                                {"role", "AXStaticText"},
                                                {"attrs", {{"AXValue", "Password:"}}}}})}}),
                boxWith({{"role", "AXTextField"}, {"label", ""}})}),
    CaseName{});

TEST_F(AxBackendTest, HitTestGivesPidOneItsHandle) {
    load(json::array({window(json::array({hit(json::object())}))}), {{"pid", 1}}, {{"front", 1}});
    const BackendResult r = backend_.hitTest({110, 110});
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data["pid"], 1);
    EXPECT_TRUE(isHandleOf(r.data.value("handleId", ""), 1)) << r.data;
}

TEST_F(AxBackendTest, HitTestKeepsTheProcessTimeOut) {
    load(json::array({window(json::array({hit(json::object())}))}));
    ASSERT_TRUE(backend_.hitTest({110, 110}).ok);
    EXPECT_EQ(ax::messagingTimeoutSet(AXElement::systemWide()), 0.0f);
}

// ---- selection -------------------------------------------------------------------------------

TEST_F(AxBackendTest, SelectionNeedsTrust) {
    load(json::array(), json::object(), {{"permissions", {{"accessibility", false}}}});
    expectFailure(backend_.selection(), "permission_denied", "not-trusted",
                  {{"ok", false}, {"error", "not-trusted"}});
}

struct SelectionCase {
    std::string name;
    json element;  // id "s"; null: nothing focused
    std::string want;
};
class SelectionRows : public AxBackendTest, public ::testing::WithParamInterface<SelectionCase> {};
TEST_P(SelectionRows, Answers) {
    if (GetParam().element.is_null()) {
        load(json::array({window(json::array())}));
    } else {
        loadFocused(GetParam().element);
    }
    const BackendResult r = backend_.selection();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, json({{"ok", true}, {"text", GetParam().want}}));
    expectNoSecret(r);
}
json selecting(json attrs, json extra = json::object()) {
    json s = {{"id", "s"}, {"role", "AXTextArea"}, {"attrs", std::move(attrs)}};
    s.update(extra);
    return s;
}
INSTANTIATE_TEST_SUITE_P(
    Rows, SelectionRows,
    ::testing::Values(
        SelectionCase{"nothing focused", nullptr, ""},
        SelectionCase{"the selected text, untrimmed", selecting({{"AXSelectedText", " hi "}}),
                      " hi "},
        SelectionCase{"blank selected text falls to the range",
                      selecting({{"AXSelectedText", "  "},
                                 {"AXValue", "hello world"},
                                 {"AXSelectedTextRange", {{"range", {6, 5}}}}}),
                      "world"},
        SelectionCase{"a range in UTF-16 units",
                      selecting({{"AXValue", "a\xF0\x9F\x98\x80z"},
                                 {"AXSelectedTextRange", {{"range", {1, 2}}}}}),
                      "\xF0\x9F\x98\x80"},
        SelectionCase{
            "a range past the end",
            selecting({{"AXValue", "hello"}, {"AXSelectedTextRange", {{"range", {3, 3}}}}}), ""},
        SelectionCase{
            "an empty range",
            selecting({{"AXValue", "hello"}, {"AXSelectedTextRange", {{"range", {1, 0}}}}}), ""},
        SelectionCase{"a secure field",
                      selecting({{"AXSelectedText", SECRET}, {"AXValue", SECRET}},
                                {{"role", "AXSecureTextField"}}),
                      ""},
        SelectionCase{"a secret-named field",
                      selecting({{"AXSelectedText", SECRET},
                                 {"AXValue", SECRET},
                                 {"AXDescription", "Password"},
                                 {"AXSelectedTextRange", {{"range", {0, 13}}}}},
                                {{"role", "AXTextField"}}),
                      ""}),
    CaseName{});

// ---- terminaltext ----------------------------------------------------------------------------

json area(const std::string& id, json attrs = json::object()) {
    return {{"id", id}, {"role", "AXTextArea"}, {"attrs", std::move(attrs)}};
}
json terminalExtra(const std::string& error, const std::string& title = "") {
    return {{"ok", false},  {"text", ""},         {"title", title},
            {"source", ""}, {"truncated", false}, {"error", error}};
}

TEST_F(AxBackendTest, TerminalTextFailures) {
    load(json::array(), json::object(), {{"permissions", {{"accessibility", false}}}});
    expectFailure(backend_.terminalText(PID), "permission_denied", "not-trusted",
                  terminalExtra("not-trusted"));
    load(json::array());
    expectFailure(backend_.terminalText(0), "invalid_params", "invalid-pid",
                  terminalExtra("invalid-pid"));
    expectFailure(backend_.terminalText(PID), "unavailable", "no-focused-window",
                  terminalExtra("no-focused-window"));
    load(json::array({window(json::array({field("f")}))}));
    expectFailure(backend_.terminalText(PID), "unavailable", "no-text-area",
                  terminalExtra("no-text-area", "Doc"));
    load(json::array({window(json::array({area("a"), area("b"), field("f")}))}),
         {{"focused", "f"}});
    expectFailure(backend_.terminalText(PID), "unavailable", "ambiguous-text-areas",
                  terminalExtra("ambiguous-text-areas", "Doc"));
}

struct TerminalCase {
    std::string name;
    json children;  // of the window
    json app;
    json want;  // besides ok
};
class TerminalRows : public AxBackendTest, public ::testing::WithParamInterface<TerminalCase> {};
TEST_P(TerminalRows, Answers) {
    load(json::array({window(GetParam().children)}), GetParam().app);
    const BackendResult r = backend_.terminalText(PID);
    ASSERT_TRUE(r.ok) << r.data;
    json want = {{"ok", true}, {"title", "Doc"}};
    want.update(GetParam().want);
    EXPECT_EQ(r.data, want);
    expectNoSecret(r);
}
json text(const std::string& t, bool truncated = false) {
    return {{"text", t}, {"source", t.empty() ? "" : "accessibility"}, {"truncated", truncated}};
}
INSTANTIATE_TEST_SUITE_P(
    Rows, TerminalRows,
    ::testing::Values(
        TerminalCase{"the only text area", json::array({area("a", {{"AXValue", "$ ls"}})}),
                     json::object(), text("$ ls")},
        TerminalCase{"the focused one of two",
                     json::array({area("a", {{"AXValue", "one"}}),
                                  {{"id", "pane"},
                                   {"role", "AXGroup"},
                                   {"children", json::array({area("b", {{"AXValue", "two"}})})}}}),
                     {{"focused", "b"}},
                     text("two")},
        TerminalCase{"an empty buffer", json::array({area("a", {{"AXValue", ""}})}), json::object(),
                     text("")},
        TerminalCase{"exactly 12000 characters",
                     json::array({area("a", {{"AXValue", std::string(12000, 'x')}})}),
                     json::object(), text(std::string(12000, 'x'))},
        TerminalCase{"the last 12000 of 12001",
                     json::array({area("a", {{"AXValue", "y" + std::string(12000, 'x')}})}),
                     json::object(), text(std::string(12000, 'x'), true)},
        // A text area whose names mark it secret gives nothing of its value.
        TerminalCase{"a secret-named text area",
                     json::array({area("a", {{"AXValue", SECRET}, {"AXDescription", "password"}})}),
                     json::object(), text("")},
        TerminalCase{"a secure text area",
                     json::array({{{"id", "a"},
                                   {"role", "AXTextArea"},
                                   {"subrole", "AXSecureTextField"},
                                   {"attrs", {{"AXValue", SECRET}}}}}),
                     json::object(), text("")}),
    CaseName{});

json nested(int depth) {
    json node = area("deep", {{"AXValue", "found"}});
    for (int i = 0; i < depth; ++i)
        node = {{"id", "g" + std::to_string(i)}, {"role", "AXGroup"}, {"children", {node}}};
    return node;
}

TEST_F(AxBackendTest, TerminalWalkStopsAtDepth36) {
    // The window is depth 0: an area at depth 35 is found, one at 36 is not.
    load(json::array({window(json::array({nested(34)}))}));
    EXPECT_EQ(backend_.terminalText(PID).data["text"], "found");
    load(json::array({window(json::array({nested(35)}))}));
    EXPECT_EQ(backend_.terminalText(PID).errorMessage, "no-text-area");
}

TEST_F(AxBackendTest, TerminalClimbLooksAtFortyElements) {
    // The focus sits 39 groups below the area: the area is the 40th element looked at. Two
    // areas make the walk ambiguous, so only the climb can choose.
    auto withFocusBelow = [](int groups) {
        json node = {{"id", "f"}, {"role", "AXStaticText"}};
        for (int i = 0; i < groups; ++i)
            node = {{"id", "c" + std::to_string(i)}, {"role", "AXGroup"}, {"children", {node}}};
        json target = area("t", {{"AXValue", "mine"}});
        target["children"] = {node};
        return json::array({target, area("other")});
    };
    load(json::array({window(withFocusBelow(38))}), {{"focused", "f"}});
    EXPECT_EQ(backend_.terminalText(PID).data["text"], "mine");
    load(json::array({window(withFocusBelow(39))}), {{"focused", "f"}});
    EXPECT_EQ(backend_.terminalText(PID).errorMessage, "ambiguous-text-areas");
}

TEST_F(AxBackendTest, TerminalWalkVisitsAtMost2500Elements) {
    json many = json::array();
    for (int i = 0; i < 2498; ++i)
        many.push_back({{"id", "s" + std::to_string(i)}, {"role", "AXStaticText"}});
    json withArea = many;
    withArea.push_back(area("a", {{"AXValue", "last"}}));
    // The window and 2498 texts are 2499 visits: the area is the 2500th.
    load(json::array({window(withArea)}));
    EXPECT_EQ(backend_.terminalText(PID).data["text"], "last");
    json beyond = many;
    beyond.push_back({{"id", "one-more"}, {"role", "AXStaticText"}});
    beyond.push_back(area("a", {{"AXValue", "last"}}));
    load(json::array({window(beyond)}));
    EXPECT_EQ(backend_.terminalText(PID).errorMessage, "no-text-area");
}

TEST_F(AxBackendTest, TerminalApplicationIsBoundedAt350Ms) {
    ManualClock clock;
    const json children = json::array({area("a", {{"AXValue", "ok"}})});
    load(json::array({window(children)}), {{"latencyMs", 300}}, json::object(), &clock);
    EXPECT_EQ(backend_.terminalText(PID).data["text"], "ok");
    load(json::array({window(children)}), {{"latencyMs", 400}}, json::object(), &clock);
    EXPECT_EQ(backend_.terminalText(PID).errorMessage, "no-focused-window");
    EXPECT_EQ(ax::messagingTimeoutSet(AXElement::systemWide()), 0.0f);
}

// ---- dump ------------------------------------------------------------------------------------

TEST_F(AxBackendTest, DumpAbortedBeforeItStarts) {
    load(json::array({window(json::array({field("f")}))}));
    auto token = std::make_shared<daemon::DaemonCancelToken>();
    token->cancel();
    const uint64_t before = mac_->exchanges();
    expectFailure(backend_.dump(PID, std::nullopt, std::nullopt, true, false, std::nullopt, token),
                  "aborted", "Dump aborted", {{"ok", false}, {"error", "aborted"}});
    EXPECT_EQ(mac_->exchanges(), before);
}

TEST_F(AxBackendTest, DumpNeedsTrust) {
    load(json::array(), json::object(), {{"permissions", {{"accessibility", false}}}});
    expectFailure(backend_.dump(PID, 500, 1000, false, false, std::nullopt, nullptr),
                  "permission_denied", "not-trusted", {{"ok", false}, {"error", "not-trusted"}});
}

TEST_F(AxBackendTest, DumpAnswersTheCollection) {
    load(json::array({window(
        json::array({field("f", {{"attrs", {{"AXTitle", "Name"}, {"AXValue", "Ann"}}}}),
                     field("p", {{"role", "AXSecureTextField"},
                                 {"frame", {100, 130, 200, 20}},
                                 {"attrs", {{"AXTitle", "Key"}, {"AXValue", SECRET}}}})}))}));
    const BackendResult r = backend_.dump(PID, 2000, 4000, false, false, std::nullopt, nullptr);
    ASSERT_TRUE(r.ok) << r.data;
    for (const char* key : {"elements", "partial", "ms", "visited", "incomplete", "omitted"})
        EXPECT_TRUE(r.data.contains(key)) << key;
    EXPECT_GE(r.data["elements"].size(), 1u);
    EXPECT_NE(r.data.dump().find("Name"), std::string::npos);
    EXPECT_EQ(r.data.dump().find(SECRET), std::string::npos);
}

TEST_F(AxBackendTest, DumpWithoutAFrontApplicationIsAnEmptySuccess) {
    load(json::array(), json::object(), {{"front", nullptr}, {"apps", json::array()}});
    const BackendResult r = backend_.dump(std::nullopt, std::nullopt, std::nullopt, false, false,
                                          std::nullopt, nullptr);
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data["elements"], json::array());
}

TEST_F(AxBackendTest, DumpPrimesElectronInline) {
    load(json::array({window(json::array({field("f")}))}),
         {{"bundleId", "com.todesktop.cursor"},
          {"attrs", {{"AXManualAccessibility", false}}},
          {"settable", json::array({"AXManualAccessibility"})}});
    ASSERT_TRUE(backend_.dump(PID, 300, 300, true, false, std::nullopt, nullptr).ok);
    bool set = false;
    for (const json& e : mac_->journal())
        if (e["kind"] == "set" && e["attribute"] == "AXManualAccessibility") set = true;
    EXPECT_TRUE(set) << "primed before the call returned";
}

TEST_F(AxBackendTest, DumpAbortedDuringTheWalk) {
    json many = json::array();
    for (int i = 0; i < 200; ++i)
        many.push_back({{"id", "b" + std::to_string(i)},
                        {"role", "AXButton"},
                        {"frame", {10, 10 + i, 20, 1}},
                        {"attrs", {{"AXTitle", "B"}}}});
    load(json::array({window(many)}), {{"latencyMs", 2}});
    auto token = std::make_shared<daemon::DaemonCancelToken>();
    std::thread canceller([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (mac_->exchanges() < 5 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        token->cancel();
    });
    const BackendResult r = backend_.dump(PID, 20000, 20000, false, false, std::nullopt, token);
    canceller.join();
    expectFailure(r, "aborted", "Dump aborted", {{"ok", false}, {"error", "aborted"}});
}

// ---- not yet built -----------------------------------------------------------------------------

TEST_F(AxBackendTest, TheOtherOperationsAreUnavailable) {
    load(json::array());
    for (const BackendResult& r : {backend_.pressAt({}, {})}) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, "unavailable");
    }
}

TEST(RoundedCoordinate, HalvesAwayFromZeroWithinSixtyFourBits) {
    EXPECT_EQ(roundedCoordinate(2.5), 3);
    EXPECT_EQ(roundedCoordinate(-2.5), -3);
    EXPECT_EQ(roundedCoordinate(2.49), 2);
    EXPECT_EQ(roundedCoordinate(-9223372036854775808.0), INT64_MIN);
    EXPECT_EQ(roundedCoordinate(9223372036854775808.0), std::nullopt);
    EXPECT_EQ(roundedCoordinate(std::nan("")), std::nullopt);
    EXPECT_EQ(roundedCoordinate(-INFINITY), std::nullopt);
}

}  // namespace
}  // namespace trel::backends
