#include "act/uimap/uimap.h"

#include <gtest/gtest.h>

#include "act/act_test_world.h"
#include "act/uimap/uimap_tables.h"
#include "ax/ax_health.h"
#include "ax/readers.h"
#include "cli/lookup.h"
#include "platform/testing/manual_clock.h"

namespace trel::act {
namespace {

using nlohmann::json;
using testing::EDITOR_PID;

json el(const char* role, std::vector<double> frame, json extra = json::object()) {
    json e = {{"role", role}, {"frame", frame}};
    e.update(extra);
    return e;
}

// The editor's focused window (0,0 800x600) with these children; the editor is front.
json scanWorld(const json& children) {
    json w = testing::editorWorld(children);
    w["front"] = EDITOR_PID;
    return w;
}

class UimapScan : public testing::WorldTest {
  protected:
    json scan() { return uimapAnswer(R"({"op":"scan","pid":300})"); }
    void SetUp() override { ax::axErrorStreak = 0; }
};

TEST_F(UimapScan, ListsControlsWithLabelsGroupsAndContext) {
    json toolbar = el(
        "AXToolbar", {0, 0, 800, 40},
        {{"children",
          {el("AXButton", {10, 5, 30, 30}, {{"attrs", {{"AXTitle", "Back"}}}}),
           el("AXSearchField", {50, 5, 200, 30}, {{"attrs", {{"AXPlaceholderValue", "Search"}}}}),
           el("AXButton", {260, 5, 30, 30},
              {{"attrs", {{"AXDescription", "Share"}, {"AXHelp", "Share this"}}}})}}});
    json sidebar = el("AXGroup", {0, 40, 200, 560},
                      {{"attrs", {{"AXTitle", "Sidebar"}, {"AXRoleDescription", "group"}}},
                       {"children",
                        {el("AXCheckBox", {10, 50, 20, 20}, {{"attrs", {{"AXValue", 1}}}}),
                         el("AXList", {0, 80, 200, 400},
                            {{"children",
                              {el("AXButton", {10, 90, 50, 20},
                                  {{"attrs", {{"AXTitle", "Row action"}, {"AXEnabled", false}}},
                                   {"children", {el("AXButton", {12, 92, 10, 10})}}})}}})}}});
    json plainGroup =
        el("AXGroup", {300, 300, 100, 100}, {{"children", {el("AXButton", {310, 310, 20, 20})}}});
    json world = scanWorld(
        {el("AXButton", {6, 6, 12, 12}, {{"subrole", "AXCloseButton"}}), toolbar, sidebar,
         plainGroup, el("AXTextField", {400, 100, 100, 20}),
         el("AXMenuBar", {0, 0, 800, 20},
            {{"children", {el("AXButton", {1, 1, 10, 10}, {{"attrs", {{"AXTitle", "Hidden"}}}})}}}),
         el("AXButton", {780, 100, 40, 20}, {{"attrs", {{"AXTitle", "Right edge"}}}}),
         el("AXButton", {-10, 100, 20, 20}, {{"attrs", {{"AXTitle", "Left edge"}}}})});
    load(world);
    json r = scan();
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["window"]["role"], "AXWindow");
    EXPECT_EQ(r["window"]["subrole"], "AXStandardWindow");
    EXPECT_EQ(r["window"]["title"], "Document");
    EXPECT_EQ(r["window"]["frame"], json({{"x", 0}, {"y", 0}, {"w", 800}, {"h", 600}}));
    EXPECT_EQ(r["partial"], false);
    const json& rows = r["rows"];
    std::vector<std::string> labels;
    for (const auto& row : rows) labels.push_back(row["label"]);
    EXPECT_EQ(labels, (std::vector<std::string>{"Back", "Search", "Share", "", "Row action", "", "",
                                                "Left edge"}));
    // Toolbar rows: the toolbar is their group, ordered among themselves.
    EXPECT_EQ(rows[0]["group"]["role"], "AXToolbar");
    EXPECT_EQ(rows[0]["inToolbar"], true);
    EXPECT_EQ(rows[0]["order"], 0);
    EXPECT_EQ(rows[1]["role"], "AXSearchField");
    EXPECT_EQ(rows[1]["labelSource"], "placeholder");
    EXPECT_EQ(rows[1]["order"], 1);
    EXPECT_EQ(rows[2]["labelSource"], "description");
    EXPECT_EQ(rows[2]["help"], "Share this");
    EXPECT_EQ(rows[2]["order"], 2);
    // A titled group names its rows' group; a value is never output.
    EXPECT_EQ(rows[3]["labelSource"], "value");
    EXPECT_EQ(rows[3]["group"],
              json({{"role", "AXGroup"}, {"label", "Sidebar"}, {"roleDescription", "group"}}));
    EXPECT_FALSE(rows[3].contains("value"));
    EXPECT_EQ(rows[3]["inContent"], false);
    EXPECT_EQ(rows[4]["inContent"], true);
    EXPECT_EQ(rows[4]["enabled"], false);
    EXPECT_EQ(rows[4]["order"], 1);
    EXPECT_EQ(rows[5]["labelSource"], "none");
    EXPECT_EQ(rows[5]["order"], 2);
    // An untitled group starts nothing: the window stays the group.
    EXPECT_EQ(rows[6]["group"]["role"], "AXWindow");
    EXPECT_EQ(rows[6]["order"], 0);
    EXPECT_EQ(rows[7]["order"], 1);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]["id"], i);
    // The window, its 8 children, 3 in the toolbar, 2 in the sidebar, the list's button and the
    // one inside it, the plain group's button; the menu bar's button is never reached.
    EXPECT_EQ(r["visited"], 1 + 8 + 3 + 2 + 1 + 1 + 1);
}

// Every text the scan gives is cut to its limit, counted in characters (each "é" is two bytes).
TEST_F(UimapScan, TextsAreCutToTheirLimitsInCharacters) {
    auto text = [](size_t n) {
        std::string t;
        for (size_t i = 0; i < n; ++i) t += "\u00e9";
        return t;
    };
    json group = el("AXGroup", {0, 40, 400, 400},
                    {{"attrs", {{"AXTitle", text(81)}, {"AXRoleDescription", text(41)}}},
                     {"children",
                      {el("AXButton", {10, 50, 30, 30},
                          {{"attrs",
                            {{"AXTitle", text(121)},
                             {"AXHelp", text(161)},
                             {"AXIdentifier", text(81)},
                             {"AXRoleDescription", text(41)}}}})}}});
    json world = scanWorld({group});
    world["apps"][0]["children"][0]["attrs"]["AXTitle"] = text(201);
    load(world);
    json r = scan();
    ASSERT_EQ(r["rows"].size(), 1u) << r.dump();
    const json& row = r["rows"][0];
    EXPECT_EQ(r["window"]["title"], text(200));
    EXPECT_EQ(row["label"], text(120));
    EXPECT_EQ(row["help"], text(160));
    EXPECT_EQ(row["identifier"], text(80));
    EXPECT_EQ(row["roleDescription"], text(40));
    EXPECT_EQ(row["group"]["label"], text(80));
    EXPECT_EQ(row["group"]["roleDescription"], text(40));
}

TEST_F(UimapScan, RowsAreCutAtTheRowLimit) {
    json buttons = json::array();
    for (int i = 0; i < 310; ++i)
        buttons.push_back(el("AXButton", {static_cast<double>(i % 30) * 20, 100, 10, 10}));
    load(scanWorld(buttons));
    json r = scan();
    EXPECT_EQ(r["rows"].size(), 300u);
    EXPECT_EQ(r["partial"], true);
    EXPECT_EQ(r["visited"], 301);
}

TEST_F(UimapScan, ATreeEndingAtTheNodeLimitIsComplete) {
    // A still clock: on a loaded machine the walk must not run out of its time budget first.
    platform::testing::ManualClock clock;
    json texts = json::array();
    for (int i = 0; i < act::UIMAP_SCAN_MAX_NODES - 1; ++i)
        texts.push_back(el("AXStaticText", {1, 1, 2, 2}));
    load(scanWorld(texts), {&clock});
    json r = scan();
    EXPECT_EQ(r["visited"], act::UIMAP_SCAN_MAX_NODES);
    EXPECT_EQ(r["partial"], false);

    texts.push_back(el("AXStaticText", {1, 1, 2, 2}));
    load(scanWorld(texts), {&clock});
    r = scan();
    EXPECT_EQ(r["visited"], act::UIMAP_SCAN_MAX_NODES);
    EXPECT_EQ(r["partial"], true);
}

// A button under `groups` nested groups of the window: the window is depth 0, the button is at
// depth groups + 1.
struct DepthCase {
    std::string name;
    int groups;
    bool listed;
};

class UimapDepth : public UimapScan, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(UimapDepth, TheWalkReachesDepthForty) {
    platform::testing::ManualClock clock;
    json node = el("AXButton", {20, 20, 20, 20}, {{"attrs", {{"AXTitle", "Deep"}}}});
    for (int i = 0; i < GetParam().groups; ++i)
        node = el("AXGroup", {10, 10, 100, 100}, {{"children", {node}}});
    load(scanWorld({node}), {&clock});
    json r = scan();
    ASSERT_EQ(r["ok"], true) << r.dump();
    bool listed = false;
    for (const json& row : r["rows"]) listed = listed || row.value("label", "") == "Deep";
    EXPECT_EQ(listed, GetParam().listed) << r.dump();
}

INSTANTIATE_TEST_SUITE_P(Nesting, UimapDepth,
                         ::testing::Values(DepthCase{"at_depth_40", 39, true},
                                           DepthCase{"at_depth_41", 40, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(UimapScan, ASlowApplicationRunsOutOfTheBudget) {
    platform::testing::ManualClock clock;
    json texts = json::array();
    for (int i = 0; i < 50; ++i) texts.push_back(el("AXButton", {10, 10, 20, 20}));
    json world = scanWorld(texts);
    world["apps"][0]["latencyMs"] = 100;
    load(world, {&clock});
    json r = scan();
    EXPECT_EQ(r["partial"], true);
    EXPECT_LT(r["visited"].get<int>(), 15);
    EXPECT_GE(r["ms"].get<double>(), act::UIMAP_SCAN_BUDGET_S * 1000);
}

TEST_F(UimapScan, AnUnansweringTreeStopsAtTheHealthLimit) {
    json dead = json::array();
    for (int i = 0; i < 12; ++i)
        dead.push_back(el("AXButton", {10, 10, 20, 20}, {{"fail", -25204}}));
    load(scanWorld(dead));
    json r = scan();
    EXPECT_EQ(r["partial"], true);
    EXPECT_EQ(r["visited"], 1 + ax::AX_ERROR_STREAK_LIMIT);
    EXPECT_TRUE(r["rows"].empty());
}

TEST_F(UimapScan, ATinyWindowHasNoRowsButIsWalked) {
    for (const json& frame : {json({0, 0, 1, 300}), json({0, 0, 300, 1})}) {
        json world = scanWorld({el("AXButton", {0, 0, 1, 1}), el("AXButton", {0, 0, 20, 20})});
        world["apps"][0]["children"][0]["frame"] = frame;
        load(world);
        json r = scan();
        EXPECT_EQ(r["ok"], true) << frame;
        EXPECT_TRUE(r["rows"].empty()) << frame;
        EXPECT_EQ(r["visited"], 3) << frame;
    }
}

// A window needs a position and a size with both sides above zero; anything less is no window.
TEST_F(UimapScan, AWindowWithoutAFrameIsNoWindow) {
    struct Case {
        const char* name;
        json attrs;  // in place of the window's frame
    } cases[] = {
        {"no position nor size", json::object()},
        {"a position only", {{"AXPosition", {{"point", {0, 0}}}}}},
        {"a size only", {{"AXSize", {{"size", {800, 600}}}}}},
        {"no width", {{"AXPosition", {{"point", {0, 0}}}}, {"AXSize", {{"size", {0, 600}}}}}},
        {"no height", {{"AXPosition", {{"point", {0, 0}}}}, {"AXSize", {{"size", {800, 0}}}}}},
    };
    for (const Case& c : cases) {
        json world = scanWorld({el("AXButton", {10, 10, 20, 20})});
        json& window = world["apps"][0]["children"][0];
        window.erase("frame");
        window["attrs"].update(c.attrs);
        load(world);
        EXPECT_EQ(scan(), json({{"ok", false}, {"error", "no-window"}})) << c.name;
    }
}

// Menus, open or not, are never walked: neither the menu bar nor a menu.
TEST_F(UimapScan, MenusAreNotWalked) {
    struct Case {
        const char* role;
        int visited;
        size_t rows;
    } cases[] = {{"AXMenuBar", 2, 0}, {"AXMenu", 2, 0}, {"AXGroup", 3, 1}};
    for (const Case& c : cases) {
        load(scanWorld(
            {el(c.role, {0, 0, 400, 400}, {{"children", {el("AXButton", {10, 10, 20, 20})}}})}));
        json r = scan();
        EXPECT_EQ(r["visited"], c.visited) << c.role;
        EXPECT_EQ(r["rows"].size(), c.rows) << c.role;
    }
}

// The window is the group of what lies directly in it, whatever role it reports.
TEST_F(UimapScan, TheWindowItselfStartsNoGroup) {
    json world = scanWorld({el("AXButton", {10, 10, 20, 20})});
    world["apps"][0]["children"][0]["role"] = "AXTabGroup";
    load(world);
    json r = scan();
    ASSERT_EQ(r["rows"].size(), 1u) << r.dump();
    EXPECT_EQ(r["rows"][0]["group"],
              json({{"role", "AXWindow"}, {"label", ""}, {"roleDescription", ""}}));
}

// A control is listed when both its sides are above one point.
TEST_F(UimapScan, ControlsOfOnePointAcrossAreNotListed) {
    struct Case {
        double w, h;
        bool listed;
    } cases[] = {{1, 20, false}, {20, 1, false}, {2, 2, true}};
    for (const Case& c : cases) {
        load(scanWorld({el("AXButton", {10, 10, c.w, c.h})}));
        EXPECT_EQ(scan()["rows"].size(), c.listed ? 1u : 0u) << c.w << "x" << c.h;
    }
}

TEST_F(UimapScan, FallsBackToTheMainWindow) {
    json world = scanWorld({el("AXButton", {10, 10, 20, 20})});
    world["apps"][0]["mainWindow"] = "win2";
    world["apps"][0]["fail"] = {{"AXFocusedWindow", -25212}};
    load(world);
    json r = scan();
    EXPECT_EQ(r["window"]["title"], "Second");
    world["apps"][0]["fail"]["AXMainWindow"] = -25212;
    load(world);
    EXPECT_EQ(scan(), json({{"ok", false}, {"error", "no-window"}}));
}

struct RequestCase {
    std::string name;
    std::string request;
    std::string error;
};

class UimapRequest : public testing::WorldTest,
                     public ::testing::WithParamInterface<RequestCase> {};

TEST_P(UimapRequest, RefusesWithItsWord) {
    json world = scanWorld(json::array());
    world["permissions"] = {{"accessibility", GetParam().name != "untrusted_before_not_running"}};
    load(world);
    EXPECT_EQ(uimapAnswer(GetParam().request), json({{"ok", false}, {"error", GetParam().error}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UimapRequest,
    ::testing::Values(
        RequestCase{"not_json", "scan", "invalid-request"},
        RequestCase{"array", "[]", "invalid-request"},
        RequestCase{"no_pid", R"({"op":"scan"})", "invalid-request"},
        RequestCase{"pid_string", R"({"op":"scan","pid":"300"})", "invalid-request"},
        RequestCase{"pid_zero", R"({"op":"scan","pid":0})", "invalid-request"},
        RequestCase{"pid_fraction", R"({"op":"scan","pid":0.7})", "invalid-request"},
        RequestCase{"pid_too_big", R"({"op":"scan","pid":1e12})", "invalid-request"},
        RequestCase{"op_case", R"({"op":"Scan","pid":300})", "invalid-request"},
        RequestCase{"op_number", R"({"op":1,"pid":300})", "invalid-request"},
        RequestCase{"not_running", R"({"op":"scan","pid":999})", "not-running"},
        RequestCase{"untrusted_before_not_running", R"({"op":"scan","pid":999})",
                    "accessibility-denied"},
        RequestCase{"tooltip_without_points", R"({"op":"tooltip","pid":300})", "invalid-request"},
        RequestCase{"tooltip_points_not_objects", R"({"op":"tooltip","pid":300,"points":[[1,2]]})",
                    "invalid-request"}),
    [](const auto& info) { return info.param.name; });

TEST(UimapPure, ListsOnlyControlKinds) {
    EXPECT_TRUE(uimapListsControl("AXButton", std::nullopt, false));
    EXPECT_FALSE(uimapListsControl("AXButton", std::string("AXZoomButton"), false));
    EXPECT_FALSE(uimapListsControl("AXTextField", std::nullopt, false));
    EXPECT_TRUE(uimapListsControl("AXTextField", std::nullopt, true));
    EXPECT_FALSE(uimapListsControl("AXStaticText", std::nullopt, true));
    EXPECT_TRUE(uimapIsWindowButton(std::string("AXFullScreenButton")));
    EXPECT_FALSE(uimapIsWindowButton(std::nullopt));
    EXPECT_TRUE(uimapStartsGroup("AXTabGroup", false));
    EXPECT_FALSE(uimapStartsGroup("AXGroup", false));
    EXPECT_TRUE(uimapStartsGroup("AXScrollArea", true));
}

TEST(UimapPure, InsideIsHalfOpen) {
    platform::AXRect f{{0, 0}, {100, 50}};
    EXPECT_TRUE(uimapInside(0, 0, f));
    EXPECT_FALSE(uimapInside(100, 10, f));
    EXPECT_FALSE(uimapInside(10, 50, f));
    EXPECT_TRUE(uimapInside(99.9, 49.9, f));
    EXPECT_FALSE(uimapInside(0, 0, {{0, 0}, {1, 50}}));
    EXPECT_FALSE(uimapInside(0, 0, {{0, 0}, {50, 1}}));
    EXPECT_TRUE(uimapInside(1, 1, {{0, 0}, {2, 2}}));
    EXPECT_TRUE(uimapInside(-5, 5, {{0, 0}, {-10, 10}}));
}

TEST(UimapPure, LabelTakesTheFirstNonEmpty) {
    EXPECT_EQ(uimapLabel(std::string(""), std::string("Desc"), std::string("Help"), std::nullopt),
              std::make_pair(std::string("Desc"), std::string("description")));
    EXPECT_EQ(uimapLabel(std::nullopt, std::nullopt, std::nullopt, std::string("Find")),
              std::make_pair(std::string("Find"), std::string("placeholder")));
    EXPECT_EQ(uimapLabel(std::nullopt, std::nullopt, std::nullopt, std::nullopt),
              std::make_pair(std::string(""), std::string("none")));
}

TEST(UimapPure, FramesRoundHalvesAwayFromZero) {
    EXPECT_EQ(uimapFrame({{1.25, -1.25}, {-10.04, 3.35}}),
              json({{"x", 1.3}, {"y", -1.3}, {"w", 10.0}, {"h", 3.4}}));
}

struct LimitCase {
    std::string name;
    int64_t points;
    std::optional<double> perMs, totalMs;
    UimapLimits expected;
};

class UimapLimitsTable : public ::testing::TestWithParam<LimitCase> {};

TEST_P(UimapLimitsTable, Clamps) {
    const auto& c = GetParam();
    EXPECT_EQ(uimapTooltipLimits(c.points, c.perMs, c.totalMs), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UimapLimitsTable,
    ::testing::Values(LimitCase{"defaults", 3, std::nullopt, std::nullopt, {3, 1500, 10000}},
                      LimitCase{
                          "too_many_points", 30, std::nullopt, std::nullopt, {24, 1500, 10000}},
                      LimitCase{"short_wait", 1, 50, std::nullopt, {1, 200, 10000}},
                      LimitCase{"total_below_wait", 1, 5000, 100, {1, 2500, 2500}},
                      LimitCase{"total_capped", 1, std::nullopt, 1e9, {1, 1500, 20000}},
                      LimitCase{"negative_total", 1, 300, -5, {1, 300, 300}}),
    [](const auto& info) { return info.param.name; });

TEST(UimapPure, PathsEndExactlyAtTheTarget) {
    auto steps = uimapPath(0, 0, 60, 0, act::UIMAP_MOVE_STEPS);
    ASSERT_EQ(steps.size(), 6u);
    for (size_t k = 0; k < steps.size(); ++k) {
        EXPECT_DOUBLE_EQ(steps[k].x, 10.0 * static_cast<double>(k + 1));
        EXPECT_DOUBLE_EQ(steps[k].y, 0);
    }
    auto jump = uimapPath(3, 4, 7.3, 9.1, 1);
    ASSERT_EQ(jump.size(), 1u);
    EXPECT_EQ(jump[0].x, 7.3);
    EXPECT_EQ(jump[0].y, 9.1);
    EXPECT_EQ(uimapPath(0, 0, 5, 5, 0).size(), 1u);
    auto two = uimapPath(0, 0, 8, 4, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_DOUBLE_EQ(two[0].x, 4);
    EXPECT_DOUBLE_EQ(two[0].y, 2);
}

TEST(UimapPure, StopReasonsInTheirOrder) {
    EXPECT_TRUE(uimapCursorOurs(10, 10, 12, 8));
    EXPECT_FALSE(uimapCursorOurs(10, 10, 13, 10));
    EXPECT_EQ(uimapStopReason(false, 7, 5, 99999, 10), "user-moved");
    EXPECT_EQ(uimapStopReason(true, 7, 5, 99999, 10), "front-changed");
    EXPECT_EQ(uimapStopReason(true, std::nullopt, 5, 0, 10), "front-changed");
    EXPECT_EQ(uimapStopReason(true, 5, 5, 10, 10), "budget");
    EXPECT_EQ(uimapStopReason(true, 5, 5, 9.9, 10), std::nullopt);
}

TEST(UimapPure, TooltipWindowsAreNewOrMovedAndTooltipSized) {
    EXPECT_TRUE(uimapTooltipSized(700, 160));
    EXPECT_FALSE(uimapTooltipSized(4, 20));
    EXPECT_FALSE(uimapTooltipSized(100, 161));
    std::map<int64_t, platform::AXRect> before{{5, {{0, 0}, {800, 600}}},
                                               {9, {{10, 10}, {50, 20}}}};
    auto now = before;
    EXPECT_EQ(uimapTooltipChange(before, now), std::nullopt);
    now[9].origin.x += 0.5;
    EXPECT_EQ(uimapTooltipChange(before, now), std::nullopt);
    now[9].origin.x += 0.5;
    EXPECT_EQ(uimapTooltipChange(before, now), 9);
    // A window that grew, in either direction, changed too.
    for (auto grow : {&platform::AXSize::width, &platform::AXSize::height}) {
        now = before;
        now[9].size.*grow += 1;
        EXPECT_EQ(uimapTooltipChange(before, now), 9);
    }
    now = before;
    now[9].origin.y -= 1;
    EXPECT_EQ(uimapTooltipChange(before, now), 9);
    now = before;
    now[7] = {{100, 100}, {120, 22}};
    now[3] = {{0, 0}, {900, 700}};
    EXPECT_EQ(uimapTooltipChange(before, now), 7);
}

struct TextCase {
    std::string name;
    std::vector<std::optional<std::string>> candidates;
    std::optional<std::string> expected;
};

class UimapTextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(UimapTextTable, Cleans) {
    EXPECT_EQ(uimapTooltipText(GetParam().candidates), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UimapTextTable,
    ::testing::Values(
        TextCase{"none", {std::nullopt}, std::nullopt},
        TextCase{"first_line_words",
                 {std::string("  Save   the  file \nsecond line")},
                 std::string("Save the file")},
        TextCase{"blank_first_line_gives_nothing", {std::string("   \nWords")}, std::nullopt},
        TextCase{
            "empty_lines_skipped", {std::string("\r\n\n\rOpen\r\nLater")}, std::string("Open")},
        TextCase{"next_candidate",
                 {std::nullopt, std::string(""), std::string("Help")},
                 std::string("Help")},
        TextCase{"cut_to_120", {std::string(130, 'a')}, std::string(120, 'a')}),
    [](const auto& info) { return info.param.name; });

TEST(UimapPure, RecognisedLinesReadTopDownAboveTheFloor) {
    std::vector<UimapOcrLine> lines{{"lower", 0.9, 0.2}, {"upper", 0.8, 0.8}, {"faint", 0.4, 0.5}};
    EXPECT_EQ(uimapOcrText(lines), "upper lower");
    EXPECT_EQ(uimapOcrText({{"faint", 0.44, 0.5}}), std::nullopt);
    EXPECT_EQ(uimapOcrText({{"a", 0.5, 0.5}, {"b", 0.5, 0.5}}), "a b");
}

}  // namespace
}  // namespace trel::act
