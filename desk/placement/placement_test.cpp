// Where the strip goes among the user's displays, re-placing it, the reconfiguration notices
// and the cursor guard, against small worlds of displays.
#include "desk/placement/placement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desk/server/desk_server.h"
#include "platform/clock.h"
#include "platform/display_arrangement.h"
#include "platform/services.h"
#include "platform/testing/in_process_mac.h"

namespace trel::desk {
namespace {

using nlohmann::json;
using platform::AXPoint;
using platform::AXRect;
using platform::testing::InProcessMac;
using platform::testing::ManualClock;

// ---- Contacts and the corner search ----------------------------------------------------------

struct ContactCase {
    std::string name;
    AXRect rect;
    std::vector<AXRect> displays;
    int contacts;
};

class EdgeContacts : public ::testing::TestWithParam<ContactCase> {};

TEST_P(EdgeContacts, CountsDisplaysTouchedAlongAnEdgeOrOverlapped) {
    const ContactCase& c = GetParam();
    EXPECT_EQ(deskEdgeContacts(c.rect, c.displays), c.contacts);
}

const AXRect MAIN{{0, 0}, {1920, 1080}};
const AXRect RIGHT{{1920, 0}, {1920, 1080}};

INSTANTIATE_TEST_SUITE_P(
    Desk, EdgeContacts,
    ::testing::Values(ContactCase{"cornerPointOnly", {{1920, 1080}, {2880, 900}}, {MAIN}, 0},
                      ContactCase{"apart", {{5000, 5000}, {10, 10}}, {MAIN}, 0},
                      ContactCase{"sharedRightEdge", {{1920, 100}, {100, 100}}, {MAIN}, 1},
                      ContactCase{"sharedLeftEdge", {{-100, 1000}, {100, 500}}, {MAIN}, 1},
                      ContactCase{"sharedBottomEdge", {{1900, 1080}, {100, 100}}, {MAIN}, 1},
                      ContactCase{"sharedTopEdge", {{10, -50}, {10, 50}}, {MAIN}, 1},
                      ContactCase{"overlapWithoutCommonEdges", {{100, 100}, {50, 50}}, {MAIN}, 1},
                      ContactCase{
                          "edgeLineAtOneEndOnly", {{1920, 1080}, {100, 100}}, {MAIN, RIGHT}, 1},
                      ContactCase{"zeroLengthStretch", {{1920, 1080}, {0, 100}}, {MAIN}, 0},
                      ContactCase{"eachDisplayOnce", {{1000, 500}, {2000, 100}}, {MAIN, RIGHT}, 2},
                      ContactCase{"noDisplays", {{0, 0}, {10, 10}}, {}, 0}),
    [](const auto& info) { return info.param.name; });

struct CornerCase {
    std::string name;
    std::vector<AXRect> displays;
    AXRect main;
    std::optional<AXPoint> origin;
};

class CornerOrigin : public ::testing::TestWithParam<CornerCase> {};

TEST_P(CornerOrigin, FirstCornerWithoutContact) {
    const CornerCase& c = GetParam();
    EXPECT_EQ(deskCornerOrigin({2880, 900}, c.displays, c.main), c.origin);
}

INSTANTIATE_TEST_SUITE_P(
    Desk, CornerOrigin,
    ::testing::Values(
        CornerCase{"mainAlone", {MAIN}, MAIN, AXPoint{1920, 1080}},
        CornerCase{"displayToTheRight", {MAIN, RIGHT}, MAIN, AXPoint{-2880, 1080}},
        CornerCase{"noDisplays", {}, MAIN, AXPoint{1920, 1080}},
        // Below and left of the main display taken: its top-right corner is next.
        CornerCase{"belowTaken", {MAIN, {{-1000, 1080}, {4000, 1000}}}, MAIN, AXPoint{1920, -900}},
        // Every corner of the main display taken: another display's corners come next.
        CornerCase{"mainBoxedIn",
                   {MAIN, {{-4000, 1080}, {9000, 1000}}, {{-4000, -1000}, {9000, 1000}}},
                   MAIN,
                   AXPoint{5000, 2080}}),
    [](const auto& info) { return info.param.name; });

// ---- Re-placing the strip --------------------------------------------------------------------

constexpr uint32_t STRIP = 77;

struct Lines {
    std::vector<json> out;
    int sleeps = 0;
    ManualClock* clock = nullptr;
    DeskServer::Io io() {
        return {[this](const json& j) { out.push_back(j); }, [](int) {},
                [] { return std::optional<json>(); },
                [this](double s) {
                    ++sleeps;
                    if (clock) clock->advance(s);
                }};
    }
    std::vector<json> events(const std::string& name) const {
        std::vector<json> found;
        for (const json& j : out)
            if (j.value("event", "") == name) found.push_back(j);
        return found;
    }
};

json displaysWorld(const json& strip, const json& configuration, bool withRight = false,
                   bool withMain = true) {
    json list = json::array();
    if (withMain) list.push_back({{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"main", true}});
    if (withRight) list.push_back({{"id", 2}, {"bounds", {1920, 0, 1920, 1080}}});
    json s = {{"id", STRIP}, {"bounds", strip}};
    if (!withMain) s["main"] = true;
    list.push_back(s);
    json displays = {{"list", list}};
    if (!configuration.is_null()) displays["configuration"] = configuration;
    return {{"apps", json::array()}, {"displays", displays}};
}

std::unique_ptr<InProcessMac> mac(const json& world, ManualClock* clock = nullptr) {
    auto m = InProcessMac::fromJSON(world.dump(), {clock});
    EXPECT_TRUE(m) << m.error().describe();
    return m ? std::move(*m) : nullptr;
}

std::vector<std::string> configSteps(InProcessMac& m) {
    std::vector<std::string> steps;
    for (const json& e : m.journal())
        if (e.value("kind", "") == "display-config") steps.push_back(e.value("step", ""));
    return steps;
}

struct PlaceCase {
    std::string name;
    json strip;  // its bounds
    json configuration;
    bool withRight = false;
    bool withMain = true;
    std::string mode = "virtual-display";
    bool expected = false;
    AXRect bounds;  // afterwards
    std::vector<std::string> steps;
    bool cornerOnly = false;
    // Settle steps slept, and whether the loop ran to its deadline.
    int sleepsAtLeast = 0, sleepsAtMost = 0;
};

class Place : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Place, MovesTheStripOffSharedEdgesAndSettles) {
    const PlaceCase& c = GetParam();
    ManualClock clock;
    auto m = mac(displaysWorld(c.strip, c.configuration, c.withRight, c.withMain), &clock);
    ASSERT_NE(m, nullptr);
    Lines lines;
    lines.clock = &clock;
    DeskServer server(std::nullopt, lines.io());
    server.mode = c.mode;
    server.displayID = STRIP;
    server.bounds = {{c.strip[0].get<double>(), c.strip[1].get<double>()},
                     {c.strip[2].get<double>(), c.strip[3].get<double>()}};
    server.cornerOnly = false;
    EXPECT_EQ(server.place(), c.expected);
    EXPECT_EQ(server.cornerOnly, c.cornerOnly);
    EXPECT_EQ(server.bounds, c.bounds);
    EXPECT_EQ(configSteps(*m), c.steps);
    EXPECT_GE(lines.sleeps, c.sleepsAtLeast);
    EXPECT_LE(lines.sleeps, c.sleepsAtMost);
    EXPECT_TRUE(lines.out.empty()) << "place prints nothing";
}

const std::vector<std::string> MOVED{"begin", "origin", "complete"};
const std::vector<std::string> CANCELED{"begin", "origin", "complete", "cancel"};

INSTANTIATE_TEST_SUITE_P(
    Desk, Place,
    ::testing::Values(
        PlaceCase{"alreadyCornerOnly",
                  {1920, 1080, 2880, 900},
                  nullptr,
                  false,
                  true,
                  "virtual-display",
                  true,
                  {{1920, 1080}, {2880, 900}},
                  {},
                  true,
                  0,
                  0},
        PlaceCase{"sharedEdgeMovedBack",
                  {1920, 0, 2880, 900},
                  nullptr,
                  false,
                  true,
                  "virtual-display",
                  true,
                  {{1920, 1080}, {2880, 900}},
                  MOVED,
                  true,
                  0,
                  0},
        PlaceCase{"secondDisplayTakesTheFirstCorner",
                  {1920, 1080, 2880, 900},
                  nullptr,
                  true,
                  true,
                  "virtual-display",
                  true,
                  {{-2880, 1080}, {2880, 900}},
                  MOVED,
                  true,
                  0,
                  0},
        PlaceCase{"cornerPark",
                  {1920, 0, 2880, 900},
                  nullptr,
                  false,
                  true,
                  "corner-park",
                  false,
                  {{1920, 0}, {2880, 900}},
                  {},
                  false,
                  0,
                  0},
        PlaceCase{"onlyTheStrip",
                  {1920, 0, 2880, 900},
                  nullptr,
                  false,
                  false,
                  "virtual-display",
                  false,
                  {{1920, 0}, {2880, 900}},
                  {},
                  false,
                  0,
                  0},
        // A failing step leaves the strip where it was; the loop waits out its second.
        PlaceCase{"beginFails",
                  {1920, 0, 2880, 900},
                  {{"fail", {{"begin", 1000}}}},
                  false,
                  true,
                  "virtual-display",
                  false,
                  {{1920, 0}, {2880, 900}},
                  {"begin"},
                  false,
                  49,
                  51},
        PlaceCase{"originFails",
                  {1920, 0, 2880, 900},
                  {{"fail", {{"origin", 1001}}}},
                  false,
                  true,
                  "virtual-display",
                  false,
                  {{1920, 0}, {2880, 900}},
                  {"begin", "origin", "cancel"},
                  false,
                  49,
                  51},
        PlaceCase{"completeFailsAndIsCanceled",
                  {1920, 0, 2880, 900},
                  {{"fail", {{"complete", 1004}}}},
                  false,
                  true,
                  "virtual-display",
                  false,
                  {{1920, 0}, {2880, 900}},
                  CANCELED,
                  false,
                  49,
                  51},
        // The arrangement puts it a point to the left: on the main display's bottom edge.
        PlaceCase{"arrangementAdjustsOntoAnEdge",
                  {1920, 0, 2880, 900},
                  {{"adjust", {-1, 0}}},
                  false,
                  true,
                  "virtual-display",
                  false,
                  {{1919, 1080}, {2880, 900}},
                  MOVED,
                  false,
                  49,
                  51},
        // The move shows 100 ms later: the loop looks every 20 ms until it does.
        PlaceCase{"settlesAfterAWhile",
                  {1920, 0, 2880, 900},
                  {{"settleMs", 100}},
                  false,
                  true,
                  "virtual-display",
                  true,
                  {{1920, 1080}, {2880, 900}},
                  MOVED,
                  true,
                  5,
                  6}),
    [](const auto& info) { return info.param.name; });

TEST(Place, AStripNoLongerListedIsLeftAsItWas) {
    auto m = mac(displaysWorld({1920, 0, 2880, 900}, nullptr));
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(
        m->control({{"op", "world.displays"}, {"change", {{"id", STRIP}, {"online", false}}}})["ok"]
            .get<bool>());
    Lines lines;
    DeskServer server(std::nullopt, lines.io());
    server.mode = "virtual-display";
    server.displayID = STRIP;
    server.bounds = {{1920, 0}, {2880, 900}};
    EXPECT_FALSE(server.place());
    EXPECT_FALSE(server.cornerOnly);
    EXPECT_EQ(server.bounds, (AXRect{{1920, 0}, {2880, 900}}));
}

TEST(Place, FirstPlacementMovesWithoutAskingAndTruncatesTheOrigin) {
    ManualClock clock;
    json world = displaysWorld({1920, 0, 2880, 900}, nullptr);
    world["displays"]["list"][0]["bounds"] = {0, 0, 1920.7, 1080.5};
    auto m = mac(world, &clock);
    ASSERT_NE(m, nullptr);
    Lines lines;
    lines.clock = &clock;
    DeskServer server(std::nullopt, lines.io());
    server.mode = "virtual-display";
    server.displayID = STRIP;
    server.placeAtStart({2880, 900});
    json origin, complete;
    for (const json& e : m->journal()) {
        if (e.value("step", "") == "origin") origin = e;
        if (e.value("step", "") == "complete") complete = e;
    }
    EXPECT_EQ(origin["id"], STRIP);
    EXPECT_EQ(origin["x"], 1920);
    EXPECT_EQ(origin["y"], 1080);
    EXPECT_EQ(complete["option"], 0) << "for this process only";
    EXPECT_EQ(server.bounds, (AXRect{{1920, 1080}, {2880, 900}}));
    // Truncated to whole points, the origin overlaps the main display's fractional corner.
    EXPECT_FALSE(server.cornerOnly);
}

// ---- Reconfiguration notices -----------------------------------------------------------------

bool runUntil(const std::function<bool()>& done, double seconds = 5.0) {
    const double deadline = platform::clock().now() + seconds;
    while (!done() && platform::clock().now() < deadline) platform::RunLoop::main().runFor(0.02);
    return done();
}

std::atomic<int> offMainCalls{0};
std::atomic<int> onMainCalls{0};
std::thread::id mainThread;
void recordThread(uint32_t, uint32_t, void*) {
    (std::this_thread::get_id() == mainThread ? onMainCalls : offMainCalls)++;
}

TEST(Reconfiguration, NoticesArriveOffTheMainThreadUntilRemoved) {
    auto m = mac(displaysWorld({1920, 1080, 2880, 900}, nullptr));
    ASSERT_NE(m, nullptr);
    mainThread = std::this_thread::get_id();
    offMainCalls = 0;
    onMainCalls = 0;
    ASSERT_EQ(
        platform::displayArrangement().registerReconfigurationCallback(&recordThread, nullptr),
        platform::CGError::Success);
    m->control({{"op", "world.displays"}, {"reconfigure", {{"id", 1}, {"flags", 2}}}});
    EXPECT_TRUE(runUntil([] { return offMainCalls.load() == 1; }));
    EXPECT_EQ(onMainCalls.load(), 0);
    ASSERT_EQ(platform::displayArrangement().removeReconfigurationCallback(&recordThread, nullptr),
              platform::CGError::Success);
    m->control({{"op", "world.displays"}, {"reconfigure", {{"id", 1}, {"flags", 2}}}});
    platform::RunLoop::main().runFor(0.2);
    EXPECT_EQ(offMainCalls.load(), 1);
}

TEST(Reconfiguration, ChangedThenOfflineWithTheLastBounds) {
    auto m = mac(displaysWorld({1920, 1080, 2880, 900}, nullptr, true));
    ASSERT_NE(m, nullptr);
    Lines lines;
    DeskServer server(std::nullopt, lines.io());
    server.mode = "virtual-display";
    server.displayID = STRIP;
    server.bounds = {{1920, 1080}, {2880, 900}};
    server.watchReconfiguration();
    ASSERT_NE(server.reconfigurationCallback, nullptr);

    // A begin notice, and one for another display, print nothing.
    m->control({{"op", "world.displays"}, {"reconfigure", {{"id", STRIP}, {"flags", 1}}}});
    m->control({{"op", "world.displays"}, {"reconfigure", {{"id", 2}, {"flags", 2}}}});
    m->control({{"op", "world.displays"},
                {"change", {{"id", STRIP}, {"bounds", {-2880, 1080, 2880, 900}}}}});
    ASSERT_TRUE(runUntil([&] { return !lines.out.empty(); }));
    platform::RunLoop::main().runFor(0.1);
    ASSERT_EQ(lines.out.size(), 1u) << lines.out.back().dump();
    EXPECT_EQ(lines.out[0],
              (json{{"event", "display-changed"},
                    {"flags", platform::DISPLAY_MOVED_FLAG},
                    {"online", true},
                    {"bounds", {{"x", -2880}, {"y", 1080}, {"width", 2880}, {"height", 900}}}}));
    EXPECT_EQ(server.bounds, (AXRect{{-2880, 1080}, {2880, 900}}));

    m->control({{"op", "world.displays"}, {"change", {{"id", STRIP}, {"online", false}}}});
    ASSERT_TRUE(runUntil([&] { return lines.out.size() >= 2; }));
    EXPECT_EQ(lines.out[1],
              (json{{"event", "display-offline"},
                    {"flags", platform::DISPLAY_REMOVE_FLAG},
                    {"online", false},
                    {"bounds", {{"x", -2880}, {"y", 1080}, {"width", 2880}, {"height", 900}}}}));
    EXPECT_TRUE(server.stripOffline);

    server.unwatchReconfiguration();
    EXPECT_EQ(server.reconfigurationCallback, nullptr);
    m->control({{"op", "world.displays"}, {"change", {{"id", STRIP}, {"online", true}}}});
    platform::RunLoop::main().runFor(0.2);
    EXPECT_EQ(lines.out.size(), 2u) << "nothing after the watch is removed";
}

// ---- The cursor guard ------------------------------------------------------------------------

void pointerAt(InProcessMac& m, double x, double y) {
    ASSERT_TRUE(m.control({{"op", "world.input"}, {"pointer", {x, y}}})["ok"].get<bool>());
}

std::vector<json> warps(InProcessMac& m) {
    std::vector<json> found;
    for (const json& e : m.journal())
        if (e.value("kind", "") == "warp") found.push_back(e["to"]);
    return found;
}

struct GuardFixture {
    std::unique_ptr<InProcessMac> m;
    Lines lines;
    std::unique_ptr<DeskServer> server;
    GuardFixture() {
        m = mac(displaysWorld({1920, 1080, 2880, 900}, nullptr));
        server = std::make_unique<DeskServer>(std::nullopt, lines.io());
        server->mode = "virtual-display";
        server->displayID = STRIP;
        server->bounds = {{1920, 1080}, {2880, 900}};
    }
};

TEST(CursorGuard, APointerOnTheStripGoesToTheMainDisplayCentreFirst) {
    GuardFixture f;
    ASSERT_NE(f.m, nullptr);
    pointerAt(*f.m, 2000, 1500);
    f.server->cursorGuardTick();
    ASSERT_EQ(f.lines.out.size(), 1u);
    const json& e = f.lines.out[0];
    EXPECT_EQ(e["event"], "cursor-guard");
    EXPECT_EQ(e["warps"], 1);
    EXPECT_EQ(e["from"], (json{{"x", 2000}, {"y", 1500}}));
    EXPECT_EQ(e["to"], (json{{"x", 960}, {"y", 540}}));
    EXPECT_NEAR(e["at"].get<double>(), platform::clock().wallNow() * 1000.0, 5000.0);
    EXPECT_EQ(warps(*f.m), (std::vector<json>{{960, 540}}));
    bool associated = false;
    for (const json& j : f.m->journal())
        associated = associated || (j.value("kind", "") == "associate" && j["v"] == true);
    EXPECT_TRUE(associated);
    EXPECT_EQ(f.server->guardWarps, 1u);
}

TEST(CursorGuard, BackToWhereThePointerWasLastSeenOffTheStrip) {
    GuardFixture f;
    ASSERT_NE(f.m, nullptr);
    pointerAt(*f.m, 100, 200);
    f.server->cursorGuardTick();
    EXPECT_TRUE(f.lines.out.empty()) << "a tick off the strip prints nothing";
    EXPECT_EQ(f.server->lastOutside, (AXPoint{100, 200}));
    // The strip's own top-left corner is on it; its far edges are not.
    pointerAt(*f.m, 1920, 1080);
    f.server->cursorGuardTick();
    pointerAt(*f.m, 4800, 1980);
    f.server->cursorGuardTick();
    EXPECT_EQ(warps(*f.m), (std::vector<json>{{100, 200}}));
    EXPECT_EQ(f.server->lastOutside, (AXPoint{4800, 1980}));
    ASSERT_EQ(f.lines.out.size(), 1u);
    EXPECT_EQ(f.lines.out[0]["warps"], 1);
}

TEST(CursorGuard, NoWarpsWhileTheStripIsOffline) {
    GuardFixture f;
    ASSERT_NE(f.m, nullptr);
    f.server->watchReconfiguration();
    f.m->control({{"op", "world.displays"}, {"change", {{"id", STRIP}, {"online", false}}}});
    ASSERT_TRUE(runUntil([&] { return !f.lines.events("display-offline").empty(); }));
    pointerAt(*f.m, 2000, 1500);
    f.server->cursorGuardTick();
    EXPECT_TRUE(warps(*f.m).empty());
    EXPECT_EQ(f.server->guardWarps, 0u);

    f.m->control({{"op", "world.displays"}, {"change", {{"id", STRIP}, {"online", true}}}});
    ASSERT_TRUE(runUntil([&] { return !f.lines.events("display-changed").empty(); }));
    f.server->cursorGuardTick();
    EXPECT_EQ(warps(*f.m).size(), 1u) << "online again: the guard warps again";
}

TEST(CursorGuard, TheTimerTicksUntilStopped) {
    GuardFixture f;
    ASSERT_NE(f.m, nullptr);
    pointerAt(*f.m, 2000, 1500);
    f.server->startCursorGuard();
    ASSERT_NE(f.server->guardTimer, nullptr);
    ASSERT_TRUE(runUntil([&] { return f.lines.events("cursor-guard").size() == 1; }));
    pointerAt(*f.m, 2100, 1600);
    ASSERT_TRUE(runUntil([&] { return f.lines.events("cursor-guard").size() == 2; }));
    EXPECT_EQ(f.lines.events("cursor-guard")[1]["warps"], 2);
    f.server->stopCursorGuard();
    const size_t seen = f.lines.out.size();
    platform::RunLoop::main().runFor(0.2);
    EXPECT_EQ(f.lines.out.size(), seen);
}

}  // namespace
}  // namespace trel::desk
