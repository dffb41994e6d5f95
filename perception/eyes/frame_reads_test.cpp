// The eyes frame sink's reads on request against a simulated Mac whose recognizer knows the
// fixture screenshot: screenshots, the pixel-row pass in its crop, whole-frame and dirty forms,
// cancellation by id and of every pass, the level chooser's demotions, and the warm-up.
#include "perception/eyes/frame_reads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "perception/eyes/frame_sink.h"
#include "perception/eyes/stream_controller.h"
#include "perception/pixelrows/levels.h"
#include "platform/base64.h"
#include "platform/testing/in_process_mac.h"
#include "tests/e2e/pixelrows/screenshot_reads.h"

namespace trel::perception {
namespace {

using nlohmann::json;

const std::string SCREENSHOT = std::string(TREL_PIXELROWS_FIXTURES) + "/screenshot.png";

Rect rect(double x, double y, double w, double h) {
    return Rect{{x, y}, {w, h}};
}

// The recognizer in force, failing the calls a test names.
class FailingRecognizer final : public platform::TextRecognizer {
  public:
    explicit FailingRecognizer(platform::TextRecognizer& inner) : inner_(inner) {}
    Result<std::vector<platform::TextObservation>> recognize(
        const platform::Image& image, const platform::TextRecognitionRequest& request) override {
        int n;
        {
            std::lock_guard lock(m_);
            n = ++calls_;
        }
        if (failCalls.count(n))
            return Error(ErrorDomain::Platform, 5, "recognize", "scripted", "com.example.test");
        return inner_.recognize(image, request);
    }
    Result<std::vector<std::string>> supportedLanguages(platform::RecognitionLevel l) override {
        return inner_.supportedLanguages(l);
    }
    int calls() {
        std::lock_guard lock(m_);
        return calls_;
    }
    std::set<int> failCalls;

  private:
    platform::TextRecognizer& inner_;
    std::mutex m_;
    int calls_ = 0;
};

std::shared_ptr<platform::PixelBuffer> bgraOf(const Raster& image) {
    auto b = std::make_shared<platform::PixelBuffer>();
    b->width = image.width;
    b->height = image.height;
    b->bytesPerRow = image.width * 4 + 16;  // rows with padding, as real buffers have
    std::vector<uint8_t> bytes(b->bytesPerRow * image.height, 0);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = image.rgba.data() + (uint64_t{y} * image.width + x) * 4;
            uint8_t* q = bytes.data() + y * b->bytesPerRow + x * 4;
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = p[3];
        }
    b->bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    // The frames show the fixture, which the world's recognizer reads.
    b->origin = image.origin;
    return b;
}

platform::SampleBuffer frame(std::vector<Rect> dirty,
                             std::shared_ptr<const platform::PixelBuffer> image) {
    platform::AXArray list;
    for (const Rect& x : dirty) list.push_back(platform::AXValue(x));
    platform::AXDictionary info{
        {std::string(platform::FRAME_INFO_STATUS), platform::AXValue::integer(0)},
        {std::string(platform::FRAME_INFO_DIRTY_RECTS), platform::AXValue(list)}};
    platform::SampleBuffer s;
    s.attachments = platform::AXArray{platform::AXValue(std::move(info))};
    s.imageBuffer = std::move(image);
    return s;
}

const Rect DISPLAY = rect(0, 0, 640, 400);

class FrameReads : public ::testing::Test {
  protected:
    void start(json recognizer = json::object(), bool armed = true) {
        PixelRowsLanguages::clearCache();
        recognizer["images"] = {
            {{"file", SCREENSHOT}, {"reads", trel::testing::screenshotReads()}}};
        auto mac =
            platform::testing::InProcessMac::fromJSON(json{{"recognizer", recognizer}}.dump());
        ASSERT_TRUE(mac.ok()) << mac.error().message;
        mac_ = std::move(mac).value();
        failing_ = std::make_unique<FailingRecognizer>(platform::textRecognizer());
        auto s = platform::services();
        s.textRecognizer = failing_.get();
        previous_ = platform::install(s);
        auto decoded = decodeImageFile(SCREENSHOT);
        ASSERT_TRUE(decoded.ok());
        image_ = std::move(decoded).value();
        sink_ = std::make_shared<EyesFrameSink>(emitter_, shared_);
        sink_->pixelRowsArmed = armed;
        sink_->computeRegion = [this](pid_t, const std::set<pid_t>&, const std::optional<Rect>&) {
            return region_;
        };
        sink_->streamStarted(DISPLAY, 640, 400);
    }
    void TearDown() override {
        // Work still queued finishes before the world goes.
        if (sink_) (void)waitFor(pending_, 10);
        if (mac_) platform::install(previous_);
        PixelRowsLanguages::clearCache();
    }
    void give(const platform::SampleBuffer& s) {
        sink_->didOutputSampleBuffer(s, platform::StreamOutputType::Screen);
    }
    void giveScreenshot(std::vector<Rect> dirty = {DISPLAY}) { give(frame(dirty, bgraOf(image_))); }
    // Asks, and counts the answer to wait for.
    void ask(const std::string& id, bool full = false, std::optional<Rect> crop = std::nullopt) {
        ++pending_;
        sink_->pixelRows(id, full, crop);
    }
    // Lines of a kind until `n` have come, or the deadline.
    std::vector<json> waitFor(int n, double seconds = 15, const std::string& kind = "pixelrows") {
        std::unique_lock lock(m_);
        changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return std::count_if(lines_.begin(), lines_.end(),
                                 [&](const json& l) { return l["kind"] == kind; }) >= n;
        });
        std::vector<json> out;
        for (const json& l : lines_)
            if (l["kind"] == kind) out.push_back(l);
        if (kind == "pixelrows")
            pending_ -= static_cast<int>(std::min<size_t>(out.size(), pending_));
        std::erase_if(lines_, [&](const json& l) { return l["kind"] == kind; });
        return out;
    }
    json one(double seconds = 15) {
        auto got = waitFor(1, seconds);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? json::object() : got[0];
    }
    std::vector<std::string> labels(const json& event) {
        std::vector<std::string> out;
        for (const json& row : event["rows"]) out.push_back(row["label"]);
        return out;
    }

    std::unique_ptr<platform::testing::InProcessMac> mac_;
    std::unique_ptr<FailingRecognizer> failing_;
    platform::Services previous_;
    Raster image_;
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<json> lines_;
    EyesEmitter emitter_{[this](const std::string& l) {
        {
            std::lock_guard lock(m_);
            lines_.push_back(json::parse(l));
        }
        changed_.notify_all();
    }};
    EyesShared shared_{{}};
    EyesRegion region_;
    std::shared_ptr<EyesFrameSink> sink_;
    int pending_ = 0;
};

TEST_F(FrameReads, WithoutPixelRowsEveryRequestIsDisabledAndNoPassIsRegistered) {
    start(json::object(), false);
    giveScreenshot();
    sink_->pixelRows("a", true, std::nullopt);
    EXPECT_EQ(sink_->passes->liveCount(), 0);
    json got = one();
    EXPECT_EQ(got["id"], "a");
    EXPECT_EQ(got["error"], "disabled");
    EXPECT_EQ(got.size(), 6u);  // the envelope, "id" and "error"
}

TEST_F(FrameReads, NoFrameStillEmptiesTheDirtyList) {
    start();
    give(frame({rect(10, 10, 50, 20)}, nullptr));
    ask("n");
    json got = one();
    EXPECT_EQ(got["error"], "no-frame");
    EXPECT_TRUE(sink_->takePixelDirty().empty());
}

TEST_F(FrameReads, DirtyReadsTheChangedRegionThenNothingWithoutReadingTheFrame) {
    start();
    giveScreenshot({rect(300, 270, 300, 60)});
    ask("d1", false, rect(0, 0, 640, 100));  // a crop without "full" is ignored
    json first = one();
    EXPECT_EQ(first["mode"], "dirty");
    EXPECT_EQ(first["regions"], 1);
    EXPECT_EQ(labels(first), std::vector<std::string>{"Open settings"});
    EXPECT_FALSE(first.contains("level"));
    EXPECT_FALSE(first.contains("crop"));
    EXPECT_EQ(first["displayBounds"],
              json({{"x", 0.0}, {"y", 0.0}, {"width", 640.0}, {"height", 400.0}}));
    const int calls = failing_->calls();
    ask("d2");
    json second = one();
    EXPECT_EQ(failing_->calls(), calls);
    EXPECT_EQ(second["mode"], "dirty");
    EXPECT_EQ(second["regions"], 0);
    EXPECT_EQ(second["rows"], json::array());
    EXPECT_EQ(second["rowCount"], 0);
    EXPECT_EQ(second["recognizeMs"], 0);
    EXPECT_EQ(second["width"], 640);
    EXPECT_EQ(second["scale"], 1.0);
    EXPECT_EQ(second["capturedAt"], first["capturedAt"]);
}

TEST_F(FrameReads, FullWithoutACropReadsTheRegionBoxOrTheWholeDisplay) {
    start();
    giveScreenshot();
    ask("whole", true);
    json whole = one();
    EXPECT_EQ(whole["mode"], "full");
    EXPECT_EQ(whole["regions"], 1);
    EXPECT_EQ(whole["rowCount"], 3);
    EXPECT_FALSE(whole.contains("level"));

    region_.region = std::vector<Rect>{rect(10, 30, 300, 140)};
    (void)shared_.takeRegionStale();
    shared_.setFrontPid(77);  // marks the region stale: recomputed with the next frame
    giveScreenshot();
    ask("box", true);
    json box = one();
    EXPECT_EQ(box["mode"], "window");
    EXPECT_EQ(box["regions"], 1);
    EXPECT_EQ(box["crop"], json({{"x", 10.0}, {"y", 30.0}, {"width", 300.0}, {"height", 140.0}}));
    EXPECT_EQ(labels(box), (std::vector<std::string>{"Quarterly report", "Total revenue 4200"}));
    EXPECT_EQ(box["level"], "fast");  // "auto" before any warm-up
}

TEST_F(FrameReads, ACropThatGivesNoResultIsReadAsTheWholeFrame) {
    start();
    giveScreenshot();
    ask("out", true, rect(2000, 2000, 100, 100));
    json got = one();
    EXPECT_EQ(got["mode"], "full");
    EXPECT_FALSE(got.contains("crop"));
    EXPECT_EQ(got["rowCount"], 3);
    ask("crop", true, rect(300, 270, 300, 60));
    json crop = one();
    EXPECT_EQ(crop["mode"], "window");
    EXPECT_EQ(labels(crop), std::vector<std::string>{"Open settings"});
}

TEST_F(FrameReads, AFrameThatCannotBeRenderedIsDecodeFailed) {
    start();
    auto planar = bgraOf(image_);
    planar->planar = true;
    give(frame({DISPLAY}, planar));
    ask("p", true);
    EXPECT_EQ(one()["error"], "decode-failed");
}

TEST_F(FrameReads, ACancelledPassAnswersCancelledWhetherWaitingRunningOrFinished) {
    start({{"delayMs", 400}});
    giveScreenshot();
    ask("running", true);
    ask("waiting", true);
    ask("other", true);
    // "running" is in its recognition: its stop ends the wait at once.
    sink_->cancelPixelRows(std::string("waiting"));
    sink_->cancelPixelRows(std::string("running"));
    auto got = waitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]["id"], "running");
    EXPECT_EQ(got[0]["error"], "cancelled");
    EXPECT_EQ(got[1]["id"], "waiting");
    EXPECT_EQ(got[1]["error"], "cancelled");
    EXPECT_EQ(got[2]["id"], "other");
    EXPECT_EQ(got[2]["rowCount"], 3);
    EXPECT_EQ(sink_->passes->liveCount(), 0);

    // A crop read cancelled in its recognition answers "cancelled" too, not the stopped read.
    const int before = failing_->calls();
    ask("crop", true, rect(300, 270, 300, 60));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (failing_->calls() == before && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    ASSERT_GT(failing_->calls(), before);
    sink_->cancelPixelRows(std::string("crop"));
    json crop = one();
    EXPECT_EQ(crop["error"], "cancelled") << crop;
    EXPECT_FALSE(crop.contains("level")) << crop;
    EXPECT_EQ(sink_->passes->liveCount(), 0);
}

TEST_F(FrameReads, ACancelWithoutAnIdCancelsEveryPassAndAReusedIdStartsAfresh) {
    start({{"delayMs", 300}});
    giveScreenshot();
    ask("x", true);
    ask("x", true);
    ask("y", true);
    sink_->cancelPixelRows(std::nullopt);
    ask("x", true);  // the same id again: not cancelled by the earlier request
    auto got = waitFor(4);
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i]["error"], "cancelled") << got[i];
    EXPECT_EQ(got[3]["id"], "x");
    EXPECT_EQ(got[3]["rowCount"], 3);

    // A cancel of one id reaches every live pass of it, and only those.
    ask("x", true);
    ask("x", true);
    ask("z", true);
    sink_->cancelPixelRows(std::string("x"));
    got = waitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]["error"], "cancelled");
    EXPECT_EQ(got[1]["error"], "cancelled");
    EXPECT_EQ(got[2]["rowCount"], 3);
}

TEST_F(FrameReads, AutoDemotesAfterOneFailedAccurateCropRead) {
    start();
    sink_->levelChooser = PixelRowsLevelChooser("auto", false, true);
    giveScreenshot();
    failing_->failCalls = {1};
    ask("first", true, rect(300, 270, 300, 60));
    json first = one();
    EXPECT_EQ(first["level"], "fast");
    EXPECT_EQ(first["fallbackFrom"], "accurate");
    EXPECT_EQ(first["fallbackError"]["errorCode"], 5);
    EXPECT_EQ(labels(first), std::vector<std::string>{"Open settings"});
    ask("second", true, rect(300, 270, 300, 60));
    json second = one();
    EXPECT_EQ(second["level"], "fast");
    EXPECT_FALSE(second.contains("fallbackFrom"));
}

TEST_F(FrameReads, AutoDemotesAfterTwoSlowAccurateCropReadsInARow) {
    start({{"delayMs", 380}});
    sink_->levelChooser = PixelRowsLevelChooser("auto", false, true);
    giveScreenshot();
    std::vector<std::string> levels;
    for (int i = 0; i < 3; ++i) {
        ask("c" + std::to_string(i), true, rect(300, 270, 300, 60));
        json got = one();
        levels.push_back(got["level"]);
        EXPECT_GT(got["recognizeMs"].get<double>(), 350);
    }
    EXPECT_EQ(levels, (std::vector<std::string>{"accurate", "accurate", "fast"}));
}

TEST_F(FrameReads, AccurateModeHasNoFallbackAndWholeFramesStayFast) {
    start({{"fail", {{"accurate", {{"domain", "com.apple.Vision"}, {"code", 9}}}}}});
    sink_->levelChooser = PixelRowsLevelChooser("accurate", false, false);
    giveScreenshot();
    ask("crop", true, rect(300, 270, 300, 60));
    json crop = one();
    EXPECT_EQ(crop["level"], "accurate");
    EXPECT_EQ(crop["errorCode"], 9);
    EXPECT_EQ(crop["errorDomain"], "com.apple.Vision");
    EXPECT_TRUE(crop.contains("recognizeMs"));
    EXPECT_FALSE(crop.contains("rows"));
    ask("whole", true);
    json whole = one();
    EXPECT_EQ(whole["rowCount"], 3);
    EXPECT_FALSE(whole.contains("level"));
}

TEST_F(FrameReads, AWholeFrameFailureIsReportedAtTheFastLevel) {
    start({{"fail", {{"fast", {{"domain", "com.apple.Vision"}, {"code", 11}}}}}});
    giveScreenshot();
    ask("whole", true);
    json got = one();
    EXPECT_EQ(got["level"], "fast");
    EXPECT_EQ(got["errorCode"], 11);
    EXPECT_FALSE(got.contains("rows"));
}

TEST_F(FrameReads, TheWarmUpReportsEachLevelInOrderAndSettlesAuto) {
    start();
    sink_->warmUpVision();
    auto warm = waitFor(2, 30, "pixel-warm");
    ASSERT_EQ(warm.size(), 2u);
    EXPECT_EQ(warm[0]["level"], "fast");
    EXPECT_EQ(warm[1]["level"], "accurate");
    EXPECT_EQ(warm[1]["ok"], true);
    EXPECT_TRUE(warm[1]["ms"].is_number_integer());
    EXPECT_FALSE(warm[1].contains("warmupError"));
    giveScreenshot();
    ask("after", true, rect(300, 270, 300, 60));
    EXPECT_EQ(one()["level"], "accurate");
}

TEST_F(FrameReads, AFailedAccurateWarmUpDemotesAuto) {
    start({{"fail", {{"accurate", {{"domain", "com.apple.Vision"}, {"code", 3}}}}}});
    sink_->warmUpVision();
    auto warm = waitFor(2, 30, "pixel-warm");
    ASSERT_EQ(warm.size(), 2u);
    EXPECT_EQ(warm[0]["ok"], true);
    EXPECT_FALSE(warm[0].contains("warmupError"));
    EXPECT_EQ(warm[1]["ok"], false);
    EXPECT_EQ(warm[1]["warmupError"]["errorCode"], 3);
    EXPECT_EQ(warm[1]["warmupError"]["errorDomain"], "com.apple.Vision");
    giveScreenshot();
    ask("after", true, rect(300, 270, 300, 60));
    json after = one();
    EXPECT_EQ(after["level"], "fast");
    EXPECT_FALSE(after.contains("fallbackFrom"));
}

TEST_F(FrameReads, NoWarmUpWithoutPixelRowsAndOneLevelForAFixedMode) {
    start(json::object(), false);
    sink_->warmUpVision();
    sink_->pixelRowsArmed = true;
    sink_->levelChooser = PixelRowsLevelChooser("fast", false, false);
    sink_->warmUpVision();
    auto warm = waitFor(1, 60, "pixel-warm");
    ASSERT_EQ(warm.size(), 1u);
    EXPECT_EQ(warm[0]["level"], "fast");
    // The fast level is all a fixed fast mode warms; the unarmed call wrote nothing.
    EXPECT_TRUE(waitFor(1, 1, "pixel-warm").empty());
}

TEST_F(FrameReads, AScreenshotIsTheLatestFrameAsAJpegOfTheStreamSize) {
    start();
    sink_->screenshot("early");
    auto none = waitFor(1, 15, "screenshot");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0]["error"], "no-frame");
    EXPECT_EQ(none[0]["id"], "early");

    giveScreenshot();
    const int64_t capturedAt = sink_->latest().frameAt;
    sink_->screenshot("s");
    auto shot = waitFor(1, 15, "screenshot");
    ASSERT_EQ(shot.size(), 1u);
    const EyesSize size = eyesStreamSize(640, 400);
    EXPECT_EQ(shot[0]["width"], size.width);
    EXPECT_EQ(shot[0]["height"], size.height);
    EXPECT_EQ(shot[0]["capturedAt"], capturedAt);
    EXPECT_TRUE(shot[0]["ms"].is_number());
    EXPECT_EQ(shot[0]["displayBounds"]["width"], 640.0);
    const std::string b64 = shot[0]["screenshot"];
    EXPECT_EQ(b64.find('\n'), std::string::npos);
    EXPECT_EQ(b64.substr(0, 4), "/9j/");  // a JPEG's first bytes
    // The frame scaled to the stream size, at quality 70.
    auto frameImage = eyesFrameRaster(*bgraOf(image_));
    ASSERT_TRUE(frameImage);
    auto want = encodeJPEG(eyesScreenshotImage(*frameImage), 70);
    ASSERT_TRUE(want.ok());
    EXPECT_EQ(platform::base64Decode(b64), want.value());

    auto planar = bgraOf(image_);
    planar->planar = true;
    give(frame({DISPLAY}, planar));
    sink_->screenshot("bad");
    auto bad = waitFor(1, 15, "screenshot");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0]["error"], "encode-failed");
}

TEST(EyesScreenshotImage, AFrameOfTheStreamSizeIsKeptAndOthersAreScaledToIt) {
    Raster small;
    const EyesSize keep = eyesStreamSize(300, 200);
    small.width = static_cast<uint32_t>(keep.width);
    small.height = static_cast<uint32_t>(keep.height);
    small.rgba.assign(uint64_t{small.width} * small.height * 4, 0x80);
    Raster same = eyesScreenshotImage(small);
    EXPECT_EQ(same.width, small.width);
    EXPECT_EQ(same.height, small.height);

    Raster large;
    large.width = 3024;
    large.height = 1964;
    large.rgba.assign(uint64_t{large.width} * large.height * 4, 0x40);
    const EyesSize want = eyesStreamSize(3024, 1964);
    Raster scaled = eyesScreenshotImage(large);
    EXPECT_EQ(scaled.width, static_cast<uint32_t>(want.width));
    EXPECT_EQ(scaled.height, static_cast<uint32_t>(want.height));
    EXPECT_LT(scaled.width, large.width);
}

TEST(EyesFrameRaster, BgraRowsWithPaddingBecomeRgbaAndUnreadableBuffersNothing) {
    platform::PixelBuffer b;
    b.width = 2;
    b.height = 2;
    b.bytesPerRow = 12;
    b.bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{
        1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16});  // last row unpadded
    auto r = eyesFrameRaster(b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rgba,
              (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}));
    platform::PixelBuffer shortOne = b;
    shortOne.bytes = std::make_shared<const std::vector<uint8_t>>(19, 0);
    EXPECT_FALSE(eyesFrameRaster(shortOne));
    platform::PixelBuffer locked = b;
    locked.lockResult = platform::CV_RETURN_ERROR;
    EXPECT_FALSE(eyesFrameRaster(locked));
    platform::PixelBuffer yuv = b;
    yuv.pixelFormatType = platform::PIXEL_FORMAT_420V;
    EXPECT_FALSE(eyesFrameRaster(yuv));
    platform::PixelBuffer narrow = b;
    narrow.bytesPerRow = 7;
    EXPECT_FALSE(eyesFrameRaster(narrow));
}

TEST(EyesBase64, StandardAlphabetWithFill) {
    EXPECT_EQ(platform::base64Encode(""), "");
    EXPECT_EQ(platform::base64Encode("f"), "Zg==");
    EXPECT_EQ(platform::base64Encode("fo"), "Zm8=");
    EXPECT_EQ(platform::base64Encode("foo"), "Zm9v");
    EXPECT_EQ(platform::base64Encode("foob"), "Zm9vYg==");
    EXPECT_EQ(platform::base64Encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

}  // namespace
}  // namespace trel::perception
