// Column and stack geometry, task keys, `desk-layout`, and parking and laying out windows of
// small worlds whose position and size writes succeed, fail or land a few points off.
#include "desk/columns/columns.h"

#include <gtest/gtest.h>

#include "ax/ax_health.h"
#include "ax/private_symbols.h"
#include "ax/windows.h"
#include "desk/server/desk_server.h"
#include "platform/testing/in_process_mac.h"

namespace trel::desk {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::AXError;
using platform::AXRect;
using platform::testing::InProcessMac;

// ---- Geometry --------------------------------------------------------------------------------

struct ColumnCase {
    std::string name;
    int64_t count;
    double width, height;
    std::vector<double> xs;  // one per task
    double columnWidth = 0, columnHeight = 0;
};

class ColumnRects : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ColumnRects, OnePerTaskSharingTheLastPosition) {
    const ColumnCase& c = GetParam();
    const std::vector<AXRect> rects = deskColumnRects(c.count, {c.width, c.height});
    ASSERT_EQ(rects.size(), c.xs.size());
    for (size_t i = 0; i < rects.size(); ++i) {
        EXPECT_EQ(rects[i].origin.x, c.xs[i]) << "task " << i;
        EXPECT_EQ(rects[i].origin.y, 32);
        EXPECT_EQ(rects[i].size.width, c.columnWidth);
        EXPECT_EQ(rects[i].size.height, c.columnHeight);
    }
}

std::vector<double> every358(int n) {
    std::vector<double> xs;
    for (int i = 0; i < n; ++i) xs.push_back(16 + 358.0 * std::min(i, 7));
    return xs;
}

INSTANTIATE_TEST_SUITE_P(
    Desk, ColumnRects,
    ::testing::Values(ColumnCase{"none", 0, 2880, 900, {}},
                      ColumnCase{"negativeCount", -3, 2880, 900, {}},
                      ColumnCase{"zeroWidth", 2, 0, 900, {}},
                      ColumnCase{"negativeHeight", 2, 2880, -1, {}},
                      ColumnCase{"one", 1, 2880, 900, {16}, 700, 852},
                      ColumnCase{"two", 2, 2880, 900, {16, 732}, 700, 852},
                      ColumnCase{"four", 4, 2880, 900, {16, 732, 1448, 2164}, 700, 852},
                      ColumnCase{"five", 5, 2880, 900, {16, 588, 1160, 1732, 2304}, 556, 852},
                      ColumnCase{"six", 6, 2880, 900, {16, 493, 970, 1447, 1924, 2401}, 461, 852},
                      ColumnCase{"eight", 8, 2880, 900, every358(8), 342, 852},
                      ColumnCase{"tenShareTheEighth", 10, 2880, 900, every358(10), 342, 852},
                      ColumnCase{"narrowStrip", 4, 800, 900, {16, 212, 212, 212}, 180, 852},
                      ColumnCase{"shortStrip", 1, 2880, 20, {16}, 700, 1},
                      // Too narrow for four standard columns: each keeps a point of width.
                      ColumnCase{"tooNarrowForAnyWidth", 2, 50, 900, {16, 16}, 1, 852}),
    [](const auto& info) { return info.param.name; });

struct StackCase {
    std::string name;
    AXRect rect;
    int64_t count;
    std::vector<double> ys;
    double height = 0;
};

class StackRects : public ::testing::TestWithParam<StackCase> {};

TEST_P(StackRects, TopToBottomWithTheGapBetween) {
    const StackCase& c = GetParam();
    const std::vector<AXRect> rects = deskStackRects(c.rect, c.count);
    ASSERT_EQ(rects.size(), c.ys.size());
    for (size_t k = 0; k < rects.size(); ++k) {
        EXPECT_EQ(rects[k].origin.x, c.rect.origin.x);
        EXPECT_EQ(rects[k].origin.y, c.ys[k]) << "window " << k;
        EXPECT_EQ(rects[k].size.width, c.rect.size.width);
        EXPECT_EQ(rects[k].size.height, c.height);
    }
}

const AXRect COLUMN{{16, 32}, {700, 852}};

std::vector<double> stackedYs(int n, double height) {
    std::vector<double> ys;
    for (int k = 0; k < n; ++k) ys.push_back(32 + k * (16 + height));
    return ys;
}

INSTANTIATE_TEST_SUITE_P(
    Desk, StackRects,
    ::testing::Values(StackCase{"none", COLUMN, 0, {}}, StackCase{"negative", COLUMN, -1, {}},
                      StackCase{"oneFills", COLUMN, 1, {32}, 852},
                      StackCase{"two", COLUMN, 2, {32, 32 + 434}, 418},
                      StackCase{"three", COLUMN, 3, {32, 321, 610}, 273},
                      // However many share it, each is a point high at least.
                      StackCase{"sixtyInAColumn", COLUMN, 60, stackedYs(60, 1), 1},
                      StackCase{"intoAZeroHighRect", {{0, 0}, {10, 0}}, 2, {0, 17}, 1}),
    [](const auto& info) { return info.param.name; });

struct KeyCase {
    std::string name;
    json value;
    bool missing = false;
    std::optional<std::string> key = std::nullopt;
};

class ColumnKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ColumnKey, ShortPlainTextsOnly) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(deskColumnKey(c.missing ? nullptr : &c.value), c.key);
}

INSTANTIATE_TEST_SUITE_P(
    Desk, ColumnKey,
    ::testing::Values(KeyCase{"plain", "task-1", false, "task-1"},
                      KeyCase{"allKinds", "A.z_0:9-", false, "A.z_0:9-"},
                      KeyCase{"ninetySix", std::string(96, 'k'), false, std::string(96, 'k')},
                      KeyCase{"ninetySeven", std::string(97, 'k')}, KeyCase{"empty", ""},
                      KeyCase{"space", "a b"}, KeyCase{"slash", "a/b"},
                      KeyCase{"nonASCII", "t\xc3\xa9"}, KeyCase{"number", 12},
                      KeyCase{"null", nullptr}, KeyCase{"missing", nullptr, true},
                      KeyCase{"newline", "a\n"}),
    [](const auto& info) { return info.param.name; });

// ---- desk-layout -----------------------------------------------------------------------------

json rect(double x, double y, double w, double h) {
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

TEST(DeskLayout, WithoutArgumentsOneColumnAndItsStackOfThree) {
    EXPECT_EQ(deskLayout({}),
              (json{{"ok", true},
                    {"columns", {rect(16, 32, 700, 852)}},
                    {"stack3",
                     {rect(16, 32, 700, 273), rect(16, 321, 700, 273), rect(16, 610, 700, 273)}}}));
}

struct LayoutCase {
    std::string name;
    std::vector<std::string> args;
    size_t columns;
    json first;  // null: none
    json last;
};

class DeskLayoutArgs : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DeskLayoutArgs, OptionsTakeTheirDefaultsWhenUnusable) {
    const LayoutCase& c = GetParam();
    const json out = deskLayout(c.args);
    EXPECT_EQ(out["ok"], true);
    ASSERT_EQ(out["columns"].size(), c.columns);
    if (c.columns == 0) {
        EXPECT_EQ(out["stack3"], json::array());
        return;
    }
    EXPECT_EQ(out["columns"][0], c.first);
    EXPECT_EQ(out["columns"].back(), c.last);
    EXPECT_EQ(out["stack3"].size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Desk, DeskLayoutArgs,
    ::testing::Values(
        LayoutCase{"five", {"--count=5"}, 5, rect(16, 32, 556, 852), rect(2304, 32, 556, 852)},
        LayoutCase{"hundredIsSixtyFour",
                   {"--count=100"},
                   64,
                   rect(16, 32, 342, 852),
                   rect(2522, 32, 342, 852)},
        LayoutCase{"zero", {"--count=0"}, 0, nullptr, nullptr},
        LayoutCase{"negative", {"--count=-4"}, 0, nullptr, nullptr},
        LayoutCase{"text", {"--count=x"}, 1, rect(16, 32, 700, 852), rect(16, 32, 700, 852)},
        LayoutCase{"empty", {"--count="}, 1, rect(16, 32, 700, 852), rect(16, 32, 700, 852)},
        LayoutCase{"firstCounts",
                   {"--count=2", "--count=3"},
                   2,
                   rect(16, 32, 700, 852),
                   rect(732, 32, 700, 852)},
        LayoutCase{"size",
                   {"--count=4", "--width=800", "--height=500"},
                   4,
                   rect(16, 32, 180, 452),
                   rect(212, 32, 180, 452)},
        LayoutCase{"unreadableSizeKeepsTheDefault",
                   {"--width=wide", "--height=1e3"},
                   1,
                   rect(16, 32, 700, 852),
                   rect(16, 32, 700, 852)},
        LayoutCase{"zeroWidth", {"--width=0"}, 0, nullptr, nullptr},
        LayoutCase{"hugeCount",
                   {"--count=99999999999999999999"},
                   1,
                   rect(16, 32, 700, 852),
                   rect(16, 32, 700, 852)},
        LayoutCase{"optionWithoutEquals",
                   {"--count", "5"},
                   1,
                   rect(16, 32, 700, 852),
                   rect(16, 32, 700, 852)}),
    [](const auto& info) { return info.param.name; });

// ---- Parking and laying out ------------------------------------------------------------------

constexpr const char* WORLD = R"({
  "apps": [
    {"pid": 500, "bundleId": "com.example.notes", "name": "Notes", "children": [
      {"id": "a1", "role": "AXWindow", "windowNumber": 11, "frame": [100, 100, 400, 300],
       "settable": ["AXPosition", "AXSize"]},
      {"id": "a2", "role": "AXWindow", "windowNumber": 12, "frame": [120, 120, 400, 300],
       "settable": ["AXPosition", "AXSize"]},
      {"id": "stuck", "role": "AXWindow", "windowNumber": 13, "frame": [0, 0, 300, 200],
       "settable": ["AXPosition", "AXSize"], "fail": {"AXPosition": -25200}},
      {"id": "drifts", "role": "AXWindow", "windowNumber": 14, "frame": [0, 0, 300, 200],
       "settable": ["AXPosition", "AXSize"], "drift": [3, -2]}
    ]},
    {"pid": 600, "bundleId": "com.example.mail", "name": "Mail", "children": [
      {"id": "b1", "role": "AXWindow", "windowNumber": 21, "frame": [50, 50, 500, 400],
       "settable": ["AXPosition", "AXSize"]},
      {"id": "b2", "role": "AXWindow", "windowNumber": 22, "frame": [60, 60, 500, 400],
       "settable": ["AXPosition", "AXSize"], "fail": {"AXSize": -25200}},
      {"role": "AXWindow", "windowNumber": 31, "frame": [0, 0, 10, 10]},
      {"role": "AXWindow", "windowNumber": 32, "frame": [0, 0, 10, 10]},
      {"role": "AXWindow", "windowNumber": 33, "frame": [0, 0, 10, 10]},
      {"role": "AXWindow", "windowNumber": 34, "frame": [0, 0, 10, 10]},
      {"role": "AXWindow", "windowNumber": 35, "frame": [0, 0, 10, 10]},
      {"role": "AXWindow", "windowNumber": 36, "frame": [0, 0, 10, 10]},
      {"role": "AXWindow", "windowNumber": 37, "frame": [0, 0, 10, 10]}
    ]}
  ],
  "displays": [{"id": 1, "bounds": [0, 0, 1920, 1080], "main": true},
               {"id": 77, "bounds": [1920, 1080, 2880, 900]}],
  "symbols": {"default": ["_AXUIElementGetWindow"]}
})";

const AXRect STRIP{{1920, 1080}, {2880, 900}};

struct Fixture {
    std::unique_ptr<InProcessMac> m;
    std::vector<json> out;
    std::unique_ptr<DeskServer> server;
    explicit Fixture(std::string mode = "virtual-display", AXRect bounds = STRIP) {
        auto made = InProcessMac::fromJSON(WORLD);
        EXPECT_TRUE(made) << made.error().describe();
        if (made) m = std::move(*made);
        ax::axGetWindowFn.invalidate();
        server = std::make_unique<DeskServer>(
            std::nullopt, DeskServer::Io{[this](const json& j) { out.push_back(j); },
                                         [](int) {},
                                         [] { return std::optional<json>(); },
                                         {}});
        server->mode = std::move(mode);
        server->bounds = bounds;
        server->displayID = 77;
    }
    ~Fixture() { ax::axGetWindowFn.invalidate(); }
    AXElement window(const std::string& name) {
        return m->withWorld([&](trel::sim::World& w) { return *w.elementNamed(name); });
    }
    // Where the window server shows it now.
    std::optional<AXRect> shown(uint32_t id) {
        auto row = ax::windowServerRow(id);
        if (!row) return std::nullopt;
        return ax::windowServerBounds(*row);
    }
    // The attributes set, in order, as "name attribute".
    std::vector<std::string> sets() {
        std::vector<std::string> found;
        for (const json& e : m->journal())
            if (e.value("kind", "") == "set")
                found.push_back(e.value("element", std::string()) + " " +
                                e.value("attribute", std::string()));
        return found;
    }
    std::vector<json> columnsEvents() {
        std::vector<json> found;
        for (const json& j : out)
            if (j.value("event", "") == "columns") found.push_back(j);
        return found;
    }
};

TEST(Park, NewTasksGetColumnsOnTheRightAndATaskKeepsItsColumn) {
    Fixture f;
    ASSERT_NE(f.m, nullptr);
    // Their processes are known, so every layout finds the windows it was not handed.
    f.server->owned[500] = DeskOwned{500, "com.example.notes", 0, {11, 12}, "notes"};
    f.server->owned[600] = DeskOwned{600, "com.example.mail", 0, {21}, "mail"};
    EXPECT_EQ(f.server->park(f.window("a1"), 11u, "notes"), AXError::Success);
    EXPECT_EQ(f.shown(11), (AXRect{{1936, 1112}, {700, 852}}));
    EXPECT_EQ(f.server->park(f.window("b1"), 21u, "mail"), AXError::Success);
    EXPECT_EQ(f.server->park(f.window("a2"), 12u, "notes"), AXError::Success);
    ASSERT_EQ(f.server->columns.size(), 2u);
    EXPECT_EQ(f.server->columns[0].task, "notes");
    EXPECT_EQ(f.server->columns[0].windows, (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(f.server->columns[1].task, "mail");
    // Two in the first column share its height; the other column's window fills its own.
    EXPECT_EQ(f.shown(11), (AXRect{{1936, 1112}, {700, 418}}));
    EXPECT_EQ(f.shown(12), (AXRect{{1936, 1112 + 434}, {700, 418}}));
    EXPECT_EQ(f.shown(21), (AXRect{{1920 + 732, 1112}, {700, 852}}));
    EXPECT_EQ(f.server->parkTargets[12], (AXRect{{1936, 1546}, {700, 418}}));
    const std::vector<json> events = f.columnsEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back(), (json{{"event", "columns"},
                                   {"columns",
                                    {{{"task", "notes"},
                                      {"windows", {11, 12}},
                                      {"x", 16},
                                      {"y", 32},
                                      {"width", 700},
                                      {"height", 852}},
                                     {{"task", "mail"},
                                      {"windows", {21}},
                                      {"x", 732},
                                      {"y", 32},
                                      {"width", 700},
                                      {"height", 852}}}},
                                   {"brought", json::array()}}));
}

TEST(Park, SizeIsSetBeforePosition) {
    Fixture f;
    ASSERT_NE(f.m, nullptr);
    EXPECT_EQ(f.server->park(f.window("a1"), 11u, "notes"), AXError::Success);
    EXPECT_EQ(f.sets(), (std::vector<std::string>{"a1 AXSize", "a1 AXPosition"}));
}

TEST(Park, AWindowAlreadyHeldIsNotAddedAgainButLaidOut) {
    Fixture f;
    ASSERT_NE(f.m, nullptr);
    f.server->park(f.window("a1"), 11u, "notes");
    EXPECT_EQ(f.server->park(f.window("a1"), 11u, "other"), AXError::Success);
    ASSERT_EQ(f.server->columns.size(), 1u);
    EXPECT_EQ(f.server->columns[0].windows, (std::vector<uint32_t>{11}));
    EXPECT_EQ(f.columnsEvents().size(), 2u);
}

struct CascadeCase {
    std::string name;
    std::string mode;
    bool withId;
};

class Cascade : public ::testing::TestWithParam<CascadeCase> {};

TEST_P(Cascade, EightSlotsFromTheOriginOfTheBounds) {
    const CascadeCase& c = GetParam();
    Fixture f(c.mode);
    ASSERT_NE(f.m, nullptr);
    const std::vector<double> offsets{24, 52, 80, 108, 136, 164, 192, 220, 24};
    for (double offset : offsets) {
        const std::optional<uint32_t> id = c.withId ? std::optional<uint32_t>(11) : std::nullopt;
        EXPECT_EQ(f.server->park(f.window("a1"), id, "notes"), AXError::Success);
        const AXRect at = *f.shown(11);
        EXPECT_EQ(at.origin, (platform::AXPoint{1920 + offset, 1080 + offset}));
        EXPECT_EQ(at.size, (platform::AXSize{400, 300})) << "the size is not changed";
    }
    EXPECT_EQ(f.server->lastParkSlot, 9);
    EXPECT_TRUE(f.server->columns.empty());
    EXPECT_TRUE(f.columnsEvents().empty());
    if (c.withId)
        EXPECT_EQ(f.server->parkTargets[11], (AXRect{{1944, 1104}, {400, 300}}));
    else
        EXPECT_TRUE(f.server->parkTargets.empty());
}

INSTANTIATE_TEST_SUITE_P(Desk, Cascade,
                         ::testing::Values(CascadeCase{"withoutAnId", "virtual-display", false},
                                           CascadeCase{"cornerPark", "corner-park", true}),
                         [](const auto& info) { return info.param.name; });

TEST(Park, NoBoundsNoMove) {
    Fixture f("virtual-display", AXRect{});
    ASSERT_NE(f.m, nullptr);
    EXPECT_EQ(f.server->park(f.window("a1"), 11u, "notes"), AXError::Failure);
    EXPECT_TRUE(f.sets().empty());
    EXPECT_TRUE(f.server->columns.empty());
}

struct MoveCase {
    std::string name;
    std::string window;
    uint32_t id;
    AXError result;
    std::optional<AXRect> shown;
};

class ParkMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(ParkMoves, ThePositionChangeDecides) {
    const MoveCase& c = GetParam();
    Fixture f;
    ASSERT_NE(f.m, nullptr);
    EXPECT_EQ(f.server->park(f.window(c.window), c.id, "t"), c.result);
    EXPECT_EQ(f.shown(c.id), c.shown);
    EXPECT_EQ(f.server->parkTargets[c.id], (AXRect{{1936, 1112}, {700, 852}}));
}

INSTANTIATE_TEST_SUITE_P(
    Desk, ParkMoves,
    ::testing::Values(
        MoveCase{"moves", "a1", 11, AXError::Success, AXRect{{1936, 1112}, {700, 852}}},
        MoveCase{"positionFails", "stuck", 13, AXError::Failure, AXRect{{0, 0}, {700, 852}}},
        MoveCase{"sizeFailsIgnored", "b2", 22, AXError::Success, AXRect{{1936, 1112}, {500, 400}}},
        MoveCase{"landsOff", "drifts", 14, AXError::Success, AXRect{{1939, 1110}, {703, 850}}}),
    [](const auto& info) { return info.param.name; });

TEST(LayoutColumns, FindsElementsOncePerProcessAndDropsVanishedWindows) {
    Fixture f;
    ASSERT_NE(f.m, nullptr);
    f.server->owned[500] = DeskOwned{500, "com.example.notes", 0, {11, 12}, "notes"};
    f.server->handed[21] = DeskHanded{600, 21, {}, "com.example.mail"};
    // 99 is listed nowhere; 14 belongs to no process the desk knows, but the window server lists
    // it.
    f.server->columns = {{"notes", {11, 99, 12}}, {"mail", {21, 14}}};
    const int64_t before = ax::axMessageCount.load();
    const std::map<uint32_t, AXError> moved = f.server->layoutColumns({});
    EXPECT_EQ(ax::axMessageCount.load() - before, 2) << "one window list per process";
    EXPECT_EQ(moved, (std::map<uint32_t, AXError>{
                         {11, AXError::Success}, {12, AXError::Success}, {21, AXError::Success}}));
    ASSERT_EQ(f.server->columns.size(), 2u);
    EXPECT_EQ(f.server->columns[0].windows, (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(f.server->columns[1].windows, (std::vector<uint32_t>{21, 14}))
        << "a window the window server lists stays without being moved";
    // 14 keeps its slot in the stack: 21 takes the top half.
    EXPECT_EQ(f.shown(21), (AXRect{{2652, 1112}, {700, 418}}));
    EXPECT_EQ(f.shown(14), (AXRect{{0, 0}, {300, 200}}));
}

TEST(LayoutColumns, BroughtWindowsAreListedButNotStacked) {
    Fixture f;
    ASSERT_NE(f.m, nullptr);
    f.server->columns = {{"notes", {11, 12}}};
    f.server->brought = {11};
    const std::map<uint32_t, AXError> moved =
        f.server->layoutColumns({{11, f.window("a1")}, {12, f.window("a2")}});
    EXPECT_EQ(moved, (std::map<uint32_t, AXError>{{12, AXError::Success}}));
    EXPECT_EQ(f.shown(12), (AXRect{{1936, 1112}, {700, 852}}));
    EXPECT_EQ(f.shown(11), (AXRect{{100, 100}, {400, 300}}));
    const json e = f.columnsEvents().back();
    EXPECT_EQ(e["columns"][0]["windows"], (json{11, 12}));
    EXPECT_EQ(e["brought"], (json{11}));
}

TEST(LayoutColumns, TasksSharingTheLastPositionStackTogether) {
    Fixture f;
    ASSERT_NE(f.m, nullptr);
    std::map<uint32_t, AXElement> known;
    for (uint32_t t = 0; t < 10; ++t) f.server->columns.push_back({"t" + std::to_string(t), {}});
    // Tasks 8, 9 and 10 (indices 7 to 9) hold 11, 12 and 21.
    f.server->columns[7].windows = {11};
    f.server->columns[8].windows = {12};
    f.server->columns[9].windows = {21};
    for (int t = 0; t < 7; ++t) f.server->columns[t].windows = {1000u + t};
    known = {{11, f.window("a1")}, {12, f.window("a2")}, {21, f.window("b1")}};
    f.server->layoutColumns(known);
    // Windows 1000… are listed nowhere and go, with their columns; the three left share one.
    ASSERT_EQ(f.server->columns.size(), 3u);
    EXPECT_EQ(f.shown(11), (AXRect{{1936, 1112}, {700, 852}}));

    // With ten columns kept the last three share the eighth rectangle, in task order.
    Fixture g;
    ASSERT_NE(g.m, nullptr);
    // Seven listed windows the desk has no element for hold the first seven columns.
    for (uint32_t t = 0; t < 7; ++t)
        g.server->columns.push_back({"t" + std::to_string(t), {31 + t}});
    g.server->columns.push_back({"t7", {11}});
    g.server->columns.push_back({"t8", {12}});
    g.server->columns.push_back({"t9", {14}});
    g.server->layoutColumns({{11, g.window("a1")}, {12, g.window("a2")}, {14, g.window("drifts")}});
    ASSERT_EQ(g.server->columns.size(), 10u);
    const double x = 1920 + 16 + 358 * 7;
    const double l = std::floor((852 - 2 * 16) / 3.0);
    EXPECT_EQ(g.shown(11), (AXRect{{x, 1112}, {342, l}}));
    EXPECT_EQ(g.shown(12), (AXRect{{x, 1112 + 16 + l}, {342, l}}));
    EXPECT_EQ(g.shown(14), (AXRect{{x + 3, 1112 + 2 * (16 + l) - 2}, {345, l - 2}}));
}

TEST(LayoutColumns, OutsideTheStripNothingMovesOrPrints) {
    Fixture f("corner-park");
    ASSERT_NE(f.m, nullptr);
    f.server->columns = {{"notes", {11}}};
    EXPECT_TRUE(f.server->layoutColumns({{11, f.window("a1")}}).empty());
    EXPECT_TRUE(f.out.empty());
    EXPECT_TRUE(f.sets().empty());
}

TEST(RemoveFromColumns, TheOnlyWindowTakesItsColumnAlong) {
    Fixture f;
    f.server->columns = {{"a", {1, 2}}, {"b", {3}}, {"c", {4, 3}}};
    f.server->brought = {3, 4};
    f.server->removeFromColumns(3);
    ASSERT_EQ(f.server->columns.size(), 2u);
    EXPECT_EQ(f.server->columns[0].task, "a");
    EXPECT_EQ(f.server->columns[1].task, "c");
    EXPECT_EQ(f.server->columns[1].windows, (std::vector<uint32_t>{4}));
    EXPECT_EQ(f.server->brought, (std::set<uint32_t>{4}));
    EXPECT_TRUE(f.out.empty());
}

TEST(PidOf, HandedFirstThenTheFirstOwnedListingIt) {
    Fixture f;
    f.server->owned[700] = DeskOwned{700, "", 0, {5}, ""};
    f.server->owned[300] = DeskOwned{300, "", 0, {5, 6}, ""};
    f.server->handed[6] = DeskHanded{900, 6, {}, ""};
    EXPECT_EQ(f.server->pidOf(5), 300);
    EXPECT_EQ(f.server->pidOf(6), 900);
    EXPECT_EQ(f.server->pidOf(7), std::nullopt);
}

TEST(ColumnsJSON, PairsColumnsWithTheirRectangles) {
    Fixture f("virtual-display", AXRect{{0, 0}, {800, 900}});
    f.server->columns = {{"a", {1}}, {"b", {2, 3}}};
    EXPECT_EQ(f.server->columnsJSON(), (json{{{"task", "a"},
                                              {"windows", {1}},
                                              {"x", 16},
                                              {"y", 32},
                                              {"width", 180},
                                              {"height", 852}},
                                             {{"task", "b"},
                                              {"windows", {2, 3}},
                                              {"x", 212},
                                              {"y", 32},
                                              {"width", 180},
                                              {"height", 852}}}));
    f.server->bounds = AXRect{};
    EXPECT_EQ(f.server->columnsJSON(), json::array()) << "no rectangles: no pairs";
}

}  // namespace
}  // namespace trel::desk
