#include "windows/queries/front_queries.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ax/ax_health.h"
#include "cli/lookup.h"
#include "cli/startup.h"
#include "platform/testing/in_process_mac.h"
#include "tests/support/case_names.h"
#include "tests/support/world_trees.h"

namespace trel::windows {
namespace {

using nlohmann::json;
using platform::testing::InProcessMac;

constexpr int32_t PID = 501;

// One application in front (pid 501) whose tree is `children`, focused on `focused` when given.
std::unique_ptr<InProcessMac> macWith(json children, json app = json::object(),
                                      json world = json::object()) {
    json a = {{"pid", PID},
              {"bundleId", "com.example.editor"},
              {"name", "Editor"},
              {"children", std::move(children)}};
    a.update(app);
    json w = {{"apps",
               {a,
                {{"pid", 600},
                 {"bundleId", "com.example.helper"},
                 {"name", "Helper"},
                 {"policy", "accessory"}},
                {{"pid", 700}, {"bundleId", "com.example.quiet"}, {"name", ""}},
                {{"pid", 800}, {"name", "Unbundled"}}}},
              {"front", PID},
              {"symbols", {{"default", {"_AXUIElementGetWindow"}}}}};
    w.update(world);
    auto mac = InProcessMac::fromJSON(w.dump());
    EXPECT_TRUE(mac.ok()) << (mac.ok() ? "" : mac.error().describe());
    if (!mac.ok()) return nullptr;
    cli::initModuleGlobals({"trel-ax"});
    ax::axErrorStreak = 0;
    ax::axCannotCompleteCount = 0;
    return std::move(*mac);
}

json win(const std::string& id, json frame, json extra = json::object()) {
    json w = {{"id", id}, {"role", "AXWindow"}, {"frame", std::move(frame)}};
    w.update(extra);
    return w;
}

// ---- frontwindow -----------------------------------------------------------------------------

TEST(FrontWindow, AnswersTheFocusedWindowsFrame) {
    auto mac = macWith(json::array({win("w", {10.25, 20, 800.04, 600})}));
    ASSERT_TRUE(mac);
    EXPECT_EQ(frontWindow(), json({{"x", 10.3}, {"y", 20.0}, {"w", 800.0}, {"h", 600.0}}));
}

TEST(FrontWindow, ASlimWindowFallsBackToTheWindowList) {
    auto mac = macWith(json::array({win("w", {0, 0, 1, 500}, {{"windowNumber", 5}}),
                                    win("v", {30, 40, 500, 400}, {{"windowNumber", 6}})}));
    ASSERT_TRUE(mac);
    EXPECT_EQ(frontWindow(), json({{"x", 30.0},
                                   {"y", 40.0},
                                   {"w", 500.0},
                                   {"h", 400.0},
                                   {"source", "windowlist"},
                                   {"axUnresponsive", false}}));
}

// A frame more than a point in each direction is the window's; a thinner one is not trusted.
TEST(FrontWindow, AFrameOfMoreThanAPointEachWay) {
    struct Case {
        json size;
        bool windowList;
    } cases[] = {{{2, 2}, false}, {{500, 1}, true}, {{1, 500}, true}};
    for (const Case& c : cases) {
        auto mac =
            macWith(json::array({win("w", {0, 0, c.size[0], c.size[1]}, {{"windowNumber", 5}}),
                                 win("v", {30, 40, 500, 400}, {{"windowNumber", 6}})}));
        ASSERT_TRUE(mac);
        json r = frontWindow();
        EXPECT_EQ(r.contains("source"), c.windowList) << c.size << r;
        if (!c.windowList) {
            EXPECT_EQ(r, json({{"x", 0.0}, {"y", 0.0}, {"w", 2.0}, {"h", 2.0}}));
        }
    }
}

TEST(FrontWindow, AnApplicationThatCannotCompleteIsNotAskedAgain) {
    json app = {{"fail", {{"AXFocusedWindow", -25204}, {"AXMainWindow", -25200}}}};
    auto mac = macWith(json::array({win("w", {30, 40, 500, 400}, {{"windowNumber", 6}})}), app);
    ASSERT_TRUE(mac);
    int64_t before = ax::axMessageCount;
    EXPECT_EQ(frontWindow(), json({{"x", 30.0},
                                   {"y", 40.0},
                                   {"w", 500.0},
                                   {"h", 400.0},
                                   {"source", "windowlist"},
                                   {"axUnresponsive", true}}));
    EXPECT_EQ(ax::axMessageCount - before, 1);  // neither AXMainWindow nor AXWindows was read
    auto none = macWith(json::array(), app);
    ASSERT_TRUE(none);
    EXPECT_EQ(frontWindow(), json({{"error", "app-unresponsive"}}));
    // A window whose position cannot be read, or cannot complete, is not asked for its size.
    for (int error : {-25200, -25204}) {
        auto noPosition = macWith(json::array({win(
            "w", {30, 40, 500, 400}, {{"windowNumber", 6}, {"fail", {{"AXPosition", error}}}})}));
        ASSERT_TRUE(noPosition);
        before = ax::axMessageCount;
        EXPECT_EQ(frontWindow(), json({{"x", 30.0},
                                       {"y", 40.0},
                                       {"w", 500.0},
                                       {"h", 400.0},
                                       {"source", "windowlist"},
                                       {"axUnresponsive", error == -25204}}))
            << error;
        EXPECT_EQ(ax::axMessageCount - before, 2) << error;  // the window, then its position
    }
}

TEST(FrontWindow, Refusals) {
    auto mac = macWith(json::array());
    ASSERT_TRUE(mac);
    EXPECT_EQ(frontWindow(), json({{"error", "no-window"}}));
    mac->control({{"op", "world.front"}, {"pid", 0}});
    EXPECT_EQ(frontWindow(), json({{"error", "no-frontmost"}}));
    auto untrusted =
        macWith(json::array(), json::object(), {{"permissions", {{"accessibility", false}}}});
    ASSERT_TRUE(untrusted);
    EXPECT_EQ(frontWindow(), json({{"error", "not-trusted"}}));
}

// ---- frontapp, runningapps -------------------------------------------------------------------

TEST(FrontApp, NamesTheFrontApplication) {
    auto mac = macWith(json::array());
    ASSERT_TRUE(mac);
    EXPECT_EQ(frontApp(),
              json({{"ok", true}, {"name", "Editor"}, {"bundle", "com.example.editor"}}));
    mac->control({{"op", "world.front"}, {"pid", 0}});
    EXPECT_EQ(frontApp(), json({{"ok", false}, {"error", "no-frontmost"}}));
}

TEST(RunningApps, ListsRegularNamedApplications) {
    auto mac = macWith(json::array());
    ASSERT_TRUE(mac);
    EXPECT_EQ(runningApps(),
              json::array({{{"name", "Editor"}, {"pid", PID}, {"bundle", "com.example.editor"}},
                           {{"name", "Unbundled"}, {"pid", 800}, {"bundle", ""}}}));
}

// ---- focused ---------------------------------------------------------------------------------

json focusedIn(json element, json around = json::object()) {
    json children = json::array({win("w", {0, 0, 800, 600}, {{"children", {element}}})});
    if (!around.is_null() && !around.empty()) children = around;
    auto mac = macWith(children, {{"focused", element["id"]}});
    if (!mac) return nullptr;
    return focusedElement();
}

TEST(Focused, ReportsTheFocusedElement) {
    json field = {{"id", "f"},
                  {"role", "AXTextField"},
                  {"attrs",
                   {{"AXTitle", "  "},
                    {"AXDescription", "Subject"},
                    {"AXValue", std::string(5000, 'x')},
                    {"AXAutocompleteValue", "list"}}}};
    json r = focusedIn(field);
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["none"], false);
    EXPECT_EQ(r["pid"], PID);
    EXPECT_EQ(r["role"], "AXTextField");
    EXPECT_EQ(r["subrole"], "");
    EXPECT_EQ(r["autocomplete"], "list");
    EXPECT_EQ(r["editable"], true);
    EXPECT_EQ(r["label"], "Subject");
    EXPECT_EQ(r["value"], std::string(2000, 'x'));
    EXPECT_EQ(r["in_dialog"], false);
}

TEST(Focused, KeepsSecretsOut) {
    json secure = {{"id", "p"},
                   {"role", "AXTextField"},
                   {"subrole", "AXSecureTextField"},
                   {"attrs", {{"AXValue", "hunter2"}}}};
    json r = focusedIn(secure);
    EXPECT_EQ(r["editable"], true);
    EXPECT_FALSE(r.contains("value"));
    json pin = {{"id", "n"},
                {"role", "AXTextField"},
                {"attrs", {{"AXPlaceholderValue", "Your PIN"}, {"AXValue", "1234"}}}};
    r = focusedIn(pin);
    EXPECT_EQ(r["label"], "Your PIN");
    EXPECT_FALSE(r.contains("value"));
}

TEST(Focused, KnowsSheetsAndDialogs) {
    json button = {{"id", "b"}, {"role", "AXButton"}, {"attrs", {{"AXTitle", "OK"}}}};
    json inSheet = json::array(
        {win("w", {0, 0, 800, 600},
             {{"children", {{{"id", "s"}, {"role", "AXSheet"}, {"children", {button}}}}}})});
    EXPECT_EQ(focusedIn(button, inSheet)["in_dialog"], true);
    json inDialog = json::array(
        {win("w", {0, 0, 800, 600}, {{"subrole", "AXDialog"}, {"children", {button}}})});
    json r = focusedIn(button, inDialog);
    EXPECT_EQ(r["in_dialog"], true);
    EXPECT_EQ(r["editable"], false);
}

TEST(Focused, EditableRoles) {
    struct Case {
        json element;
        bool editable;
    } cases[] = {
        {{{"id", "e"}, {"role", "AXTextArea"}}, true},
        {{{"id", "e"}, {"role", "AXComboBox"}}, true},
        {{{"id", "e"}, {"role", "AXSearchField"}}, true},
        {{{"id", "e"}, {"role", "AXSecureTextField"}}, true},
        {{{"id", "e"}, {"role", "AXStaticText"}}, false},
        {{{"id", "e"},
          {"role", "AXGroup"},
          {"attrs", {{"AXEditableAncestor", {{"element", "w"}}}}}},
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(focusedIn(c.element)["editable"], c.editable) << c.element;
}

using tests::support::nested;

TEST(Focused, ADialogIsLookedForFortyStepsUp) {
    json button = {{"id", "b"}, {"role", "AXButton"}, {"attrs", {{"AXTitle", "OK"}}}};
    struct Case {
        json around;
        bool inDialog;
    } cases[] = {
        {json::array(
             {win("w", {0, 0, 800, 600}, {{"subrole", "AXSystemDialog"}, {"children", {button}}})}),
         true},
        {json::array(
             {win("w", {0, 0, 800, 600},
                  {{"children",
                    {{{"id", "s"}, {"role", "AXSheet"}, {"children", {nested(button, 38)}}}}}})}),
         true},
        {json::array(
             {win("w", {0, 0, 800, 600},
                  {{"children",
                    {{{"id", "s"}, {"role", "AXSheet"}, {"children", {nested(button, 39)}}}}}})}),
         false},
        // The climb runs out of parents before it meets a window.
        {json::array({button}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(focusedIn(button, c.around)["in_dialog"], c.inDialog);
}

TEST(Focused, NothingFocusedAndUnreadable) {
    auto mac = macWith(json::array());
    ASSERT_TRUE(mac);
    EXPECT_EQ(focusedElement(), json({{"ok", true}, {"none", true}, {"pid", PID}}));
    auto failing = macWith(json::array(), {{"fail", {{"AXFocusedUIElement", -25204}}}});
    ASSERT_TRUE(failing);
    EXPECT_EQ(focusedElement(), json({{"ok", false}, {"error", "unreadable"}}));
    failing->control({{"op", "world.front"}, {"pid", 0}});
    EXPECT_EQ(focusedElement(), json({{"ok", false}, {"error", "no-frontmost"}}));
}

// ---- hittest ---------------------------------------------------------------------------------

TEST(HitTest, RoundsTheFrameToWholePoints) {
    json button = {{"id", "b"},
                   {"role", "AXButton"},
                   {"frame", {10.5, 20.5, 80.49, 30}},
                   {"attrs", {{"AXTitle", "Save"}}}};
    auto mac = macWith(json::array({win("w", {0, 0, 800, 600}, {{"children", {button}}})}));
    ASSERT_TRUE(mac);
    EXPECT_EQ(hitTest(100.4, 200.6)["role"], "AXWindow");
    EXPECT_EQ(hitTest(50, 30), json({{"ok", true},
                                     {"role", "AXButton"},
                                     {"label", "Save"},
                                     {"pid", PID},
                                     {"x", 11},
                                     {"y", 21},
                                     {"w", 80},
                                     {"h", 30}}));
    EXPECT_EQ(hitTest(5000, 5000), json({{"ok", false}, {"error", "hittest-failed"}}));
}

TEST(HitTest, AFrameNoIntegerHoldsIsLeftOut) {
    // Finite but beyond any integer: no cast, no frame; the rest of the answer stands.
    for (const json& size : {json{{"size", {1e300, 30}}}, json{{"size", {80, 1e19}}}}) {
        json huge = {{"id", "b"},
                     {"role", "AXButton"},
                     {"frame", {10, 20, 80, 30}},
                     {"attrs", {{"AXTitle", "Save"}, {"AXSize", size}}}};
        auto mac = macWith(json::array({win("w", {0, 0, 800, 600}, {{"children", {huge}}})}));
        ASSERT_TRUE(mac);
        EXPECT_EQ(hitTest(50, 30),
                  json({{"ok", true}, {"role", "AXButton"}, {"label", "Save"}, {"pid", PID}}))
            << size;
    }
}

// Whatever positive pid owns the element is given, the lowest one a process can have included.
TEST(HitTest, GivesTheOwnersPid) {
    for (const int32_t pid : {1, 2, 99999}) {
        json button = {{"id", "b"},
                       {"role", "AXButton"},
                       {"frame", {10, 20, 80, 30}},
                       {"attrs", {{"AXTitle", "Save"}}}};
        auto mac = macWith(json::array({win("w", {0, 0, 800, 600}, {{"children", {button}}})}),
                           {{"pid", pid}}, {{"front", pid}});
        ASSERT_TRUE(mac) << pid;
        EXPECT_EQ(hitTest(50, 30), json({{"ok", true},
                                         {"role", "AXButton"},
                                         {"label", "Save"},
                                         {"pid", pid},
                                         {"x", 10},
                                         {"y", 20},
                                         {"w", 80},
                                         {"h", 30}}))
            << pid;
    }
}

TEST(HitTest, RefusedUntrustedAndAHalfReadFrameLeftOut) {
    auto untrusted =
        macWith(json::array(), json::object(), {{"permissions", {{"accessibility", false}}}});
    ASSERT_TRUE(untrusted);
    EXPECT_EQ(hitTest(50, 30), json({{"ok", false}, {"error", "not-trusted"}}));
    untrusted.reset();
    // A position without a size is no frame.
    json button = {{"id", "b"},
                   {"role", "AXButton"},
                   {"frame", {10, 20, 80, 30}},
                   {"attrs", {{"AXTitle", "Save"}}},
                   {"fail", {{"AXSize", {{"code", -25212}}}}}};
    auto mac = macWith(json::array({win("w", {0, 0, 800, 600}, {{"children", {button}}})}));
    ASSERT_TRUE(mac);
    EXPECT_EQ(hitTest(50, 30),
              json({{"ok", true}, {"role", "AXButton"}, {"label", "Save"}, {"pid", PID}}));
}

// ---- selection -------------------------------------------------------------------------------

struct SelectionCase {
    const char* name;
    json attrs;
    std::string expected;
    const char* subrole = nullptr;
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class SelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionTest, Reads) {
    const SelectionCase& c = GetParam();
    json area = {{"id", "t"}, {"role", "AXTextArea"}, {"attrs", c.attrs}};
    if (c.subrole) area["subrole"] = c.subrole;
    auto mac = macWith(json::array({win("w", {0, 0, 800, 600}, {{"children", {area}}})}),
                       {{"focused", "t"}});
    ASSERT_TRUE(mac);
    EXPECT_EQ(selectionText(), json({{"text", c.expected}}));
}

const SelectionCase SELECTION_CASES[] = {
    {"selected text with its spaces", {{"AXSelectedText", "  hello  "}}, "  hello  "},
    {"white space only", {{"AXSelectedText", " \n "}}, ""},
    {"only a range",
     {{"AXSelectedTextRange", {{"range", {6, 5}}}}, {"AXValue", "Hello world!"}},
     "world"},
    {"range in UTF-16 units",
     {{"AXSelectedTextRange", {{"range", {2, 2}}}},
      {"AXValue", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81!"}},
     "\xF0\x9F\x98\x81"},
    {"range past the end",
     {{"AXSelectedTextRange", {{"range", {6, 50}}}}, {"AXValue", "Hello world!"}},
     ""},
    {"empty range", {{"AXSelectedTextRange", {{"range", {3, 0}}}}, {"AXValue", "Hello"}}, ""},
    {"a password field", {{"AXSelectedText", "secret"}}, "", "AXSecureTextField"},
    {"a field labelled as a passcode",
     {{"AXSelectedText", "4711"}, {"AXDescription", "Passcode"}},
     ""},
    {"a field named by its placeholder only",
     {{"AXSelectedText", "4711"}, {"AXPlaceholderValue", "Enter your pin:"}, {"AXValue", "4711"}},
     ""},
    {"a field named by its help only",
     {{"AXSelectedText", "4711"}, {"AXHelp", "Your password"}},
     ""},
    // The text itself never makes a field secret: only its names do.
    {"a plain area that mentions a PIN",
     {{"AXSelectedText", "the PIN"}, {"AXValue", "Reset the PIN by mail"}},
     "the PIN"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SelectionTest, ::testing::ValuesIn(SELECTION_CASES),
                         [](const ::testing::TestParamInfo<SelectionCase>& info) {
                             return tests::support::caseNameOf(info.param.name);
                         });

TEST(Selection, NothingFocusedAndNotTrusted) {
    auto mac = macWith(json::array());
    ASSERT_TRUE(mac);
    EXPECT_EQ(selectionText(), json({{"text", ""}}));
    auto untrusted =
        macWith(json::array(), json::object(), {{"permissions", {{"accessibility", false}}}});
    ASSERT_TRUE(untrusted);
    EXPECT_EQ(selectionText(), json({{"error", "not-trusted"}}));
}

}  // namespace
}  // namespace trel::windows
