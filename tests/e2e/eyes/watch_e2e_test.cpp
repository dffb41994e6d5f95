// `trel-ax watch` against trel-sim: the ready line and the stream it configures, frame lines
// from composed and pushed frames on the main and a second display, refusals, a stream that
// stops by itself, and every way it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/harness.h"
#include "tests/support/sim_test.h"

namespace {

using nlohmann::json;
using trel::tests::support::Child;

json world(bool screen = true) {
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
            {"permissions", {{"accessibility", true}, {"screen", screen}}},
            {"displays",
             {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"main", true}},
              {{"id", 2}, {"bounds", {1920, 0, 1440, 900}}},
              // Online but asleep: no capture can be had of it.
              {{"id", 3}, {"bounds", {-1920, 0, 1920, 1080}}, {"asleep", true}},
              // Known by its bounds, but no longer online.
              {{"id", 4}, {"bounds", {0, 1080, 1920, 1080}}, {"online", false}}}},
            {"clock", {{"osVersion", "14.5"}}}};
}

class WatchE2E : public trel::tests::support::SimTest {
  protected:
    void start(const json& w = world()) { startSim(w); }
    std::unique_ptr<Child> watch(std::vector<std::string> args) {
        args.insert(args.begin(), "watch");
        return startTrelAx(args);
    }
    std::optional<json> next(Child& c, double seconds = 15) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (auto line = trel::tests::support::lineBefore(c, end)) {
            json j = json::parse(*line, nullptr, false);
            EXPECT_TRUE(j.is_object()) << *line;
            if (j.is_object()) return j;
        }
        return std::nullopt;
    }
    template <class Want>
    std::optional<json> frameWhere(Child& c, Want want, double seconds = 15) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            auto f = next(c, 2);
            if (f && want(*f)) return f;
        }
        return std::nullopt;
    }
};

TEST_F(WatchE2E, ReadyWithTheStreamItAsksForThenFramesInPoints) {
    start();
    auto w = watch({"--display=1", "--fps=50", "--fps=x", "--display=abc"});
    ASSERT_TRUE(w);
    auto ready = next(*w);
    ASSERT_TRUE(ready) << w->errorText();
    EXPECT_EQ((*ready)["ready"], true);
    EXPECT_EQ((*ready)["display"], 1);
    EXPECT_EQ((*ready)["bounds"], json::parse("[0,0,1920,1080]"));
    EXPECT_EQ((*ready)["fps"], 10);
    EXPECT_EQ((*ready)["output"], json::parse("[64,36]"));
    EXPECT_TRUE((*ready)["t"].is_number_integer());
    auto journal = sim_->control().journal();
    ASSERT_TRUE(journal.ok());
    std::optional<json> started;
    for (const json& entry : *journal)
        if (entry.value("kind", "") == "capture.start") started = entry;
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)["display"], 1);
    EXPECT_EQ((*started)["config"]["width"], 64);
    EXPECT_EQ((*started)["config"]["height"], 36);
    EXPECT_EQ((*started)["config"]["minimumFrameInterval"], json::parse("[1,10]"));
    EXPECT_EQ((*started)["config"]["queueDepth"], 3);
    EXPECT_EQ((*started)["config"]["showsCursor"], false);

    auto first = frameWhere(*w, [](const json& f) { return f.value("status", "") == "complete"; });
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["dirty"], json::parse("[[0,0,1920,1080]]"));
    EXPECT_EQ((*first)["content"], json::parse("[0,0,1920,1080]"));

    // A pushed frame whose content rectangle is given at twice the scale.
    json frame = {{"dirty", json::array({json{{"rect", {32, 18, 2, 1}}}})},
                  {"content", {{"rect", {0, 0, 16, 9}}}},
                  {"scale", {{"float", 2}}}};
    control({{"op", "world.capture"}, {"push", frame}});
    auto pushed = frameWhere(*w, [](const json& f) {
        return f.value("status", "") == "complete" &&
               f["dirty"] == json::parse("[[960,540,60,30]]");
    });
    ASSERT_TRUE(pushed);
    EXPECT_EQ((*pushed)["content"], json::parse("[0,0,960,540]"));

    // Nothing changes: idle frames, about one line a second.
    auto idle = frameWhere(*w, [](const json& f) { return f.value("status", "") == "idle"; });
    ASSERT_TRUE(idle);
    auto nextIdle = frameWhere(*w, [](const json& f) { return f.value("status", "") == "idle"; });
    ASSERT_TRUE(nextIdle);
    EXPECT_GE((*nextIdle)["t"].get<int64_t>() - (*idle)["t"].get<int64_t>(), 900);
    w->closeStdin();
    EXPECT_EQ(w->wait(10), 0);
}

TEST_F(WatchE2E, ASecondDisplaysRectanglesAreGlobalPoints) {
    start();
    auto w = watch({"--display=2"});
    ASSERT_TRUE(w);
    auto ready = next(*w);
    ASSERT_TRUE(ready) << w->errorText();
    EXPECT_EQ((*ready)["fps"], 6);
    EXPECT_EQ((*ready)["output"], json::parse("[64,40]"));
    EXPECT_EQ((*ready)["bounds"], json::parse("[1920,0,1440,900]"));
    auto first = frameWhere(*w, [](const json& f) { return f.value("status", "") == "complete"; });
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["dirty"], json::parse("[[1920,0,1440,900]]"));
    ASSERT_TRUE(w->signal(SIGTERM));
    EXPECT_EQ(w->wait(10), 0);
}

TEST_F(WatchE2E, SigintEndsItLikeTheEndOfInput) {
    start();
    auto w = watch({"--display=1"});
    ASSERT_TRUE(w);
    ASSERT_TRUE(next(*w));
    ASSERT_TRUE(w->signal(SIGINT));
    EXPECT_EQ(w->wait(10), 0);
}

TEST_F(WatchE2E, AStreamThatStopsByItselfSaysWhyAndExitsFour) {
    start();
    auto w = watch({"--display=1"});
    ASSERT_TRUE(w);
    ASSERT_TRUE(next(*w));
    control({{"op", "world.capture"},
             {"stopWithError", {{"code", -3821}, {"message", "The display was disconnected"}}}});
    auto stopped = frameWhere(*w, [](const json& f) { return f.contains("error"); });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, json({{"error", "stream-stopped"},
                              {"detail", "The display was disconnected"},
                              {"ready", false}}));
    EXPECT_EQ(w->wait(10), 4);
}

// Started with stdin at its end, the command still passes its refusal checks, then ends with
// status 0 and no ready line: the end is seen before any stream starts, however busy the
// machine (a few runs each, as a late look at stdin shows only now and then).
struct EndedStdinCase {
    const char* name;
    std::vector<std::string> args;
    json line;  // the one line printed; null: nothing at all
    int status;
};
class WatchWithEndedStdin : public WatchE2E,
                            public ::testing::WithParamInterface<EndedStdinCase> {};
TEST_P(WatchWithEndedStdin, DecidesBeforeAnyStream) {
    start();
    trel::tests::support::RunOptions options;
    options.stdinStart = trel::tests::support::StdinStart::AtEnd;
    std::vector<std::string> args = GetParam().args;
    args.insert(args.begin(), "watch");
    for (int run = 0; run < 3; ++run) {
        const auto r = sim_->runTrelAx(args, options);
        if (GetParam().line.is_null())
            EXPECT_EQ(r.out, "") << "run " << run;
        else
            EXPECT_EQ(json::parse(r.out, nullptr, false), GetParam().line) << "run " << run;
        EXPECT_EQ(r.status, GetParam().status) << "run " << run << ": " << r.err;
        EXPECT_FALSE(r.timedOut);
    }
}
INSTANTIATE_TEST_SUITE_P(
    Rows, WatchWithEndedStdin,
    ::testing::Values(EndedStdinCase{"NoReadyLine", {"--display=1"}, nullptr, 0},
                      EndedStdinCase{
                          "ARefusalStillSaysWhy",
                          {"--display=9"},
                          {{"error", "unknown-display"}, {"detail", "9"}, {"ready", false}},
                          3}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    bool screen;
    std::vector<std::string> args;
    json want;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}
class WatchRefusals : public WatchE2E, public ::testing::WithParamInterface<RefusalCase> {};
TEST_P(WatchRefusals, OneLineAndStatusThree) {
    start(world(GetParam().screen));
    auto w = watch(GetParam().args);
    ASSERT_TRUE(w);
    auto line = next(*w);
    ASSERT_TRUE(line) << w->errorText();
    EXPECT_EQ(*line, GetParam().want);
    EXPECT_EQ(w->wait(10), 3);
}
INSTANTIATE_TEST_SUITE_P(
    Rows, WatchRefusals,
    ::testing::Values(
        RefusalCase{"UnknownDisplay",
                    true,
                    {"--display=9"},
                    {{"error", "unknown-display"}, {"detail", "9"}, {"ready", false}}},
        RefusalCase{"OfflineDisplay",
                    true,
                    {"--display=4"},
                    {{"error", "unknown-display"}, {"detail", "4"}, {"ready", false}}},
        RefusalCase{
            "OnlineButNotShareable",
            true,
            {"--display=3"},
            {{"error", "unknown-display"}, {"detail", "3 not shareable"}, {"ready", false}}},
        RefusalCase{"ScreenRecordingDenied",
                    false,
                    {"--display=1"},
                    {{"error", "screen-recording-denied"}, {"ready", false}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
