// The accessibility side of eyes as a whole process against trel-sim: "front" and "ax-diff" lines
// of the front or pinned application, refresh requests, the cache check, the refusal form of a
// walk whose application quit, lost trust, a front change in the middle of a walk, and the
// stream following the front window to another display with a new "ready", then ending with
// status 4 when that display goes.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::Child;
using trel::tests::support::SimProcess;

const std::string SECRET = "opensesame-42";

json field(const std::string& id, double x, double y, const std::string& value) {
    return {{"id", id},
            {"role", "AXTextField"},
            {"frame", {x, y, 100, 20}},
            {"attrs", {{"AXValue", value}, {"AXEnabled", true}}}};
}

json world(json capture = json::object()) {
    json secure = field("pw", 30, 90, SECRET);
    secure["subrole"] = "AXSecureTextField";
    json doc = {{"id", "doc"},
                {"role", "AXWindow"},
                {"subrole", "AXStandardWindow"},
                {"frame", {20, 20, 200, 120}},
                {"windowNumber", 42},
                {"attrs", {{"AXTitle", "Notes"}}},
                {"children", json::array({field("name", 30, 50, "first"), secure})}};
    json editor = {{"pid", 10},
                   {"bundleId", "com.example.editor"},
                   {"name", "Editor"},
                   {"front", true},
                   {"children", json::array({doc})}};
    json odoc = {
        {"id", "odoc"}, {"role", "AXWindow"}, {"frame", {40, 40, 100, 100}}, {"windowNumber", 43}};
    json other = {{"pid", 11},
                  {"bundleId", "com.example.other"},
                  {"name", "Other"},
                  {"children", json::array({odoc})}};
    json d1 = {{"id", 1}, {"bounds", {0, 0, 320, 200}}, {"main", true}};
    json d2 = {{"id", 2}, {"bounds", {320, 0, 320, 200}}};
    return {{"apps", json::array({editor, other})},
            {"permissions", {{"accessibility", true}, {"screen", true}, {"input", true}}},
            {"displays", json::array({d1, d2})},
            {"screenCapture", capture},
            {"clock", {{"osVersion", "14.5"}}}};
}

class EyesAXE2E : public ::testing::Test {
  protected:
    void start(const json& w = world()) {
        auto sim = SimProcess::start(w.dump());
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(sim).value();
    }
    void control(const json& request) {
        auto r = sim_->control().command(request);
        ASSERT_TRUE(r.ok()) << r.error().describe();
    }
    std::unique_ptr<Child> eyes(std::vector<std::string> args) {
        args.insert(args.begin(), "eyes");
        auto child = sim_->startTrelAx(args);
        EXPECT_TRUE(child.ok()) << child.error().describe();
        return child.ok() ? std::move(child).value() : nullptr;
    }
    // Lines until one that `want` accepts (or the deadline).
    template <class Want>
    std::optional<json> until(Child& c, Want want, double seconds = 15) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            auto line = c.readLine(0.5);
            if (!line) {
                if (!c.running()) return std::nullopt;
                continue;
            }
            json j = json::parse(*line, nullptr, false);
            if (!j.is_object()) continue;
            seen_.push_back(j);
            if (want(j)) return j;
        }
        return std::nullopt;
    }
    std::optional<json> kind(Child& c, const std::string& k, double seconds = 15) {
        return until(
            c, [&](const json& j) { return j["kind"] == k; }, seconds);
    }
    std::optional<json> diff(Child& c, double seconds = 15) {
        return until(
            c, [](const json& j) { return j["kind"] == "ax-diff" && !j.contains("pending"); },
            seconds);
    }

    std::unique_ptr<SimProcess> sim_;
    std::vector<json> seen_;
};

TEST_F(EyesAXE2E, APinnedWalkReportsItsApplicationAndIgnoresOtherActivations) {
    start();
    auto e = eyes({"--display=1", "--no-stream", "--walk-pid=10"});
    ASSERT_TRUE(e);
    auto front = kind(*e, "front");
    ASSERT_TRUE(front);
    EXPECT_EQ((*front)["pid"], 10);
    EXPECT_EQ((*front)["app"], "Editor");
    auto first = diff(*e);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["trigger"], "front");
    EXPECT_EQ((*first)["full"], true);
    EXPECT_EQ((*first)["window"], "Notes");
    control({{"op", "world.front"}, {"pid", 11}});
    ASSERT_TRUE(e->writeLine(R"({"kind":"refresh"})"));
    auto refreshed = diff(*e);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ((*refreshed)["pid"], 10);
    EXPECT_EQ((*refreshed)["trigger"], "refresh");
    for (const auto& line : seen_) {
        if (line["kind"] == "front") {
            EXPECT_EQ(line["pid"], 10) << line;
        }
    }
}

TEST_F(EyesAXE2E, AValueChangeGivesAnIncrementalDiffAndACacheCheckWithoutTheSecret) {
    start();
    auto e = eyes({"--display=1", "--no-stream", "--assume-still", "--verify-cache"});
    ASSERT_TRUE(e);
    ASSERT_TRUE(diff(*e));
    control({{"op", "world.set"}, {"element", "name"}, {"attrs", {{"AXValue", "second"}}}});
    auto changed = diff(*e);
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["trigger"], "notify");
    EXPECT_EQ((*changed)["mode"], "incremental");
    ASSERT_EQ((*changed)["changed"].size(), 1u);
    EXPECT_EQ((*changed)["changed"][0]["label"], "second");
    auto check = kind(*e, "cache-check");
    ASSERT_TRUE(check);
    EXPECT_EQ((*check)["pid"], 10);
    EXPECT_EQ((*check)["mismatch"], 0);
    EXPECT_EQ((*check)["sameIds"], true);
    for (const auto& line : seen_)
        EXPECT_EQ(line.dump().find("opensesame"), std::string::npos) << line;
}

TEST_F(EyesAXE2E, AWalkWhoseApplicationQuitsGivesTheRefusalFormThenAFullSetOnceItIsBack) {
    start();
    // The pinned application quits as the first walk registers its observer, before the tree
    // is read.
    control({{"op", "world.onRequest"}, {"pid", 10}, {"effects", {{{"quit", 10}}}}});
    auto e = eyes({"--display=1", "--no-stream", "--walk-pid=10"});
    ASSERT_TRUE(e);
    auto refused = diff(*e);
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["pid"], 10);
    EXPECT_EQ((*refused)["reason"], "no-front-app");
    EXPECT_EQ((*refused)["trigger"], "front");
    EXPECT_EQ((*refused)["mode"], "live");
    EXPECT_EQ((*refused)["full"], true);
    EXPECT_EQ((*refused)["partial"], true);
    EXPECT_TRUE((*refused)["rows"].empty());
    control({{"op", "world.launch"}, {"bundleId", "com.example.editor"}});
    ASSERT_TRUE(e->writeLine(R"({"kind":"refresh"})"));
    auto back = diff(*e);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["pid"], 10);
    EXPECT_EQ((*back)["trigger"], "refresh");
    EXPECT_FALSE(back->contains("reason"));
    EXPECT_EQ((*back)["full"], true);
    EXPECT_EQ((*back)["rowCount"], (*back)["rows"].size());
    EXPECT_GT((*back)["rowCount"].get<int64_t>(), 0);
}

TEST_F(EyesAXE2E, LostTrustEndsTheProcessWithStatusTwo) {
    start();
    auto e = eyes({"--display=1", "--no-stream"});
    ASSERT_TRUE(e);
    ASSERT_TRUE(diff(*e));
    control({{"op", "world.permissions"}, {"permissions", {{"accessibility", false}}}});
    ASSERT_TRUE(e->writeLine(R"({"kind":"refresh","full":true})"));
    auto error = kind(*e, "error");
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["reason"], "accessibility-lost");
    EXPECT_EQ((*error)["ready"], false);
    EXPECT_EQ(e->wait(10), 2);
}

TEST_F(EyesAXE2E, TheStreamFollowsTheFrontWindowToAnotherDisplay) {
    start();
    auto e = eyes({});
    ASSERT_TRUE(e);
    auto ready = kind(*e, "ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["display"], 1);
    ASSERT_TRUE(diff(*e));
    control({{"op", "world.set"},
             {"element", "doc"},
             {"attrs", {{"AXPosition", {{"point", {400, 20}}}}}}});
    auto moved = kind(*e, "ready");
    ASSERT_TRUE(moved);
    EXPECT_EQ((*moved)["display"], 2);
    EXPECT_EQ((*moved)["displayBounds"]["x"], 320);
}

TEST_F(EyesAXE2E, TheStreamFollowedToAnotherDisplayEndsWithStatusFourWhenThatDisplayIsUnplugged) {
    start();
    auto e = eyes({});
    ASSERT_TRUE(e);
    ASSERT_TRUE(kind(*e, "ready"));
    ASSERT_TRUE(diff(*e));
    control({{"op", "world.set"},
             {"element", "doc"},
             {"attrs", {{"AXPosition", {{"point", {400, 20}}}}}}});
    // The new stream's "ready", and the walk of the move (whichever saw the window there first
    // moved the stream).
    bool followed = false, walked = false;
    ASSERT_TRUE(until(*e, [&](const json& j) {
        followed = followed || (j["kind"] == "ready" && j["display"] == 2);
        walked = walked ||
                 (j["kind"] == "ax-diff" && j["trigger"] == "notify" && !j.contains("pending"));
        return followed && walked;
    }));
    // A walk looks for the window's display after its line; once a refresh walk has reported,
    // the move's walk is over and nothing is left to follow the window elsewhere when its
    // display goes.
    ASSERT_TRUE(e->writeLine(R"({"kind":"refresh"})"));
    ASSERT_TRUE(until(*e, [](const json& j) {
        return j["kind"] == "ax-diff" && j["trigger"] == "refresh" && !j.contains("pending");
    }));
    control({{"op", "world.displays"}, {"change", {{"id", 2}, {"online", false}}}});
    auto error = kind(*e, "error");
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["reason"], "stream-stopped");
    EXPECT_EQ((*error)["ready"], false);
    EXPECT_EQ(e->wait(10), 4);
    std::vector<json> readies;
    for (const auto& line : seen_)
        if (line["kind"] == "ready") readies.push_back(line["display"]);
    EXPECT_EQ(readies, (std::vector<json>{1, 2}));
}

TEST_F(EyesAXE2E, AFollowToADisplayUnpluggedWhileTheOldStreamStopsEndsWithStatusFour) {
    start();
    auto e = eyes({});
    ASSERT_TRUE(e);
    ASSERT_TRUE(kind(*e, "ready"));
    ASSERT_TRUE(diff(*e));
    // The old stream never confirms its stop, so the new one starts on the follow's time-out
    // (2 s): long enough to unplug the display meanwhile.
    control({{"op", "world.capture"}, {"stop", "never"}});
    auto since = sim_->control().lastSeq();
    ASSERT_TRUE(since.ok());
    control({{"op", "world.set"},
             {"element", "doc"},
             {"attrs", {{"AXPosition", {{"point", {400, 20}}}}}}});
    auto stopped = sim_->control().waitFor({{"kind", "capture.stop"}}, 15, since.value());
    ASSERT_TRUE(stopped.ok()) << stopped.error().describe();
    control({{"op", "world.displays"}, {"change", {{"id", 2}, {"online", false}}}});
    auto error = kind(*e, "error");
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["reason"], "unknown-display");
    EXPECT_EQ(e->wait(10), 4);
    for (const auto& line : seen_)
        if (line["kind"] == "ready") {
            EXPECT_EQ(line["display"], 1) << line;
        }
}

TEST_F(EyesAXE2E, AFrontChangeInTheMiddleOfAWalkGivesNoRowsAndAFrontWalkOfTheNewApplication) {
    start();
    auto e = eyes({"--display=1", "--no-stream"});
    ASSERT_TRUE(e);
    auto first = diff(*e);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["pid"], 10);
    auto since = sim_->control().lastSeq();
    ASSERT_TRUE(since.ok());
    // The other application comes to the front as the walk reads the second field.
    control({{"op", "world.onRequest"}, {"element", "pw"}, {"effects", {{{"front", 11}}}}});
    const size_t before = seen_.size();
    ASSERT_TRUE(e->writeLine(R"({"kind":"refresh","full":true})"));
    auto next = diff(*e);
    ASSERT_TRUE(next);
    auto trapped = sim_->control().waitFor({{"kind", "request-trap"}}, 5, since.value());
    ASSERT_TRUE(trapped.ok()) << trapped.error().describe();
    EXPECT_EQ((*next)["pid"], 11);
    EXPECT_EQ((*next)["trigger"], "front");
    EXPECT_EQ((*next)["full"], true);
    // Since the refresh: its notice, the new application's "front" and its walk's notice, and no
    // rows of the interrupted walk.
    std::vector<json> notices, fronts;
    for (size_t i = before; i + 1 < seen_.size(); ++i) {
        const json& line = seen_[i];
        if (line["kind"] == "front") fronts.push_back(line);
        if (line["kind"] != "ax-diff") continue;
        EXPECT_TRUE(line.contains("pending")) << line;
        notices.push_back(line);
    }
    ASSERT_EQ(fronts.size(), 1u);
    EXPECT_EQ(fronts[0]["pid"], 11);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0]["pid"], 10);
    EXPECT_EQ(notices[0]["trigger"], "full");
    EXPECT_EQ(notices[1]["pid"], 11);
    EXPECT_EQ(notices[1]["trigger"], "front");
}

}  // namespace
