#include "windows/browsers/focus_tab.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ax/ax_health.h"
#include "ax/readers.h"
#include "cli/startup.h"
#include "platform/services.h"
#include "platform/testing/in_process_mac.h"
#include "tests/support/world_trees.h"

namespace trel::windows {
namespace {

using nlohmann::json;
using platform::testing::InProcessMac;

constexpr int32_t PID = 700;

json tab(const std::string& id, json actions = json::array({"AXPress"})) {
    return {{"id", id},
            {"role", "AXRadioButton"},
            {"attrs", {{"AXTitle", id}}},
            {"actions", std::move(actions)}};
}

json group(const std::string& id, json tabs) {
    return {{"id", id}, {"role", "AXTabGroup"}, {"children", std::move(tabs)}};
}

// A browser (not in front) with one window holding `content`; `window` and `app` add keys.
std::unique_ptr<InProcessMac> browserWith(json content, json window = json::object(),
                                          json app = json::object()) {
    json w = {{"id", "win"},
              {"role", "AXWindow"},
              {"frame", {0, 0, 1200, 800}},
              {"actions", {"AXRaise"}},
              {"settable", {"AXMain"}},
              {"children", std::move(content)}};
    w.update(window);
    json a = {{"pid", PID},
              {"bundleId", "com.apple.Safari"},
              {"name", "Safari"},
              {"bundlePath", "/Applications/Safari.app"},
              {"children", {w}}};
    a.update(app);
    json world = {
        {"apps", {a, {{"pid", 800}, {"bundleId", "com.example.other"}, {"name", "Other"}}}},
        {"front", 800}};
    auto mac = InProcessMac::fromJSON(world.dump());
    EXPECT_TRUE(mac.ok()) << (mac.ok() ? "" : mac.error().describe());
    if (!mac.ok()) return nullptr;
    cli::initModuleGlobals({"trel-ax"});
    ax::axErrorStreak = 0;
    return std::move(*mac);
}

std::vector<std::string> performed(InProcessMac& mac, const std::string& action) {
    std::vector<std::string> out;
    for (auto& e : mac.journal())
        if (e["kind"] == "perform" && e["action"] == action && e["element"].is_string())
            out.push_back(e["element"].get<std::string>());
    return out;
}

bool posted(InProcessMac& mac) {
    for (auto& e : mac.journal())
        if (e["kind"] == "notification" && e["name"] == "ai.trel.intended-raise" &&
            e["object"] == std::to_string(PID))
            return true;
    return false;
}

TEST(FocusTab, PressesTheTabAndRaisesTheWindow) {
    auto mac = browserWith(json::array({group("g", {tab("t0"), tab("t1")})}));
    ASSERT_TRUE(mac);
    EXPECT_EQ(focusTab(PID, 0, 1), json({{"ok", true}, {"pressed", true}}));
    EXPECT_EQ(performed(*mac, "AXPress"), std::vector<std::string>{"t1"});
    EXPECT_EQ(performed(*mac, "AXRaise"), std::vector<std::string>{"win"});
    EXPECT_TRUE(posted(*mac));
}

TEST(FocusTab, ATooShortGroupLeavesTheTabToALaterOne) {
    json content = json::array({group("g1", {tab("a0"), tab("a1")}),
                                group("g2", {tab("b0"), tab("b1"), tab("b2"), tab("b3")})});
    auto mac = browserWith(content);
    ASSERT_TRUE(mac);
    EXPECT_EQ(focusTab(PID, 0, 3), json({{"ok", true}, {"pressed", true}}));
    EXPECT_EQ(focusTab(PID, 0, 1), json({{"ok", true}, {"pressed", true}}));
    EXPECT_EQ(performed(*mac, "AXPress"), (std::vector<std::string>{"b3", "a1"}));
}

TEST(FocusTab, FindsTabsBeyondTheListingCap) {
    json tabs = json::array();
    for (int i = 0; i < 65; ++i) tabs.push_back(tab("t" + std::to_string(i)));
    auto mac = browserWith(json::array({group("g", tabs)}));
    ASSERT_TRUE(mac);
    EXPECT_EQ(focusTab(PID, 0, 62), json({{"ok", true}, {"pressed", true}}));
    EXPECT_EQ(performed(*mac, "AXPress"), std::vector<std::string>{"t62"});
}

using tests::support::nested;

TEST(FocusTab, SearchesTwentyFiveLevelsBelowTheWindow) {
    struct Case {
        int levels;  // a strip at depth levels + 1
        json expected;
    } cases[] = {
        {24, {{"ok", true}, {"pressed", true}}},
        {25, {{"ok", false}, {"error", "no-tab"}, {"pressed", false}}},
    };
    for (const Case& c : cases) {
        auto mac =
            browserWith(json::array({nested(group("g", json::array({tab("t0")})), c.levels)}));
        ASSERT_TRUE(mac);
        EXPECT_EQ(focusTab(PID, 0, 0), c.expected) << c.levels;
    }
}

TEST(FocusTab, SearchesFourThousandElements) {
    struct Case {
        int before;  // static texts before the strip: it is element before + 2 of the search
        json expected;
    } cases[] = {
        {3998, {{"ok", true}, {"pressed", true}}},
        {3999, {{"ok", false}, {"error", "no-tab"}, {"pressed", false}}},
    };
    for (const Case& c : cases) {
        json content = json::array();
        for (int i = 0; i < c.before; ++i)
            content.push_back({{"id", "text" + std::to_string(i)}, {"role", "AXStaticText"}});
        content.push_back(group("g", json::array({tab("t0")})));
        auto mac = browserWith(content);
        ASSERT_TRUE(mac);
        EXPECT_EQ(focusTab(PID, 0, 0), c.expected) << c.before;
    }
}

TEST(FocusTab, SkipsTheWebPage) {
    json page = {{"id", "page"}, {"role", "AXWebArea"}, {"children", {group("pg", {tab("p0")})}}};
    auto mac = browserWith(json::array({page}));
    ASSERT_TRUE(mac);
    EXPECT_EQ(focusTab(PID, 0, 0), json({{"ok", false}, {"error", "no-tab"}, {"pressed", false}}));
    EXPECT_FALSE(posted(*mac));
    EXPECT_TRUE(performed(*mac, "AXRaise").empty());
}

TEST(FocusTab, PicksWhenPressFails) {
    auto mac = browserWith(json::array({group("g", {tab("t0", json::array({"AXPick"}))})}));
    ASSERT_TRUE(mac);
    EXPECT_EQ(focusTab(PID, 0, 0), json({{"ok", true}, {"pressed", true}}));
    auto stuck = browserWith(json::array({group("g", {tab("t0", json::array())})}));
    ASSERT_TRUE(stuck);
    EXPECT_EQ(focusTab(PID, 0, 0),
              json({{"ok", false}, {"pressed", false}, {"error", "press-failed--25206"}}));
}

bool opened(InProcessMac& mac) {
    for (auto& e : mac.journal())
        if (e["kind"] == "open") return true;
    return false;
}

// Raising alone (a negative tab) succeeds when any one step does: the window's raise, its main
// flag, the application's activation or its frontmost flag; an open is the last resort.
TEST(FocusTab, OnlyRaisingNeedsOneStepToSucceed) {
    const json noRaise = {{"actions", json::array()}, {"settable", json::array()}};
    const json mainOnly = {{"actions", json::array()}};
    const json refusing = {{"fail", {{"AXFrontmost", -25200}}},
                           {"workspace", {{"refuseActivation", true}, {"openFails", true}}}};
    const json activates = {{"fail", {{"AXFrontmost", -25200}}},
                            {"workspace", {{"openFails", true}}}};
    const json frontmostFlag = {{"workspace", {{"refuseActivation", true}, {"openFails", true}}}};
    const json opens = {{"fail", {{"AXFrontmost", -25200}}},
                        {"workspace", {{"refuseActivation", true}}}};
    const json ok = {{"ok", true}, {"pressed", false}};
    const json failed = {{"ok", false}, {"pressed", false}, {"error", "raise-failed"}};
    struct Case {
        const char* name;
        json window;
        json app;
        bool inFront;
        json expected;
        int32_t frontAfter;
        bool main;   // the window's main flag afterwards
        bool opens;  // whether the application was asked to open
    } cases[] = {
        {"no step works", noRaise, refusing, false, failed, 800, false, true},
        {"already in front", noRaise, refusing, true, ok, PID, false, false},
        {"the raise alone", {{"settable", json::array()}}, refusing, false, ok, 800, false, true},
        {"the main flag alone", mainOnly, refusing, false, ok, 800, true, true},
        {"the activation alone", noRaise, activates, false, ok, PID, false, false},
        {"the frontmost flag alone", noRaise, frontmostFlag, false, ok, PID, false, false},
        {"the open alone", noRaise, opens, false, ok, 800, false, true},
    };
    for (const Case& c : cases) {
        json window = c.window;
        window["attrs"] = {{"AXMain", false}};
        auto mac = browserWith(json::array(), window, c.app);
        ASSERT_TRUE(mac);
        if (c.inFront) mac->control({{"op", "world.front"}, {"pid", PID}});
        EXPECT_EQ(focusTab(PID, 0, -1), c.expected) << c.name;
        EXPECT_TRUE(posted(*mac)) << c.name;
        auto front = platform::workspace().frontmostApplication();
        EXPECT_EQ(front ? front->pid : 0, c.frontAfter) << c.name;
        const platform::AXElement win =
            mac->withWorld([](trel::sim::World& w) { return *w.elementNamed("win"); });
        EXPECT_EQ(ax::axBool(win, "AXMain"), c.main) << c.name;
        EXPECT_EQ(opened(*mac), c.opens) << c.name;
    }
}

TEST(FocusTab, Refusals) {
    auto mac = browserWith(json::array());
    ASSERT_TRUE(mac);
    EXPECT_EQ(focusTab(4242, 0, 0), json({{"ok", false}, {"error", "no-process"}}));
    EXPECT_EQ(focusTab(PID, 1, 0), json({{"ok", false}, {"error", "no-window"}}));
    EXPECT_EQ(focusTab(PID, -1, 0), json({{"ok", false}, {"error", "no-window"}}));
    EXPECT_EQ(focusTab(PID, 0, 0), json({{"ok", false}, {"error", "no-tab"}, {"pressed", false}}));
    mac->control({{"op", "world.permissions"}, {"permissions", {{"accessibility", false}}}});
    EXPECT_EQ(focusTab(PID, 0, 0), json({{"ok", false}, {"error", "not-trusted"}}));
    EXPECT_FALSE(posted(*mac));
}

}  // namespace
}  // namespace trel::windows
