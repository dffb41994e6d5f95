// The observe server's intervention watch against trel-sim: the user's presses and scrolls over a
// watched application's window become intervention lines, and input elsewhere, or the server's
// own, does not.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "tests/protocol/observe/observe_server_fixture.h"

namespace trel::tests {
namespace {

using nlohmann::json;

constexpr int EDITOR_PID = 300;
constexpr int EDITOR_WINDOW = 42;
constexpr int64_t LEFT_MOUSE_DOWN = 1;
constexpr int64_t RIGHT_MOUSE_DOWN = 3;
constexpr int64_t OTHER_MOUSE_DOWN = 25;
constexpr int64_t SCROLL_WHEEL = 22;

// An editor in front whose window lies partly under another application's window, and a place on
// the screen where no window is.
const char* WORLD = R"({
  "permissions": {"input": true},
  "front": 300,
  "apps": [
    {"pid": 300, "bundleId": "com.example.Editor", "name": "Editor",
     "children": [{"id": "win", "role": "AXWindow", "frame": [0, 0, 800, 600],
                   "windowNumber": 42, "attrs": {"AXTitle": "Doc"}}]},
    {"pid": 301, "bundleId": "com.example.Other", "name": "Other",
     "children": [{"id": "otherWin", "role": "AXWindow", "frame": [700, 0, 300, 300],
                   "windowNumber": 43}]}
  ],
  "windowServer": {"order": [43, 42]}
})";

const json IN_EDITOR = {100, 100};
const json IN_OTHER_OVER_EDITOR = {750, 100};  // both windows; the other one is in front
const json NOWHERE = {1500, 1500};

class InterventionWatch : public ObserveServerFixture {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startServer(WORLD));
        json watch = request(1, {{"kind", "control-watch"}, {"pids", {EDITOR_PID}}});
        ASSERT_EQ(watch["result"]["tap"], true) << watch;
    }
    // The user does something: one hardware event (or a posted one, with `sourcePid`).
    void event(int64_t type, const json& location, int64_t sourcePid = 0) {
        json op = {{"op", "world.event"}, {"type", type}, {"location", location}};
        if (sourcePid != 0) op["sourcePid"] = sourcePid;
        auto answer = sim_->control().command(op);
        ASSERT_TRUE(answer.ok()) << answer.error().describe();
    }
    // The next line the server writes.
    json nextLine() { return readReply(10); }
    static void expectIntervention(const json& line, int windowId, const std::string& input) {
        EXPECT_EQ(line["event"], "intervention") << line;
        EXPECT_EQ(line["pid"], EDITOR_PID) << line;
        EXPECT_EQ(line["windowId"], windowId) << line;
        EXPECT_EQ(line["input"], input) << line;
        EXPECT_EQ(line["source"], "trel-ax") << line;
        EXPECT_TRUE(line["at"].is_number_integer()) << line;
    }
};

struct InputCase {
    std::string name;
    int64_t type;
    std::string input;
};

void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.name;
}

class InterventionInputs : public InterventionWatch,
                           public ::testing::WithParamInterface<InputCase> {};

TEST_P(InterventionInputs, InputOverTheWatchedWindowIsReported) {
    event(GetParam().type, IN_EDITOR);
    expectIntervention(nextLine(), EDITOR_WINDOW, GetParam().input);
}

INSTANTIATE_TEST_SUITE_P(Inputs, InterventionInputs,
                         ::testing::Values(InputCase{"left_press", LEFT_MOUSE_DOWN, "pointer"},
                                           InputCase{"right_press", RIGHT_MOUSE_DOWN, "pointer"},
                                           InputCase{"other_press", OTHER_MOUSE_DOWN, "pointer"},
                                           InputCase{"scroll", SCROLL_WHEEL, "scroll"}),
                         [](const auto& info) { return info.param.name; });

// Each test below gives input that must not be reported, then one that must: the first line is
// the one that must, since the feed delivers in order and nothing was emitted before it.

TEST_F(InterventionWatch, PressesOverAnotherApplicationOrNoWindowAreNotReported) {
    event(LEFT_MOUSE_DOWN, IN_OTHER_OVER_EDITOR);
    event(SCROLL_WHEEL, IN_OTHER_OVER_EDITOR);
    event(LEFT_MOUSE_DOWN, NOWHERE);
    event(RIGHT_MOUSE_DOWN, IN_EDITOR);
    expectIntervention(nextLine(), EDITOR_WINDOW, "pointer");
}

TEST_F(InterventionWatch, TheServersOwnInputIsNotReportedButAnotherProcesssIs) {
    event(LEFT_MOUSE_DOWN, IN_EDITOR, server_->pid());
    event(SCROLL_WHEEL, IN_EDITOR, 4242);
    expectIntervention(nextLine(), EDITOR_WINDOW, "scroll");
}

TEST_F(InterventionWatch, AnEventAnotherProcessPostsIntoTheStreamIsReported) {
    // This test process posts, as any other application would; the server sees it at its tap.
    auto answer = sim_->control().send(
        {{"op", "ev.post"},
         {"tap", 1},
         {"event", {{"type", LEFT_MOUSE_DOWN}, {"location", IN_EDITOR}, {"fields", {{"1", 1}}}}}});
    ASSERT_TRUE(answer.ok()) << answer.error().describe();
    expectIntervention(nextLine(), EDITOR_WINDOW, "pointer");
}

TEST_F(InterventionWatch, LinesOfOneApplicationComeAQuarterSecondApart) {
    event(LEFT_MOUSE_DOWN, IN_EDITOR);
    event(LEFT_MOUSE_DOWN, IN_EDITOR);
    event(SCROLL_WHEEL, IN_EDITOR);
    json first = nextLine();
    expectIntervention(first, EDITOR_WINDOW, "pointer");
    // The presses after the first one are held for the throttle and the newest is reported; on
    // a slow machine the second one may come after the throttle and be reported on its own.
    json previous = first;
    for (int lines = 0; lines < 2; ++lines) {
        json line = nextLine();
        ASSERT_EQ(line["event"], "intervention") << line;
        EXPECT_GE(line["at"].get<int64_t>() - previous["at"].get<int64_t>(), 240) << line;
        previous = line;
        if (line["input"] == "scroll") break;
    }
    expectIntervention(previous, EDITOR_WINDOW, "scroll");
}

}  // namespace
}  // namespace trel::tests
