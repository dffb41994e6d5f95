#include "act/menus/menu_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "act/menus/js_allow.h"
#include "act/menus/menu_tables.h"
#include "act/menus/menu_test_world.h"
#include "ax/ax_health.h"
#include "cli/lookup.h"
#include "platform/clock.h"
#include "platform/testing/in_process_mac.h"
#include "platform/testing/manual_clock.h"
#include "tests/support/case_names.h"

namespace trel::act {
namespace {

using nlohmann::json;
using platform::testing::InProcessMac;
using testing::MENU_APP_PID;
using testing::MENU_OTHER_PID;
using tests::support::CaseName;

std::unique_ptr<InProcessMac> macWith(const json& world, InProcessMac::Options options = {}) {
    auto mac = InProcessMac::fromJSON(world.dump(), options);
    EXPECT_TRUE(mac) << mac.error().describe();
    ax::axErrorStreak = 0;
    return mac ? std::move(*mac) : nullptr;
}

json press(const json& path) {
    return menuCommand({{"op", "press"}, {"pid", MENU_APP_PID}, {"path", path}},
                       platform::clock().now());
}

TEST(MenuCommand, ListsLeavesWithStateAndShortcuts) {
    json entries = testing::menuBarEntries();
    // "Open…" without an AXEnabled: not enabled.
    entries[2]["children"][0]["children"][1]["attrs"].erase("AXEnabled");
    auto mac = macWith(testing::menuWorld(entries));
    json out = menuCommand({{"op", "list"}, {"pid", MENU_APP_PID}}, platform::clock().now());
    ASSERT_EQ(out["ok"], true) << out.dump();
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(out["pid"], MENU_APP_PID);
    EXPECT_EQ(out["partial"], false);
    EXPECT_EQ(out["count"], out["items"].size());
    EXPECT_TRUE(out["ms"].is_number());
    std::map<std::string, json> byLast;
    for (const json& item : out["items"]) byLast[item["path"].back()] = item;
    EXPECT_EQ(byLast["Quit Editor"]["keys"], "cmd+q");
    EXPECT_EQ(byLast["Export\u2026"]["enabled"], false);
    EXPECT_EQ(byLast["Open\u2026"]["enabled"], false);
    EXPECT_EQ(byLast["New"]["enabled"], true);
    EXPECT_EQ(byLast["Show Ruler"]["checked"], true);
    EXPECT_FALSE(byLast["About Editor"].contains("keys"));
    EXPECT_EQ(byLast["a.txt"]["path"], json({"File", "Open Recent", "a.txt"}));
    EXPECT_FALSE(byLast.count("About This Mac"));
    EXPECT_FALSE(byLast.count("New Note"));
}

TEST(MenuCommand, ListWithoutMenuBar) {
    auto mac = macWith(testing::menuWorld());
    EXPECT_EQ(menuCommand({{"op", "list"}, {"pid", MENU_OTHER_PID}}, platform::clock().now()),
              json({{"ok", false}, {"error", "menu-bar"}}));
}

TEST(MenuCommand, ListOfAHugeMenuIsCutAt2000) {
    json items = json::array();
    for (int i = 0; i < 2100; ++i)
        items.push_back(
            testing::menuItem("i" + std::to_string(i), "Bookmark " + std::to_string(i)));
    // A still clock: only the item limit may cut the list, however loaded the machine.
    platform::testing::ManualClock clock;
    auto mac = macWith(
        testing::menuWorld(json::array({testing::barEntry("b", "Bookmarks", items)})), {&clock});
    json out = menuCommand({{"op", "list"}, {"pid", MENU_APP_PID}}, platform::clock().now());
    EXPECT_EQ(out["count"], 2000);
    EXPECT_EQ(out["partial"], true);
}

TEST(MenuCommand, ListOfASlowApplicationStopsAtItsBudget) {
    json world = testing::menuWorld();
    world["apps"][0]["latencyMs"] = 50;
    platform::testing::ManualClock clock;
    auto mac = InProcessMac::fromJSON(world.dump(), {&clock});
    ASSERT_TRUE(mac);
    ax::axErrorStreak = 0;
    const double start = clock.now();
    json out = menuCommand({{"op", "list"}, {"pid", MENU_APP_PID}}, start);
    EXPECT_EQ(out["ok"], true);
    EXPECT_EQ(out["partial"], true);
    EXPECT_GT(out["count"].get<int>(), 0);
    EXPECT_LT(out["count"].get<int>(), 24);
    EXPECT_LE(clock.now() - start, act::MENU_LIST_BUDGET_S + 0.2);
}

// Entries that could not be read are not separators: a listing of them is partial, never a
// complete empty menu, and the time test comes before every title read.
TEST(MenuCommand, ListingOfUnreadableEntriesIsPartial) {
    const json unreadable = {{"failCalls", {{"copyMultipleAttributeValues", -25200}}}};
    auto failing = [&](json e) {
        e.update(unreadable);
        return e;
    };
    struct Case {
        const char* name;
        json entries;
        int count;
    } cases[] = {
        {"no entries", json::array(), 0},
        {"every entry unreadable",
         json::array({failing(testing::barEntry("a", "File", json::array())),
                      failing(testing::barEntry("b", "Edit", json::array()))}),
         0},
        {"one item unreadable",
         json::array({testing::barEntry("a", "File",
                                        json::array({testing::menuItem("x", "New"),
                                                     failing(testing::menuItem("y", "Open"))}))}),
         1},
    };
    for (const Case& c : cases) {
        auto mac = macWith(testing::menuWorld(c.entries));
        json out = menuCommand({{"op", "list"}, {"pid", MENU_APP_PID}}, platform::clock().now());
        EXPECT_EQ(out["ok"], true) << c.name << out.dump();
        EXPECT_EQ(out["count"], c.count) << c.name;
        EXPECT_EQ(out["partial"], true) << c.name;
    }
}

// The time test is "past the deadline": under a still clock, a listing started exactly one budget
// ago is whole; one started longer ago reads the menu bar and its entries, and no title.
TEST(MenuCommand, ListingPastItsDeadlineReadsNoTitle) {
    // What a listing costs besides the titles: the same as a menu bar without entries.
    platform::testing::ManualClock clock;
    auto bare = macWith(testing::menuWorld(json::array()), {&clock});
    uint64_t before = bare->exchanges();
    (void)menuCommand({{"op", "list"}, {"pid", MENU_APP_PID}}, clock.now());
    const uint64_t withoutTitles = bare->exchanges() - before;
    bare.reset();

    struct Case {
        const char* name;
        double startedAgo;
        bool whole;
    } cases[] = {
        {"exactly one budget ago", act::MENU_LIST_BUDGET_S, true},
        {"two budgets ago", 2 * act::MENU_LIST_BUDGET_S, false},
    };
    for (const Case& c : cases) {
        auto mac = macWith(testing::menuWorld(), {&clock});
        before = mac->exchanges();
        json out = menuCommand({{"op", "list"}, {"pid", MENU_APP_PID}}, clock.now() - c.startedAgo);
        EXPECT_EQ(out["partial"], !c.whole) << c.name;
        if (c.whole) {
            EXPECT_GT(out["count"].get<int>(), 20) << c.name;
        } else {
            EXPECT_EQ(out["count"], 0) << c.name;
            EXPECT_EQ(mac->exchanges() - before, withoutTitles) << c.name;
        }
    }
}

// A menu whose entries are an empty submenu and an item, read from a slow application under a
// still clock: reading the submenu takes the listing past its deadline before the item is read.
// Nothing is listed then, and the listing says it is not whole.
TEST(MenuCommand, AMenuCutByTheDeadlineIsPartial) {
    const json file = {{"id", "file"},
                       {"role", "AXMenuBarItem"},
                       {"attrs", {{"AXTitle", "File"}, {"AXEnabled", true}}},
                       {"children", json::array({{{"id", "emptyMenu"}, {"role", "AXMenu"}},
                                                 testing::menuItem("stray", "Stray")})}};
    struct Case {
        const char* name;
        int latencyMs;
        int count;
        bool partial;
    } cases[] = {
        {"a quick application", 0, 1, false},
        {"a slow application", 180, 0, true},
    };
    for (const Case& c : cases) {
        json world = testing::menuWorld(json::array({file}));
        world["apps"][0]["latencyMs"] = c.latencyMs;
        platform::testing::ManualClock clock;
        auto mac = macWith(world, {&clock});
        json out = menuCommand({{"op", "list"}, {"pid", MENU_APP_PID}}, clock.now());
        EXPECT_EQ(out["count"], c.count) << c.name << out.dump();
        EXPECT_EQ(out["partial"], c.partial) << c.name;
    }
}

// Counting dialogs reads every window and each of its children: on a slow application with many
// windows the counts stay within the press's settle.
TEST(MenuCommand, PressOfASlowApplicationWithManyWindowsStaysInBounds) {
    json world = testing::menuWorld();
    json& children = world["apps"][0]["children"];
    for (int w = 0; w < 20; ++w) {
        json kids = json::array();
        for (int k = 0; k < 10; ++k) kids.push_back({{"role", "AXGroup"}});
        children.push_back(
            {{"role", "AXWindow"}, {"frame", {0, 30, 400, 300}}, {"children", kids}});
    }
    world["apps"][0]["latencyMs"] = 20;
    platform::testing::ManualClock clock;
    auto mac = macWith(world, {&clock});
    const double start = clock.now();
    json out = press({"Edit", "Show Ruler"});
    EXPECT_EQ(out["ok"], true) << out.dump();
    EXPECT_LE(clock.now() - start, 2.0);
}

struct RefusalCase {
    const char* name;
    json request;
    json expected;
};

class MenuRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MenuRefusals, Refuses) {
    auto mac = macWith(testing::menuWorld());
    const auto before = mac->journal().size();
    EXPECT_EQ(menuCommand(GetParam().request, platform::clock().now()), GetParam().expected);
    for (const json& entry : mac->journal()) EXPECT_NE(entry["kind"], "perform") << entry.dump();
    (void)before;
}

json refused(const char* word) {
    return {{"ok", false}, {"error", word}};
}

json unresolved(const char* word, const char* missing, int level, const json& path) {
    return {{"ok", false}, {"error", word}, {"missing", missing}, {"level", level}, {"path", path}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuRefusals,
    ::testing::Values(
        RefusalCase{"not an object", json::array(), refused("invalid-request")},
        RefusalCase{"no op", {{"pid", 300}}, refused("invalid-request")},
        RefusalCase{"op as a number", {{"op", 1}, {"pid", 300}}, refused("invalid-request")},
        RefusalCase{"list without pid", {{"op", "list"}}, refused("invalid-request")},
        RefusalCase{"list with pid 0", {{"op", "list"}, {"pid", 0}}, refused("invalid-request")},
        RefusalCase{"pid as text", {{"op", "list"}, {"pid", "300"}}, refused("invalid-request")},
        RefusalCase{"op in capitals", {{"op", "LIST"}, {"pid", 300}}, refused("invalid-request")},
        RefusalCase{"pid beyond any process",
                    {{"op", "list"}, {"pid", 4294967596.0}},
                    refused("invalid-request")},
        RefusalCase{"no such process", {{"op", "list"}, {"pid", 999}}, refused("not-running")},
        RefusalCase{"pid 1 is a pid", {{"op", "list"}, {"pid", 1}}, refused("not-running")},
        RefusalCase{"the largest pid is a pid",
                    {{"op", "list"}, {"pid", 2147483647}},
                    refused("not-running")},
        RefusalCase{
            "press without path", {{"op", "press"}, {"pid", 300}}, refused("invalid-request")},
        RefusalCase{"press with one title",
                    {{"op", "press"}, {"pid", 300}, {"path", {"File"}}},
                    refused("invalid-request")},
        RefusalCase{"press with a number in the path",
                    {{"op", "press"}, {"pid", 300}, {"path", {"File", 1}}},
                    refused("invalid-request")},
        RefusalCase{"press in the apple menu",
                    {{"op", "press"}, {"pid", 300}, {"path", {"Apple", "About This Mac"}}},
                    refused("apple-menu")},
        RefusalCase{"press of a missing item",
                    {{"op", "press"}, {"pid", 300}, {"path", {"file", "Print"}}},
                    unresolved("not-found", "Print", 1, {"File"})},
        RefusalCase{"press of a submenu",
                    {{"op", "press"}, {"pid", 300}, {"path", {"File", "Open Recent"}}},
                    unresolved("not-a-command", "Open Recent", 1, {"File", "Open Recent"})},
        RefusalCase{"press of a duplicate",
                    {{"op", "press"}, {"pid", 300}, {"path", {"Edit", "Copy"}}},
                    unresolved("ambiguous", "Copy", 1, {"Edit"})},
        RefusalCase{"press of quit",
                    {{"op", "press"}, {"pid", 300}, {"path", {"Editor", "Quit Editor"}}},
                    {{"ok", false}, {"error", "quit-item"}, {"path", {"Editor", "Quit Editor"}}}},
        RefusalCase{"press of a disabled item",
                    {{"op", "press"}, {"pid", 300}, {"path", {"File", "export..."}}},
                    {{"ok", false}, {"error", "disabled"}, {"path", {"File", "Export\u2026"}}}}),
    CaseName());

TEST(MenuCommand, DisabledQuitIsStillQuit) {
    json entries = testing::menuBarEntries();
    entries[1]["children"][0]["children"][4]["attrs"]["AXEnabled"] = false;
    auto mac = macWith(testing::menuWorld(entries));
    EXPECT_EQ(press({"Editor", "Quit Editor"})["error"], "quit-item");
}

TEST(MenuCommand, UntrustedIsRefusedBeforeAnything) {
    json world = testing::menuWorld();
    world["permissions"] = {{"accessibility", false}};
    auto mac = macWith(world);
    EXPECT_EQ(press({"Apple", "About This Mac"}), refused("accessibility-denied"));
}

TEST(MenuCommand, PlainPressReportsEverything) {
    auto mac = macWith(testing::menuWorld());
    json out = press({"Edit", "Show Ruler"});
    EXPECT_EQ(out.size(), 14u) << out.dump();
    EXPECT_EQ(out["ok"], true);
    EXPECT_EQ(out["pressed"], true);
    EXPECT_EQ(out["maybeLanded"], false);
    EXPECT_EQ(out["delivery"], "performed");
    EXPECT_EQ(out["retryable"], false);
    EXPECT_EQ(out["axStatus"], 0);
    EXPECT_EQ(out["checkedBefore"], true);
    EXPECT_EQ(out["frontBefore"], json({{"pid", MENU_OTHER_PID}, {"name", "Other"}}));
    EXPECT_EQ(out["frontAfter"], out["frontBefore"]);
    EXPECT_EQ(out["activated"], false);
    EXPECT_EQ(out["dialogsBefore"], 0);
    EXPECT_EQ(out["dialogsAfter"], 0);
    bool pressed = false;
    for (const json& e : mac->journal())
        pressed = pressed || (e["kind"] == "perform" && e["element"] == "ruler");
    EXPECT_TRUE(pressed);
}

TEST(MenuCommand, PressThatOpensADialogLater) {
    auto mac = macWith(testing::menuWorld());
    json out = press({"Window", "Settings..."});
    EXPECT_EQ(out["ok"], true);
    EXPECT_EQ(out["path"], json({"Window", "Settings\u2026"}));
    EXPECT_EQ(out["dialogsBefore"], 0);
    EXPECT_EQ(out["dialogsAfter"], 1) << json(mac->journal()).dump();
}

TEST(MenuCommand, PressThatOpensASheetAtOnce) {
    auto mac = macWith(testing::menuWorld());
    json out = press({"Window", "Print\u2026"});
    EXPECT_EQ(out["dialogsAfter"], 1);
    EXPECT_LT(out["ms"].get<double>(), 200.0) << "no settle when the sheet is already there";
}

// The press brings the editor to the front 60 ms later; the settle ends at the first sight of it.
TEST(MenuCommand, PressThatActivates) {
    const json editor = {{"pid", MENU_APP_PID}, {"name", "Editor"}};
    const json other = {{"pid", MENU_OTHER_PID}, {"name", "Other"}};
    struct Case {
        const char* name;
        int32_t front;
        json frontBefore;
        bool activated;
    } cases[] = {
        {"another application in front", MENU_OTHER_PID, other, true},
        {"the editor already in front", MENU_APP_PID, editor, false},
        {"no application in front", 0, {{"pid", 0}, {"name", ""}}, true},
    };
    for (const Case& c : cases) {
        json world = testing::menuWorld();
        if (c.front != 0) {
            world["front"] = c.front;
        } else {
            world.erase("front");
        }
        auto mac = macWith(world);
        json out = press({"Window", "Bring All to Front"});
        EXPECT_EQ(out["frontBefore"], c.frontBefore) << c.name;
        EXPECT_EQ(out["frontAfter"], editor) << c.name;
        EXPECT_EQ(out["activated"], c.activated) << c.name;
        if (c.activated) {
            EXPECT_LT(out["ms"].get<double>(), 200.0) << c.name << ": the settle ran to its end";
        }
    }
}

TEST(MenuCommand, PressThatTimesOutInTheTarget) {
    auto mac = macWith(testing::menuWorld());
    json out = press({"Window", "Reload All"});
    EXPECT_EQ(out["ok"], true);
    EXPECT_EQ(out["pressed"], false);
    EXPECT_EQ(out["maybeLanded"], true);
    EXPECT_EQ(out["delivery"], "sent-unconfirmed");
    EXPECT_EQ(out["retryable"], false);
    EXPECT_EQ(out["axStatus"], -25204);
    EXPECT_FALSE(out.contains("error"));
}

TEST(MenuCommand, PressThatFails) {
    auto mac = macWith(testing::menuWorld());
    json out = press({"Window", "Merge All Windows"});
    EXPECT_EQ(out.size(), 15u);
    EXPECT_EQ(out["ok"], false);
    EXPECT_EQ(out["error"], "press-failed");
    EXPECT_EQ(out["delivery"], "failed");
    EXPECT_EQ(out["retryable"], true);
    EXPECT_EQ(out["axStatus"], -25200);
}

// ---- jsallow ------------------------------------------------------------------------------------

const json JS_PATH = {"Develop", "Allow JavaScript from Apple Events"};

std::string jsRequest(const json& path = JS_PATH, const json& extra = json::object()) {
    json r = {{"pid", MENU_APP_PID}, {"path", path}};
    r.update(extra);
    return r.dump();
}

json jsWorld(const json& itemExtra, const json& actions = nullptr) {
    json entries = testing::menuBarEntries();
    json& item = entries[4]["children"][0]["children"][0];
    item["attrs"].update(itemExtra);
    if (!actions.is_null()) item["actions"] = actions;
    return testing::menuWorld(entries);
}

struct JsCase {
    const char* name;
    std::string mode;
    std::string input;
    json expected;
};

class JsAllowRefusals : public ::testing::TestWithParam<JsCase> {};

TEST_P(JsAllowRefusals, Answers) {
    auto mac = macWith(jsWorld({{"AXMenuItemMarkChar", "\u2713"}}));
    EXPECT_EQ(jsAllowCommand(GetParam().mode, GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsAllowRefusals,
    ::testing::Values(JsCase{"no mode", "", jsRequest(), refused("invalid-request")},
                      JsCase{"mode in capitals", "READ", jsRequest(), refused("invalid-request")},
                      JsCase{"not json", "read", "{", refused("invalid-request")},
                      JsCase{"one title", "read", jsRequest({"Allow JavaScript from Apple Events"}),
                             refused("invalid-request")},
                      JsCase{"five titles", "read",
                             jsRequest({"A", "B", "C", "D", "Allow JavaScript from Apple Events"}),
                             refused("invalid-request")},
                      JsCase{"four titles",
                             "read",
                             jsRequest({"A", "B", "C", "Allow JavaScript from Apple Events"}),
                             {{"ok", false}, {"error", "menu-missing"}, {"missing", "A"}}},
                      JsCase{"force that is not a Boolean",
                             "press",
                             jsRequest(JS_PATH, {{"force", 1}}),
                             {{"ok", true}, {"enabled", true}, {"on", true}, {"pressed", false}}},
                      JsCase{"leaf in another case", "read",
                             jsRequest({"Develop", "Allow Javascript from Apple Events"}),
                             refused("invalid-request")},
                      JsCase{"pid 0", "read", json({{"pid", 0}, {"path", JS_PATH}}).dump(),
                             refused("invalid-request")},
                      JsCase{"gone process", "read",
                             json({{"pid", 4242}, {"path", JS_PATH}}).dump(),
                             refused("not-running")},
                      JsCase{"missing menu",
                             "read",
                             jsRequest({"Safari", "Allow JavaScript from Apple Events"}),
                             {{"ok", false}, {"error", "menu-missing"}, {"missing", "Safari"}}},
                      JsCase{"no menu bar",
                             "read",
                             json({{"pid", MENU_OTHER_PID}, {"path", JS_PATH}}).dump(),
                             {{"ok", false}, {"error", "menu-missing"}, {"missing", "menu-bar"}}},
                      JsCase{"read a checked item",
                             "read",
                             jsRequest(),
                             {{"ok", true}, {"enabled", true}, {"on", true}}},
                      JsCase{"press a checked item",
                             "press",
                             jsRequest(),
                             {{"ok", true}, {"enabled", true}, {"on", true}, {"pressed", false}}}),
    CaseName());

TEST(JsAllow, LiveTitleMustBeExact) {
    auto mac = macWith(jsWorld({{"AXTitle", "Allow JavaScript From Apple Events"}}));
    EXPECT_EQ(jsAllowCommand("read", jsRequest()),
              json({{"ok", false},
                    {"error", "menu-missing"},
                    {"missing", "Allow JavaScript from Apple Events"}}));
}

TEST(JsAllow, UnreadableEnabledCountsAsFalse) {
    json world = jsWorld(json::object());
    world["apps"][0]["children"][0]["children"][4]["children"][0]["children"][0]["attrs"].erase(
        "AXEnabled");
    auto mac = macWith(world);
    EXPECT_EQ(jsAllowCommand("read", jsRequest()),
              json({{"ok", true}, {"enabled", false}, {"on", false}}));
    EXPECT_EQ(jsAllowCommand("press", jsRequest()),
              json({{"ok", false}, {"error", "disabled"}, {"on", false}}));
}

TEST(JsAllow, PressWaitsForTheMarkAndSeesTheSheet) {
    json actions = {
        {"AXPress",
         json::array({{{"after", 300}, {"set", {{"AXMenuItemMarkChar", "\u2713"}}}},
                      {{"add", {{"id", "confirm"}, {"role", "AXSheet"}}}, {"to", "win"}}})}};
    auto mac = macWith(jsWorld(json::object(), actions));
    json out = jsAllowCommand("press", jsRequest());
    EXPECT_EQ(out["ok"], true) << out.dump();
    EXPECT_EQ(out["pressed"], true);
    EXPECT_EQ(out["axStatus"], 0);
    EXPECT_EQ(out["on"], true);
    EXPECT_EQ(out["dialog"], true);
    EXPECT_EQ(out["activated"], false);
    EXPECT_EQ(out["frontBefore"], json({{"pid", MENU_OTHER_PID}, {"name", "Other"}}));
    EXPECT_FALSE(out.contains("error"));
}

// The press brings the browser to the front 60 ms later and shows the mark 100 ms later.
TEST(JsAllow, PressThatActivates) {
    const json actions = {
        {"AXPress", json::array({{{"after", 60}, {"front", MENU_APP_PID}},
                                 {{"after", 100}, {"set", {{"AXMenuItemMarkChar", "\u2713"}}}}})}};
    struct Case {
        const char* name;
        int32_t front;
        bool activated;
    } cases[] = {{"another application in front", MENU_OTHER_PID, true},
                 {"the browser already in front", MENU_APP_PID, false}};
    for (const Case& c : cases) {
        json world = jsWorld(json::object(), actions);
        world["front"] = c.front;
        auto mac = macWith(world);
        json out = jsAllowCommand("press", jsRequest());
        EXPECT_EQ(out["on"], true) << c.name << out.dump();
        EXPECT_EQ(out["frontAfter"], json({{"pid", MENU_APP_PID}, {"name", "Editor"}})) << c.name;
        EXPECT_EQ(out["activated"], c.activated) << c.name;
    }
}

TEST(JsAllow, ForcedPressOfACheckedItemThatNeverShowsItsMarkAgain) {
    // The press takes the mark away: "on" must come from the readings after the press.
    json actions = {{"AXPress", json::array({{{"set", {{"AXMenuItemMarkChar", ""}}}}})}};
    auto mac = macWith(jsWorld({{"AXMenuItemMarkChar", "\u2713"}}, actions));
    const double start = platform::clock().now();
    json out = jsAllowCommand("press", jsRequest(JS_PATH, {{"force", true}}));
    EXPECT_GE(platform::clock().now() - start, JSA_MARK_WAIT_S);
    EXPECT_EQ(out["pressed"], true);
    EXPECT_EQ(out["on"], false);
}

TEST(JsAllow, FailedPressStillReportsEvidence) {
    json world = jsWorld(json::object());
    world["apps"][0]["children"][0]["children"][4]["children"][0]["children"][0]["fail"] = {
        {"AXPress", -25200}};
    auto mac = macWith(world);
    json out = jsAllowCommand("press", jsRequest());
    EXPECT_EQ(out["ok"], false);
    EXPECT_EQ(out["pressed"], false);
    EXPECT_EQ(out["axStatus"], -25200);
    EXPECT_EQ(out["error"], "press-failed");
    EXPECT_EQ(out["on"], false);
    EXPECT_EQ(out["dialog"], false);
    EXPECT_TRUE(out.contains("frontAfter"));
}

TEST(JsAllow, DialogsCountsDialogsSystemDialogsAndSheets) {
    json world = testing::menuWorld();
    world["apps"][0]["children"].push_back({{"role", "AXWindow"},
                                            {"subrole", "AXSystemDialog"},
                                            {"children", {{{"role", "AXSheet"}}}}});
    world["apps"][0]["children"].push_back({{"role", "AXWindow"}, {"subrole", "AXDialog"}});
    // A child whose role cannot be read is no sheet.
    world["apps"][0]["children"].push_back(
        {{"role", "AXWindow"},
         {"children", {{{"role", "AXGroup"}, {"fail", {{"AXRole", -25212}}}}}}});
    auto mac = macWith(world);
    EXPECT_EQ(jsaDialogs(platform::AXElement::application(MENU_APP_PID)), 3);
    EXPECT_EQ(jsaDialogs(platform::AXElement::application(4242)), 0);

    // Under a still clock: no read starts once the deadline has come.
    mac.reset();
    platform::testing::ManualClock clock;
    auto still = macWith(world, {&clock});
    EXPECT_EQ(jsaDialogs(platform::AXElement::application(MENU_APP_PID), clock.now()), 0);
    EXPECT_EQ(jsaDialogs(platform::AXElement::application(MENU_APP_PID), clock.now() + 1), 3);
}

}  // namespace
}  // namespace trel::act
