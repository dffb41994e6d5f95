// `trel-ax uimap` as the desktop application runs it: one request on stdin, one line out, against
// a simulated Mac whose tooltips appear when the pointer rests on a control.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::RunOptions;
using trel::tests::support::SimProcess;

constexpr int EDITOR = 5200;
constexpr int OTHER = 5201;
const json START_POINTER = {700, 500};

std::string imagePath(const char* name) {
    return std::string(TREL_UIMAP_IMAGES) + "/" + name;
}

// A tooltip window below the pointer (tooltips never sit under it), with an image.
json tooltipWindow(const char* id, int number, json image) {
    return {{"id", id},
            {"role", "AXWindow"},
            {"subrole", "AXUnknown"},
            {"frame", {100, 140, 220, 40}},
            {"windowNumber", number},
            {"layer", 3},
            {"image", std::move(image)}};
}

json hoverAdding(json element, const char* id) {
    return {{"afterMs", 300},
            {"show", json::array({{{"add", std::move(element)}, {"to", "editorApp"}}})},
            {"hide", json::array({{{"remove", id}}})}};
}

// The editor in front: a toolbar with four buttons, each showing its tooltip another way.
json world(bool screen = true) {
    json helpTag = {{"id", "tag"},
                    {"role", "AXHelpTag"},
                    {"attrs", {{"AXDescription", "  Save   the document\nshortcut"}}}};
    json buttons = json::array(
        {{{"id", "save"},
          {"role", "AXButton"},
          {"frame", {100, 100, 40, 30}},
          {"attrs", {{"AXTitle", "Save"}}},
          {"hover", hoverAdding(helpTag, "tag")}},
         {{"id", "share"},
          {"role", "AXButton"},
          {"frame", {150, 100, 40, 30}},
          {"attrs", {{"AXDescription", "Share"}, {"AXHelp", "Share with others"}}}},
         {{"id", "print"},
          {"role", "AXButton"},
          {"frame", {200, 100, 40, 30}},
          {"attrs", {{"AXTitle", "Print"}}},
          {"hover",
           hoverAdding(tooltipWindow("printTip", 71, {{"file", imagePath("tooltip_save.png")}}),
                       "printTip")}},
         {{"id", "zoom"},
          {"role", "AXButton"},
          {"frame", {250, 100, 40, 30}},
          {"attrs", {{"AXTitle", "Zoom"}}},
          {"hover",
           hoverAdding(
               tooltipWindow(
                   "zoomTip", 72,
                   {{"file", imagePath("tooltip_two_lines.png")},
                    {"reads",
                     {{{"text", "Ctrl plus"}, {"confidence", 0.9}, {"box", {0.05, 0.1, 0.5, 0.3}}},
                      {{"text", "smudge"}, {"confidence", 0.3}, {"box", {0.05, 0.4, 0.5, 0.2}}},
                      {{"text", "Zoom in"},
                       {"confidence", 0.8},
                       {"box", {0.05, 0.6, 0.5, 0.3}}}}}}),
               "zoomTip")}}});
    json editor = {
        {"pid", EDITOR},
        {"id", "editorApp"},
        {"bundleId", "com.example.editor"},
        {"front", true},
        {"focusedWindow", "win"},
        {"children", json::array({{{"id", "win"},
                                   {"role", "AXWindow"},
                                   {"subrole", "AXStandardWindow"},
                                   {"frame", {0, 0, 800, 600}},
                                   {"windowNumber", 70},
                                   {"attrs", {{"AXTitle", "Untitled"}}},
                                   {"children", json::array({{{"role", "AXButton"},
                                                              {"subrole", "AXCloseButton"},
                                                              {"frame", {8, 4, 14, 14}}},
                                                             {{"role", "AXToolbar"},
                                                              {"frame", {0, 90, 800, 50}},
                                                              {"children", buttons}}})}}})}};
    json other = {
        {"pid", OTHER},
        {"bundleId", "com.example.other"},
        {"children",
         json::array(
             {{{"role", "AXWindow"}, {"frame", {900, 0, 300, 300}}, {"windowNumber", 80}}})}};
    return {{"apps", json::array({editor, other})},
            {"input", {{"pointer", START_POINTER}}},
            {"permissions", {{"screen", screen}}}};
}

class UimapE2E : public ::testing::Test {
  protected:
    void start(const json& w) {
        auto sim = SimProcess::start(w.dump());
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(*sim);
    }
    json run(const json& request, double timeout = 60) {
        RunOptions options;
        options.stdinText = request.dump();
        options.timeout = timeout;
        auto r = sim_->runTrelAx({"uimap"}, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        auto line = json::parse(r.out, nullptr, false);
        EXPECT_FALSE(line.is_discarded()) << r.out;
        return line;
    }
    json tooltip(const json& points, json extra = json::object()) {
        json request = {{"op", "tooltip"}, {"pid", EDITOR}, {"points", points}};
        request.update(extra);
        return run(request);
    }
    std::vector<json> posted() {
        std::vector<json> out;
        auto entries = sim_->control().journal();
        EXPECT_TRUE(entries.ok());
        for (auto& e : *entries)
            if (e.value("kind", "") == "post-event" && e.contains("tap")) out.push_back(e["event"]);
        return out;
    }
    // The journal's entries of one kind, in order.
    std::vector<json> entries(const char* kind) {
        std::vector<json> out;
        auto all = sim_->control().journal();
        EXPECT_TRUE(all.ok());
        for (auto& e : *all)
            if (e.value("kind", "") == kind) out.push_back(e);
        return out;
    }
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(UimapE2E, ScanListsTheToolbarButNotTheCloseButton) {
    start(world());
    json r = run({{"op", "scan"}, {"pid", EDITOR}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["rows"].size(), 4u);
    EXPECT_EQ(r["rows"][0]["label"], "Save");
    EXPECT_EQ(r["rows"][0]["group"]["role"], "AXToolbar");
    EXPECT_EQ(r["rows"][1]["help"], "Share with others");
    EXPECT_EQ(r["rows"][3]["order"], 3);
    EXPECT_EQ(r["partial"], false);
    EXPECT_EQ(r["visited"], 7);
}

TEST_F(UimapE2E, RefusalsNeverTouchThePointer) {
    start(world());
    EXPECT_EQ(run({{"op", "scan"}}), json({{"ok", false}, {"error", "invalid-request"}}));
    EXPECT_EQ(run({{"op", "tooltip"}, {"pid", OTHER}, {"points", {{{"x", 1}, {"y", 1}}}}}),
              json({{"ok", false}, {"error", "not-front"}}));
    EXPECT_TRUE(posted().empty());
}

TEST_F(UimapE2E, ReadsAHelpTagThatAppearsAfterTheHoverDelay) {
    start(world());
    json r = tooltip({{{"x", 120}, {"y", 115}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    const json& p = r["results"][0];
    EXPECT_EQ(p["text"], "Save the document");
    EXPECT_EQ(p["via"], "helptag");
    EXPECT_GE(p["helptagMs"].get<int>(), 250);
    EXPECT_EQ(p["helpBefore"], false);
    EXPECT_EQ(r["restored"], true);
    EXPECT_EQ(r["limits"], json({{"points", 1}, {"perMs", 1500}, {"totalMs", 10000}}));
    // Moved there and back, by mouse-moved events at the HID tap.
    auto events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["type"], 5);
    EXPECT_EQ(events[0]["location"], json({120, 115}));
    EXPECT_EQ(events[1]["location"], START_POINTER);
}

TEST_F(UimapE2E, ReadsAXHelpAtTheFirstPoll) {
    start(world());
    json r = tooltip({{{"x", 170}, {"y", 115}}});
    const json& p = r["results"][0];
    EXPECT_EQ(p["text"], "Share with others");
    EXPECT_EQ(p["via"], "help");
    EXPECT_EQ(p["helpBefore"], true);
    EXPECT_GE(p["helpMs"].get<int>(), 40);
    EXPECT_LT(p["helpMs"].get<int>(), 400);
}

// Limits and coordinates that are not numbers are not taken: the limits keep their defaults, and a
// point without numbers is no point.
TEST_F(UimapE2E, KeysThatAreNotNumbersAreNotTaken) {
    start(world());
    json r = tooltip({{{"x", 170}, {"y", 115}}}, {{"perMs", "fast"}, {"totalMs", true}});
    EXPECT_EQ(r["limits"], json({{"points", 1}, {"perMs", 1500}, {"totalMs", 10000}})) << r.dump();
    EXPECT_EQ(tooltip({{{"x", "170"}, {"y", 115}}, {{"x", 170}, {"y", nullptr}}}),
              json({{"ok", false}, {"error", "invalid-request"}}));
}

// A window list that cannot be read shows no tooltip window; the help text is read all the same.
TEST_F(UimapE2E, WithoutAWindowListHelpIsStillRead) {
    json w = world();
    w["windowServer"] = {{"fail", {1}}};
    start(w);
    json r = tooltip({{{"x", 170}, {"y", 115}}});
    const json& p = r["results"][0];
    EXPECT_EQ(p["text"], "Share with others") << r.dump();
    EXPECT_FALSE(p.contains("window"));
}

TEST_F(UimapE2E, ObserveModeDoesNotCountAHelpThatWasAlreadyThere) {
    start(world());
    json r = tooltip({{{"x", 170}, {"y", 115}}}, {{"observe", true}, {"perMs", 300}});
    const json& p = r["results"][0];
    EXPECT_FALSE(p.contains("text"));
    EXPECT_FALSE(p.contains("helpMs"));
    EXPECT_EQ(r["observe"], true);
}

TEST_F(UimapE2E, RecognisesTheTooltipWindowWithTheRealEngine) {
    start(world());
    json r = tooltip({{{"x", 220}, {"y", 115}}});
    const json& p = r["results"][0];
    EXPECT_EQ(p["text"], "Save the document") << r.dump();
    EXPECT_EQ(p["via"], "ocr");
    EXPECT_EQ(p["window"], true);
    EXPECT_EQ(p["windowReused"], false);
    EXPECT_EQ(p["windowFrame"], json({{"x", 100}, {"y", 140}, {"w", 220}, {"h", 40}}));
    EXPECT_GE(p["ocrMs"].get<int>() - p["windowMs"].get<int>(), 120);
}

// A tooltip window whose image holds no text: recognition is tried twice, the first try one settle
// after the window was seen and the second two settles after it, never sooner.
TEST_F(UimapE2E, RecognitionIsRetriedOnceEachAfterItsSettle) {
    json w = world();
    json& toolbar = w["apps"][0]["children"][0]["children"][1]["children"];
    toolbar.push_back(
        {{"id", "blank"},
         {"role", "AXButton"},
         {"frame", {300, 100, 40, 30}},
         {"attrs", {{"AXTitle", "Blank"}}},
         {"hover", hoverAdding(tooltipWindow("blankTip", 73,
                                             {{"file", imagePath("tooltip_blank.png")},
                                              {"reads", json::array()}}),
                               "blankTip")}});
    start(w);
    json r = tooltip({{{"x", 320}, {"y", 115}}}, {{"observe", true}});
    const json& p = r["results"][0];
    ASSERT_EQ(p["window"], true) << r.dump();
    EXPECT_EQ(p["ocr"], "no-text");
    EXPECT_FALSE(p.contains("text"));
    auto moves = entries("post-event");
    auto tries = entries("recognize");
    ASSERT_FALSE(moves.empty());
    ASSERT_EQ(tries.size(), 2u) << r.dump();
    // Times since the move, in milliseconds; the window was seen windowMs after it, or a little
    // later.
    auto since = [&](const json& e) {
        return (e["t"].get<double>() - moves[0]["t"].get<double>()) * 1000.0;
    };
    const double seen = p["windowMs"].get<double>();
    EXPECT_GE(since(tries[0]), seen + 120);
    EXPECT_GE(since(tries[1]), seen + 240);
}

TEST_F(UimapE2E, RecognisedLinesReadTopDownAboveTheFloor) {
    start(world());
    json r = tooltip({{{"x", 270}, {"y", 115}}});
    EXPECT_EQ(r["results"][0]["text"], "Zoom in Ctrl plus") << r.dump();
}

TEST_F(UimapE2E, WithoutScreenRecordingOneTryIsMade) {
    start(world(/*screen=*/false));
    json r = tooltip({{{"x", 220}, {"y", 115}}}, {{"observe", true}});
    const json& p = r["results"][0];
    EXPECT_FALSE(p.contains("text"));
    EXPECT_EQ(p["ocr"], "no-screen-permission");
    EXPECT_EQ(p["window"], true);
    // Observe mode ends the wait once the window was found and the tries are used up.
    EXPECT_LT(p["ms"].get<int>(), 1000);
}

TEST_F(UimapE2E, PointsOutsideTheWindowAreSkippedWithoutMoving) {
    start(world());
    json r = tooltip({{{"x", 850}, {"y", 10}}, {{"x", 1}}, {{"x", -5}, {"y", 10}}});
    EXPECT_EQ(r["results"], json({{{"i", 0}, {"skipped", "outside-window"}},
                                  {{"i", 1}, {"skipped", "outside-window"}}}));
    EXPECT_EQ(r["restored"], false);
    EXPECT_TRUE(posted().empty());
}

// What counts as a help tag, and where its text is read: its role or subrole names it; its text is
// its own or that of its first children.
TEST_F(UimapE2E, HelpTagsAreKnownByRoleOrSubroleAndReadFromTheirChildren) {
    struct Case {
        const char* name;
        json tag;
        const char* text;  // "": nothing read
    } cases[] = {
        {"subrole help tag",
         {{"role", "AXGroup"},
          {"subrole", "AXHelpTag"},
          {"attrs", {{"AXDescription", "By subrole"}}}},
         "By subrole"},
        {"tooltip subrole",
         {{"role", "AXGroup"},
          {"subrole", "AXUserInterfaceTooltip"},
          {"attrs", {{"AXDescription", "A tooltip"}}}},
         "A tooltip"},
        {"plain group", {{"role", "AXGroup"}, {"attrs", {{"AXDescription", "No tag"}}}}, ""},
        {"text in the first child",
         {{"role", "AXHelpTag"},
          {"children",
           json::array({{{"role", "AXStaticText"}, {"attrs", {{"AXValue", "Child"}}}},
                        {{"role", "AXStaticText"}, {"attrs", {{"AXValue", "Next"}}}}})}},
         "Child"},
    };
    for (const Case& c : cases) {
        json tag = c.tag;
        tag["id"] = "shapeTag";
        json w = world();
        json& save = w["apps"][0]["children"][0]["children"][1]["children"][0];
        save["hover"] = hoverAdding(tag, "shapeTag");
        start(w);
        json r = tooltip({{{"x", 120}, {"y", 115}}}, {{"perMs", 600}});
        const json& p = r["results"][0];
        EXPECT_EQ(p.value("text", ""), c.text) << c.name << ": " << r.dump();
        EXPECT_EQ(p.contains("helptagMs"), *c.text != '\0') << c.name;
    }
}

// Below the application's own children, a help tag is looked for among the first 30 children of
// each element: a tag added to the window after 29 others is read, after 30 it is not.
TEST_F(UimapE2E, HelpTagsAreSearchedAmongTheFirstThirtyChildren) {
    struct Case {
        int before;
        bool read;
    } cases[] = {{29, true}, {30, false}};
    for (const Case& c : cases) {
        json w = world();
        json& win = w["apps"][0]["children"][0];
        // The window has its close button and its toolbar; groups make up the rest.
        for (int k = 2; k < c.before; ++k) win["children"].push_back({{"role", "AXGroup"}});
        json tag = {
            {"id", "lateTag"}, {"role", "AXHelpTag"}, {"attrs", {{"AXDescription", "Late tag"}}}};
        json& save = win["children"][1]["children"][0];
        save["hover"] = {{"afterMs", 300},
                         {"show", json::array({{{"add", tag}, {"to", "win"}}})},
                         {"hide", json::array({{{"remove", "lateTag"}}})}};
        start(w);
        json r = tooltip({{{"x", 120}, {"y", 115}}}, {{"perMs", 600}});
        const json& p = r["results"][0];
        EXPECT_EQ(p.value("text", ""), c.read ? "Late tag" : "") << c.before << ": " << r.dump();
    }
}

// A tooltip window that was already on screen and moves when the pointer rests is the tooltip,
// and is said to be reused.
TEST_F(UimapE2E, AWindowThatMovesIsAReusedTooltip) {
    json w = world();
    json tip = tooltipWindow("shownTip", 74, {{"file", imagePath("tooltip_save.png")}});
    tip["frame"] = {100, 400, 220, 40};
    w["apps"][0]["children"].push_back(tip);
    json& print = w["apps"][0]["children"][0]["children"][1]["children"][2];
    print["hover"] = {
        {"afterMs", 300},
        {"show",
         json::array({{{"set", {{"AXPosition", {{"point", {100, 140}}}}}}, {"on", "shownTip"}}})}};
    start(w);
    json r = tooltip({{{"x", 220}, {"y", 115}}});
    const json& p = r["results"][0];
    EXPECT_EQ(p["window"], true) << r.dump();
    EXPECT_EQ(p["windowReused"], true);
    EXPECT_EQ(p["windowFrame"], json({{"x", 100}, {"y", 140}, {"w", 220}, {"h", 40}}));
    EXPECT_EQ(p["text"], "Save the document");
}

// A window one point wide or high is still a window, one without a width is none: every point
// lies outside the first two.
TEST_F(UimapE2E, AWindowOnePointAcrossHasEveryPointOutside) {
    const json skipped = json::array({{{"i", 0}, {"skipped", "outside-window"}}});
    struct Case {
        json frame;
        json results;  // null: no window
    } cases[] = {
        {{0, 0, 1, 600}, skipped},
        {{0, 0, 800, 1}, skipped},
        {{0, 0, 0, 600}, nullptr},
    };
    for (const Case& c : cases) {
        json w = world();
        w["apps"][0]["children"][0]["frame"] = c.frame;
        start(w);
        json r = tooltip({{{"x", 0.5}, {"y", 0.5}}});
        if (c.results.is_null()) {
            EXPECT_EQ(r, json({{"ok", false}, {"error", "no-window"}})) << c.frame;
        } else {
            EXPECT_EQ(r["results"], c.results) << c.frame << ": " << r.dump();
        }
        EXPECT_TRUE(posted().empty()) << c.frame;
    }
}

// A help tag is looked for among the application's children, theirs and theirs again: one that
// appears two groups down is read, one three groups down is not.
TEST_F(UimapE2E, HelpTagsAreSearchedTwoLevelsDown) {
    struct Case {
        int groups;
        bool read;
    } cases[] = {{2, true}, {3, false}};
    for (const Case& c : cases) {
        json tag = {
            {"id", "deepTag"}, {"role", "AXHelpTag"}, {"attrs", {{"AXDescription", "Deep tag"}}}};
        for (int g = 0; g < c.groups; ++g)
            tag = {{"id", "tagGroup" + std::to_string(g)},
                   {"role", "AXGroup"},
                   {"children", json::array({tag})}};
        json w = world();
        json& save = w["apps"][0]["children"][0]["children"][1]["children"][0];
        save["hover"] = hoverAdding(tag, tag["id"].get<std::string>().c_str());
        start(w);
        json r = tooltip({{{"x", 120}, {"y", 115}}}, {{"perMs", 600}});
        const json& p = r["results"][0];
        EXPECT_EQ(p.contains("helptagMs"), c.read) << c.groups << ": " << r.dump();
        EXPECT_EQ(p.value("text", ""), c.read ? "Deep tag" : "") << c.groups;
    }
}

// With "reset": "away" the pointer goes back to where it started before each point after the
// first, and once more at the end; without it, it goes from point to point.
TEST_F(UimapE2E, ResetAwayReturnsThePointerBetweenPoints) {
    struct Case {
        const char* reset;
        std::vector<json> locations;
    } cases[] = {
        {"away", {json({170, 115}), START_POINTER, json({500, 115}), START_POINTER}},
        {"none", {json({170, 115}), json({500, 115}), START_POINTER}},
    };
    for (const Case& c : cases) {
        start(world());
        json r = tooltip({{{"x", 170}, {"y", 115}}, {{"x", 500}, {"y", 115}}},
                         {{"reset", c.reset}, {"perMs", 200}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_EQ(r["reset"], c.reset);
        EXPECT_EQ(r["results"].size(), 2u);
        EXPECT_EQ(r["restored"], true);
        std::vector<json> locations;
        for (const json& e : posted()) locations.push_back(e["location"]);
        EXPECT_EQ(locations, c.locations) << c.reset;
    }
}

// The run's budget is asked before each point: a budget that one point's wait spends leaves the
// second point unvisited.
TEST_F(UimapE2E, TheRunStopsAtItsBudget) {
    start(world());
    json r = tooltip({{{"x", 500}, {"y", 115}}, {{"x", 170}, {"y", 115}}},
                     {{"perMs", 200}, {"totalMs", 200}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["stopped"], "budget");
    EXPECT_EQ(r["results"].size(), 1u);
    EXPECT_EQ(r["restored"], true);
    EXPECT_EQ(r["limits"], json({{"points", 2}, {"perMs", 200}, {"totalMs", 200}}));
}

// Six steps along the path, each a pause (12 ms, less the pump's half millisecond) after the one
// before.
TEST_F(UimapE2E, StepsMoveAlongThePath) {
    start(world());
    json r = tooltip({{{"x", 170}, {"y", 115}}}, {{"moveMode", "steps"}});
    EXPECT_EQ(r["moveMode"], "steps");
    auto events = posted();
    ASSERT_EQ(events.size(), 7u);
    for (int k = 1; k <= 6; ++k) {
        EXPECT_NEAR(events[k - 1]["location"][0].get<double>(), 700 + k * (170 - 700) / 6.0, 1e-9);
        EXPECT_NEAR(events[k - 1]["location"][1].get<double>(), 500 + k * (115 - 500) / 6.0, 1e-9);
    }
    auto moves = entries("post-event");
    ASSERT_EQ(moves.size(), 7u);
    for (size_t k = 1; k < 6; ++k)
        EXPECT_GE(moves[k]["t"].get<double>() - moves[k - 1]["t"].get<double>(), 0.011) << k;
}

TEST_F(UimapE2E, TheUserMovingThePointerStopsTheRun) {
    start(world());
    json request = {{"op", "tooltip"},
                    {"pid", EDITOR},
                    {"perMs", 2500},
                    {"points", {{{"x", 120}, {"y", 300}}, {{"x", 170}, {"y", 300}}}}};
    auto child = sim_->startTrelAx({"uimap"});
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE((*child)->write(request.dump()));
    (*child)->closeStdin();
    auto moved = sim_->control().waitFor({{"kind", "post-event"}}, 20);
    ASSERT_TRUE(moved.ok());
    ASSERT_TRUE(sim_->control().command({{"op", "world.input"}, {"pointer", {123, 300}}}).ok());
    auto line = (*child)->readLine(20);
    ASSERT_TRUE(line);
    json r = json::parse(*line);
    EXPECT_EQ(r["stopped"], "user-moved");
    EXPECT_EQ(r["restored"], false);
    EXPECT_EQ(r["results"].size(), 1u);
    EXPECT_EQ(posted().size(), 1u);
}

TEST_F(UimapE2E, AnotherApplicationInFrontStopsTheRunAndGivesThePointerBack) {
    start(world());
    json request = {{"op", "tooltip"},
                    {"pid", EDITOR},
                    {"points", {{{"x", 120}, {"y", 300}}, {{"x", 170}, {"y", 300}}}}};
    auto child = sim_->startTrelAx({"uimap"});
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE((*child)->write(request.dump()));
    (*child)->closeStdin();
    ASSERT_TRUE(sim_->control().waitFor({{"kind", "post-event"}}, 20).ok());
    ASSERT_TRUE(sim_->control().command({{"op", "world.front"}, {"pid", OTHER}}).ok());
    auto line = (*child)->readLine(20);
    ASSERT_TRUE(line);
    json r = json::parse(*line);
    EXPECT_EQ(r["stopped"], "front-changed");
    EXPECT_EQ(r["restored"], true);
    auto events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["location"], START_POINTER);
}

}  // namespace
