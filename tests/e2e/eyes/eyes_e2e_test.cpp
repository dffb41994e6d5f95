// eyes as the desktop application runs it, against trel-sim: the start-up refusals with their
// exit statuses, "ready", heartbeats, "frame" lines from the simulated display and from frames a
// test pushes, "input" lines from the user's events, and every way the process ends.
#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/harness.h"
#include "tests/support/sim_test.h"

namespace {

using nlohmann::json;
using trel::tests::support::Child;

constexpr int LEFT_MOUSE_DOWN = 1, KEY_DOWN = 10, SCROLL_WHEEL = 22;

json world(json permissions = json::object(), json capture = json::object(),
           const char* osVersion = "14.5") {
    json p = {{"accessibility", true}, {"screen", true}, {"input", true}};
    for (auto& [k, v] : permissions.items()) p[k] = v;
    return {{"apps",
             {{{"pid", 10},
               {"bundleId", "com.example.editor"},
               {"name", "Editor"},
               {"front", true},
               {"children",
                {{{"id", "doc"},
                  {"role", "AXWindow"},
                  {"frame", {20, 20, 200, 120}},
                  {"windowNumber", 42}}}}}}},
            {"permissions", p},
            {"displays", {{{"id", 1}, {"bounds", {0, 0, 320, 200}}, {"main", true}}}},
            {"screenCapture", capture},
            {"clock", {{"osVersion", osVersion}}}};
}

// A frame whose one dirty rectangle (40, 40, 10, 10) is painted red.
json paintPush() {
    json rect = json::array({40, 40, 10, 10});
    json paint = json::array({json{{"rect", rect}, {"bgra", json::array({0, 0, 255, 255})}}});
    json frame = {{"dirty", json::array({json{{"rect", rect}}})}, {"image", {{"paint", paint}}}};
    return {{"op", "world.capture"}, {"push", frame}};
}

class EyesE2E : public trel::tests::support::SimTest {
  protected:
    void start(const json& w = world()) { startSim(w); }
    std::unique_ptr<Child> eyes(std::vector<std::string> args = {"--display=1"},
                                bool underParent = false) {
        args.insert(args.begin(), "eyes");
        return startTrelAx(args, underParent);
    }
    // Lines until one of `kind` (or the deadline); every line read is checked for its number.
    std::optional<json> until(Child& c, const std::string& kind, double seconds = 15) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (auto line = trel::tests::support::lineBefore(c, end)) {
            json j = json::parse(*line, nullptr, false);
            EXPECT_TRUE(j.is_object()) << *line;
            if (!j.is_object()) continue;
            EXPECT_EQ(j["observationSeq"], ++seq_) << *line;
            seen_.push_back(j);
            if (j["kind"] == kind) return j;
        }
        return std::nullopt;
    }
    // The next "frame" line that satisfies `want`.
    template <class Want>
    std::optional<json> frameWhere(Child& c, Want want, double seconds = 15) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            auto f = until(c, "frame", 2);
            if (f && want(*f)) return f;
        }
        return std::nullopt;
    }

    uint64_t seq_ = 0;
    std::vector<json> seen_;
};

struct RefusalCase {
    const char* name;
    json permissions;
    json capture;
    const char* os;
    std::vector<std::string> args;
    const char* reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class EyesRefusals : public EyesE2E, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(EyesRefusals, TheOnlyLineIsTheErrorAndTheStatusIsThree) {
    const auto& c = GetParam();
    start(world(c.permissions, c.capture, c.os));
    auto e = eyes(c.args);
    ASSERT_TRUE(e);
    auto error = until(*e, "error");
    ASSERT_TRUE(error) << e->errorText();
    EXPECT_EQ((*error)["error"], c.reason);
    EXPECT_EQ((*error)["reason"], c.reason);
    EXPECT_EQ((*error)["ready"], false);
    EXPECT_EQ(e->wait(10), 3);
    for (const auto& line : seen_)
        EXPECT_TRUE(line["kind"] == "error" || line["kind"] == "heartbeat") << line;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EyesRefusals,
    ::testing::Values(
        RefusalCase{
            "TooOld", json::object(), json::object(), "12.2", {"--display=1"}, "macos-too-old"},
        RefusalCase{"ScreenBeforeAccessibility",
                    {{"screen", false}, {"accessibility", false}},
                    json::object(),
                    "14.5",
                    {"--display=1", "--no-stream"},
                    "screen-recording-denied"},
        RefusalCase{"AccessibilityDenied",
                    {{"accessibility", false}},
                    json::object(),
                    "14.5",
                    {"--display=1"},
                    "accessibility-denied"},
        RefusalCase{"UnknownDisplay",
                    json::object(),
                    json::object(),
                    "14.5",
                    {"--display=9"},
                    "unknown-display"},
        RefusalCase{"ContentFails",
                    json::object(),
                    {{"content", {{"code", -3805}}}},
                    "14.5",
                    {"--display=1"},
                    "stream-start-failed"},
        RefusalCase{"StartFails",
                    json::object(),
                    {{"start", {{"code", -3803}}}},
                    "14.5",
                    {},
                    "stream-start-failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EyesE2E, ReadyThenHeartbeatsAndFramesOfTheDisplay) {
    start();
    auto e = eyes({"--display=1", "--exclude-pid=12,,x,1,34", "--exclude-pid=56"});
    ASSERT_TRUE(e);
    auto ready = until(*e, "ready");
    ASSERT_TRUE(ready) << e->errorText();
    EXPECT_EQ((*ready)["display"], 1);
    EXPECT_EQ((*ready)["fps"], 60);
    EXPECT_EQ((*ready)["inputAvailable"], true);
    EXPECT_EQ((*ready)["pixelRows"], false);
    EXPECT_EQ((*ready)["excludedApps"], 0);
    EXPECT_EQ((*ready)["excludedPids"].size(), 4u);  // 12, 34, 56 and the test as parent
    EXPECT_EQ((*ready)["displayBounds"],
              json::parse(R"({"x":0.0,"y":0.0,"width":320.0,"height":200.0})"));
    auto first = frameWhere(*e, [](const json& f) { return f["status"] == "complete"; });
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["dirty"], json::parse("[[0,0,320,200]]"));
    EXPECT_EQ((*first)["scope"], "window");
    ASSERT_TRUE(until(*e, "heartbeat"));
    ASSERT_TRUE(until(*e, "heartbeat"));

    // A pushed frame painting a few pixels inside the front window.
    control(paintPush());
    auto painted = frameWhere(*e, [](const json& f) { return f["dirtyCount"] == 1; });
    ASSERT_TRUE(painted);
    EXPECT_EQ((*painted)["dirty"], json::parse("[[40,40,10,10]]"));
    EXPECT_EQ((*painted)["allDirty"], 1);

    // The same pixels again: the rectangle is dropped as still.
    control(paintPush());
    auto still = frameWhere(*e, [](const json& f) { return f["stillRects"].get<int>() > 0; });
    ASSERT_TRUE(still);
    EXPECT_EQ((*still)["allDirty"], 0);

    e->closeStdin();
    EXPECT_EQ(e->wait(10), 0);
}

TEST_F(EyesE2E, WithoutPixelVerificationUnchangedRectanglesStayDirty) {
    start();
    auto e = eyes({"--display=1", "--no-pixel-verify"});
    ASSERT_TRUE(e);
    ASSERT_TRUE(until(*e, "ready"));
    json push = {{"op", "world.capture"}, {"push", {{"dirty", {{{"rect", {40, 40, 8, 8}}}}}}}};
    control(push);
    control(push);
    auto a = frameWhere(*e, [](const json& f) {
        return f["allDirty"] == 1 && f["dirty"] == json::parse("[[40,40,8,8]]");
    });
    auto b = frameWhere(*e, [](const json& f) {
        return f["allDirty"] == 1 && f["dirty"] == json::parse("[[40,40,8,8]]");
    });
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*b)["stillRects"], 0);
    EXPECT_EQ((*b)["scope"], "window");
}

TEST_F(EyesE2E, PushedFramesWithoutAttachmentsOrAStatusAreNotCounted) {
    start();
    auto e = eyes();
    ASSERT_TRUE(e);
    ASSERT_TRUE(until(*e, "ready"));
    ASSERT_TRUE(frameWhere(*e, [](const json& f) { return f["status"] == "complete"; }));
    control({{"op", "world.capture"}, {"push", {{"attachments", false}}}});
    control({{"op", "world.capture"}, {"push", {{"status", "junk"}}}});
    control({{"op", "world.capture"}, {"push", {{"status", 2}, {"image", false}}}});
    auto blank = frameWhere(*e, [](const json& f) { return f["status"] == "blank"; });
    ASSERT_TRUE(blank);
    EXPECT_EQ((*blank)["dirty"], json::array());
}

TEST_F(EyesE2E, InputLinesCarryTheKindTypeAndSourceButNoKeyCode) {
    start();
    auto e = eyes();
    ASSERT_TRUE(e);
    ASSERT_TRUE(until(*e, "ready"));
    control({{"op", "world.event"}, {"type", KEY_DOWN}, {"keyCode", 0}});
    auto key = until(*e, "input");
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)["input"], "key");
    EXPECT_EQ((*key)["eventType"], KEY_DOWN);
    EXPECT_EQ((*key)["sourcePid"], 0);
    EXPECT_EQ((*key)["sourceState"], 1);
    EXPECT_FALSE(key->contains("keyCode"));
    control({{"op", "world.event"},
             {"type", LEFT_MOUSE_DOWN},
             {"location", {30, 30}},
             {"sourcePid", 321}});
    auto mouse = until(*e, "input");
    ASSERT_TRUE(mouse);
    EXPECT_EQ((*mouse)["input"], "mouse");
    EXPECT_EQ((*mouse)["sourcePid"], 321);
    control({{"op", "world.event"}, {"type", SCROLL_WHEEL}, {"location", {30, 30}}});
    auto scroll = until(*e, "input");
    ASSERT_TRUE(scroll);
    EXPECT_EQ((*scroll)["input"], "scroll");
    // The system switches the tap off; the callback switches it on again.
    control({{"op", "world.event"}, {"type", 4294967294u}});
    control({{"op", "world.event"}, {"type", KEY_DOWN}});
    ASSERT_TRUE(until(*e, "input"));
}

TEST_F(EyesE2E, WithoutInputMonitoringThereAreNoInputLines) {
    start(world({{"input", false}}));
    auto e = eyes();
    ASSERT_TRUE(e);
    auto ready = until(*e, "ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["inputAvailable"], false);
}

TEST_F(EyesE2E, AStreamThatStopsWithAnErrorEndsWithStatusFour) {
    start();
    auto e = eyes();
    ASSERT_TRUE(e);
    ASSERT_TRUE(until(*e, "ready"));
    control({{"op", "world.capture"}, {"stopWithError", {{"code", -3821}}}});
    auto error = until(*e, "error");
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["reason"], "stream-stopped");
    EXPECT_EQ((*error)["code"], -3821);
    EXPECT_EQ((*error)["domain"], "com.apple.ScreenCaptureKit.SCStreamErrorDomain");
    EXPECT_EQ(e->wait(10), 4);
}

TEST_F(EyesE2E, HeartbeatsComeWhileAStartNeverCompletesAndAStopEndsItAtOnce) {
    start(world(json::object(), {{"start", "never"}}));
    auto e = eyes();
    ASSERT_TRUE(e);
    ASSERT_TRUE(until(*e, "heartbeat"));
    ASSERT_TRUE(until(*e, "heartbeat"));
    ASSERT_TRUE(e->signal(SIGTERM));
    EXPECT_EQ(e->wait(10), 0);
    for (const auto& line : seen_) EXPECT_EQ(line["kind"], "heartbeat") << line;
}

TEST_F(EyesE2E, AStopWhoseCaptureNeverStopsEndsAfterTheFallback) {
    start(world(json::object(), {{"stop", "never"}}));
    auto e = eyes();
    ASSERT_TRUE(e);
    ASSERT_TRUE(until(*e, "ready"));
    ASSERT_TRUE(e->signal(SIGINT));
    EXPECT_EQ(e->wait(10), 0);
}

TEST_F(EyesE2E, StdinAtItsEndFromTheStartEndsTheProcess) {
    start();
    auto e = eyes();
    ASSERT_TRUE(e);
    e->closeStdin();
    EXPECT_EQ(e->wait(10), 0);
}

TEST_F(EyesE2E, TheParentsDeathEndsTheProcess) {
    start();
    auto e = eyes({"--display=1"}, true);
    ASSERT_TRUE(e);
    ASSERT_TRUE(until(*e, "ready"));
    ASSERT_TRUE(e->killParent());
    EXPECT_TRUE(e->wait(10).has_value());
}

TEST_F(EyesE2E, RequestsQueuedAtStartAreAnsweredAndInvalidOnesIgnored) {
    start();
    auto e = eyes();
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->writeLine("not json"));
    ASSERT_TRUE(e->writeLine("[1,2]"));
    ASSERT_TRUE(e->writeLine(R"({"kind":"pixelrows","id":")" + std::string(150, 'q') + R"("})"));
    auto answer = until(*e, "pixelrows");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["id"], std::string(100, 'q'));
    EXPECT_EQ((*answer)["error"], "disabled");
}

TEST_F(EyesE2E, WithoutTheStreamReadySaysSoAndNoFramesCome) {
    start();
    auto e = eyes({"--display=9", "--no-stream"});
    ASSERT_TRUE(e);
    auto ready = until(*e, "ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["stream"], false);
    EXPECT_EQ((*ready)["fps"], 0);
    EXPECT_EQ((*ready)["display"], 9);
    EXPECT_EQ((*ready)["displayBounds"],
              json::parse(R"({"x":0.0,"y":0.0,"width":0.0,"height":0.0})"));
    ASSERT_TRUE(until(*e, "heartbeat"));
    ASSERT_TRUE(until(*e, "heartbeat"));
    for (const auto& line : seen_) EXPECT_NE(line["kind"], "frame") << line;
}

}  // namespace
