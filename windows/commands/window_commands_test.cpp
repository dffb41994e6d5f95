#include "windows/commands/window_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ax/ax_health.h"
#include "cli/startup.h"
#include "platform/testing/in_process_mac.h"
#include "tests/support/case_names.h"

namespace trel::windows {
namespace {

using nlohmann::json;
using platform::AXRect;
using platform::testing::InProcessMac;

constexpr int32_t PID = 501;

json window(const std::string& id, json frame, json extra = json::object()) {
    json w = {{"id", id},
              {"role", "AXWindow"},
              {"frame", std::move(frame)},
              {"settable", {"AXPosition", "AXSize", "AXMain", "AXFullScreen", "AXMinimized"}},
              {"actions", {"AXRaise"}}};
    w.update(extra);
    return w;
}

// One application (pid 501, in front unless `front` is false) with `windows`; `app` adds keys.
std::unique_ptr<InProcessMac> macWith(json windows, json app = json::object(), bool front = true,
                                      json world = json::object()) {
    json a = {{"pid", PID},
              {"bundleId", "com.example.editor"},
              {"name", "Editor"},
              {"bundlePath", "/Applications/Editor.app"},
              {"children", std::move(windows)}};
    a.update(app);
    json w = {{"apps", {a, {{"pid", 600}, {"bundleId", "com.example.other"}, {"name", "Other"}}}},
              {"front", front ? PID : 600},
              {"symbols", {{"default", {"_AXUIElementGetWindow"}}}}};
    w.update(world);
    auto mac = InProcessMac::fromJSON(w.dump());
    EXPECT_TRUE(mac.ok()) << (mac.ok() ? "" : mac.error().describe());
    if (!mac.ok()) return nullptr;
    cli::initModuleGlobals({"trel-ax"});
    ax::axErrorStreak = 0;
    return std::move(*mac);
}

std::vector<platform::AXElement> windowsOf(InProcessMac& mac, std::vector<std::string> names) {
    std::vector<platform::AXElement> out;
    mac.withWorld([&](trel::sim::World& w) {
        for (const auto& n : names) out.push_back(*w.elementNamed(n));
    });
    return out;
}

std::vector<json> notifications(InProcessMac& mac) {
    std::vector<json> out;
    for (auto& e : mac.journal())
        if (e["kind"] == "notification") out.push_back(e);
    return out;
}

json attrsOf(InProcessMac& mac, const std::string& element) {
    return mac.control({{"op", "world.element"}, {"element", element}})["attrs"];
}

// ---- matchWindow ---------------------------------------------------------------------------

struct MatchCase {
    const char* name;
    json windows;
    std::optional<AXRect> rect;
    std::optional<std::string> matched;  // the window's id
    json refusal;                        // null: none
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.name;
}

class MatchWindowTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchWindowTest, Picks) {
    const MatchCase& c = GetParam();
    auto mac = macWith(c.windows);
    ASSERT_TRUE(mac);
    std::vector<std::string> names;
    for (const auto& w : c.windows) names.push_back(w["id"].get<std::string>());
    WindowMatch m = matchWindow(windowsOf(*mac, names), c.rect);
    if (c.matched) {
        ASSERT_TRUE(m.window);
        EXPECT_EQ(*m.window, windowsOf(*mac, {*c.matched}).front());
    } else {
        EXPECT_FALSE(m.window);
    }
    EXPECT_EQ(m.refusal.value_or(json()), c.refusal);
}

const json ONE = json::array({window("a", {0, 0, 400, 300})});
const json TWO = json::array({window("a", {0, 0, 400, 300}), window("b", {500, 0, 400, 300})});
const json AMBIGUOUS_TWO = {{"ok", false}, {"error", "ambiguous"}, {"candidates", 2}};

const MatchCase MATCH_CASES[] = {
    {"no rectangle single window", ONE, std::nullopt, "a", nullptr},
    {"no rectangle two windows", TWO, std::nullopt, std::nullopt, AMBIGUOUS_TWO},
    {"no rectangle no windows",
     json::array(),
     std::nullopt,
     std::nullopt,
     {{"ok", false}, {"error", "ambiguous"}, {"candidates", 0}}},
    {"far rectangle single window", ONE, AXRect{{3000, 3000}, {10, 10}}, "a", nullptr},
    {"nearest within tolerance", TWO, AXRect{{505, 5}, {400, 305}}, "b", nullptr},
    {"summed distance of exactly twenty", TWO, AXRect{{510, 10}, {400, 300}}, "b", nullptr},
    {"beyond tolerance of both", TWO, AXRect{{250, 0}, {400, 300}}, std::nullopt, nullptr},
    {"negative size is standardised", TWO, AXRect{{500, 0}, {-400, -300}}, "b", nullptr},
    {"equal distance keeps the first",
     json::array({window("a", {0, 0, 400, 300}), window("b", {10, 0, 400, 300})}),
     AXRect{{5, 0}, {400, 300}}, "a", nullptr},
    {"unreadable geometry is skipped",
     json::array({window("a", {0, 0, 400, 300}, {{"fail", {{"AXPosition", -25204}}}}),
                  window("b", {30, 0, 400, 300})}),
     AXRect{{0, 0}, {400, 300}}, std::nullopt, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, MatchWindowTest, ::testing::ValuesIn(MATCH_CASES),
                         [](const ::testing::TestParamInfo<MatchCase>& info) {
                             return tests::support::caseNameOf(info.param.name);
                         });

// ---- movewindow ------------------------------------------------------------------------------

TEST(MoveWindow, MovesResizesAndReportsWhereTheWindowLanded) {
    auto mac = macWith(json::array({window("a", {0, 0, 400, 300})}));
    ASSERT_TRUE(mac);
    json r = moveWindow(PID, std::nullopt, AXRect{{100.25, -100.25}, {-640, 480}});
    EXPECT_EQ(r, json({{"ok", true},
                       {"exact", true},
                       {"resized", true},
                       {"applied", {{"x", 100.3}, {"y", -100.3}, {"w", 640.0}, {"h", 480.0}}}}));
    EXPECT_TRUE(notifications(*mac).empty());
}

TEST(MoveWindow, AFixedSizeWindowIsStillMoved) {
    json fixed = window("a", {0, 0, 400, 300}, {{"settable", {"AXPosition"}}});
    auto mac = macWith(json::array({fixed}));
    ASSERT_TRUE(mac);
    json r = moveWindow(PID, AXRect{{0, 0}, {400, 300}}, AXRect{{50, 60}, {401.5, 300}});
    EXPECT_EQ(r["resized"], false);
    EXPECT_EQ(r["exact"], true);  // its size was already within two points
    r = moveWindow(PID, std::nullopt, AXRect{{50, 60}, {500, 300}});
    EXPECT_EQ(r["exact"], false);
    EXPECT_EQ(r["applied"]["x"], 50.0);
}

struct RefusalCase {
    const char* name;
    json windows;
    json expected;
    bool trusted = true;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class MoveWindowRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MoveWindowRefusalTest, Refuses) {
    const RefusalCase& c = GetParam();
    auto mac =
        macWith(c.windows, json::object(), true, {{"permissions", {{"accessibility", c.trusted}}}});
    ASSERT_TRUE(mac);
    EXPECT_EQ(moveWindow(PID, std::nullopt, AXRect{{1, 2}, {300, 200}}), c.expected);
}

json refused(const char* word) {
    return {{"ok", false}, {"error", word}};
}

const RefusalCase MOVE_REFUSALS[] = {
    {"not trusted", ONE, refused("not-trusted"), false},
    {"no windows", json::array(), refused("no-windows")},
    {"ambiguous", TWO, AMBIGUOUS_TWO},
    {"full screen",
     json::array({window("a", {0, 0, 400, 300}, {{"attrs", {{"AXFullScreen", true}}}})}),
     refused("fullscreen")},
    {"minimised", json::array({window("a", {0, 0, 400, 300}, {{"attrs", {{"AXMinimized", 1}}}})}),
     refused("minimized")},
    {"position not settable",
     json::array({window("a", {0, 0, 400, 300}, {{"settable", json::array()}})}),
     refused("position-not-settable")},
    {"read back fails",
     json::array({window("a", {0, 0, 400, 300},
                         {{"fail", {{"AXSize", {{"code", -25204}, {"times", 10}}}}}})}),
     refused("readback-failed")},
};

INSTANTIATE_TEST_SUITE_P(Cases, MoveWindowRefusalTest, ::testing::ValuesIn(MOVE_REFUSALS),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return tests::support::caseNameOf(info.param.name);
                         });

TEST(MoveWindow, AFarRectangleOfTwoWindowsFindsNone) {
    auto mac = macWith(TWO);
    ASSERT_TRUE(mac);
    EXPECT_EQ(moveWindow(PID, AXRect{{2000, 2000}, {10, 10}}, AXRect{{0, 0}, {10, 10}}),
              json({{"ok", false}, {"error", "window-not-found"}, {"candidates", 2}}));
}

// ---- leavefullscreen -------------------------------------------------------------------------

json fullScreen(const std::string& id, bool settable) {
    json w = window(id, {0, 0, 1440, 900}, {{"attrs", {{"AXFullScreen", true}}}});
    if (!settable) w["settable"] = json::array({"AXPosition"});
    return w;
}

TEST(LeaveFullscreen, CountsWhatLeftAndWhatRefused) {
    struct Case {
        const char* name;
        json windows;
        json expected;
    };
    const Case cases[] = {
        {"none in full screen", ONE, {{"ok", true}, {"left", 0}, {"windows", 1}}},
        {"one of two refuses",
         json::array({fullScreen("a", true), fullScreen("b", false)}),
         {{"ok", true}, {"left", 1}, {"windows", 2}, {"failed", 1}}},
        {"both refuse",
         json::array({fullScreen("a", false), fullScreen("b", false)}),
         {{"ok", false}, {"error", "set-failed"}, {"windows", 2}, {"failed", 2}}},
        {"an unreadable flag is left alone",
         json::array({window("a", {0, 0, 10, 10}, {{"attrs", {{"AXFullScreen", "yes"}}}}),
                      fullScreen("b", true)}),
         {{"ok", true}, {"left", 1}, {"windows", 2}}},
    };
    for (const auto& c : cases) {
        auto mac = macWith(c.windows);
        ASSERT_TRUE(mac);
        EXPECT_EQ(leaveFullscreen(PID), c.expected) << c.name;
        auto posted = notifications(*mac);
        ASSERT_EQ(posted.size(), 1u) << c.name;
        EXPECT_EQ(posted[0]["name"], "ai.trel.intended-raise");
        EXPECT_EQ(posted[0]["object"], "501");
        EXPECT_EQ(posted[0]["immediate"], true);
    }
}

TEST(LeaveFullscreen, RefusesAMissingProcessAndPostsNothing) {
    auto mac = macWith(ONE);
    ASSERT_TRUE(mac);
    EXPECT_EQ(leaveFullscreen(4242), refused("no-such-pid"));
    EXPECT_TRUE(notifications(*mac).empty());
}

// ---- unminimize ------------------------------------------------------------------------------

TEST(Unminimize, BringsBackTheWindowWithThatNumber) {
    json windows =
        json::array({window("a", {0, 0, 400, 300}, {{"windowNumber", 11}}),
                     window("b", {0, 0, 400, 300},
                            {{"windowNumber", 12}, {"attrs", {{"AXMinimized", true}}}})});
    auto mac = macWith(windows);
    ASSERT_TRUE(mac);
    EXPECT_EQ(unminimizeWindow(PID, 11), json({{"ok", true}, {"already", true}}));
    EXPECT_TRUE(notifications(*mac).empty());
    EXPECT_EQ(unminimizeWindow(PID, 99), refused("window-not-found"));
    EXPECT_EQ(unminimizeWindow(PID, 12), json({{"ok", true}}));
    EXPECT_EQ(attrsOf(*mac, "b")["AXMinimized"], false);
    EXPECT_EQ(notifications(*mac).size(), 1u);
}

TEST(Unminimize, ReportsAFailedSetAndAMissingPrivateFunction) {
    json stuck = window(
        "b", {0, 0, 400, 300},
        {{"windowNumber", 12}, {"attrs", {{"AXMinimized", true}}}, {"settable", json::array()}});
    auto mac = macWith(json::array({stuck}));
    ASSERT_TRUE(mac);
    EXPECT_EQ(unminimizeWindow(PID, 12), refused("set-failed"));
    auto hidden =
        macWith(json::array({stuck}), json::object(), true, {{"symbols", json::object()}});
    ASSERT_TRUE(hidden);
    EXPECT_EQ(unminimizeWindow(PID, 12), refused("private-api-missing"));
}

// ---- raisewindow -----------------------------------------------------------------------------

TEST(RaiseWindow, AnnouncesTheRaiseBeforeRaising) {
    auto mac = macWith(ONE, json::object(), false);
    ASSERT_TRUE(mac);
    EXPECT_EQ(raiseWindow(PID, std::nullopt), json({{"ok", true}}));
    uint64_t noted = 0, raised = 0;
    for (auto& e : mac->journal()) {
        if (e["kind"] == "notification") noted = e["seq"].get<uint64_t>();
        if (e["kind"] == "perform" && e["action"] == "AXRaise") raised = e["seq"].get<uint64_t>();
    }
    EXPECT_GT(noted, 0u);
    EXPECT_GT(raised, noted);
    EXPECT_EQ(attrsOf(*mac, "a")["AXMain"], true);
}

TEST(RaiseWindow, FallsBackThroughFrontmostActivationAndOpening) {
    const json noRaise = json::array({window("a", {0, 0, 400, 300}, {{"actions", json::array()}})});
    const json noMain = json::array({window(
        "a", {0, 0, 400, 300}, {{"actions", json::array()}, {"settable", {"AXPosition"}}})});
    const json frontmostFails = {{"fail", {{"AXFrontmost", -25200}}}};
    json refusing = frontmostFails;
    refusing["workspace"] = {{"refuseActivation", true}};
    json openFails = refusing;
    openFails["workspace"]["openFails"] = true;
    json unbundled = refusing;
    unbundled["bundlePath"] = "";
    struct Case {
        const char* name;
        json windows, app;
        bool front;
        json expected;
    };
    const Case cases[] = {
        {"frontmost attribute", noRaise, json::object(), false, {{"ok", true}}},
        {"already active", noRaise, frontmostFails, true, {{"ok", true}}},
        {"activation", noRaise, frontmostFails, false, {{"ok", true}}},
        {"opening", noMain, refusing, false, {{"ok", true}}},
        {"opening fails but main was set", noRaise, openFails, false, {{"ok", true}}},
        {"nothing worked", noMain, openFails, false, refused("raise-failed")},
        {"no bundle and no main", noMain, unbundled, false, refused("raise-failed")},
    };
    for (const auto& c : cases) {
        auto mac = macWith(c.windows, c.app, c.front);
        ASSERT_TRUE(mac);
        EXPECT_EQ(raiseWindow(PID, std::nullopt), c.expected) << c.name;
    }
}

TEST(RaiseWindow, RefusesWhatItCannotRaise) {
    auto mac =
        macWith(json::array({window("a", {0, 0, 400, 300}, {{"attrs", {{"AXMinimized", true}}}})}));
    ASSERT_TRUE(mac);
    EXPECT_EQ(raiseWindow(PID, std::nullopt), refused("minimized"));
    EXPECT_EQ(raiseWindow(4242, std::nullopt), refused("no-such-pid"));
    EXPECT_TRUE(notifications(*mac).empty());
    auto two = macWith(TWO);
    ASSERT_TRUE(two);
    EXPECT_EQ(raiseWindow(PID, std::nullopt), AMBIGUOUS_TWO);
    EXPECT_EQ(raiseWindow(PID, AXRect{{250, 0}, {400, 300}}),
              json({{"ok", false}, {"error", "window-not-found"}, {"candidates", 2}}));
}

// ---- frontmostCGWindowBounds -----------------------------------------------------------------

TEST(FrontmostCGWindowBounds, SkipsSlimAndTransparentWindows) {
    json windows = json::array({window("thin", {0, 0, 1, 500}, {{"windowNumber", 21}}),
                                window("clear", {0, 0, 300, 300}, {{"windowNumber", 22}}),
                                window("real", {40, 50, 600, 400}, {{"windowNumber", 23}})});
    json server = {{"windows", {{{"number", 22}, {"alpha", 0}}}}};
    auto mac = macWith(windows, json::object(), true, {{"windowServer", server}});
    ASSERT_TRUE(mac);
    auto bounds = frontmostCGWindowBounds(PID);
    ASSERT_TRUE(bounds);
    EXPECT_EQ(*bounds, (AXRect{{40, 50}, {600, 400}}));
    EXPECT_FALSE(frontmostCGWindowBounds(600));
}

}  // namespace
}  // namespace trel::windows
