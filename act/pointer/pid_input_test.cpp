// Clicks and scrolls posted to a process, scrolling to text, the click watcher's lines and the
// pasteboard state, against small worlds served in-process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "act/act_test_world.h"
#include "act/pasteboard/pasteboard_state.h"
#include "act/pointer/pid_click.h"
#include "act/pointer/pid_scroll.h"
#include "act/pointer/scroll_to.h"
#include "act/pointer/watch_clicks.h"
#include "cli/output.h"
#include "tests/support/case_names.h"

namespace trel::act {
namespace {

using nlohmann::json;
using testing::EDITOR_PID;
using testing::EDITOR_WINDOW;

// ---- pure rules ------------------------------------------------------------------------------

struct ModifierCase {
    const char* name;
    const char* list;
    std::optional<uint64_t> flags;
};

class ModifierTest : public ::testing::TestWithParam<ModifierCase> {};

TEST_P(ModifierTest, Flags) {
    EXPECT_EQ(parseModifierFlags(GetParam().list), GetParam().flags);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ModifierTest,
    ::testing::Values(
        ModifierCase{"none", "", 0},
        ModifierCase{"mixed case plus", "Cmd+SHIFT", PID_FLAG_COMMAND | PID_FLAG_SHIFT},
        ModifierCase{"empty pieces dropped", "cmd,,shift", PID_FLAG_COMMAND | PID_FLAG_SHIFT},
        ModifierCase{"synonyms", "super+meta,option,control",
                     PID_FLAG_COMMAND | PID_FLAG_ALTERNATE | PID_FLAG_CONTROL},
        ModifierCase{"repeated words", "alt+alt", PID_FLAG_ALTERNATE},
        ModifierCase{"unknown word", "cmd+hyper", std::nullopt},
        ModifierCase{"space is no separator", "cmd shift", std::nullopt}),
    tests::support::CaseName{});

TEST(ClickKindTest, KindsAndTheirEvents) {
    EXPECT_EQ(clickKindFor("left")->button, 0u);
    EXPECT_EQ(clickKindFor("left")->clicks, 1);
    EXPECT_EQ(clickKindFor("right")->button, 1u);
    EXPECT_EQ(clickKindFor("right")->down, platform::EventType::RightMouseDown);
    EXPECT_EQ(clickKindFor("middle")->up, platform::EventType::OtherMouseUp);
    EXPECT_EQ(clickKindFor("middle")->button, 2u);
    EXPECT_EQ(clickKindFor("middle")->clicks, 1);
    EXPECT_EQ(clickKindFor("double")->clicks, 2);
    EXPECT_EQ(clickKindFor("double")->button, 0u);
    EXPECT_EQ(clickKindFor("triple")->clicks, 3);
    EXPECT_EQ(clickKindFor("triple")->button, 0u);
    // Compared exactly: anything else is no kind at all, never a guess.
    for (const char* unknown : {"Right", "", "quadruple", "left "})
        EXPECT_FALSE(clickKindFor(unknown).has_value()) << unknown;
}

TEST(ClickReceiptLabelTest, SourcesInOrder) {
    using O = std::optional<std::string>;
    EXPECT_EQ(clickReceiptLabel(O("Save\n   as"), O("d"), O(), O(), false), "Save as");
    EXPECT_EQ(clickReceiptLabel(O(std::string(200, 'x')), O(), O(), O(), false),
              std::string(80, 'x'));
    EXPECT_EQ(clickReceiptLabel(O(" \t"), O("Close"), O("p"), O("c"), false), "Close");
    EXPECT_EQ(clickReceiptLabel(O(), O(), O("Search"), O("c"), false), "Search");
    EXPECT_EQ(clickReceiptLabel(O(), O(), O(), O("Caption"), false), "Caption");
    EXPECT_EQ(clickReceiptLabel(O(), O(), O(), O(), false), "");
    EXPECT_EQ(clickReceiptLabel(O("hunter2"), O(), O(), O(), true), "");
    EXPECT_TRUE(clickReceiptSecure("AXTextField", std::string("AXSecureTextField")));
    EXPECT_FALSE(clickReceiptSecure("AXTextField", std::nullopt));
    EXPECT_FALSE(clickReceiptSecure("AXTextField", std::string("AXSearchField")));
    EXPECT_TRUE(clickReceiptSecure("AXSecureTextField", std::nullopt));
}

struct AmountCase {
    const char* name;
    std::optional<std::string> text;
    int64_t amount;
};

class ScrollAmountTest : public ::testing::TestWithParam<AmountCase> {};

TEST_P(ScrollAmountTest, Amount) {
    EXPECT_EQ(scrollAmountFor(GetParam().text), GetParam().amount);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ScrollAmountTest,
    ::testing::Values(AmountCase{"absent", std::nullopt, 3}, AmountCase{"half rounds up", "2.5", 3},
                      AmountCase{"zero", "0", 1}, AmountCase{"negative", "-7", 1},
                      AmountCase{"huge", "1000", 30}, AmountCase{"beyond any integer", "1e300", 30},
                      AmountCase{"not a number", "lots", 3}, AmountCase{"nan", "nan", 3},
                      AmountCase{"infinite", "inf", 3}, AmountCase{"minus infinite", "-inf", 3}),
    tests::support::CaseName{});

TEST(ScrollToRankTest, Scores) {
    EXPECT_EQ(scrollToRank("save as", "Save  As"), 2);
    EXPECT_EQ(scrollToRank("Save as PDF", "Save  As"), 1);
    EXPECT_EQ(scrollToRank("Open", "Save"), 0);
    EXPECT_EQ(scrollToRank("anything", " \t "), 0);
    EXPECT_EQ(scrollToRank("", "x"), 0);
    // Every letter counts, the first and those after a space too.
    EXPECT_EQ(scrollToRank("Save", "Have"), 0);
    EXPECT_EQ(scrollToRank("Save as", "Save is"), 0);
}

TEST(ScrollToInsideTest, MarginAndArea) {
    const platform::AXRect window{{100, 100}, {400, 300}};
    EXPECT_TRUE(scrollToInside({{99, 99}, {10, 10}}, window));
    EXPECT_FALSE(scrollToInside({{97, 99}, {10, 10}}, window));
    EXPECT_TRUE(scrollToInside({{490, 390}, {12, 12}}, window));
    EXPECT_FALSE(scrollToInside({{200, 200}, {0, 10}}, window));
    EXPECT_FALSE(scrollToInside({{200, 200}, {10, 0}}, window));
    EXPECT_TRUE(scrollToInside({{200, 200}, {1, 1}}, window));
    EXPECT_TRUE(scrollToInside({{98, 98}, {10, 10}}, window));
    EXPECT_FALSE(scrollToInside({{200, 900}, {10, 10}}, window));
}

TEST(WatchClicksLineTest, ClicksRoundAndScrollsThrottle) {
    platform::Event click;
    click.location = {100.5, 200.49};
    EXPECT_EQ(watchClicksLine(platform::EventType::LeftMouseDown, click, 1000), "click 101 200");
    click.location = {-0.5, 3};
    EXPECT_EQ(watchClicksLine(platform::EventType::LeftMouseDown, click, 1000), "click -1 3");

    watchClicksLastScrollAt = 0;
    platform::Event scroll;
    EXPECT_EQ(watchClicksLine(platform::EventType::ScrollWheel, scroll, 1000.0), "scroll");
    EXPECT_EQ(watchClicksLine(platform::EventType::ScrollWheel, scroll, 1000.1), std::nullopt);
    // The throttle counts from the last printed line, not from the last event.
    EXPECT_EQ(watchClicksLine(platform::EventType::ScrollWheel, scroll, 1000.2), std::nullopt);
    EXPECT_EQ(watchClicksLine(platform::EventType::ScrollWheel, scroll, 1000.3), "scroll");
    // A gap of exactly the throttle's length is enough.
    watchClicksLastScrollAt = 0;
    EXPECT_EQ(watchClicksLine(platform::EventType::ScrollWheel, scroll, 2000.0), "scroll");
    EXPECT_EQ(watchClicksLine(platform::EventType::ScrollWheel, scroll, 2000.25), "scroll");
    watchClicksLastScrollAt = 0;
}

TEST(PasteboardFieldTextTest, OnlyAStringTextCounts) {
    EXPECT_EQ(pasteboardFieldText(R"({"text":"hello"})"), "hello");
    EXPECT_EQ(pasteboardFieldText(""), "");
    EXPECT_EQ(pasteboardFieldText("{"), "");
    EXPECT_EQ(pasteboardFieldText(R"(["text"])"), "");
    EXPECT_EQ(pasteboardFieldText(R"({"text":5})"), "");
}

// ---- against a world -------------------------------------------------------------------------

json J(const char* text) {
    return json::parse(text);
}

class PidInputTest : public testing::WorldTest {
  protected:
    json capture(const std::function<void()>& run) {
        ::testing::internal::CaptureStdout();
        run();
        cli::flushOutput();
        return json::parse(::testing::internal::GetCapturedStdout(), nullptr, false);
    }
    uint64_t lastSeq() {
        auto entries = mac().journal(0);
        return entries.empty() ? 0 : entries.back()["seq"].get<uint64_t>();
    }
    std::vector<json> entries(uint64_t since, const std::string& kind) {
        std::vector<json> out;
        for (auto& e : mac().journal(since))
            if (e["kind"] == kind) out.push_back(e);
        return out;
    }
    json attrs(const std::string& name) {
        auto r = mac().control({{"op", "world.element"}, {"element", name}});
        return r.value("attrs", json::object());
    }
};

// A button, a secure field, a label with a caption only, and an empty area of the window.
json clickWorld() {
    json button = {{"id", "ok"},
                   {"role", "AXButton"},
                   {"frame", {10, 10, 100, 30}},
                   {"attrs", {{"AXTitle", "Send\n   now"}}},
                   {"onEvent", J(R"({"leftMouseUp": [{"set": {"AXTitle": "Sent"}}]})")}};
    json secure = {{"id", "pw"},
                   {"role", "AXTextField"},
                   {"subrole", "AXSecureTextField"},
                   {"frame", {10, 60, 200, 30}},
                   {"attrs", {{"AXTitle", "hunter2"}}}};
    json captioned = {{"id", "captioned"},
                      {"role", "AXTextField"},
                      {"frame", {10, 110, 200, 30}},
                      {"attrs", {{"AXTitleUIElement", {{"element", "caption"}}}}}};
    json caption = {{"id", "caption"},
                    {"role", "AXStaticText"},
                    {"frame", {300, 110, 60, 20}},
                    {"attrs", {{"AXTitle", "Email"}}}};
    return testing::editorWorld({button, secure, captioned, caption});
}

TEST_F(PidInputTest, ClickRefusalsInOrder) {
    json world = clickWorld();
    world["permissions"] = {{"accessibility", false}};
    load(world);
    EXPECT_EQ(capture([] { runPidClick(20, 20, {}); })["error"], "not-trusted");

    world = clickWorld();
    world.erase("symbols");
    load(world);
    EXPECT_EQ(capture([] { runPidClick(5000, 5000, {}); })["error"], "pid-post-unavailable");

    load(clickWorld());
    EXPECT_EQ(capture([] { runPidClick(5000, 5000, {}); })["error"], "hittest-failed");
    const uint64_t since = lastSeq();
    EXPECT_EQ(capture([] { runPidClick(20, 20, {"--mods=cmd+hyper"}); }),
              json({{"ok", false}, {"error", "unknown-modifier"}}));
    EXPECT_TRUE(entries(since, "post-event").empty());
    EXPECT_TRUE(entries(since, "post-record").empty());

    // The lowest pid owns its windows like any other.
    world = clickWorld();
    world["apps"][0]["pid"] = 1;
    load(world);
    json out = capture([] { runPidClick(20, 20, {}); });
    EXPECT_EQ(out["ok"], true) << out.dump();
    EXPECT_EQ(out["pid"], 1);
}

TEST_F(PidInputTest, ClickOverTheDesktopApplicationIsRefused) {
    json world = clickWorld();
    world["apps"].push_back(
        {{"pid", static_cast<int>(getppid())},
         {"bundleId", "ai.trel.desktop"},
         {"children", {{{"id", "desk"}, {"role", "AXWindow"}, {"frame", {2000, 0, 300, 300}}}}}});
    load(world);
    EXPECT_EQ(capture([] { runPidClick(2100, 100, {}); })["error"], "own-window");
}

TEST_F(PidInputTest, BackgroundClickIsWrappedInSyntheticFocusAndSeesTheChange) {
    load(clickWorld());
    const uint64_t since = lastSeq();
    json out = capture([] { runPidClick(20, 20, {"--mods=Cmd+SHIFT"}); });
    EXPECT_EQ(out["ok"], true);
    EXPECT_EQ(out["method"], "pid-post");
    EXPECT_EQ(out["delivery"], "posted-unverified");
    EXPECT_EQ(out["pid"], EDITOR_PID);
    EXPECT_EQ(out["windowId"], EDITOR_WINDOW);
    EXPECT_EQ(out["kind"], "left");
    EXPECT_EQ(out["changed"], true);
    EXPECT_EQ(out["syntheticFocus"], true);
    EXPECT_EQ(out["decoy"], false);
    EXPECT_EQ(out["cursorMoved"], false);
    EXPECT_EQ(out["hit"], json({{"role", "button"}, {"label", "Send now"}}));
    EXPECT_EQ(out["evidence"], "the target or its app changed after the posted click");
    EXPECT_EQ(out.size(), 14u);

    auto posted = entries(since, "post-event");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0]["to"], EDITOR_PID);
    EXPECT_EQ(posted[0]["event"]["type"], 1);
    EXPECT_EQ(posted[1]["event"]["type"], 2);
    for (const auto& p : posted) {
        EXPECT_EQ(p["event"]["flags"], PID_FLAG_COMMAND | PID_FLAG_SHIFT);
        EXPECT_EQ(p["event"]["source"], -1);
        EXPECT_EQ(p["event"]["fields"]["1"], 1);
        EXPECT_EQ(p["event"]["fields"]["91"], EDITOR_WINDOW);
        EXPECT_EQ(p["event"]["fields"]["92"], EDITOR_WINDOW);
        EXPECT_EQ(p["event"]["location"], json({20.0, 20.0}));
    }
    // Focus given before the click and taken back after it.
    auto records = entries(since, "post-record");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["record"], json({{"type", "focus"}, {"window", 42}, {"focus", true}}));
    EXPECT_EQ(records[1]["record"], json({{"type", "focus"}, {"window", 42}, {"focus", false}}));
    EXPECT_LT(records[0]["seq"], posted[0]["seq"]);
    EXPECT_GT(records[1]["seq"], posted[1]["seq"]);
}

TEST_F(PidInputTest, DoubleClickCarriesClickStatesSpacedApart) {
    load(clickWorld());
    const uint64_t since = lastSeq();
    json out = capture([] { runPidClick(20, 70, {"--kind=double"}); });
    EXPECT_EQ(out["kind"], "double");
    EXPECT_EQ(out["changed"], false);
    EXPECT_EQ(out["evidence"], "nothing under the point changed after the posted click");
    EXPECT_EQ(out["hit"], json({{"role", "textfield"}, {"label", ""}}));
    EXPECT_GE(out["settleMs"].get<double>(), 300.0);
    auto posted = entries(since, "post-event");
    ASSERT_EQ(posted.size(), 4u);
    std::vector<int> states, types;
    for (const auto& p : posted) {
        states.push_back(p["event"]["fields"]["1"].get<int>());
        types.push_back(p["event"]["type"].get<int>());
    }
    EXPECT_EQ(states, (std::vector<int>{1, 1, 2, 2}));
    EXPECT_EQ(types, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_GE(posted[2]["t"].get<double>() - posted[1]["t"].get<double>(), 0.035);
}

TEST_F(PidInputTest, RightClicksAndACapitalRightIsRefused) {
    load(clickWorld());
    uint64_t since = lastSeq();
    json out = capture([] { runPidClick(20, 120, {"--kind=right"}); });
    EXPECT_EQ(out["hit"], json({{"role", "textfield"}, {"label", "Email"}}));
    auto posted = entries(since, "post-event");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0]["event"]["type"], 3);
    EXPECT_EQ(posted[0]["event"]["fields"]["3"], 1);
    since = lastSeq();
    // Kinds are exact: a capital letter is no kind, and nothing is posted for a guess at one.
    out = capture([] { runPidClick(20, 120, {"--kind=Right"}); });
    EXPECT_EQ(out, json({{"ok", false}, {"error", "unknown-kind"}}));
    EXPECT_TRUE(entries(since, "post-event").empty());
}

TEST_F(PidInputTest, WindowFromTheWindowListAndNoneOutsideIt) {
    // An element outside every window element: AXWindow gives nothing.
    json world = clickWorld();
    world["apps"][0]["children"].push_back(
        {{"id", "floating"}, {"role", "AXGroup"}, {"frame", {850, 400, 40, 40}}});
    world["windowServer"] = {
        {"windows", {{{"number", 77}, {"pid", EDITOR_PID}, {"bounds", {840, 390, 100, 100}}}}}};
    load(world);
    uint64_t since = lastSeq();
    json out = capture([] { runPidClick(860, 410, {}); });
    EXPECT_EQ(out["windowId"], 77);
    EXPECT_EQ(out["syntheticFocus"], true);

    world["windowServer"] = {
        {"windows",
         {{{"number", 77}, {"pid", EDITOR_PID}, {"bounds", {840, 390, 100, 100}}, {"layer", 3}}}}};
    load(world);
    since = lastSeq();
    out = capture([] { runPidClick(860, 410, {}); });
    EXPECT_EQ(out["windowId"], 0);
    EXPECT_EQ(out["syntheticFocus"], false);
    EXPECT_TRUE(entries(since, "post-record").empty());
    for (const auto& p : entries(since, "post-event")) {
        EXPECT_FALSE(p["event"]["fields"].contains("91"));
        EXPECT_FALSE(p["event"]["fields"].contains("92"));
    }
}

// The window list's bounds are half-open, as the window server hit-tests: a point on a window's
// right or bottom edge is outside it. Clicks and wheel events find their window the same way.
TEST_F(PidInputTest, TheWindowListCountsTheRightAndBottomEdgesOutside) {
    json world = clickWorld();
    world["apps"][0]["children"].push_back(
        {{"id", "floating"}, {"role", "AXGroup"}, {"frame", {830, 380, 200, 200}}});
    world["windowServer"] = {
        {"windows", {{{"number", 77}, {"pid", EDITOR_PID}, {"bounds", {840, 390, 100, 100}}}}}};
    struct Case {
        const char* name;
        double x, y;
        int window;
    } cases[] = {
        {"inside", 860, 410, 77},          {"top-left corner", 840, 390, 77},
        {"just inside", 939.5, 489.5, 77}, {"right edge", 940, 410, 0},
        {"bottom edge", 860, 490, 0},
    };
    for (const Case& c : cases) {
        load(world);
        json click = capture([&] { runPidClick(c.x, c.y, {}); });
        EXPECT_EQ(click["windowId"], c.window) << c.name << " " << click.dump();
        load(world);
        json scroll = capture([&] { runPidScroll(c.x, c.y, {"--amount=1"}); });
        EXPECT_EQ(scroll["method"], "pid-post") << c.name << " " << scroll.dump();
        EXPECT_EQ(scroll["windowId"], c.window) << c.name << " " << scroll.dump();
    }
}

// The window the events name: the element's own window when it has a number, else the first row
// of the window list that the target owns on layer 0 under the point.
TEST_F(PidInputTest, TheWindowIdComesFromTheElementThenTheList) {
    const json bounds = {840, 390, 100, 100};
    struct Case {
        const char* name;
        std::optional<int64_t> windowNumber;  // of the window element; nothing: click outside it
        json windowServer;
        int64_t windowId;
    } cases[] = {
        {"the element's window before the list",
         42,
         {{"windows", {{{"number", 77}, {"pid", EDITOR_PID}, {"bounds", {0, 0, 1000, 1000}}}}},
          {"order", {77}}},
         42},
        {"window number 1 is a window",
         1,
         {{"windows", {{{"number", 77}, {"pid", EDITOR_PID}, {"bounds", {0, 0, 1000, 1000}}}}},
          {"order", {77}}},
         1},
        {"a window numbered 0 leaves it to the list",
         0,
         {{"windows", {{{"number", 77}, {"pid", EDITOR_PID}, {"bounds", {0, 0, 1000, 1000}}}}},
          {"order", {77}}},
         77},
        {"another process's row is passed over",
         std::nullopt,
         {{"windows",
           {{{"number", 88}, {"pid", testing::OTHER_PID}, {"bounds", bounds}},
            {{"number", 77}, {"pid", EDITOR_PID}, {"bounds", bounds}}}},
          {"order", {88, 77}}},
         77},
        {"the largest window number",
         std::nullopt,
         {{"windows", {{{"number", 4294967295u}, {"pid", EDITOR_PID}, {"bounds", bounds}}}}},
         4294967295},
        {"a window list that cannot be read", std::nullopt, {{"fail", {17}}}, 0},
    };
    for (const Case& c : cases) {
        json world = clickWorld();
        world["apps"][0]["children"].push_back(
            {{"id", "floating"}, {"role", "AXGroup"}, {"frame", {850, 400, 40, 40}}});
        if (c.windowNumber) world["apps"][0]["children"][0]["windowNumber"] = *c.windowNumber;
        world["windowServer"] = c.windowServer;
        load(world);
        const double x = c.windowNumber ? 20 : 860, y = c.windowNumber ? 20 : 410;
        json click = capture([&] { runPidClick(x, y, {}); });
        EXPECT_EQ(click["windowId"], c.windowId) << c.name << " " << click.dump();
    }
}

TEST_F(PidInputTest, FrontmostTargetGetsNoSyntheticFocus) {
    json world = clickWorld();
    world["front"] = EDITOR_PID;
    load(world);
    const uint64_t since = lastSeq();
    json out = capture([] { runPidClick(20, 20, {}); });
    EXPECT_EQ(out["windowId"], EDITOR_WINDOW);
    EXPECT_EQ(out["syntheticFocus"], false);
    EXPECT_TRUE(entries(since, "post-record").empty());
}

TEST_F(PidInputTest, ChromiumTargetGetsTheDecoyFirst) {
    json world = clickWorld();
    world["apps"][0]["bundleId"] = "com.google.Chrome";
    load(world);
    const uint64_t since = lastSeq();
    json out = capture([] { runPidClick(20, 20, {}); });
    EXPECT_EQ(out["decoy"], true);
    auto posted = entries(since, "post-event");
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[0]["event"]["type"], 1);
    EXPECT_EQ(posted[1]["event"]["type"], 2);
    // A plain single click off every window, named to no window.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(posted[i]["event"]["location"], json({-1.0, -1.0})) << i;
        EXPECT_EQ(posted[i]["event"]["flags"], 0) << i;
        EXPECT_EQ(posted[i]["event"]["fields"]["1"], 1) << i;
        EXPECT_FALSE(posted[i]["event"]["fields"].contains("91")) << i;
        EXPECT_FALSE(posted[i]["event"]["fields"].contains("92")) << i;
    }
    EXPECT_EQ(posted[2]["event"]["location"], json({20.0, 20.0}));
}

// A scroll area with a vertical and a horizontal scroll bar over a long, wide content.
json scrollWorld(const json& barExtra = json::object(), const json& areaExtra = json::object()) {
    json bar = {
        {"id", "vbar"},
        {"role", "AXScrollBar"},
        {"frame", {385, 0, 15, 300}},
        {"attrs", {{"AXValue", {{"float", 0.5}}}}},
        {"settable", {"AXValue"}},
        {"onSet",
         J(R"({"AXValue": [{"set": {"AXPosition": {"point": [0, -500]}}, "on": "content"}]})")}};
    bar.update(barExtra);
    json hbar = {{"id", "hbar"},
                 {"role", "AXScrollBar"},
                 {"frame", {0, 285, 385, 15}},
                 {"attrs", {{"AXValue", {{"float", 0}}}}},
                 {"settable", {"AXValue"}}};
    json content = {
        {"id", "content"},
        {"role", "AXGroup"},
        {"frame", {0, -400, 1000, 2000}},
        {"children",
         {{{"id", "row"}, {"role", "AXStaticText"}, {"frame", {0, -400, 1000, 2000}}}}}};
    json area = {{"id", "area"},
                 {"role", "AXScrollArea"},
                 {"frame", {0, 0, 400, 300}},
                 {"attrs",
                  {{"AXVerticalScrollBar", {{"element", "vbar"}}},
                   {"AXHorizontalScrollBar", {{"element", "hbar"}}}}},
                 {"children", {content, bar, hbar}}};
    area.update(areaExtra);
    return testing::editorWorld(area);
}

TEST_F(PidInputTest, ScrollBarValueMoves) {
    load(scrollWorld());
    const uint64_t since = lastSeq();
    json out = capture([] { runPidScroll(100, 100, {"--amount=2"}); });
    EXPECT_EQ(out, json({{"ok", true},
                         {"method", "ax-scroll"},
                         {"changed", true},
                         {"verifiable", true},
                         {"atEdge", false},
                         {"pid", EDITOR_PID},
                         {"cursorMoved", false},
                         {"settleMs", out["settleMs"]},
                         {"evidence", "the scroll bar under the point moved"}}));
    auto sets = entries(since, "set");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]["element"], "vbar");
    // 60 points of a 1700-point range.
    EXPECT_NEAR(sets[0]["value"].get<double>(), 0.5 + 60.0 / 1700.0, 1e-9);
    EXPECT_TRUE(entries(since, "post-event").empty());

    // A child whose role is the bare word is a bar too, and stays out of the content's extent.
    json world = scrollWorld();
    world["apps"][0]["children"][0]["children"][0]["children"].push_back(
        {{"id", "bare"}, {"role", "ScrollBar"}, {"frame", {385, -400, 15, 5000}}});
    load(world);
    const uint64_t later = lastSeq();
    EXPECT_EQ(capture([] { runPidScroll(100, 100, {"--amount=2"}); })["method"], "ax-scroll");
    sets = entries(later, "set");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_NEAR(sets[0]["value"].get<double>(), 0.5 + 60.0 / 1700.0, 1e-9);
}

TEST_F(PidInputTest, TheAreaHoldsPointsOnItsLeftAndTopEdges) {
    for (auto [x, y] : {std::pair{0.0, 100.0}, std::pair{100.0, 0.0}}) {
        load(scrollWorld());
        json out = capture([x = x, y = y] { runPidScroll(x, y, {}); });
        EXPECT_EQ(out["method"], "ax-scroll") << x << "," << y << " " << out.dump();
    }
}

// The search for the scroll area stops at a window: an area around a window is not the view
// under the point.
TEST_F(PidInputTest, TheAreaSearchStopsAtAWindow) {
    json world = scrollWorld();
    json& area = world["apps"][0]["children"][0]["children"][0];
    json content = area["children"][0];
    area["children"][0] = {{"id", "sheet"},
                           {"role", "AXWindow"},
                           {"frame", {0, -400, 1000, 2000}},
                           {"children", json::array({content})}};
    load(world);
    const uint64_t since = lastSeq();
    json out = capture([] { runPidScroll(100, 100, {}); });
    EXPECT_EQ(out["method"], "pid-post") << out.dump();
    EXPECT_TRUE(entries(since, "set").empty());
}

// A content no more than one point longer than its viewport is never scrolled through its bar.
TEST_F(PidInputTest, ContentOnePointLongerIsNotScrolledByItsBar) {
    for (const auto& [height, method] :
         {std::pair{301.0, "pid-post"}, std::pair{301.5, "ax-scroll"}}) {
        json world = scrollWorld();
        json& content = world["apps"][0]["children"][0]["children"][0]["children"][0];
        content["frame"] = {0, 0, 1000, height};
        content["children"][0]["frame"] = {0, 0, 1000, height};
        load(world);
        json out = capture([] { runPidScroll(100, 100, {}); });
        EXPECT_EQ(out["method"], method) << height << " " << out.dump();
    }
}

TEST_F(PidInputTest, ScrollAtTheEndPostsNothing) {
    load(scrollWorld({{"attrs", {{"AXValue", {{"float", 1}}}}}}));
    const uint64_t since = lastSeq();
    json out = capture([] { runPidScroll(100, 100, {"--dir=DOWN"}); });
    EXPECT_EQ(out["method"], "ax-scroll");
    EXPECT_EQ(out["atEdge"], true);
    EXPECT_EQ(out["changed"], false);
    EXPECT_EQ(out["verifiable"], true);
    EXPECT_EQ(out["evidence"], "the view is already scrolled to that end");
    EXPECT_TRUE(entries(since, "set").empty());
    EXPECT_TRUE(entries(since, "post-event").empty());
}

TEST_F(PidInputTest, ScrollRefusals) {
    load(scrollWorld());
    EXPECT_EQ(capture([] { runPidScroll(100, 100, {"--dir=sideways"}); })["error"], "usage");
    EXPECT_EQ(capture([] { runPidScroll(100, 100, {"--mods=hyper"}); })["error"],
              "unknown-modifier");
    EXPECT_EQ(capture([] { runPidScroll(5000, 5000, {}); })["error"], "hittest-failed");

    // The lowest pid owns its windows like any other.
    json first = scrollWorld();
    first["apps"][0]["pid"] = 1;
    load(first);
    json out = capture([] { runPidScroll(100, 100, {}); });
    EXPECT_EQ(out["ok"], true) << out.dump();
    EXPECT_EQ(out["pid"], 1);
}

TEST_F(PidInputTest, ShiftScrollsTheHorizontalBar) {
    load(scrollWorld());
    const uint64_t since = lastSeq();
    json out = capture([] { runPidScroll(100, 100, {"--mods=shift"}); });
    EXPECT_EQ(out["method"], "ax-scroll");
    auto sets = entries(since, "set");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]["element"], "hbar");
    // 90 points of a 600-point range.
    EXPECT_NEAR(sets[0]["value"].get<double>(), 90.0 / 600.0, 1e-9);

    // An area without a horizontal bar sets nothing and leaves it to the wheel.
    json world = scrollWorld();
    world["apps"][0]["children"][0]["children"][0]["attrs"].erase("AXHorizontalScrollBar");
    load(world);
    const uint64_t later = lastSeq();
    out = capture([] { runPidScroll(100, 100, {"--mods=shift"}); });
    EXPECT_EQ(out["method"], "pid-post") << out.dump();
    EXPECT_TRUE(entries(later, "set").empty());
}

TEST_F(PidInputTest, PageActionWhenTheBarCannotBeSet) {
    // The bar is not settable; the area offers page actions that move the content.
    json area = J(R"({"actions": {"AXScrollDownByPage":
        [{"set": {"AXPosition": {"point": [0, -700]}}, "on": "row"}]}})");
    load(scrollWorld({{"settable", json::array()}}, area));
    const uint64_t since = lastSeq();
    json out = capture([] { runPidScroll(100, 100, {"--amount=25"}); });
    EXPECT_EQ(out["method"], "ax-page");
    EXPECT_EQ(out["evidence"], "AXScrollDownByPage x3 moved the content under the point");
    EXPECT_EQ(out["changed"], true);
    EXPECT_EQ(out["verifiable"], true);
    EXPECT_EQ(out["atEdge"], false);
    EXPECT_EQ(entries(since, "perform").size(), 3u);

    // An amount of 4 never tries the page action; 5 does, once.
    load(scrollWorld({{"settable", json::array()}}, area));
    const uint64_t later = lastSeq();
    out = capture([] { runPidScroll(100, 100, {"--amount=4"}); });
    EXPECT_EQ(out["method"], "pid-post");
    EXPECT_TRUE(entries(later, "perform").empty());
    load(scrollWorld({{"settable", json::array()}}, area));
    out = capture([] { runPidScroll(100, 100, {"--amount=5"}); });
    EXPECT_EQ(out["evidence"], "AXScrollDownByPage x1 moved the content under the point");

    // With shift, a downward scroll pages to the right.
    json right = J(R"({"actions": {"AXScrollRightByPage":
        [{"set": {"AXPosition": {"point": [-500, -400]}}, "on": "row"}]}})");
    json sideways = scrollWorld(json::object(), right);
    sideways["apps"][0]["children"][0]["children"][0]["children"][2]["settable"] = json::array();
    load(sideways);
    out = capture([] { runPidScroll(100, 100, {"--amount=25", "--mods=shift"}); });
    EXPECT_EQ(out["method"], "ax-page") << out.dump();
    EXPECT_EQ(out["evidence"], "AXScrollRightByPage x3 moved the content under the point");
}

TEST_F(PidInputTest, IncrementsOnTheBar) {
    json bar = {{"settable", json::array()},
                {"actions", J(R"({"AXIncrement": [{"set": {"AXValue": {"float": 0.6}}}]})")}};
    load(scrollWorld(bar));
    const uint64_t since = lastSeq();
    json out = capture([] { runPidScroll(100, 100, {}); });
    EXPECT_EQ(out["method"], "ax-increment");
    EXPECT_EQ(out["evidence"], "the scroll bar's AXIncrement x3 moved the content under the point");
    EXPECT_EQ(out["changed"], true);
    EXPECT_EQ(out["verifiable"], true);
    EXPECT_EQ(out["atEdge"], false);
    EXPECT_EQ(entries(since, "perform").size(), 3u);

    // Ten increments at most, however large the amount.
    load(scrollWorld(bar));
    const uint64_t later = lastSeq();
    out = capture([] { runPidScroll(100, 100, {"--amount=25"}); });
    EXPECT_EQ(out["evidence"],
              "the scroll bar's AXIncrement x10 moved the content under the point");
    EXPECT_EQ(entries(later, "perform").size(), 10u);
}

// Every means offered at once, each moving the content or not: the first that moves it answers.
// A means whose actions landed but moved nothing costs one settle before the next is tried; one
// whose every perform failed costs none.
struct ScrollMeansCase {
    const char* name;
    bool barSettable, pageMoves, incrementMoves;
    const char* method;
    bool waited;             // a settle passed before the answer
    bool pageFails = false;  // every page perform answers an error
};

class ScrollMeansOrder : public PidInputTest,
                         public ::testing::WithParamInterface<ScrollMeansCase> {};

TEST_P(ScrollMeansOrder, FirstMeansThatMovesAnswers) {
    const ScrollMeansCase& c = GetParam();
    json bar = {{"actions",
                 {{"AXIncrement", c.incrementMoves ? J(R"([{"set": {"AXValue": {"float": 0.6}}}])")
                                                   : json::array()}}}};
    if (!c.barSettable) bar["settable"] = json::array();
    json area = {
        {"actions",
         {{"AXScrollDownByPage",
           c.pageMoves ? J(R"([{"set": {"AXPosition": {"point": [0, -700]}}, "on": "row"}])")
                       : json::array()}}}};
    if (c.pageFails) area["fail"] = {{"AXScrollDownByPage", -25200}};
    load(scrollWorld(bar, area));
    json out = capture([] { runPidScroll(100, 100, {"--amount=25"}); });
    EXPECT_EQ(out["method"], c.method) << out.dump();
    if (c.waited)
        EXPECT_GE(out["settleMs"].get<double>(), SCROLL_SETTLE_S * 1000) << out.dump();
    else
        EXPECT_LT(out["settleMs"].get<double>(), SCROLL_SETTLE_S * 1000) << out.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Offered, ScrollMeansOrder,
    ::testing::Values(ScrollMeansCase{"a settable bar before page and increments", true, true, true,
                                      "ax-scroll", false},
                      ScrollMeansCase{"the page action before the increments", false, true, true,
                                      "ax-page", false},
                      ScrollMeansCase{"increments when the page moves nothing", false, false, true,
                                      "ax-increment", true},
                      ScrollMeansCase{"increments at once when every page perform fails", false,
                                      true, true, "ax-increment", false, true},
                      ScrollMeansCase{"the wheel when nothing moves", false, false, false,
                                      "pid-post", true}),
    tests::support::CaseName{});

// The page action is looked for on the element under the point and its ancestors, twelve in all.
struct PageClimbCase {
    const char* name;
    int wrappers;  // groups between the content and the row; the area is examined at 3 + wrappers
    const char* method;
};

class PageActionClimb : public PidInputTest, public ::testing::WithParamInterface<PageClimbCase> {};

TEST_P(PageActionClimb, StopsAtTheTwelfthElement) {
    json area = J(R"({"actions": {"AXScrollDownByPage":
        [{"set": {"AXPosition": {"point": [0, -700]}}, "on": "row"}]}})");
    json world = scrollWorld({{"settable", json::array()}}, area);
    json& content = world["apps"][0]["children"][0]["children"][0]["children"][0];
    json node = content["children"][0];
    for (int i = 0; i < GetParam().wrappers; ++i)
        node = {{"role", "AXGroup"}, {"frame", {0, -400, 1000, 2000}}, {"children", {node}}};
    content["children"] = {node};
    load(world);
    json out = capture([] { runPidScroll(100, 100, {"--amount=25"}); });
    EXPECT_EQ(out["method"], GetParam().method) << out.dump();
}

INSTANTIATE_TEST_SUITE_P(Depths, PageActionClimb,
                         ::testing::Values(PageClimbCase{"twelfth element", 9, "ax-page"},
                                           PageClimbCase{"thirteenth element", 10, "pid-post"}),
                         tests::support::CaseName{});

TEST_F(PidInputTest, CommandGoesStraightToTheWheel) {
    json row = J(R"({"onEvent": {"scrollDown": [{"set": {"AXPosition": {"point": [0, -430]}}}]}})");
    json world = scrollWorld();
    world["apps"][0]["children"][0]["children"][0]["children"][0]["children"][0].update(row);
    load(world);
    const uint64_t since = lastSeq();
    json out = capture([] { runPidScroll(100, 100, {"--mods=cmd", "--amount=2"}); });
    EXPECT_EQ(out["method"], "pid-post");
    EXPECT_EQ(out["changed"], true);
    EXPECT_EQ(out["verifiable"], true);
    EXPECT_EQ(out["windowId"], EDITOR_WINDOW);
    EXPECT_EQ(out["evidence"], "the content under the point moved after the posted scroll");
    EXPECT_EQ(out.size(), 10u);
    EXPECT_TRUE(entries(since, "set").empty());
    auto posted = entries(since, "post-event");
    ASSERT_EQ(posted.size(), 2u);
    for (const auto& p : posted) {
        EXPECT_EQ(p["event"]["type"], 22);
        EXPECT_EQ(p["event"]["flags"], PID_FLAG_COMMAND);
        EXPECT_EQ(p["event"]["fields"]["96"], -30);
        EXPECT_EQ(p["event"]["fields"]["97"], 0);
        EXPECT_EQ(p["event"]["fields"]["91"], EDITOR_WINDOW);
    }
}

TEST_F(PidInputTest, WheelWithoutAnythingToReadBack) {
    // No position on the element under the point and no scroll area: nothing to probe.
    json world = testing::editorWorld(json::array());
    world["apps"][0]["children"][0]["children"] = {
        {{"id", "box"},
         {"role", "AXGroup"},
         {"children", {{{"id", "leaf"}, {"role", "AXStaticText"}, {"frame", {10, 10, 50, 50}}}}}}};
    world["apps"][0]["children"][0]["children"][0]["children"][0]["fail"] = {
        {"AXPosition", -25205}};
    load(world);
    json out = capture([] { runPidScroll(20, 20, {"--amount=1000", "--dir=left"}); });
    EXPECT_EQ(out["method"], "pid-post");
    EXPECT_EQ(out["verifiable"], false);
    EXPECT_EQ(out["changed"], false);
    EXPECT_EQ(out["evidence"], "posted; nothing under the point can be read back");
    auto posted = entries(0, "post-event");
    ASSERT_EQ(posted.size(), 30u);
    EXPECT_EQ(posted[0]["event"]["fields"]["97"], 30);
    EXPECT_EQ(posted[0]["event"]["fields"]["96"], 0);

    world["symbols"] = json::object();
    load(world);
    EXPECT_EQ(capture([] { runPidScroll(20, 20, {}); }),
              json({{"ok", false}, {"error", "pid-post-unavailable"}}));
}

// A window with a list of rows, one of them below the window's bottom edge.
json listWorld(const json& hiddenExtra = json::object()) {
    json hidden = {{"id", "far"},
                   {"role", "AXStaticText"},
                   {"frame", {10, 900, 200, 20}},
                   {"attrs", {{"AXValue", "save as"}}},
                   {"actions", J(R"({"AXScrollToVisible":
                        [{"after": 60, "set": {"AXPosition": {"point": [10, 500]}}}]})")}};
    hidden.update(hiddenExtra);
    json rows = {{{"id", "near"},
                  {"role", "AXButton"},
                  {"frame", {10, 10, 200, 20}},
                  {"attrs", {{"AXTitle", "Save as PDF"}}}},
                 {{"id", "field"},
                  {"role", "AXTextField"},
                  {"frame", {10, 40, 200, 20}},
                  {"attrs", {{"AXValue", "Typed words"}}},
                  {"children",
                   {{{"id", "clear"},
                     {"role", "AXButton"},
                     {"frame", {190, 40, 20, 20}},
                     {"attrs", {{"AXDescription", "Clear words"}}}}}}},
                 {{"id", "list"},
                  {"role", "AXList"},
                  {"frame", {10, 80, 200, 5000}},
                  {"children", {hidden}}}};
    json world = testing::editorWorld(rows);
    world["apps"][0]["children"][0]["frame"] = {0, 0, 800, 600};
    return world;
}

TEST_F(PidInputTest, ScrollToPrefersTheExactMatchAndRevealsIt) {
    load(listWorld());
    const uint64_t since = lastSeq();
    const std::string pid = "--pid=" + std::to_string(EDITOR_PID);
    json out = capture([&] { runScrollTo({pid, "--text=Save  As"}); });
    EXPECT_EQ(out["ok"], true);
    EXPECT_EQ(out["method"], "ax-scroll-to-visible");
    EXPECT_EQ(out["changed"], true);
    EXPECT_EQ(out["exact"], true);
    auto performed = entries(since, "perform");
    ASSERT_EQ(performed.size(), 1u);
    EXPECT_EQ(performed[0]["element"], "far");
}

// Of two matches of the same rank the shorter text wins; the first exact match ends the search.
TEST_F(PidInputTest, ScrollToTieBreakAndEarlyStop) {
    const std::string pid = "--pid=" + std::to_string(EDITOR_PID);
    json world = listWorld({{"attrs", {{"AXValue", "save as pdf"}}}});
    world["apps"][0]["children"][0]["children"][0]["attrs"]["AXTitle"] = "Save as PDF now";
    load(world);
    json out = capture([&] { runScrollTo({pid, "--text=as pdf"}); });
    EXPECT_EQ(out["method"], "ax-scroll-to-visible") << out.dump();
    EXPECT_EQ(out["exact"], false);

    // Of two of the same length the first found in breadth-first order wins.
    load(listWorld({{"attrs", {{"AXValue", "save as pdf"}}}}));
    out = capture([&] { runScrollTo({pid, "--text=as pdf"}); });
    EXPECT_EQ(out["method"], "already-visible") << out.dump();

    // A longer match of the same rank found later does not displace the shorter one.
    load(listWorld({{"attrs", {{"AXValue", "save as pdf file"}}}}));
    out = capture([&] { runScrollTo({pid, "--text=as pdf"}); });
    EXPECT_EQ(out["method"], "already-visible") << out.dump();

    // A first exact match, visible, stops the search before a shorter exact one further down.
    world = listWorld();
    world["apps"][0]["children"][0]["children"][0]["attrs"]["AXTitle"] = "Save  as";
    load(world);
    out = capture([&] { runScrollTo({pid, "--text=save as"}); });
    EXPECT_EQ(out["method"], "already-visible") << out.dump();
    EXPECT_EQ(out["exact"], true);
}

TEST_F(PidInputTest, ScrollToAnswers) {
    load(listWorld());
    const std::string pid = "--pid=" + std::to_string(EDITOR_PID);
    // Containment: the visible button.
    json out = capture([&] { runScrollTo({pid, "--text=as pdf"}); });
    EXPECT_EQ(out["ok"], true);
    EXPECT_EQ(out["method"], "already-visible");
    EXPECT_EQ(out["changed"], false);
    EXPECT_EQ(out["exact"], false);
    // The window itself is a candidate.
    out = capture([&] { runScrollTo({pid, "--text=document"}); });
    EXPECT_EQ(out["method"], "already-visible");
    EXPECT_EQ(out["exact"], true);
    // Typed text is never matched; a button inside the field is.
    // The window, its three rows, the button inside the field and the hidden row.
    out = capture([&] { runScrollTo({pid, "--text=typed"}); });
    EXPECT_EQ(out, json({{"ok", false}, {"error", "not-found"}, {"visited", 6}}));
    out = capture([&] { runScrollTo({pid, "--text=clear"}); });
    EXPECT_EQ(out["method"], "already-visible");
    out = capture([&] { runScrollTo({pid, "--text= \t"}); });
    EXPECT_EQ(out["error"], "not-found");

    // An attribute's text of 2000 characters is compared, a longer one is not.
    for (const auto& [padding, method] :
         {std::pair{1993, "already-visible"}, std::pair{1994, "not-found"}}) {
        json world = listWorld();
        world["apps"][0]["children"][0]["children"][0]["attrs"]["AXTitle"] =
            std::string(padding, 'a') + " as pdf";
        load(world);
        out = capture([&] { runScrollTo({pid, "--text=as pdf"}); });
        EXPECT_EQ(out.value("method", out.value("error", "")), method) << padding;
    }
}

TEST_F(PidInputTest, ScrollToFailures) {
    load(listWorld(J(R"({"actions": ["AXShowMenu"]})")));
    const std::string pid = "--pid=+" + std::to_string(EDITOR_PID);
    json out = capture([&] { runScrollTo({pid, "--text=save as"}); });
    EXPECT_EQ(out["ok"], false);
    EXPECT_EQ(out["error"], "no-scroll-action");
    EXPECT_EQ(out["axError"], -25206);
    load(listWorld(J(R"({"actions": {"AXScrollToVisible": []}})")));
    out = capture([&] { runScrollTo({pid, "--text=save as"}); });
    EXPECT_EQ(out["ok"], false);
    EXPECT_EQ(out["error"], "not-revealed");
    EXPECT_EQ(out["axError"], 0);

    EXPECT_EQ(capture([] {
                  runScrollTo({"--pid=12a", "--text=x"});
              }),
              json({{"ok", false}, {"error", "usage"}}));
    EXPECT_EQ(capture([] { runScrollTo({"--pid=0", "--text=x"}); })["error"], "usage");
    EXPECT_EQ(capture([&] { runScrollTo({pid, "--text="}); })["error"], "usage");
    EXPECT_EQ(capture([&] {
                  runScrollTo({pid, "--text=" + std::string(201, 'a')});
              })["error"],
              "usage");
    EXPECT_EQ(capture([&] {
                  runScrollTo({pid, "--text=" + std::string(200, 'a')});
              })["error"],
              "not-found");
    // The limit counts characters, not bytes or UTF-16 units.
    std::string faces;
    for (int i = 0; i < 200; ++i) faces += "\U0001F600";
    EXPECT_EQ(capture([&] { runScrollTo({pid, "--text=" + faces}); })["error"], "not-found");
    EXPECT_EQ(capture([&] {
                  runScrollTo({pid, "--text=" + faces + "\U0001F600"});
              })["error"],
              "usage");
    // A window whose position or size cannot be read has no frame to judge visibility by.
    for (const char* unread : {"AXSize", "AXPosition"}) {
        json frameless = listWorld();
        frameless["apps"][0]["children"][0]["fail"] = {{unread, -25205}};
        load(frameless);
        EXPECT_EQ(capture([&] {
                      runScrollTo({pid, "--text=save as"});
                  }),
                  json({{"ok", false}, {"error", "no-window"}}))
            << unread;
    }
    // Pid 1 is a pid: there is just no such window.
    EXPECT_EQ(capture([] { runScrollTo({"--pid=1", "--text=x"}); })["error"], "no-window");
    json windowless = listWorld();
    windowless["apps"].push_back({{"pid", 302}, {"bundleId", "com.example.Agent"}});
    load(windowless);
    EXPECT_EQ(capture([] { runScrollTo({"--pid=302", "--text=x"}); })["error"], "no-window");
}

TEST_F(PidInputTest, PasteboardState) {
    json world = testing::editorWorld({{"id", "note"},
                                       {"role", "AXTextArea"},
                                       {"frame", {0, 0, 100, 100}},
                                       {"attrs", {{"AXValue", "say hello, hello"}}}});
    world["apps"][0]["focused"] = "note";
    world["front"] = EDITOR_PID;
    world["pasteboard"] = J(R"({"changeCount": 7, "items": [
        [["public.utf8-plain-text", "x"], ["public.html", "<b>x</b>"]],
        [["public.utf8-plain-text", "y"]]]})");
    load(world);
    EXPECT_EQ(pasteboardState({}, ""), json({{"ok", true}, {"changeCount", 7}}));
    EXPECT_EQ(pasteboardState({"--types", "--types", "--types=1"}, ""),
              json({{"ok", true},
                    {"changeCount", 7},
                    {"types", {"public.utf8-plain-text", "public.html"}},
                    {"items", 2}}));
    EXPECT_EQ(pasteboardState({"--field"}, R"({"text":"hello"})"),
              json({{"ok", true}, {"changeCount", 7}, {"field", "contains"}, {"occurrences", 2}}));
    EXPECT_EQ(pasteboardState({"--field"}, ""),
              json({{"ok", true}, {"changeCount", 7}, {"field", "unreadable"}}));

    world.erase("pasteboard");
    load(world);
    EXPECT_EQ(pasteboardState({"--types"}, ""),
              json({{"ok", true}, {"changeCount", 0}, {"types", json::array()}, {"items", 0}}));
}

}  // namespace
}  // namespace trel::act
