// The pixel-row pass and the crop pass against a simulated Mac whose recognizer knows the
// fixture screenshot: exact rows for the whole image, its regions and its renders.
#include "perception/pixelrows/pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "perception/pixelrows/crop_pass.h"
#include "perception/pixelrows/levels.h"
#include "platform/clock.h"
#include "platform/testing/in_process_mac.h"
#include "tests/e2e/pixelrows/screenshot_reads.h"

namespace trel::perception {
namespace {

using nlohmann::json;
using platform::RecognitionLevel;

const std::string SCREENSHOT = std::string(TREL_PIXELROWS_FIXTURES) + "/screenshot.png";

using trel::testing::screenshotReads;

Rect rect(double x, double y, double w, double h) {
    return Rect{{x, y}, {w, h}};
}

// Passes requests on to the installed recognizer, counting them; one of them may fail, and the
// test hears of each as it starts.
class WatchingRecognizer final : public platform::TextRecognizer {
  public:
    explicit WatchingRecognizer(platform::TextRecognizer& inner) : inner_(inner) {}
    Result<std::vector<platform::TextObservation>> recognize(
        const platform::Image& image, const platform::TextRecognitionRequest& request) override {
        int n;
        {
            std::lock_guard lock(m_);
            n = ++calls_;
            lastRequest_ = request;
        }
        changed_.notify_all();
        if (onCall) onCall(n);
        if (n == failCall)
            return Error(ErrorDomain::Platform, 5, "recognize", "scripted", "com.example.test");
        return inner_.recognize(image, request);
    }
    Result<std::vector<std::string>> supportedLanguages(RecognitionLevel level) override {
        return inner_.supportedLanguages(level);
    }
    int calls() {
        std::lock_guard lock(m_);
        return calls_;
    }
    platform::TextRecognitionRequest lastRequest() {
        std::lock_guard lock(m_);
        return lastRequest_;
    }
    bool waitForCalls(int n, double seconds) {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return calls_ >= n; });
    }

    int failCall = -1;
    std::function<void(int)> onCall;

  private:
    platform::TextRecognizer& inner_;
    std::mutex m_;
    std::condition_variable changed_;
    int calls_ = 0;
    platform::TextRecognitionRequest lastRequest_;
};

class PixelRowsWorldTest : public ::testing::Test {
  protected:
    void start(json recognizer = json::object(), json extra = json::object()) {
        PixelRowsLanguages::clearCache();
        recognizer["images"] = {{{"file", SCREENSHOT}, {"reads", screenshotReads()}}};
        extra["recognizer"] = recognizer;
        auto mac = platform::testing::InProcessMac::fromJSON(extra.dump());
        ASSERT_TRUE(mac.ok()) << mac.error().message;
        mac_ = std::move(mac).value();
        watching_ = std::make_unique<WatchingRecognizer>(platform::textRecognizer());
        auto s = platform::services();
        s.textRecognizer = watching_.get();
        previous_ = platform::install(s);
        auto decoded = decodeImageFile(SCREENSHOT);
        ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
        image_ = std::move(decoded).value();
    }
    void TearDown() override {
        if (mac_) platform::install(previous_);
        PixelRowsLanguages::clearCache();
    }

    std::unique_ptr<platform::testing::InProcessMac> mac_;
    std::unique_ptr<WatchingRecognizer> watching_;
    platform::Services previous_;
    Raster image_;
};

const Rect WHOLE = rect(0, 0, 640, 400);

TEST_F(PixelRowsWorldTest, TheWholeImageGivesEveryLineAsARow) {
    start();
    PixelRowsPass pass = pixelRowsFromScaled(image_, WHOLE, {}, false, RecognitionLevel::Fast);
    EXPECT_EQ(pass.mode, "full");
    EXPECT_EQ(pass.regions, std::vector<Rect>{WHOLE});
    EXPECT_FALSE(pass.failure);
    ASSERT_EQ(pass.rows.size(), 3u);
    EXPECT_EQ(pass.rows[0], json({{"id", pixelRowsId("Quarterly report", rect(30, 50, 220, 25))},
                                  {"label", "Quarterly report"},
                                  {"tag", "text"},
                                  {"x", 30.0},
                                  {"y", 50.0},
                                  {"w", 220.0},
                                  {"h", 25.0},
                                  {"enabled", true},
                                  {"source", "pixel"},
                                  {"confidence", 0.9}}));
    EXPECT_EQ(pass.rows[1]["label"], "Total revenue 4200");
    EXPECT_EQ(pass.rows[1]["y"], 137.5);
    EXPECT_EQ(pass.rows[2]["label"], "Open settings");
    EXPECT_EQ(pass.rows[2]["x"], 330.0);
    // The request as the engine makes it.
    const auto request = watching_->lastRequest();
    EXPECT_EQ(request.level, RecognitionLevel::Fast);
    EXPECT_FALSE(request.usesLanguageCorrection);
    EXPECT_FALSE(request.automaticallyDetectsLanguage);
}

TEST_F(PixelRowsWorldTest, ADirtyRegionReadsOnlyItsLinesPlacedInTheBounds) {
    start();
    // The image shows (100, 200, 256, 160) points at 2.5 pixels per point.
    const Rect bounds = rect(100, 200, 256, 160);
    PixelRowsPass pass = pixelRowsFromScaled(image_, bounds, {rect(232, 315, 80, 10)}, false,
                                             RecognitionLevel::Fast);
    EXPECT_EQ(pass.mode, "dirty");
    EXPECT_EQ(pass.regions, std::vector<Rect>{rect(224, 307, 96, 26)});
    ASSERT_EQ(pass.rows.size(), 1u);
    EXPECT_EQ(pass.rows[0]["label"], "Open settings");
    EXPECT_EQ(pass.rows[0]["x"], 232.0);
    EXPECT_EQ(pass.rows[0]["y"], 315.0);
    EXPECT_EQ(pass.rows[0]["w"], 80.0);
    EXPECT_EQ(pass.rows[0]["h"], 10.0);
    EXPECT_EQ(pass.rows[0]["confidence"], 0.75);
}

TEST_F(PixelRowsWorldTest, BoundsWithoutAreaReadNothing) {
    start();
    PixelRowsPass pass =
        pixelRowsFromScaled(image_, rect(0, 0, 0, 400), {}, true, RecognitionLevel::Fast);
    EXPECT_EQ(pass.mode, "invalid-bounds");
    EXPECT_TRUE(pass.regions.empty() && pass.rows.empty());
    EXPECT_EQ(pass.recognizeMs, 0);
    EXPECT_EQ(watching_->calls(), 0);
}

TEST_F(PixelRowsWorldTest, ALevelThatFailsGivesItsDomainAndCodeAndNoRows) {
    start({{"fail", {{"accurate", {{"domain", "com.apple.Vision"}, {"code", 9}}}}}});
    PixelRowsPass accurate =
        pixelRowsFromScaled(image_, WHOLE, {}, true, RecognitionLevel::Accurate);
    ASSERT_TRUE(accurate.failure);
    EXPECT_EQ(accurate.failure->fields(), json({{"error", "recognition-failed"},
                                                {"errorDomain", "com.apple.Vision"},
                                                {"errorCode", 9}}));
    EXPECT_TRUE(accurate.rows.empty());
    EXPECT_EQ(pixelRowsFromScaled(image_, WHOLE, {}, true, RecognitionLevel::Fast).rows.size(), 3u);
}

// Three dirty lines far apart: three crops.
const std::vector<Rect> THREE_LINES = {rect(30, 50, 220, 25), rect(30, 137.5, 240, 25),
                                       rect(330, 287.5, 200, 25)};

TEST_F(PixelRowsWorldTest, AFailingSecondCropDropsEveryRowButKeepsTheRegions) {
    start();
    watching_->failCall = 2;
    PixelRowsPass pass =
        pixelRowsFromScaled(image_, WHOLE, THREE_LINES, false, RecognitionLevel::Fast);
    EXPECT_EQ(pass.regions.size(), 3u);
    EXPECT_TRUE(pass.rows.empty());
    ASSERT_TRUE(pass.failure);
    EXPECT_EQ(pass.failure->domain, "com.example.test");
    EXPECT_EQ(pass.failure->code, 5);
    EXPECT_EQ(watching_->calls(), 2);
}

TEST_F(PixelRowsWorldTest, ACancelDuringTheSecondCropKeepsTheFirstCropsRows) {
    start({{"delayMs", 1}});
    auto control = std::make_shared<PixelPassControl>();
    control->begin("pass");
    watching_->onCall = [&](int n) {
        if (n == 2) {
            EXPECT_EQ(control->cancel("pass"), 1);
        }
    };
    PixelRowsPass pass =
        pixelRowsFromScaled(image_, WHOLE, THREE_LINES, false, RecognitionLevel::Fast, 300,
                            PixelPassHandle{"pass", control});
    EXPECT_FALSE(pass.failure);
    ASSERT_EQ(pass.rows.size(), 1u);
    EXPECT_EQ(pass.rows[0]["label"], "Quarterly report");
    EXPECT_EQ(watching_->calls(), 2);
    EXPECT_TRUE(control->end("pass"));
}

TEST_F(PixelRowsWorldTest, ACancelStopsARecognitionThatIsRunning) {
    start({{"delayMs", 120000}});
    auto control = std::make_shared<PixelPassControl>();
    control->begin("p");
    PixelCropLines result;
    const auto began = std::chrono::steady_clock::now();
    std::thread reader([&] {
        result = pixelRowsRecognizeCrop(image_, rect(0, 0, 640, 400), WHOLE, 1,
                                        RecognitionLevel::Fast, 10, PixelPassHandle{"p", control});
    });
    ASSERT_TRUE(watching_->waitForCalls(1, 30));
    EXPECT_EQ(control->cancel(), 1);
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
    EXPECT_TRUE(result.lines.empty());
    EXPECT_FALSE(result.failure);
}

TEST_F(PixelRowsWorldTest, ACropBeforeTheImageOrCancelledReadsNothing) {
    start();
    EXPECT_TRUE(
        pixelRowsRecognizeCrop(image_, rect(-50, -50, 40, 40), WHOLE, 1, RecognitionLevel::Fast, 10)
            .lines.empty());
    auto control = std::make_shared<PixelPassControl>();
    control->begin("p");
    control->cancel("p");
    EXPECT_TRUE(pixelRowsRecognizeCrop(image_, WHOLE, WHOLE, 1, RecognitionLevel::Fast, 10,
                                       PixelPassHandle{"p", control})
                    .lines.empty());
    EXPECT_EQ(watching_->calls(), 0);
}

// The crop pass -------------------------------------------------------------------------------

struct PlanCase {
    double imageWidth, pointsWidth;
    bool accurate;
    double scale;
};

class PlanScaleTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanScaleTest, NeverEnlargesAccurateAndBringsFastToTwoPixelsPerPoint) {
    const PlanCase& c = GetParam();
    EXPECT_DOUBLE_EQ(pixelRowsPlanScale(c.imageWidth, c.pointsWidth, c.accurate), c.scale);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlanScaleTest,
    ::testing::Values(PlanCase{3000, 1500, true, 0.8}, PlanCase{1200, 600, true, 1},
                      PlanCase{600, 600, false, 2}, PlanCase{1500, 1500, false, 1.6},
                      PlanCase{2400, 1200, false, 1}, PlanCase{2400, 800, false, 1},
                      PlanCase{0, 600, false, 1}, PlanCase{600, 0, true, 1}));

TEST_F(PixelRowsWorldTest, ACropPassRendersTheCropForItsLevelAndReadsItsLines) {
    start();
    auto r =
        pixelRowsCropPass(image_, WHOLE, rect(300, 270, 300, 60), false, 300, std::nullopt, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, 600u);
    EXPECT_EQ(r->height, 120u);
    EXPECT_DOUBLE_EQ(r->scale, 2);
    EXPECT_FALSE(r->accurate);
    ASSERT_EQ(r->rows.size(), 1u);
    EXPECT_EQ(r->rows[0]["label"], "Open settings");
    EXPECT_EQ(r->rows[0]["x"], 330.0);
    EXPECT_EQ(r->rows[0]["y"], 287.5);
    // Past the bounds: only the overlap is read, and its rows lie inside.
    auto past =
        pixelRowsCropPass(image_, WHOLE, rect(500, 250, 400, 100), true, 300, std::nullopt, true);
    ASSERT_TRUE(past);
    EXPECT_EQ(past->width, 140u);
    EXPECT_TRUE(past->rows.empty());
}

TEST_F(PixelRowsWorldTest, ACropUnderEightPointsOrOutsideTheBoundsGivesNoResult) {
    start();
    EXPECT_FALSE(
        pixelRowsCropPass(image_, WHOLE, rect(10, 10, 7.9, 40), false, 300, std::nullopt, true));
    EXPECT_TRUE(
        pixelRowsCropPass(image_, WHOLE, rect(10, 10, 8, 8), false, 300, std::nullopt, true));
    EXPECT_FALSE(
        pixelRowsCropPass(image_, WHOLE, rect(700, 10, 50, 50), false, 300, std::nullopt, true));
    EXPECT_FALSE(pixelRowsCropPass(image_, rect(0, 0, 0, 400), rect(0, 0, 50, 50), false, 300,
                                   std::nullopt, true));
}

// Every reading of the clock is half a second after the one before.
class SteppingClock final : public platform::Clock {
  public:
    double now() override { return t_ += 0.5; }
    double wallNow() override { return 1.7e9 + t_; }

  private:
    double t_ = 0;
};

TEST_F(PixelRowsWorldTest, AnAccurateFailureFallsBackToFastOnceAndSumsTheTimes) {
    start({{"fail", {{"accurate", {{"domain", "com.apple.Vision"}, {"code", 9}}}}}});
    SteppingClock clock;
    platform::setClock(&clock);
    auto single =
        pixelRowsCropPass(image_, WHOLE, rect(300, 270, 300, 60), false, 300, std::nullopt, false);
    auto r =
        pixelRowsCropPass(image_, WHOLE, rect(300, 270, 300, 60), true, 300, std::nullopt, true);
    platform::setClock(nullptr);
    ASSERT_TRUE(single && r);
    EXPECT_FALSE(r->accurate);
    EXPECT_FALSE(r->failure);
    ASSERT_TRUE(r->fallbackFrom);
    EXPECT_EQ(r->fallbackFrom->code, 9);
    EXPECT_EQ(r->rows.size(), 1u);
    EXPECT_EQ(r->scaleMs, 2 * single->scaleMs);
    EXPECT_EQ(r->recognizeMs, 2 * single->recognizeMs);
    EXPECT_EQ(watching_->calls(), 3);
}

TEST_F(PixelRowsWorldTest, NoFallBackWhenNotAllowedCancelledOrAlreadyFast) {
    start({{"fail",
            {{"accurate", {{"domain", "com.apple.Vision"}, {"code", 9}}},
             {"fast", {{"domain", "com.apple.Vision"}, {"code", 3}}}}}});
    auto notAllowed = pixelRowsCropPass(image_, WHOLE, WHOLE, true, 300, std::nullopt, false);
    ASSERT_TRUE(notAllowed);
    EXPECT_TRUE(notAllowed->accurate);
    EXPECT_FALSE(notAllowed->fallbackFrom);
    EXPECT_EQ(notAllowed->failure->code, 9);
    EXPECT_EQ(watching_->calls(), 1);

    auto fast = pixelRowsCropPass(image_, WHOLE, WHOLE, false, 300, std::nullopt, true);
    EXPECT_EQ(fast->failure->code, 3);
    EXPECT_EQ(watching_->calls(), 2);

    auto control = std::make_shared<PixelPassControl>();
    control->begin("p");
    watching_->onCall = [&](int) { control->cancel("p"); };
    auto cancelled =
        pixelRowsCropPass(image_, WHOLE, WHOLE, true, 300, PixelPassHandle{"p", control}, true);
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->accurate);
    EXPECT_FALSE(cancelled->fallbackFrom);
    EXPECT_EQ(watching_->calls(), 3);
}

Raster blank(uint32_t w, uint32_t h) {
    Raster r;
    r.width = w;
    r.height = h;
    r.rgba.assign(uint64_t{w} * h * 4, 255);
    return r;
}

TEST(PixelRowsScaling, FramesShrinkToTheTargetWidthButNeverGrow) {
    auto small = pixelRowsScaledImage(blank(1000, 10), PIXEL_ROWS_TARGET_WIDTH);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->scale, 1);
    EXPECT_EQ(small->image.width, 1000u);
    auto wide = pixelRowsScaledImage(blank(3136, 20), PIXEL_ROWS_TARGET_WIDTH);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->image.width, 1568u);
    EXPECT_EQ(wide->image.height, 10u);
    EXPECT_EQ(wide->scale, 0.5);
    EXPECT_FALSE(pixelRowsScaledImage(Raster{}, 100));
    EXPECT_EQ(pixelRowsScale(3136), 0.5);
    EXPECT_EQ(pixelRowsScale(1000), 1);
    EXPECT_EQ(pixelRowsScale(0), 1);
}

TEST(PixelRowsScaling, AScaleWithinAThousandthOfOneRendersUnscaled) {
    auto same = pixelRowsRender(blank(1000, 10), 1.0005);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->width, 1000u);
    auto larger = pixelRowsRender(blank(1000, 10), 1.002);
    ASSERT_TRUE(larger);
    EXPECT_EQ(larger->width, 1002u);
    EXPECT_EQ(larger->height, 11u);  // rounded up
    EXPECT_FALSE(pixelRowsRender(Raster{}, 2));
}

}  // namespace
}  // namespace trel::perception
