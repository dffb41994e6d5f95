// eyes' reads on request as the desktop application makes them, against trel-sim: the warm-up
// lines, a screenshot of the streamed display, and pixel-row passes over the captured frame in
// each of their forms.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/pixelrows/screenshot_reads.h"
#include "tests/support/harness.h"
#include "tests/support/sim_test.h"

namespace {

using nlohmann::json;
using trel::tests::support::Child;

const std::string SCREENSHOT = std::string(TREL_PIXELROWS_FIXTURES) + "/screenshot.png";

json world(json recognizer = nullptr) {
    json w = {
        {"apps",
         {{{"pid", 10},
           {"bundleId", "com.example.editor"},
           {"name", "Editor"},
           {"front", true},
           {"children",
            {{{"id", "doc"},
              {"role", "AXWindow"},
              {"frame", {0, 0, 640, 400}},
              {"windowNumber", 42},
              {"image", {{"file", SCREENSHOT}, {"reads", trel::testing::screenshotReads()}}}}}}}}},
        {"permissions", {{"accessibility", true}, {"screen", true}, {"input", true}}},
        {"displays", {{{"id", 1}, {"bounds", {0, 0, 640, 400}}, {"main", true}}}},
        {"clock", {{"osVersion", "14.5"}}}};
    if (!recognizer.is_null()) w["recognizer"] = std::move(recognizer);
    return w;
}

std::vector<std::string> labels(const json& event) {
    std::vector<std::string> out;
    for (const json& row : event["rows"]) out.push_back(row.value("label", std::string()));
    return out;
}

class EyesReadsE2E : public trel::tests::support::SimTest {
  protected:
    std::unique_ptr<Child> eyes(std::vector<std::string> args) {
        args.insert(args.begin(), "eyes");
        return startTrelAx(args);
    }
    // The next line of `kind`, earlier lines of other kinds kept for later calls.
    std::optional<json> until(Child& c, const std::string& kind, double seconds = 20) {
        for (auto it = backlog_.begin(); it != backlog_.end(); ++it)
            if ((*it)["kind"] == kind) {
                json j = *it;
                backlog_.erase(it);
                return j;
            }
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (auto line = trel::tests::support::lineBefore(c, end)) {
            json j = json::parse(*line, nullptr, false);
            if (!j.is_object()) continue;
            seen_.push_back(j);
            if (j["kind"] == kind) return j;
            if (j["kind"] != "heartbeat" && j["kind"] != "frame") backlog_.push_back(j);
        }
        return std::nullopt;
    }
    std::vector<json> seen_;
    std::vector<json> backlog_;
};

TEST_F(EyesReadsE2E, WarmUpThenAScreenshotAndThePixelRowsOfTheFrontWindow) {
    startSim(world());
    auto e = eyes({"--display=1", "--pixel-rows"});
    ASSERT_TRUE(e);
    auto firstWarm = until(*e, "pixel-warm");
    ASSERT_TRUE(firstWarm) << e->errorText();
    EXPECT_EQ((*firstWarm)["level"], "fast");
    auto secondWarm = until(*e, "pixel-warm");
    ASSERT_TRUE(secondWarm);
    EXPECT_EQ((*secondWarm)["level"], "accurate");
    EXPECT_EQ((*secondWarm)["ok"], true);
    ASSERT_TRUE(until(*e, "ready"));
    ASSERT_TRUE(until(*e, "frame"));

    ASSERT_TRUE(e->writeLine(R"({"kind":"screenshot","id":")" + std::string(120, 's') + R"("})"));
    auto shot = until(*e, "screenshot");
    ASSERT_TRUE(shot);
    EXPECT_EQ((*shot)["id"], std::string(100, 's'));
    EXPECT_GT((*shot)["width"].get<int>(), 0);
    EXPECT_EQ((*shot)["screenshot"].get<std::string>().substr(0, 4), "/9j/");
    EXPECT_EQ((*shot)["displayBounds"]["width"], 640.0);

    // The front window's region box, read from the frame at the accurate level once warmed.
    ASSERT_TRUE(e->writeLine(R"({"kind":"pixelrows","id":"w","full":true})"));
    auto rows = until(*e, "pixelrows");
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)["mode"], "window") << *rows;
    EXPECT_EQ((*rows)["level"], "accurate");
    EXPECT_EQ((*rows)["crop"], json::parse(R"({"x":0.0,"y":0.0,"width":640.0,"height":400.0})"));
    EXPECT_EQ((*rows)["rowCount"], (*rows)["rows"].size());
    // What the recognizer reads in the captured frame: the window's lines, top to bottom.
    EXPECT_EQ(labels(*rows),
              (std::vector<std::string>{"Quarterly report", "Total revenue 4200", "Open settings"}))
        << *rows;

    // A crop with its own rectangle; a bad crop runs without one (the region box).
    ASSERT_TRUE(e->writeLine(
        R"({"kind":"pixelrows","id":"c","full":true,"crop":{"x":300,"y":270,"w":300,"h":60}})"));
    auto crop = until(*e, "pixelrows");
    ASSERT_TRUE(crop);
    EXPECT_EQ((*crop)["crop"], json::parse(R"({"x":300.0,"y":270.0,"width":300.0,"height":60.0})"));
    EXPECT_EQ(labels(*crop), std::vector<std::string>{"Open settings"}) << *crop;
    ASSERT_TRUE(e->writeLine(
        R"({"kind":"pixelrows","id":"z","full":true,"crop":{"x":0,"y":0,"w":0,"h":10}})"));
    auto zero = until(*e, "pixelrows");
    ASSERT_TRUE(zero);
    EXPECT_EQ((*zero)["crop"]["width"], 640.0);
    EXPECT_EQ(labels(*zero).size(), 3u) << *zero;

    // Nothing is live: a cancel writes nothing; the next request is answered as usual.
    ASSERT_TRUE(e->writeLine(R"({"kind":"pixelcancel","id":7})"));
    ASSERT_TRUE(e->writeLine(R"({"kind":"pixelrows","id":"after"})"));
    auto after = until(*e, "pixelrows");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["id"], "after");
    EXPECT_EQ((*after)["mode"], "dirty");
    e->closeStdin();
    EXPECT_EQ(e->wait(10), 0);
}

TEST_F(EyesReadsE2E, TheWarmUpMeetsTheRecognizersDefaultForImagesTheWorldDoesNotDeclare) {
    // The warm-up draws its own image, which no world declares: the fast level takes its time,
    // the accurate level fails, and "auto" crop reads stay fast; the frame still reads as declared.
    startSim(world({{"default",
                     {{"fast", {{"delayMs", 300}}},
                      {"accurate",
                       {{"fail",
                         {{"domain", "com.apple.Vision"},
                          {"code", 9},
                          {"message", "accurate text is not available"}}}}}}}}));
    auto e = eyes({"--display=1", "--pixel-rows"});
    ASSERT_TRUE(e);
    auto fast = until(*e, "pixel-warm");
    ASSERT_TRUE(fast) << e->errorText();
    EXPECT_EQ((*fast)["level"], "fast");
    EXPECT_EQ((*fast)["ok"], true) << *fast;
    EXPECT_GE((*fast)["ms"].get<double>(), 300.0) << *fast;
    auto accurate = until(*e, "pixel-warm");
    ASSERT_TRUE(accurate);
    EXPECT_EQ((*accurate)["level"], "accurate");
    EXPECT_EQ((*accurate)["ok"], false) << *accurate;
    ASSERT_TRUE(accurate->contains("warmupError")) << *accurate;
    EXPECT_NE((*accurate)["warmupError"].dump().find("com.apple.Vision"), std::string::npos)
        << *accurate;
    ASSERT_TRUE(until(*e, "frame"));
    ASSERT_TRUE(e->writeLine(
        R"({"kind":"pixelrows","id":"c","full":true,"crop":{"x":20,"y":20,"w":300,"h":140}})"));
    auto crop = until(*e, "pixelrows");
    ASSERT_TRUE(crop);
    EXPECT_EQ((*crop)["level"], "fast") << *crop;
    EXPECT_EQ(labels(*crop), (std::vector<std::string>{"Quarterly report", "Total revenue 4200"}))
        << *crop;
    e->closeStdin();
    EXPECT_EQ(e->wait(10), 0);
}

TEST_F(EyesReadsE2E, WithoutPixelRowsNoWarmUpAndRequestsAreDisabled) {
    startSim(world());
    auto e = eyes({"--display=1"});
    ASSERT_TRUE(e);
    ASSERT_TRUE(until(*e, "ready"));
    ASSERT_TRUE(e->writeLine(R"({"kind":"pixelrows","id":"p","full":true})"));
    auto rows = until(*e, "pixelrows");
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)["error"], "disabled");
    ASSERT_TRUE(until(*e, "heartbeat"));
    for (const json& line : seen_) EXPECT_NE(line["kind"], "pixel-warm") << line;
}

}  // namespace
