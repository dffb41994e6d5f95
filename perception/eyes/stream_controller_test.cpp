// The stream controller: the size tables, its refusals, the configuration and filter of a start,
// "ready", the follow with its once-only restart (stop completion or 2.0 s), and stopping.
#include "perception/eyes/stream_controller.h"

#include <gtest/gtest.h>

#include <ostream>

#include <map>

#include "platform/testing/in_process_mac.h"

namespace trel::perception {
namespace {

using nlohmann::json;

struct SizeCase {
    double w, h;
    EyesSize frame, shot;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.w << "x" << c.h;
}
class EyesSizes : public ::testing::TestWithParam<SizeCase> {};
TEST_P(EyesSizes, FramesAreAtMostTheTargetWidthAndShotsWithinTheModelLimits) {
    const auto& c = GetParam();
    EXPECT_EQ(eyesStreamFrameSize(c.w, c.h), c.frame);
    EXPECT_EQ(eyesStreamSize(c.w, c.h), c.shot);
}
INSTANTIATE_TEST_SUITE_P(Rows, EyesSizes,
                         ::testing::Values(SizeCase{2880, 1800, {1568, 980}, {1568, 980}},
                                           SizeCase{3024, 1964, {1568, 1018}, {1568, 1018}},
                                           SizeCase{1920, 1080, {1568, 882}, {1568, 882}},
                                           SizeCase{1280, 800, {1280, 800}, {1280, 800}},
                                           SizeCase{0, 0, {1, 1}, {1, 1}},
                                           SizeCase{1000, 3000, {1000, 3000}, {667, 2000}},
                                           SizeCase{5120, 2880, {1568, 882}, {1568, 882}}));

// A queue whose work runs when the test says: at once-queued work by run(), delayed work by
// elapse().
class SteppedQueue final : public platform::Queue {
  public:
    void async(std::function<void()> work) override { now_.push_back(std::move(work)); }
    void asyncAfter(double seconds, std::function<void()> work) override {
        later_.emplace(at_ + seconds, std::move(work));
    }
    void* executorHandle() override { return nullptr; }
    void run() {
        while (!now_.empty()) {
            auto w = std::move(now_.front());
            now_.erase(now_.begin());
            w();
        }
    }
    void elapse(double seconds) {
        at_ += seconds;
        while (!later_.empty() && later_.begin()->first <= at_ + 1e-9) {
            auto w = std::move(later_.begin()->second);
            later_.erase(later_.begin());
            w();
            run();
        }
    }
    size_t pending() const { return now_.size(); }

  private:
    std::vector<std::function<void()>> now_;
    std::multimap<double, std::function<void()>> later_;
    double at_ = 0;
};

struct FakeStream final : public platform::CaptureStream {
    platform::ContentFilter filter;
    platform::StreamConfiguration config;
    std::optional<platform::CaptureError> outputError;
    std::shared_ptr<platform::StreamOutput> output;
    platform::CaptureCompletion started, stopped;
    int stops = 0;
    std::optional<platform::CaptureError> addStreamOutput(
        std::shared_ptr<platform::StreamOutput> o, platform::StreamOutputType,
        std::shared_ptr<platform::Queue>) override {
        output = std::move(o);
        return outputError;
    }
    void startCapture(platform::CaptureCompletion c) override { started = std::move(c); }
    void stopCapture(platform::CaptureCompletion c) override {
        ++stops;
        stopped = std::move(c);
    }
};

struct FakeCapture final : public platform::ScreenCapture {
    std::vector<ContentCompletion> requests;
    std::vector<std::shared_ptr<FakeStream>> streams;
    std::optional<platform::CaptureError> outputError;
    void getShareableContent(bool excludingDesktop, bool onScreenOnly,
                             ContentCompletion c) override {
        EXPECT_FALSE(excludingDesktop);
        EXPECT_FALSE(onScreenOnly);
        requests.push_back(std::move(c));
    }
    std::shared_ptr<platform::CaptureStream> makeStream(
        const platform::ContentFilter& f, const platform::StreamConfiguration& c,
        std::weak_ptr<platform::StreamDelegate>) override {
        auto s = std::make_shared<FakeStream>();
        s->filter = f;
        s->config = c;
        s->outputError = outputError;
        streams.push_back(s);
        return s;
    }
};

constexpr const char* WORLD = R"({
  "displays": [{"id": 1, "bounds": [0, 0, 1920, 1080], "main": true},
               {"id": 2, "bounds": [1920, 0, 1440, 900], "scale": 2},
               {"id": 3, "bounds": [0, 1080, 800, 600], "online": false}]
})";

platform::ShareableContent content() {
    platform::ShareableContent c;
    c.displays = {{1, 1920, 1080}, {2, 1440, 900}};
    c.applications = {{10, "com.example.editor", "Editor"},
                      {20, "com.example.helper", "Helper"},
                      {30, "com.example.other", "Other"}};
    return c;
}

class StreamController : public ::testing::Test {
  protected:
    void SetUp() override {
        auto mac = platform::testing::InProcessMac::fromJSON(WORLD);
        ASSERT_TRUE(mac.ok()) << mac.error().message;
        mac_ = std::move(mac).value();
        platform::Services s = platform::services();
        s.screenCapture = &capture_;
        previous_ = platform::install(s);
        sink_ = std::make_shared<EyesFrameSink>(emitter_, shared_);
        frames_ = std::make_shared<SteppedQueue>();
        controller_ =
            std::make_shared<EyesStreamController>(emitter_, sink_, feed_, shared_, frames_, main_);
        controller_->refuse = [this](const std::string& reason, int32_t code) {
            refusals_.push_back(reason + " " + std::to_string(code));
        };
        controller_->exitProcess = [this](int32_t code) { exits_.push_back(code); };
    }
    void TearDown() override {
        // Completions a fake never ran hold their stream; a real stream drops them once run.
        for (auto& s : capture_.streams) {
            s->started = nullptr;
            s->stopped = nullptr;
            s->output.reset();
        }
        capture_.requests.clear();
        controller_.reset();
        platform::install(previous_);
    }
    // Completes the latest content request and the stream's start, and runs the ready step.
    std::shared_ptr<FakeStream> started(const platform::ShareableContent& c = content()) {
        EXPECT_FALSE(capture_.requests.empty());
        capture_.requests.back()(c, std::nullopt);
        auto stream = capture_.streams.back();
        stream->started(std::nullopt);
        frames_->run();
        main_.run();
        return stream;
    }
    std::vector<json> lines() {
        std::vector<json> out;
        for (auto& l : lines_) out.push_back(json::parse(l));
        lines_.clear();
        return out;
    }

    std::unique_ptr<platform::testing::InProcessMac> mac_;
    platform::Services previous_;
    FakeCapture capture_;
    std::vector<std::string> lines_;
    EyesEmitter emitter_{[this](const std::string& l) { lines_.push_back(l); }};
    EyesShared shared_{{20, 40}};
    EyesAXFeed feed_{emitter_, shared_};
    std::shared_ptr<EyesFrameSink> sink_;
    std::shared_ptr<SteppedQueue> frames_;
    SteppedQueue main_;
    std::shared_ptr<EyesStreamController> controller_;
    std::vector<std::string> refusals_;
    std::vector<int32_t> exits_;
};

TEST_F(StreamController, AStartConfiguresTheStreamLeavesTheExcludedOutAndSaysReady) {
    controller_->inputAvailable = true;
    controller_->start(1);
    auto stream = started();
    EXPECT_EQ(stream->config.width, 1568);
    EXPECT_EQ(stream->config.height, 882);
    EXPECT_EQ(stream->config.queueDepth, 4);
    EXPECT_EQ(stream->config.minimumFrameIntervalValue, 1);
    EXPECT_EQ(stream->config.minimumFrameIntervalTimescale, 60);
    EXPECT_FALSE(stream->config.showsCursor);
    EXPECT_EQ(stream->config.pixelFormat, platform::PIXEL_FORMAT_BGRA);
    EXPECT_EQ(stream->filter.display.displayID, 1u);
    ASSERT_EQ(stream->filter.excludingApplications.size(), 1u);
    EXPECT_EQ(stream->filter.excludingApplications[0].processID, 20);
    EXPECT_EQ(stream->output, sink_);
    auto out = lines();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["kind"], "ready");
    EXPECT_EQ(out[0]["display"], 1);
    EXPECT_EQ(out[0]["fps"], 60);
    EXPECT_EQ(out[0]["inputAvailable"], true);
    EXPECT_EQ(out[0]["pixelRows"], false);
    EXPECT_EQ(out[0]["excludedApps"], 1);
    EXPECT_EQ(out[0]["excludedPids"], json::array({20, 40}));
    EXPECT_EQ(out[0]["displayBounds"],
              json::parse(R"({"x":0.0,"y":0.0,"width":1920.0,"height":1080.0})"));
    EXPECT_FALSE(out[0].contains("stream"));
    EXPECT_TRUE(sink_->ready());
    EXPECT_EQ(feed_.displayID(), 1u);
    EXPECT_TRUE(controller_->started());
}

TEST_F(StreamController, TheDisplayModeDecidesTheFrameSize) {
    controller_->start(2);
    auto stream = started();
    EXPECT_EQ(stream->config.width, 1568);
    EXPECT_EQ(stream->config.height, 980);
}

struct RefusalCase {
    const char* name;
    uint32_t display;
    std::function<void(FakeCapture&)> fail;
    std::string want;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}
class StreamRefusals : public StreamController,
                       public ::testing::WithParamInterface<RefusalCase> {};
TEST_P(StreamRefusals, AStartThatCannotGoOnRefusesWithStatusThree) {
    controller_->start(GetParam().display);
    if (GetParam().fail) GetParam().fail(capture_);
    EXPECT_EQ(refusals_, std::vector<std::string>{GetParam().want});
    EXPECT_FALSE(controller_->started());
}
INSTANTIATE_TEST_SUITE_P(
    Rows, StreamRefusals,
    ::testing::Values(
        RefusalCase{"NoSuchDisplay", 9, nullptr, "unknown-display 3"},
        RefusalCase{"OfflineDisplay", 3, nullptr, "unknown-display 3"},
        RefusalCase{"ContentError", 1,
                    [](FakeCapture& c) {
                        c.requests.back()(std::nullopt, platform::CaptureError{"d", -3801, ""});
                    },
                    "stream-start-failed 3"},
        RefusalCase{"NoContent", 1,
                    [](FakeCapture& c) { c.requests.back()(std::nullopt, std::nullopt); },
                    "stream-start-failed 3"},
        RefusalCase{"DisplayNotShareable", 1,
                    [](FakeCapture& c) {
                        auto x = content();
                        x.displays.erase(x.displays.begin());
                        c.requests.back()(x, std::nullopt);
                    },
                    "stream-start-failed 3"},
        RefusalCase{"OutputCannotBeAdded", 1,
                    [](FakeCapture& c) {
                        c.outputError = platform::CaptureError{"d", -3812, ""};
                        c.requests.back()(content(), std::nullopt);
                    },
                    "stream-start-failed 3"},
        RefusalCase{"StartFails", 1,
                    [](FakeCapture& c) {
                        c.requests.back()(content(), std::nullopt);
                        c.streams.back()->started(platform::CaptureError{"d", -3803, ""});
                    },
                    "stream-start-failed 3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamController, AStartThatNeverCompletesLeavesTheProcessWaiting) {
    controller_->start(1);
    capture_.requests.back()(content(), std::nullopt);
    EXPECT_TRUE(refusals_.empty());
    EXPECT_TRUE(lines().empty());
    EXPECT_FALSE(controller_->started());
}

TEST_F(StreamController, AFollowRestartsOnceOnTheStopCompletion) {
    controller_->follow(2);  // before any start: nothing
    EXPECT_TRUE(capture_.requests.empty());
    controller_->start(1);
    auto first = started();
    lines();
    controller_->follow(1);  // the display already captured
    EXPECT_EQ(first->stops, 0);
    controller_->follow(2);
    EXPECT_TRUE(controller_->restarting());
    EXPECT_FALSE(sink_->ready());
    EXPECT_EQ(first->stops, 1);
    controller_->follow(1);  // while following: nothing
    first->stopped(std::nullopt);
    main_.run();
    EXPECT_EQ(capture_.requests.size(), 2u);
    main_.elapse(2.0);
    EXPECT_EQ(capture_.requests.size(), 2u);
    auto second = started();
    EXPECT_EQ(second->filter.display.displayID, 2u);
    EXPECT_FALSE(controller_->restarting());
    EXPECT_EQ(lines().at(0)["display"], 2);
}

TEST_F(StreamController, AStopThatNeverCompletesRestartsAfterTwoSecondsOnlyOnce) {
    controller_->start(1);
    auto first = started();
    controller_->follow(2);
    main_.elapse(1.9);
    EXPECT_EQ(capture_.requests.size(), 1u);
    main_.elapse(0.1);
    EXPECT_EQ(capture_.requests.size(), 2u);
    first->stopped(std::nullopt);
    main_.run();
    EXPECT_EQ(capture_.requests.size(), 2u);
}

TEST_F(StreamController, AFollowToADisplayThatWentAwayRefusesWithStatusFour) {
    controller_->start(1);
    auto first = started();
    controller_->follow(7);
    first->stopped(platform::CaptureError{"d", 1, ""});
    main_.run();
    EXPECT_EQ(refusals_, std::vector<std::string>{"unknown-display 4"});
}

TEST_F(StreamController, AStartThatFailsAfterAFollowRefusesWithStatusFour) {
    controller_->start(1);
    auto first = started();
    controller_->follow(2);
    first->stopped(std::nullopt);
    main_.run();
    capture_.requests.back()(std::nullopt, platform::CaptureError{"d", -3805, ""});
    EXPECT_EQ(refusals_, std::vector<std::string>{"stream-start-failed 4"});
}

TEST_F(StreamController, AStopBeforeAnyStreamExitsAtOnceElseWhenTheCaptureStopped) {
    controller_->stop(0);
    EXPECT_EQ(exits_, std::vector<int32_t>{0});
    controller_->start(1);
    auto stream = started();
    controller_->stop(5);
    EXPECT_EQ(exits_.size(), 1u);
    ASSERT_EQ(stream->stops, 1);
    stream->stopped(platform::CaptureError{"d", 1, ""});
    EXPECT_EQ(exits_, (std::vector<int32_t>{0, 5}));
}

TEST_F(StreamController, TheDisplayModeIsUsedWhenItHasASize) {
    EXPECT_EQ(eyesDisplayPixelSize(2, {1440, 900}).width, 2880);
    EXPECT_EQ(eyesDisplayPixelSize(9, {10, 20}).height, 20);
}

}  // namespace
}  // namespace trel::perception
