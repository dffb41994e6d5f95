// The watch stream through the simulated Mac: what a start asks the framework for, its replies
// (the start-failure table), frame events and the frame file, the one "dirty" event, stops,
// restarts, late answers that must not leave a stream behind, and captures that reuse a fresh
// stream frame.
#include <fstream>
#include <iterator>

#include "backends/capture/capture_test_world.h"
#include "backends/capture/frame_ring.h"
#include "platform/screen_capture.h"
#include "platform/testing/manual_clock.h"

namespace trel::backends::testing {
namespace {

class Watch : public CaptureTest {
  protected:
    bool frames(size_t n, double seconds = 5.0) {
        return eventually([&] { return events_.ofKind("frame").size() >= n; }, seconds);
    }
    Events events_;
};

TEST_F(Watch, AStartStreamsTheDisplayAt15FramesBGRAWithoutCursorOrThisProcess) {
    load(captureWorld());
    auto r = backend_->startWatch(std::nullopt, events_.handler());
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data, json({{"ok", true},
                            {"watching", true},
                            {"mode", "sck"},
                            {"displayId", 1},
                            {"mmapPath", backend_->ring().path()}}));
    auto starts = journalOf("capture.start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["display"], 1);
    EXPECT_EQ(starts[0]["excludedPids"], json::array({::getpid()}));
    const json& config = starts[0]["config"];
    EXPECT_EQ(config["width"], 100) << "the display's size as the framework reports it";
    EXPECT_EQ(config["height"], 50);
    EXPECT_EQ(config["queueDepth"], 3);
    EXPECT_EQ(config["minimumFrameInterval"], json::array({1, 15}));
    EXPECT_EQ(config["showsCursor"], false);
    EXPECT_EQ(config["pixelFormat"], platform::PIXEL_FORMAT_BGRA);
    EXPECT_EQ(backend_->capabilities().data["watching"], true);

    ASSERT_TRUE(frames(1));
    const json first = events_.ofKind("frame")[0];
    EXPECT_EQ(first["seq"], 1);
    EXPECT_EQ(first["width"], 100);
    EXPECT_EQ(first["height"], 50);
    EXPECT_EQ(first["displayId"], 1);
    EXPECT_GT(first["at"].get<int64_t>(), int64_t{1'600'000'000'000});
    auto meta = backend_->readMmapRingMeta().data;
    EXPECT_EQ(meta["mapped"], true);
    EXPECT_GE(meta["seq"].get<int64_t>(), 1);
    EXPECT_EQ(meta["format"], 1);
    EXPECT_EQ(meta["width"], 100);
    EXPECT_EQ(meta["stride"], 400);

    EXPECT_EQ(backend_->stopWatch().data, json({{"ok", true}, {"watching", false}}));
    EXPECT_EQ(journalOf("capture.stop").size(), 1u);
    EXPECT_EQ(backend_->capabilities().data["watching"], false);
}

TEST_F(Watch, PushedFramesCountFromOneInOrder) {
    load(captureWorld());
    ASSERT_TRUE(backend_->startWatch(1, events_.handler()).ok);
    ASSERT_TRUE(frames(1));
    // An unchanged screen gives idle frames without pixels, which make no event.
    control({{"op", "world.capture"}, {"push", {{"status", 0}}}});
    control({{"op", "world.capture"}, {"push", {{"status", 0}}}});
    ASSERT_TRUE(frames(3));
    const auto f = events_.ofKind("frame");
    for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i]["seq"], i + 1);
}

TEST_F(Watch, ADisplayTheFrameworkDoesNotListStreamsItsFirstDisplay) {
    load(captureWorld());
    auto r = backend_->startWatch(77, events_.handler());
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data["displayId"], 1);
    ASSERT_TRUE(frames(1));
    EXPECT_EQ(events_.ofKind("frame")[0]["displayId"], 1);
}

TEST_F(Watch, WithoutPermissionNothingElseHappens) {
    load(captureWorld("14.5", false));
    auto r = backend_->startWatch(1, events_.handler());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "permission_denied");
    EXPECT_EQ(r.errorMessage, "Screen Recording permission not granted");
    EXPECT_FALSE(std::filesystem::exists(backend_->ring().path()));
}

TEST_F(Watch, BelowTwelveThreeTheCapturesStayWithScreenshots) {
    load(captureWorld("12.2"));
    auto r = backend_->startWatch(1, events_.handler());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, json({{"ok", true}, {"watching", false}, {"mode", "tapless-fallback"}}));
    EXPECT_TRUE(journalOf("capture.start").empty());
    EXPECT_EQ(backend_->capabilities().data["watching"], false);
}

struct FailureCase {
    const char* name;
    json screenCapture;
    bool ok;
    const char* message;
};

class StartFailures : public Watch, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartFailures, EachFailureHasItsMessageAndNoData) {
    const FailureCase& c = GetParam();
    json w = captureWorld();
    w["screenCapture"] = c.screenCapture;
    if (std::string(c.name) == "noDisplay")
        w["displays"][0]["online"] = false, w["displays"][1]["online"] = false;
    load(w);
    auto r = backend_->startWatch(1, events_.handler());
    ASSERT_EQ(r.ok, c.ok) << r.data;
    if (c.ok) {
        EXPECT_EQ(r.data["mode"], "sck");
        EXPECT_EQ(backend_->capabilities().data["watching"], true);
        return;
    }
    EXPECT_EQ(r.reason, "unavailable");
    EXPECT_EQ(r.errorMessage, c.message);
    EXPECT_EQ(r.data, json({{"ok", false}, {"error", "unavailable"}}));
    EXPECT_EQ(backend_->capabilities().data["watching"], false);
    EXPECT_TRUE(std::filesystem::exists(backend_->ring().path())) << "the file stays";
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartFailures,
    ::testing::Values(FailureCase{"contentFails",
                                  {{"content", {{"code", -3801}, {"message", "declined"}}}},
                                  false,
                                  "declined"},
                      FailureCase{
                          "contentNever", {{"content", "never"}}, false, "SCK start failed"},
                      FailureCase{"noDisplay", json::object(), false, "No display found"},
                      FailureCase{"outputFails",
                                  {{"output", {{"code", -3812}, {"message", "no output"}}}},
                                  false,
                                  "no output"},
                      FailureCase{"startFails",
                                  {{"start", {{"code", -3805}, {"message", "no start"}}}},
                                  false,
                                  "no start"},
                      FailureCase{"startNeverCountsAsStarted", {{"start", "never"}}, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Watch, TheDefaultWaitsAreFourThreeAndTwoSeconds) {
    const CaptureTimings t;
    EXPECT_EQ(t.watchStart, 4.0);
    EXPECT_EQ(t.streamStart, 3.0);
    EXPECT_EQ(t.watchStop, 2.0);
    EXPECT_EQ(t.streamFrameMaxAge, 0.5);
}

TEST_F(Watch, ContentAfterTheTimeOutNeverStartsAStream) {
    json w = captureWorld();
    w["screenCapture"] = {{"content", {{"delayMs", 800}}}};
    load(w);
    const auto start = std::chrono::steady_clock::now();
    auto r = backend_->startWatch(1, events_.handler());
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorMessage, "SCK start failed");
    EXPECT_GE(took, shortTimings().watchStart);
    EXPECT_FALSE(eventually([&] { return !journalOf("capture.start").empty(); }, 1.5))
        << "the late content started a stream no one knows of";
    EXPECT_EQ(backend_->capabilities().data["watching"], false);
}

TEST_F(Watch, AStartThatCompletesAfterTheReplyIsStoppedAgain) {
    json w = captureWorld();
    w["screenCapture"] = {{"start", {{"delayMs", 700}}}};
    CaptureTimings t = shortTimings();
    t.watchStart = 0.3;
    t.streamStart = 2.0;
    load(w, t);
    auto r = backend_->startWatch(1, events_.handler());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorMessage, "SCK start failed");
    EXPECT_TRUE(eventually([&] { return !journalOf("capture.stop").empty(); }))
        << "the stream that started late is left running";
    EXPECT_EQ(backend_->capabilities().data["watching"], false);
}

TEST_F(Watch, AStopWaitsForItsTimeOutOnly) {
    json w = captureWorld();
    w["screenCapture"] = {{"stop", "never"}};
    load(w);
    ASSERT_TRUE(backend_->startWatch(1, events_.handler()).ok);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(backend_->stopWatch().data["watching"], false);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, shortTimings().watchStop);
    EXPECT_LT(took, shortTimings().watchStop + 2.0);
}

TEST_F(Watch, AStopWithoutAStreamAnswersAtOnce) {
    load(captureWorld());
    EXPECT_EQ(backend_->stopWatch().data, json({{"ok", true}, {"watching", false}}));
    EXPECT_TRUE(journalOf("capture.stop").empty());
}

TEST_F(Watch, TheSystemsStopGivesOneDirtyEventAndTheWatchStaysRecorded) {
    load(captureWorld());
    ASSERT_TRUE(backend_->startWatch(1, events_.handler()).ok);
    ASSERT_TRUE(frames(1));
    control({{"op", "world.capture"}, {"stopWithError", {{"code", -3821}}}});
    ASSERT_TRUE(eventually([&] { return !events_.ofKind("dirty").empty(); }));
    const json dirty = events_.ofKind("dirty")[0];
    EXPECT_EQ(dirty["stopped"], true);
    EXPECT_EQ(dirty["seq"], events_.ofKind("frame").size());
    EXPECT_TRUE(dirty.contains("at"));
    EXPECT_FALSE(eventually([&] { return events_.ofKind("dirty").size() > 1; }, 0.3));
    EXPECT_EQ(backend_->capabilities().data["watching"], true) << "until watch_stop";
    backend_->stopWatch();
    EXPECT_EQ(backend_->capabilities().data["watching"], false);
}

TEST_F(Watch, ASecondStartStopsTheFirstStream) {
    load(captureWorld());
    Events second;
    ASSERT_TRUE(backend_->startWatch(1, events_.handler()).ok);
    ASSERT_TRUE(frames(1));
    auto r = backend_->startWatch(2, second.handler());
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data["displayId"], 2);
    const auto journal = mac_->journal();
    std::vector<std::string> kinds;
    for (const json& e : journal)
        if (e.value("kind", "").rfind("capture.", 0) == 0 && e["kind"] != "capture.displayImage")
            kinds.push_back(e["kind"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"capture.start", "capture.stop", "capture.start"}));
    ASSERT_TRUE(eventually([&] { return !second.ofKind("frame").empty(); }));
    EXPECT_EQ(second.ofKind("frame")[0]["seq"], 1) << "a new stream counts from 1";
    EXPECT_EQ(second.ofKind("frame")[0]["displayId"], 2);
}

TEST_F(Watch, ShuttingTheBackendDownStopsTheStreamAndRemovesTheFile) {
    load(captureWorld());
    ASSERT_TRUE(backend_->startWatch(1, events_.handler()).ok);
    const std::string path = backend_->ring().path();
    EXPECT_TRUE(std::filesystem::exists(path)) << "the start maps the file";
    backend_.reset();
    EXPECT_TRUE(eventually([&] { return journalOf("capture.stop").size() == 1; }));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A capture during a stream of the same display, while its last frame is fresh, takes it.
class FreshFrames : public Watch {
  protected:
    void SetUp() override {
        platform::setClock(&clock_);
        load(captureWorld());
    }
    void TearDown() override {
        Watch::TearDown();
        platform::setClock(nullptr);
    }
    platform::testing::ManualClock clock_;
};

TEST_F(FreshFrames, AFreshFrameOfTheSameDisplayIsUsed) {
    ASSERT_TRUE(backend_->startWatch(1, events_.handler()).ok);
    ASSERT_TRUE(frames(1));
    auto r = backend_->captureFrame(1, std::nullopt, "jpeg");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data["source"], "sck");
    EXPECT_EQ(r.data["width"], 100) << "the stream's own size";
    EXPECT_TRUE(journalOf("capture.screenshot").empty());

    EXPECT_EQ(backend_->captureFrame(2, std::nullopt, "jpeg").data["source"], "tapless")
        << "another display";
    EXPECT_EQ(backend_->captureRegion(1, {0, 0, 10, 10}, "jpeg").data["source"], "sck");
}

TEST_F(FreshFrames, AFrameOlderThanHalfASecondIsNot) {
    ASSERT_TRUE(backend_->startWatch(1, events_.handler()).ok);
    ASSERT_TRUE(frames(1));
    // No more frames once the system stops the stream; the last one stays with the sink.
    control({{"op", "world.capture"}, {"stopWithError", {{"code", -3821}}}});
    ASSERT_TRUE(eventually([&] { return !events_.ofKind("dirty").empty(); }));
    clock_.advance(0.5);
    EXPECT_EQ(backend_->captureFrame(1, std::nullopt, "jpeg").data["source"], "sck");
    clock_.advance(0.01);
    EXPECT_EQ(backend_->captureFrame(1, std::nullopt, "jpeg").data["source"], "tapless");
}

// Rows with padding, as a stream may deliver them, go into the file packed, pixel for pixel.
TEST_F(FreshFrames, APaddedStreamFrameGoesIntoTheFilePacked) {
    ASSERT_TRUE(backend_->startWatch(1, events_.handler()).ok);
    ASSERT_TRUE(frames(1));
    const json paint = {{{"rect", {99, 1, 1, 1}}, {"bgra", {1, 2, 3, 255}}},
                        {{"rect", {0, 2, 1, 1}}, {"bgra", {4, 5, 6, 255}}}};
    control({{"op", "world.capture"}, {"push", {{"image", {{"stride", 416}, {"paint", paint}}}}}});
    ASSERT_TRUE(frames(2));
    auto r = backend_->captureFrame(1, std::nullopt, "mmap");
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data["source"], "sck");
    EXPECT_EQ(r.data["format"], "bgra");
    EXPECT_EQ(r.data["payloadBytes"], 100 * 50 * 4);
    std::ifstream in(backend_->ring().path(), std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(file.size(), size_t{64 + 100 * 50 * 4});
    const MmapRingHeader h = readRingHeader(reinterpret_cast<const unsigned char*>(file.data()));
    EXPECT_EQ(h.stride, 400u);
    EXPECT_EQ(h.width, 100u);
    auto pixel = [&](size_t x, size_t y) { return file.substr(64 + y * 400 + x * 4, 4); };
    EXPECT_EQ(pixel(99, 1), std::string("\x01\x02\x03\xff", 4));
    EXPECT_EQ(pixel(0, 2), std::string("\x04\x05\x06\xff", 4));
}

}  // namespace
}  // namespace trel::backends::testing
