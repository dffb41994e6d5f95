// `trel-ax pixelrows` over the fixture screenshots (PNG and JPEG made with render_text.cpp): the
// three pipelines with the simulated Mac's recognizer answering for the PNG, its failures and
// fall-backs, the argument rules, and the real engine reading both files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/pixelrows/screenshot_reads.h"
#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::RunOptions;
using trel::tests::support::SimProcess;

const std::string PNG = std::string(TREL_PIXELROWS_FIXTURES) + "/screenshot.png";
const std::string JPEG = std::string(TREL_PIXELROWS_FIXTURES) + "/screenshot.jpg";

const char* USAGE =
    "pixelrows --image=<path> [--bounds=x,y,w,h] [--dirty=x,y,w,h;\xE2\x80\xA6] [--crop=x,y,w,h] "
    "[--max-width=<n>] [--level=fast|accurate|auto] [--runs=<n>] [--full] [--ci]";

using trel::testing::screenshotReads;

// The first row of the whole screenshot; its id hashes "Quarterly report@4,6" (the 8-point cell
// of its origin, 30 / 8 and 50 / 8 rounded).
const json ROW_QUARTERLY = {{"id", "px:b515a619b5e1cece"},
                            {"label", "Quarterly report"},
                            {"tag", "text"},
                            {"x", 30.0},
                            {"y", 50.0},
                            {"w", 220.0},
                            {"h", 25.0},
                            {"enabled", true},
                            {"source", "pixel"},
                            {"confidence", 0.9}};

class PixelRowsE2E : public ::testing::Test {
  protected:
    void start(json recognizer = json::object(), json extra = json::object()) {
        recognizer["images"] = {{{"file", PNG}, {"reads", screenshotReads()}}};
        extra["recognizer"] = recognizer;
        auto sim = SimProcess::start(extra.dump());
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(*sim);
    }
    json run(std::vector<std::string> args) {
        args.insert(args.begin(), "pixelrows");
        RunOptions options;
        options.timeout = 240;
        auto r = sim_->runTrelAx(args, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        auto out = json::parse(r.out, nullptr, false);
        EXPECT_FALSE(out.is_discarded()) << r.out;
        return out;
    }
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(PixelRowsE2E, TheStandardPipelineReadsTheWholeImage) {
    start();
    json out = run({"--image=" + PNG});
    EXPECT_EQ(out["ok"], true);
    EXPECT_EQ(out["image"], PNG);
    EXPECT_EQ(out["mode"], "full");
    EXPECT_EQ(out["source"], "cg");
    EXPECT_EQ(out["level"], "fast");
    EXPECT_EQ(out["rowCount"], 3);
    ASSERT_EQ(out["rows"].size(), 3u);
    EXPECT_EQ(out["rows"][0], ROW_QUARTERLY);
    EXPECT_EQ(out["rows"][1]["label"], "Total revenue 4200");
    EXPECT_EQ(out["rows"][2]["label"], "Open settings");
    EXPECT_EQ(out["regions"], json::parse("[[0,0,640,400]]"));
    EXPECT_EQ(out["bounds"], json::parse("[0,0,640,400]"));
    EXPECT_EQ(out["scale"], 1);
    EXPECT_EQ(out["sourceWidth"], 640);
    EXPECT_EQ(out["sourceHeight"], 400);
    EXPECT_EQ(out["width"], 640);
    EXPECT_EQ(out["height"], 400);
    EXPECT_EQ(out["scaleMs"].size(), 1u);
    EXPECT_EQ(out["recognizeMs"].size(), 1u);
}

TEST_F(PixelRowsE2E, DirtyRectanglesAreReadAsTheirRegions) {
    start();
    // Only the first piece is a valid rectangle; the full flag stays off.
    json out = run({"--image=" + PNG, "--dirty=330,287.5,200,25;bad;;5,5,0,5"});
    EXPECT_EQ(out["mode"], "dirty");
    EXPECT_EQ(out["regions"], json::parse("[[322,279.5,216,41]]"));
    ASSERT_EQ(out["rows"].size(), 1u);
    EXPECT_EQ(out["rows"][0]["label"], "Open settings");
    EXPECT_EQ(out["rows"][0]["x"], 330.0);
    EXPECT_EQ(out["rows"][0]["y"], 287.5);
    // Nothing valid: the whole bounds.
    EXPECT_EQ(run({"--image=" + PNG, "--dirty=bad"})["mode"], "full");
    // --full wins over dirty rectangles; --full=1 is not the switch.
    EXPECT_EQ(run({"--image=" + PNG, "--dirty=330,287,200,25", "--full"})["mode"], "full");
    EXPECT_EQ(run({"--image=" + PNG, "--dirty=330,287,200,25", "--full=1"})["mode"], "dirty");
}

TEST_F(PixelRowsE2E, BoundsMapTheImageIntoAnotherSpace) {
    start();
    json out = run({"--image=" + PNG, "--bounds=100,200,320,200", "--level=auto"});
    EXPECT_EQ(out["bounds"], json::parse("[100,200,320,200]"));
    EXPECT_EQ(out["level"], "fast");
    EXPECT_EQ(out["rows"][0]["x"], 115.0);
    EXPECT_EQ(out["rows"][0]["y"], 225.0);
    EXPECT_EQ(out["rows"][0]["w"], 110.0);
    // An invalid rectangle counts as absent.
    EXPECT_EQ(run({"--image=" + PNG, "--bounds=1,2,0,4"})["bounds"], json::parse("[0,0,640,400]"));
}

TEST_F(PixelRowsE2E, TheCoreImagePipelineGivesTheSameKeys) {
    start();
    json cg = run({"--image=" + PNG});
    json ci = run({"--image=" + PNG, "--ci", "--max-width=320"});
    EXPECT_EQ(ci["source"], "ci");
    EXPECT_EQ(ci["scale"], 0.5);
    EXPECT_EQ(ci["width"], 320);
    EXPECT_EQ(ci["height"], 200);
    EXPECT_EQ(ci["rows"][0]["x"], 30.0);
    EXPECT_EQ(ci["rows"][0]["label"], "Quarterly report");
    for (auto& [key, value] : cg.items()) EXPECT_TRUE(ci.contains(key)) << key;
    EXPECT_EQ(cg.size(), ci.size());
    // The standard pipeline scales too, and not for a width that is not a number.
    EXPECT_EQ(run({"--image=" + PNG, "--max-width=320"})["width"], 320);
    EXPECT_EQ(run({"--image=" + PNG, "--max-width=abc"})["scale"], 1);
    EXPECT_EQ(run({"--image=" + PNG, "--max-width=0"})["scale"], 1);
}

TEST_F(PixelRowsE2E, RunsAreClampedAndRepeatTheTimings) {
    start();
    struct Case {
        const char* runs;
        size_t count;
    } cases[] = {{"--runs=0", 1}, {"--runs=-3", 1},    {"--runs=", 1},  {"--runs=x", 1},
                 {"--runs=3", 3}, {"--runs=1000", 50}, {"--runs=+2", 2}};
    for (const auto& c : cases) {
        json out = run({"--image=" + PNG, c.runs});
        EXPECT_EQ(out["scaleMs"].size(), c.count) << c.runs;
        EXPECT_EQ(out["recognizeMs"].size(), c.count) << c.runs;
        EXPECT_EQ(out["rowCount"], 3) << c.runs;
    }
}

TEST_F(PixelRowsE2E, TheCropPipelineReadsOneRectangle) {
    start();
    json out = run({"--image=" + PNG, "--crop=300,270,300,60", "--level=fast", "--runs=2", "--ci",
                    "--full", "--max-width=10"});
    EXPECT_EQ(out["mode"], "window");
    EXPECT_EQ(out["level"], "fast");
    EXPECT_EQ(out["virtualized"], false);
    EXPECT_EQ(out["scale"], 2);
    EXPECT_EQ(out["width"], 600);
    EXPECT_EQ(out["height"], 120);
    EXPECT_EQ(out["crop"], json::parse("[300,270,300,60]"));
    EXPECT_EQ(out["scaleMs"].size(), 2u);
    ASSERT_EQ(out["rows"].size(), 1u);
    EXPECT_EQ(out["rows"][0]["label"], "Open settings");
    EXPECT_EQ(out["rows"][0]["y"], 287.5);
    EXPECT_FALSE(out.contains("fallbackFrom"));
    EXPECT_FALSE(out.contains("source"));
    EXPECT_EQ(run({"--image=" + PNG, "--crop=700,10,50,50"}),
              json({{"ok", false}, {"error", "crop-failed"}, {"image", PNG}}));
}

TEST_F(PixelRowsE2E, AnAccurateFailureInTheCropPipelineFallsBackAndDemotes) {
    start({{"fail", {{"accurate", {{"domain", "com.apple.Vision"}, {"code", 9}}}}}});
    json out = run({"--image=" + PNG, "--crop=300,270,300,60", "--runs=3"});
    EXPECT_EQ(out["ok"], true);
    EXPECT_EQ(out["level"], "fast");
    EXPECT_EQ(out["fallbackFrom"], "accurate");
    EXPECT_EQ(out["fallbackError"], json({{"error", "recognition-failed"},
                                          {"errorDomain", "com.apple.Vision"},
                                          {"errorCode", 9}}));
    EXPECT_EQ(out["rows"][0]["label"], "Open settings");
    EXPECT_EQ(out["recognizeMs"].size(), 3u);
    // Asked for accurate only: no fall-back, the failure with the run that failed.
    json fixed = run({"--image=" + PNG, "--crop=300,270,300,60", "--level=accurate"});
    EXPECT_EQ(fixed, json({{"ok", false},
                           {"error", "recognition-failed"},
                           {"errorDomain", "com.apple.Vision"},
                           {"errorCode", 9},
                           {"image", PNG},
                           {"level", "accurate"},
                           {"failedRun", 0}}));
    // The standard pipeline's failure object.
    EXPECT_EQ(run({"--image=" + PNG, "--level=accurate"}),
              json({{"ok", false},
                    {"error", "recognition-failed"},
                    {"errorDomain", "com.apple.Vision"},
                    {"errorCode", 9},
                    {"image", PNG},
                    {"level", "accurate"}}));
}

TEST_F(PixelRowsE2E, OnAVirtualMachineAutoReadsFast) {
    start(json::object(), {{"sysctl", {{"kern.hv_vmm_present", 1}}}});
    json out = run({"--image=" + PNG, "--crop=300,270,300,60"});
    EXPECT_EQ(out["virtualized"], true);
    EXPECT_EQ(out["level"], "fast");
}

TEST_F(PixelRowsE2E, UsageAndUnreadableImages) {
    start();
    EXPECT_EQ(run({}), json({{"ok", false}, {"error", "usage"}, {"detail", USAGE}}));
    EXPECT_EQ(run({"--imagex=a.png"}),
              json({{"ok", false}, {"error", "usage"}, {"detail", USAGE}}));
    for (const std::string& path :
         {std::string("/nonexistent.png"), std::string(TREL_PIXELROWS_FIXTURES) + "/CMakeLists.txt",
          std::string("/dev/zero"), std::string(TREL_PIXELROWS_FIXTURES)})
        EXPECT_EQ(run({"--image=" + path}),
                  json({{"ok", false}, {"error", "image-unreadable"}, {"image", path}}));
}

// The real engine of this machine reads what the world declares nothing for.
TEST_F(PixelRowsE2E, TheRealEngineReadsThePngAndTheJpeg) {
    auto sim = SimProcess::start("{}");
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    sim_ = std::move(*sim);
    for (const std::string& path : {PNG, JPEG}) {
        json out = run({"--image=" + path});
        ASSERT_EQ(out["ok"], true) << out;
        std::string all;
        for (const json& row : out["rows"]) all += row["label"].get<std::string>() + "|";
        EXPECT_NE(all.find("Quarterly report"), std::string::npos) << path << ": " << all;
        EXPECT_NE(all.find("Open settings"), std::string::npos) << path << ": " << all;
        json dirty = run({"--image=" + path, "--dirty=30,130,260,40"});
        EXPECT_EQ(dirty["mode"], "dirty");
        ASSERT_GE(dirty["rows"].size(), 1u) << dirty;
        EXPECT_NE(dirty["rows"][0]["label"].get<std::string>().find("revenue"), std::string::npos)
            << dirty;
    }
}

}  // namespace
