#include "perception/locate/watchbounds.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ax/ax_health.h"
#include "cli/lookup.h"
#include "platform/testing/in_process_mac.h"

namespace trel::perception {
namespace {

using nlohmann::json;

constexpr int32_t PID = 700;
constexpr int32_t OTHER = 800;
constexpr int32_t PARENT = 900;

json app(int32_t pid, const std::string& name, json children) {
    return {{"pid", pid}, {"name", name}, {"children", std::move(children)}};
}

json window(const std::string& id, json frame, json children = json::array()) {
    return {{"id", id},
            {"role", "AXWindow"},
            {"frame", std::move(frame)},
            {"children", std::move(children)}};
}

// The watched button in the editor's window; another application's window and the parent's
// overlay off to the side until a test moves them over it.
json world() {
    json ok = {{"id", "ok"},
               {"role", "AXButton"},
               {"frame", {100, 100, 80, 30}},
               {"attrs", {{"AXTitle", "OK"}}},
               {"children",
                {{{"id", "okLabel"}, {"role", "AXStaticText"}, {"frame", {110, 105, 60, 20}}}}}};
    json group = {
        {"id", "group"}, {"role", "AXGroup"}, {"frame", {96, 97, 83, 33}}, {"children", {ok}}};
    json secure = {{"id", "pin"},
                   {"role", "AXTextField"},
                   {"subrole", "AXSecureTextField"},
                   {"frame", {100, 300, 200, 20}},
                   {"attrs", {{"AXValue", "hunter2"}}}};
    json named = {{"id", "pw"},
                  {"role", "AXTextField"},
                  {"frame", {100, 340, 200, 20}},
                  {"attrs", {{"AXValue", "hunter2"}, {"AXTitle", "Password"}}}};
    return {{"apps",
             {app(PARENT, "Assistant", {window("overlay", {2000, 0, 300, 300})}),
              app(OTHER, "Other", {window("cover", {3000, 0, 400, 400})}),
              app(PID, "Editor", {window("win", {0, 0, 800, 600}, {group, secure, named})})}},
            {"front", PID}};
}

json request(json rect, json extra = json::object()) {
    json r = {{"pid", PID}, {"rect", std::move(rect)}};
    r.update(extra);
    return r;
}

json okRect() {
    return {{"x", 100}, {"y", 100}, {"w", 80}, {"h", 30}};
}

class WatchBoundsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ax::axErrorStreak = 0;
        auto m = platform::testing::InProcessMac::fromJSON(world().dump(), {&clock_});
        ASSERT_TRUE(m.ok()) << m.error().message;
        mac_ = std::move(m).value();
    }

    // Runs the command for `cycles` watch cycles (then the parent changes); `between(n)` runs
    // after cycle n's line. The lines written.
    std::vector<json> run(const json& req, int cycles,
                          const std::function<void(int)>& between = nullptr) {
        std::vector<json> lines;
        int cycle = 0;
        WatchBoundsHost host;
        host.parentPid = [&] { return cycle >= cycles ? 1 : PARENT; };
        host.sleep = [&](double s) {
            if (between) between(cycle);
            ++cycle;
            clock_.advance(s);
        };
        host.write = [&](std::string line) {
            EXPECT_EQ(line.back(), '\n');
            lines.push_back(json::parse(line));
        };
        watchBounds(req.dump(), host);
        return lines;
    }

    void control(json op) {
        json answer = mac_->control(op);
        ASSERT_FALSE(answer.contains("error")) << answer;
    }
    void move(const std::string& element, double x, double y) {
        control({{"op", "world.set"},
                 {"element", element},
                 {"attrs", {{"AXPosition", {{"point", {x, y}}}}}}});
    }

    platform::testing::ManualClock clock_;
    std::unique_ptr<platform::testing::InProcessMac> mac_;
};

json matched(double x, double y, double w = 80, double h = 30) {
    return {{"status", "matched"},
            {"pid", PID},
            {"retained", true},
            {"bbox", {{"x", x}, {"y", y}, {"w", w}, {"h", h}}}};
}

const json HIDDEN = {{"status", "hidden"}, {"pid", PID}, {"retained", true}};

TEST_F(WatchBoundsTest, AStillElementIsReportedOnceThenAboutOnceASecond) {
    // 14 cycles of 150 ms: lines at 0, 1.05 and 2.1 s.
    auto lines = run(request(okRect()), 15);
    ASSERT_EQ(lines.size(), 3u);
    for (const json& l : lines) EXPECT_EQ(l, matched(100, 100));
}

TEST_F(WatchBoundsTest, AMoveGivesANewLineInTheNextCycle) {
    auto lines = run(request(okRect()), 3, [&](int n) {
        if (n == 0) move("ok", 98, 99);
    });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], matched(98, 99));
}

struct LocateRow {
    const char* name;
    json rect;
    json extra;
    bool found;
};

class WatchBoundsLocate : public WatchBoundsTest,
                          public ::testing::WithParamInterface<LocateRow> {};

TEST_P(WatchBoundsLocate, TheElementOrAnAncestorWithinThreePointsIsRetained) {
    auto lines = run(request(GetParam().rect, GetParam().extra), 1);
    ASSERT_FALSE(lines.empty());
    if (GetParam().found) {
        EXPECT_EQ(lines[0]["status"], "matched") << lines[0];
        EXPECT_EQ(lines[0]["retained"], true);
    } else {
        EXPECT_EQ(lines[0], json({{"status", "unavailable"}, {"pid", PID}, {"retained", false}}));
        EXPECT_EQ(lines.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WatchBoundsLocate,
    ::testing::Values(
        LocateRow{"exact", okRect(), json::object(), true},
        LocateRow{"twoOffXThreeOffHeight",
                  {{"x", 102}, {"y", 100}, {"w", 80}, {"h", 33}},
                  json::object(),
                  true},
        // 3.5 points off the button: its parent group (96, 97, 83, 33) is within 3 and is taken.
        LocateRow{
            "parentTried", {{"x", 96.5}, {"y", 100}, {"w", 80}, {"h", 30}}, json::object(), true},
        LocateRow{
            "nothingNear", {{"x", 100}, {"y", 100}, {"w", 60}, {"h", 20}}, json::object(), false},
        LocateRow{"tagMatches", okRect(), {{"tag", "button"}}, true},
        LocateRow{"tagDiffers", okRect(), {{"tag", "checkbox"}}, false},
        LocateRow{"labelMatches", okRect(), {{"label", "OK"}}, true},
        LocateRow{"labelDiffers", okRect(), {{"label", "Ok"}}, false},
        // The centre lies over the parent's overlay: an element of another pid.
        LocateRow{"otherApplication",
                  {{"x", 2000}, {"y", 0}, {"w", 300}, {"h", 300}},
                  json::object(),
                  false},
        LocateRow{"nothingThere",
                  {{"x", 5000}, {"y", 5000}, {"w", 10}, {"h", 10}},
                  json::object(),
                  false},
        // A secret's value is never its label: asking for it finds nothing.
        LocateRow{"secureByValue",
                  {{"x", 100}, {"y", 300}, {"w", 200}, {"h", 20}},
                  {{"label", "hunter2"}},
                  false},
        LocateRow{"namedSecretByValue",
                  {{"x", 100}, {"y", 340}, {"w", 200}, {"h", 20}},
                  {{"label", "hunter2"}},
                  false},
        LocateRow{"namedSecretByTitle",
                  {{"x", 100}, {"y", 340}, {"w", 200}, {"h", 20}},
                  {{"label", "Password"}},
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// A chain of `depth` groups under the window, each inside the one before; the group `target`
// levels above the innermost one (1: the innermost) has the request's frame.
json chain(int depth, int target) {
    json inner = json::object();
    for (int level = 1; level <= depth; ++level) {
        json g = {{"id", "c" + std::to_string(level)},
                  {"role", "AXGroup"},
                  {"frame", level == target ? json({100, 100, 80, 30}) : json({100, 100, 60, 60})}};
        if (!inner.empty()) g["children"] = {inner};
        inner = g;
    }
    return inner;
}

struct DepthRow {
    const char* name;
    int target;
    double latencyMs;
    const char* first;  // the first line's status
};

class WatchBoundsDepth : public WatchBoundsTest, public ::testing::WithParamInterface<DepthRow> {};

TEST_P(WatchBoundsDepth, AtMostTwelveCandidatesWithinTheBudgetAndEightStepsOnTop) {
    json w = world();
    w["apps"][2]["children"][0]["children"] = {chain(14, GetParam().target)};
    w["apps"][2]["latencyMs"] = GetParam().latencyMs;
    mac_.reset();
    auto m = platform::testing::InProcessMac::fromJSON(w.dump(), {&clock_});
    ASSERT_TRUE(m.ok()) << m.error().message;
    mac_ = std::move(m).value();
    auto lines = run(request(okRect()), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0]["status"], GetParam().first) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WatchBoundsDepth,
    ::testing::Values(DepthRow{"innermost", 1, 0, "matched"},
                      // Eight steps from the hit element: the eighth level is the last reached.
                      DepthRow{"eighthOnTop", 8, 0, "matched"},
                      DepthRow{"ninthBeyondTheSteps", 9, 0, "hidden"},
                      DepthRow{"twelfthCandidate", 12, 0, "hidden"},
                      DepthRow{"thirteenthNotTried", 13, 0, "unavailable"},
                      // Two exchanges of 100 ms a candidate: the budget ends before the eighth.
                      DepthRow{"slowBeyondTheBudget", 8, 100, "unavailable"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchBoundsTest, ARoleOutsideTheTagTableIsComparedWithoutItsAXPrefix) {
    control({{"op", "world.set"}, {"element", "ok"}, {"attrs", {{"AXRole", "AXGizmo"}}}});
    EXPECT_EQ(run(request(okRect(), {{"tag", "gizmo"}}), 1)[0]["status"], "matched");
}

struct RequestRow {
    const char* name;
    std::string bytes;
};

class WatchBoundsBadRequest : public WatchBoundsTest,
                              public ::testing::WithParamInterface<RequestRow> {};

TEST_P(WatchBoundsBadRequest, GivesOneUnavailableLineWithPidZero) {
    std::vector<json> lines;
    WatchBoundsHost host;
    host.parentPid = [] { return PARENT; };
    host.sleep = [](double) { FAIL() << "no watching"; };
    host.write = [&](std::string line) { lines.push_back(json::parse(line)); };
    watchBounds(GetParam().bytes, host);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], json({{"status", "unavailable"}, {"pid", 0}, {"retained", false}}));
}

std::string paddedRequest(size_t size) {
    std::string text = request(okRect()).dump();
    text.resize(size, ' ');
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WatchBoundsBadRequest,
    ::testing::Values(
        RequestRow{"empty", ""}, RequestRow{"emptyObject", "{}"},
        RequestRow{"pidZero", json({{"pid", 0}, {"rect", okRect()}}).dump()},
        RequestRow{"pidNegative", json({{"pid", -3}, {"rect", okRect()}}).dump()},
        RequestRow{"zeroWidth",
                   json({{"pid", PID}, {"rect", {{"x", 1}, {"y", 1}, {"w", 0}, {"h", 5}}}}).dump()},
        RequestRow{"noRect", json({{"pid", PID}}).dump()}, RequestRow{"notJSON", "{\"pid\":"},
        RequestRow{"oneByteOverLimit", paddedRequest(8193)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchBoundsTest, ARequestAtTheLimitIsReadAndAnUntrustedProcessIsRefused) {
    std::string text = request(okRect()).dump();
    text.resize(8192, ' ');
    EXPECT_TRUE(watchBoundsRequest(text).has_value());
    control({{"op", "world.permissions"}, {"permissions", {{"accessibility", false}}}});
    auto lines = run(request(okRect()), 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], json({{"status", "unavailable"}, {"pid", 0}, {"retained", false}}));
}

TEST_F(WatchBoundsTest, AnotherApplicationsWindowOnTopHidesItAndTheParentsOverlayDoesNot) {
    // The parent is in front, so the front check passes whoever covers the element.
    auto lines = run(request(okRect()), 4, [&](int n) {
        if (n == 0) {
            control({{"op", "world.front"}, {"pid", PARENT}});
            move("cover", 90, 90);
        }
        if (n == 1) {
            move("cover", 3000, 0);
            move("overlay", 50, 50);
        }
    });
    ASSERT_EQ(lines.size(), 3u) << json(lines);
    EXPECT_EQ(lines[0], matched(100, 100));
    EXPECT_EQ(lines[1], HIDDEN);
    EXPECT_EQ(lines[2], matched(100, 100));
}

TEST_F(WatchBoundsTest, AnElementWithoutAreaIsHiddenWhateverLiesAtItsCentre) {
    // The parent's overlay at the centre would count as matched for a usable rectangle.
    auto lines = run(request(okRect()), 3, [&](int n) {
        if (n == 0) {
            control({{"op", "world.front"}, {"pid", PARENT}});
            move("overlay", 50, 50);
            control({{"op", "world.set"},
                     {"element", "ok"},
                     {"attrs", {{"AXSize", {{"size", {0, 30}}}}}}});
        }
    });
    ASSERT_EQ(lines.size(), 2u) << json(lines);
    EXPECT_EQ(lines[1], HIDDEN);
}

TEST_F(WatchBoundsTest, ThePartsOfTheElementUnderItCountAsTheElement) {
    // The centre (140, 115) lies on the button's label, a child of the watched element.
    auto lines = run(request(okRect()), 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], matched(100, 100));
}

TEST_F(WatchBoundsTest, AnotherFrontApplicationHidesItEvenWhenNothingCoversIt) {
    auto lines = run(request(okRect()), 3, [&](int n) {
        if (n == 0) control({{"op", "world.front"}, {"pid", OTHER}});
    });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], HIDDEN);
}

TEST_F(WatchBoundsTest, AHiddenElementThatMovesGivesANewHiddenLine) {
    auto lines = run(request(okRect()), 4, [&](int n) {
        if (n == 0)
            control({{"op", "world.set"}, {"element", "ok"}, {"attrs", {{"AXHidden", true}}}});
        if (n == 1) move("ok", 300, 300);
    });
    ASSERT_EQ(lines.size(), 3u) << json(lines);
    EXPECT_EQ(lines[1], HIDDEN);
    EXPECT_EQ(lines[2], HIDDEN);
}

TEST_F(WatchBoundsTest, AnUnreadablePositionIsHiddenAndAFailedReadEndsTheWatch) {
    auto lines = run(request(okRect()), 10, [&](int n) {
        if (n == 0)
            control({{"op", "world.set"}, {"element", "ok"}, {"attrs", {{"AXPosition", "here"}}}});
        if (n == 1) control({{"op", "world.quit"}, {"pid", PID}});
    });
    ASSERT_EQ(lines.size(), 3u) << json(lines);
    EXPECT_EQ(lines[1], HIDDEN);
    EXPECT_EQ(lines[2], json({{"status", "unavailable"}, {"pid", PID}, {"retained", true}}));
}

TEST_F(WatchBoundsTest, AChangedParentEndsTheWatchWithoutALine) {
    auto lines = run(request(okRect()), 1);
    EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace trel::perception
