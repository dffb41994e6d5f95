// `desk` on the strip as a process, against trel-sim: where it places the strip among several
// displays, how its cursor guard moves the pointer off the strip, and what it says when the
// system reconfigures the strip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/case_names.h"
#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::CaseName;
using trel::tests::support::Child;
using trel::tests::support::SimProcess;

json rect(double x, double y, double w, double h) {
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

json world(const json& displays, const json& extra = json::object()) {
    json w = json::parse(R"({
      "displays": {"virtual": {}},
      "symbols": {"default": ["objc_msgSend", "_AXUIElementGetWindow"]},
      "permissions": {"accessibility": true},
      "clock": {"osVersion": "14.5"}
    })");
    w["displays"]["list"] = displays;
    w.merge_patch(extra);
    return w;
}

const json MAIN = {{"id", 1}, {"bounds", {0, 0, 1920, 1080}}};

struct Desk {
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Child> child;
    json ready;

    static Desk start(const json& w, const std::vector<std::string>& flags = {}) {
        Desk d;
        auto sim = SimProcess::start(w.dump());
        EXPECT_TRUE(sim.ok()) << sim.error().describe();
        if (!sim.ok()) return d;
        d.sim = std::move(sim).value();
        std::vector<std::string> args = {"desk"};
        args.insert(args.end(), flags.begin(), flags.end());
        auto child = d.sim->startTrelAx(args);
        EXPECT_TRUE(child.ok()) << child.error().describe();
        if (!child.ok()) return d;
        d.child = std::move(child).value();
        d.ready = d.until([](const json& j) { return j.value("event", "") == "ready"; });
        return d;
    }
    // Lines up to the first that `wanted` accepts; null when none comes.
    template <class Wanted>
    json until(Wanted wanted, double seconds = 15) {
        for (int i = 0; child && i < 200; ++i) {
            auto line = child->readLine(seconds);
            if (!line) return json();
            json j = json::parse(*line, nullptr, false);
            if (j.is_object() && wanted(j)) return j;
        }
        return json();
    }
    json event(const std::string& name) {
        return until([&](const json& j) { return j.value("event", "") == name; });
    }
    void control(const json& request) {
        auto done = sim->control().command(request);
        EXPECT_TRUE(done.ok()) << request.dump() << " " << done.error().describe();
    }
    void stop() {
        child->closeStdin();
        EXPECT_EQ(event("released")["event"], "released");
        EXPECT_EQ(child->wait(30), 0);
    }
};

// ---- Placement among several displays ----------------------------------------------------------

struct PlacementCase {
    std::string name;
    json displays;
    json configuration;  // the display configuration's behaviour; null: as the system does
    json bounds;         // where "ready" says the strip is
    bool cornerOnly;
};

class DeskPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(DeskPlacement, TheStripTouchesTheUsersDisplaysAtOneCornerAtMost) {
    const PlacementCase& c = GetParam();
    json w = world(c.displays);
    if (!c.configuration.is_null()) w["displays"]["configuration"] = c.configuration;
    Desk d = Desk::start(w, {"--width=1000", "--height=640"});
    ASSERT_TRUE(d.child);
    ASSERT_EQ(d.ready["mode"], "virtual-display") << d.ready.dump() << d.child->errorText();
    EXPECT_EQ(d.ready["bounds"], c.bounds) << d.ready.dump();
    EXPECT_EQ(d.ready["cornerOnly"], c.cornerOnly);
    // The status reads the same place from the system afresh.
    ASSERT_TRUE(d.child->writeLine(R"({"id":1,"op":"status"})"));
    json status = d.until([](const json& j) { return j.contains("id"); });
    EXPECT_EQ(status["bounds"], c.bounds);
    EXPECT_EQ(status["online"], true);
    d.stop();
}

const json BELOW = {{"id", 2}, {"bounds", {0, 1080, 1920, 1080}}};
const json ABOVE = {{"id", 3}, {"bounds", {0, -1080, 1920, 1080}}};

INSTANTIATE_TEST_SUITE_P(
    Desk, DeskPlacement,
    ::testing::Values(
        // The system puts it right of the main display, along its edge: it goes to the corner.
        PlacementCase{"aloneBelowRight", json::array({MAIN}), nullptr, rect(1920, 1080, 1000, 640),
                      true},
        PlacementCase{"belowRightTakenBelowLeft",
                      json::array({MAIN, {{"id", 2}, {"bounds", {1920, 1080, 1920, 1080}}}}),
                      nullptr, rect(-1000, 1080, 1000, 640), true},
        // A display below the main one shares an edge with both lower corners.
        PlacementCase{"belowTakenTopRight", json::array({MAIN, BELOW}), nullptr,
                      rect(1920, -640, 1000, 640), true},
        // Every corner of the main display is taken: the next display's corners come next.
        PlacementCase{"mainSurroundedNextDisplaysCorner", json::array({MAIN, BELOW, ABOVE}),
                      nullptr, rect(1920, 2160, 1000, 640), true},
        // The arrangement refuses the move: the strip stays along the main display's edge.
        PlacementCase{"configurationRefusedStaysAlongTheEdge",
                      json::array({MAIN}),
                      {{"fail", {{"begin", 1000}}}},
                      rect(1920, 0, 1000, 640),
                      false}),
    CaseName());

// ---- The cursor guard ------------------------------------------------------------------------

TEST(DeskCursorGuard, ThePointerIsMovedOffTheStripOntoTheUsersDisplays) {
    // The pointer rests where the strip is going to be; a second display lies right of the main.
    const json right = {{"id", 2}, {"bounds", {1920, 0, 1280, 1024}}};
    Desk d =
        Desk::start(world(json::array({MAIN, right}), {{"input", {{"pointer", {2000, 1200}}}}}));
    ASSERT_TRUE(d.child);
    ASSERT_EQ(d.ready["mode"], "virtual-display") << d.ready.dump() << d.child->errorText();
    ASSERT_EQ(d.ready["bounds"], rect(1920, 1080, 2880, 900));

    // Never seen outside: to the middle of the main display.
    json first = d.event("cursor-guard");
    EXPECT_EQ(first["warps"], 1) << first.dump();
    EXPECT_EQ(first["from"], (json{{"x", 2000}, {"y", 1200}}));
    EXPECT_EQ(first["to"], (json{{"x", 960}, {"y", 540}}));
    EXPECT_GT(first["at"].get<double>(), 1.7e12) << "milliseconds since 1970";
    EXPECT_EQ(first.size(), 5u);
    auto warp = d.sim->control().waitFor({{"kind", "warp"}}, 5);
    ASSERT_TRUE(warp.ok()) << warp.error().describe();
    EXPECT_EQ((*warp)["from"], json::array({2000, 1200}));
    EXPECT_EQ((*warp)["to"], json::array({960, 540}));
    auto associated = d.sim->control().waitFor({{"kind", "associate"}}, 5);
    ASSERT_TRUE(associated.ok()) << associated.error().describe();
    EXPECT_EQ((*associated)["v"], true);

    // The warp left the pointer in the middle, outside: back there when it strays onto the
    // strip again, wherever on it.
    d.control({{"op", "world.input"}, {"pointer", {4000, 1900}}});
    json second = d.event("cursor-guard");
    EXPECT_EQ(second["warps"], 2) << second.dump();
    EXPECT_EQ(second["from"], (json{{"x", 4000}, {"y", 1900}}));
    EXPECT_EQ(second["to"], (json{{"x", 960}, {"y", 540}}));
    ASSERT_TRUE(d.child->writeLine(R"({"id":1,"op":"status"})"));
    EXPECT_EQ(d.until([](const json& j) { return j.contains("id"); })["cursorGuardWarps"], 2);
    d.stop();
}

// ---- Reconfiguration -------------------------------------------------------------------------

struct ReconfigureCase {
    std::string name;
    // `world.displays` requests, in order; "strip" stands for the strip's display id.
    json requests;
    std::string event;  // "display-changed" or "display-offline"
    uint32_t flags;
    bool online;
    json bounds;  // null: the strip's bounds at "ready"
};

class DeskReconfiguration : public ::testing::TestWithParam<ReconfigureCase> {};

json withStrip(json j, const json& strip) {
    if (j.is_string() && j == "strip") return strip;
    if (j.is_object() || j.is_array())
        for (auto& v : j) v = withStrip(v, strip);
    return j;
}

TEST_P(DeskReconfiguration, TheStripsNoticesAreReported) {
    const ReconfigureCase& c = GetParam();
    Desk d = Desk::start(world(json::array({MAIN})));
    ASSERT_TRUE(d.child);
    ASSERT_EQ(d.ready["mode"], "virtual-display") << d.ready.dump() << d.child->errorText();
    const json strip = d.ready["displayId"];
    for (const json& r : c.requests) {
        json request = withStrip(r, strip);
        request["op"] = "world.displays";
        d.control(request);
    }
    // The notices of the strip's own placement at start may come first.
    json e = d.until([&](const json& j) {
        const std::string name = j.value("event", "");
        return (name == "display-changed" || name == "display-offline") &&
               j.value("flags", 0u) == c.flags;
    });
    EXPECT_EQ(e["event"], c.event) << e.dump();
    EXPECT_EQ(e["online"], c.online);
    EXPECT_EQ(e["bounds"], c.bounds.is_null() ? d.ready["bounds"] : c.bounds);
    EXPECT_EQ(e.size(), 4u) << e.dump();
    d.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Desk, DeskReconfiguration,
    ::testing::Values(
        ReconfigureCase{"aNoticeForTheStrip",
                        json::parse(R"([{"reconfigure": {"id": "strip", "flags": 8}}])"),
                        "display-changed", 8, true, nullptr},
        // Another display's notice is not the desk's: the first one reported is the strip's.
        ReconfigureCase{"anotherDisplaysNoticeIsNotReported",
                        json::parse(R"([{"reconfigure": {"id": 1, "flags": 8}},
                                        {"reconfigure": {"id": "strip", "flags": 4}}])"),
                        "display-changed", 4, true, nullptr},
        ReconfigureCase{"theStripMoved", json::parse(R"([{"change": {"id": "strip",
                                                    "bounds": [-2880, 1080, 2880, 900]}}])"),
                        "display-changed", 2, true, rect(-2880, 1080, 2880, 900)},
        // Offline, the strip keeps the bounds it last had.
        ReconfigureCase{"theStripWentOffline",
                        json::parse(R"([{"change": {"id": "strip", "online": false}}])"),
                        "display-offline", 32, false, nullptr},
        ReconfigureCase{"theStripCameBack",
                        json::parse(R"([{"change": {"id": "strip", "online": false}},
                                        {"change": {"id": "strip", "online": true}}])"),
                        "display-changed", 16, true, nullptr}),
    CaseName());

}  // namespace
