// `trel-ax daemon` against trel-sim: "ocr" and "pixelrows" on image files (the world's recognizer
// answering for the fixture) and on the simulated main display (the real engine reading it), the
// level defaults seen through a recognizer that fails at one level, and files that are no image.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/e2e/daemon/daemon_on_sim.h"
#include "tests/e2e/pixelrows/screenshot_reads.h"
#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using nlohmann::json;

const std::string PNG = std::string(TREL_PIXELROWS_FIXTURES) + "/screenshot.png";

// The main display shows the fixture screenshot as its only window; the recognizer knows the
// file (the window's image, its bytes the same) and refuses to read at the accurate level. What
// the display shows is a picture of its own, which the real engine reads.
json world() {
    return {{"apps",
             {{{"pid", 610},
               {"bundleId", "com.example.viewer"},
               {"name", "Viewer"},
               {"children",
                {{{"id", "win"},
                  {"role", "AXWindow"},
                  {"frame", {0, 0, 640, 400}},
                  {"windowNumber", 61},
                  {"image", {{"file", PNG}, {"reads", trel::testing::screenshotReads()}}}}}}}}},
            {"permissions", {{"screen", true}}},
            {"displays", {{{"id", 1}, {"bounds", {0, 0, 640, 400}}, {"scale", 1}}}},
            {"recognizer",
             {{"images", {{{"file", PNG}, {"reads", trel::testing::screenshotReads()}}}},
              {"fail",
               {{"accurate",
                 {{"domain", "com.apple.Vision"}, {"code", 9}, {"message", "No accurate"}}}}}}}};
}

class RecognitionE2E : public DaemonOnSimTest {
  protected:
    RecognitionE2E() : DaemonOnSimTest("", std::chrono::milliseconds(120000)) {}
};

TEST_F(RecognitionE2E, FilesAreReadAtTheLevelsEachMethodDefaultsTo) {
    start(world());
    // "pixelrows" reads fast unless told otherwise; "ocr" reads accurately.
    json rows = call("pixelrows", {{"image", PNG}});
    ASSERT_TRUE(rows.contains("result")) << rows;
    const json& r = rows["result"];
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["text"], "Quarterly report\nTotal revenue 4200\nOpen settings");
    EXPECT_EQ(r["rows"][0], json({{"text", "Quarterly report"},
                                  {"confidence", 0.9},
                                  {"x", 30.0},
                                  {"y", 50.0},
                                  {"w", 220.0},
                                  {"h", 25.0}}));
    EXPECT_TRUE(r["ms"].is_number_integer()) << r;
    EXPECT_EQ(rows["lane"], 3);

    json accurate = call("ocr", {{"imagePath", PNG}});
    EXPECT_EQ(accurate["error"]["reason"], "unavailable") << accurate;
    EXPECT_EQ(accurate["error"]["message"], "No accurate");
    EXPECT_EQ(call("pixelrows", {{"image", PNG}, {"level", "accurate"}})["error"]["message"],
              "No accurate");
    EXPECT_EQ(call("pixelrows", {{"image", PNG}, {"level", 1}})["result"]["ok"], true);

    // A crop, with rows relative to it; bounds without "h" crop nothing.
    json fast = call(
        "ocr",
        {{"imagePath", PNG}, {"level", "FAST"}, {"x", 320}, {"y", 200}, {"w", 320}, {"h", 200}});
    ASSERT_TRUE(fast.contains("result")) << fast;
    EXPECT_EQ(fast["result"]["text"], "Open settings");
    EXPECT_EQ(fast["result"]["rows"][0]["x"], 10.0);
    EXPECT_EQ(fast["result"]["rows"][0]["y"], 87.5);
    json noH =
        call("pixelrows", {{"image", PNG}, {"bounds", {{"x", 320}, {"y", 200}, {"w", 320}}}});
    EXPECT_EQ(noH["result"]["rows"].size(), 3u) << noH;
    // A crop outside the image or without area recognises the whole image.
    for (const json& params :
         {json({{"image", PNG}, {"bounds", {{"x", 900}, {"y", 0}, {"w", 10}, {"h", 10}}}}),
          json({{"image", PNG}, {"bounds", {{"x", 320}, {"y", 200}, {"w", 320}, {"h", 0}}}}),
          json({{"image", PNG}, {"bounds", {{"x", 320}, {"y", 200}, {"w", 0}, {"h", 200}}}})}) {
        json whole = call("pixelrows", params);
        EXPECT_EQ(whole["result"]["rows"].size(), 3u) << params << whole;
    }
    json empty =
        call("ocr",
             {{"imagePath", PNG}, {"level", "fast"}, {"x", 320}, {"y", 200}, {"w", 0}, {"h", 200}});
    EXPECT_EQ(empty["result"]["rows"].size(), 3u) << empty;
}

TEST_F(RecognitionE2E, FilesThatAreNoImageFailAtOnce) {
    start(world());
    const std::string fifo = sim_->dir().file("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string cut = sim_->dir().file("cut.png");
    {
        std::ifstream in(PNG, std::ios::binary);
        std::string png((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(cut, std::ios::binary) << png.substr(0, png.size() / 2);
    }
    for (const std::string& path :
         {std::string("/nonexistent.png"), fifo, std::string("/dev/zero"), sim_->dir().path()}) {
        json r = call("pixelrows", {{"image", path}});
        EXPECT_EQ(r["error"]["reason"], "invalid_params") << r;
        EXPECT_EQ(r["error"]["message"], "Cannot read image at " + path) << r;
        EXPECT_EQ(r["error"]["data"], json({{"ok", false}, {"error", "invalid_params"}}));
    }
    json broken = call("ocr", {{"imagePath", cut}, {"level", "fast"}});
    EXPECT_EQ(broken["error"]["reason"], "unavailable") << broken;
    EXPECT_EQ(broken["error"]["message"], "No image available for OCR");
    // The heavy lane is free again.
    EXPECT_EQ(call("pixelrows", {{"image", PNG}})["result"]["ok"], true);
}

TEST_F(RecognitionE2E, TheMainDisplayIsReadWhenNoFileIsNamed) {
    json w = world();
    w["recognizer"].erase("fail");
    start(w);
    for (const json& params : {json::object(), json({{"image", ""}}), json({{"image", 3}})}) {
        json r = call("pixelrows", params);
        ASSERT_TRUE(r.contains("result")) << r;
        EXPECT_NE(r["result"]["text"].get<std::string>().find("Quarterly report"),
                  std::string::npos)
            << r;
    }
    // The lower half of the display, with rows measured from its top.
    json half = call("ocr", {{"imagePath", ""}, {"x", 0}, {"y", 200}, {"w", 640}, {"h", 200}});
    ASSERT_TRUE(half.contains("result")) << half;
    const std::string text = half["result"]["text"];
    EXPECT_EQ(text.find("Quarterly"), std::string::npos) << text;
    EXPECT_NE(text.find("settings"), std::string::npos) << text;
    for (const json& row : half["result"]["rows"]) EXPECT_LT(row["y"].get<double>(), 200) << row;
}

TEST_F(RecognitionE2E, WithoutScreenRecordingTheDisplayIsRefusedButFilesAreRead) {
    json w = world();
    w["permissions"]["screen"] = false;
    start(w);
    json refused = call("ocr");
    EXPECT_EQ(refused["error"]["reason"], "permission_denied") << refused;
    EXPECT_EQ(call("pixelrows", {{"image", PNG}})["result"]["ok"], true);
}

}  // namespace
}  // namespace trel::tests
