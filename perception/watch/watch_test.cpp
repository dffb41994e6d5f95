// watch's flags, output size and point conversion, and its frame lines: status words, thinning of
// frames that are not complete, dirty rectangles in every shape, and the content rectangle.
#include "perception/watch/watch.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "platform/clock.h"

namespace trel::perception {
namespace {

using nlohmann::json;
using platform::AXArray;
using platform::AXDictionary;
using platform::AXRect;
using platform::AXValue;

AXRect r(double x, double y, double w, double h) {
    return AXRect{{x, y}, {w, h}};
}

struct FlagCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<uint32_t> display;
    int64_t fps;
};
void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}
class WatchFlagsTest : public ::testing::TestWithParam<FlagCase> {};
TEST_P(WatchFlagsTest, TheLastParsableValueWins) {
    const WatchFlags f = watchParseFlags(GetParam().args);
    EXPECT_EQ(f.display, GetParam().display);
    EXPECT_EQ(f.fps, GetParam().fps);
}
INSTANTIATE_TEST_SUITE_P(
    Rows, WatchFlagsTest,
    ::testing::Values(FlagCase{"None", {}, std::nullopt, 6},
                      FlagCase{"FpsTwo", {"--fps=2"}, std::nullopt, 4},
                      FlagCase{"FpsFour", {"--fps=4"}, std::nullopt, 4},
                      FlagCase{"FpsFive", {"--fps=5"}, std::nullopt, 5},
                      FlagCase{"FpsNine", {"--fps=9"}, std::nullopt, 9},
                      FlagCase{"FpsTen", {"--fps=10"}, std::nullopt, 10},
                      FlagCase{"FpsFifty", {"--fps=50"}, std::nullopt, 10},
                      FlagCase{"FpsNegative", {"--fps=-3"}, std::nullopt, 4},
                      FlagCase{"FpsNotANumber", {"--fps=abc"}, std::nullopt, 6},
                      FlagCase{"FpsLastParsable", {"--fps=8", "--fps=x"}, std::nullopt, 8},
                      FlagCase{"FpsLast", {"--fps=8", "--fps=5"}, std::nullopt, 5},
                      FlagCase{"DisplayNotANumber", {"--display=abc"}, std::nullopt, 6},
                      FlagCase{"DisplayEmpty", {"--display="}, std::nullopt, 6},
                      FlagCase{"DisplayLastWins", {"--display=2", "--display=3"}, 3u, 6},
                      FlagCase{"DisplayLastParsable", {"--display=2", "--display=z"}, 2u, 6},
                      FlagCase{"DisplayTooLarge", {"--display=4294967296"}, std::nullopt, 6},
                      FlagCase{"OthersIgnored", {"--fps", "fps=9", "--display"}, std::nullopt, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WatchOutput, SixtyFourWideWithTheDisplaysAspectAndAtLeastOneHigh) {
    EXPECT_EQ(watchOutputHeight(1920, 1080), 36);
    EXPECT_EQ(watchOutputHeight(1440, 900), 40);
    EXPECT_EQ(watchOutputHeight(10000, 50), 1);
    EXPECT_EQ(watchOutputHeight(640, 5), 1);  // 0.5 rounds away from zero
    EXPECT_EQ(watchOutputHeight(6400, 1), 1);
}

struct PointCase {
    const char* name;
    AXRect bounds;
    AXRect pixels;
    double scale;
    json want;
};
void PrintTo(const PointCase& c, std::ostream* os) {
    *os << c.name;
}
class WatchPoints : public ::testing::TestWithParam<PointCase> {};
TEST_P(WatchPoints, PixelsOfTheOutputBecomeGlobalPoints) {
    ScreenWatchSink sink(GetParam().bounds, {64, 36});
    EXPECT_EQ(sink.toPoints(GetParam().pixels, GetParam().scale), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(
    Rows, WatchPoints,
    ::testing::Values(PointCase{"WholeMain", r(0, 0, 1920, 1080), r(0, 0, 64, 36), 1,
                                json::parse("[0,0,1920,1080]")},
                      PointCase{"WholeSecond", r(1920, 0, 1920, 1080), r(0, 0, 64, 36), 1,
                                json::parse("[1920,0,1920,1080]")},
                      PointCase{"PartOfSecondAbove", r(-200, -1080, 1920, 1080), r(32, 18, 2, 1), 1,
                                json::parse("[760,-540,60,30]")},
                      PointCase{"Scaled", r(0, 0, 1920, 1080), r(0, 0, 32, 18), 2,
                                json::parse("[0,0,1920,1080]")},
                      PointCase{"Negative sizes standardised", r(0, 0, 1920, 1080),
                                r(10, 10, -10, -10), 1, json::parse("[0,0,300,300]")},
                      PointCase{"HalvesAwayFromZero", r(0.5, -0.5, 64, 36), r(0, 0, 1, 1), 1,
                                json::parse("[1,-1,1,1]")}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& c : n)
            if (c == ' ') c = '_';
        return n;
    });

AXValue dictRect(const AXRect& x) {
    return AXDictionary{{"X", AXValue::floating(x.origin.x)},
                        {"Y", AXValue::floating(x.origin.y)},
                        {"Width", AXValue::floating(x.size.width)},
                        {"Height", AXValue::floating(x.size.height)}};
}

platform::SampleBuffer sample(AXDictionary info) {
    platform::SampleBuffer s;
    s.attachments = AXArray{AXValue(std::move(info))};
    return s;
}

AXDictionary status(int64_t n) {
    return {{std::string(platform::FRAME_INFO_STATUS), AXValue::integer(n)}};
}

// Monotonic time that the test moves, and wall time that it sets apart from it.
class TestClock final : public platform::Clock {
  public:
    double now() override { return now_; }
    double wallNow() override { return wall_; }
    void advance(double s) {
        now_ += s;
        wall_ += s;
    }
    void setWall(double w) { wall_ = w; }

  private:
    double now_ = 1000, wall_ = 1.7e9;
};

class WatchFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setClock(&clock_);
        sink_ = std::make_unique<ScreenWatchSink>(r(1920, 0, 1920, 1080), platform::AXSize{64, 36});
        sink_->print = [this](const json& line) { lines_.push_back(line); };
        sink_->exit = [this](int32_t code) { exitCode_ = code; };
    }
    void TearDown() override { platform::setClock(nullptr); }
    void give(const platform::SampleBuffer& s,
              platform::StreamOutputType type = platform::StreamOutputType::Screen) {
        sink_->didOutputSampleBuffer(s, type);
    }
    std::vector<json> take() {
        std::vector<json> out;
        out.swap(lines_);
        return out;
    }

    TestClock clock_;
    std::unique_ptr<ScreenWatchSink> sink_;
    std::vector<json> lines_;
    std::optional<int32_t> exitCode_;
};

TEST_F(WatchFrames, NothingBeforeTheReadyLineThenEveryCompleteFrame) {
    give(sample(status(0)));
    EXPECT_TRUE(take().empty());
    clock_.setWall(1700000000.25);
    sink_->printReady(7, 6);
    auto ready = take();
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0], json({{"ready", true},
                              {"display", 7},
                              {"bounds", {1920, 0, 1920, 1080}},
                              {"fps", 6},
                              {"output", {64, 36}},
                              {"t", 1700000000250}}));
    give(sample(status(0)));
    give(sample(status(0)), platform::StreamOutputType::Audio);
    give(sample(status(0)));
    auto frames = take();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]["status"], "complete");
    EXPECT_EQ(frames[0]["dirty"], json::array());
    EXPECT_EQ(frames[0]["content"], json::parse("[1920,0,1920,1080]"));
    EXPECT_EQ(frames[0]["t"], 1700000000250);
}

TEST_F(WatchFrames, FramesThatAreNotCompleteAreThinnedToOneASecond) {
    sink_->printReady(1, 6);
    (void)take();
    std::vector<std::string> words;
    auto step = [&](double seconds, int64_t s) {
        clock_.advance(seconds);
        give(sample(status(s)));
        for (const json& l : take()) words.push_back(l["status"]);
    };
    step(0, 1);    // the first idle frame is printed
    step(0.5, 1);  // too soon
    step(0.1, 0);  // complete frames always are
    step(0.3, 2);  // 0.9 s after the last idle line
    step(0.1, 3);  // 1.0 s
    step(0.2, 9);
    step(0.8, 4);
    // Wall time going backwards does not matter.
    clock_.setWall(1);
    step(1.0, 5);
    EXPECT_EQ(words,
              (std::vector<std::string>{"idle", "complete", "suspended", "started", "stopped"}));
}

TEST_F(WatchFrames, StatusWordsByNumber) {
    sink_->printReady(1, 6);
    (void)take();
    std::vector<std::pair<AXValue, std::string>> cases = {
        {AXValue::integer(0), "complete"}, {AXValue::floating(0.0), "complete"},
        {AXValue::integer(6), "unknown"},  {AXValue::floating(0.5), "unknown"},
        {AXValue("0"), "unknown"},         {AXValue::boolean(true), "unknown"},
        {AXValue::integer(-1), "unknown"}};
    for (const auto& [value, word] : cases) {
        give(sample({{std::string(platform::FRAME_INFO_STATUS), value}}));
        auto got = take();
        ASSERT_EQ(got.size(), 1u) << word;
        EXPECT_EQ(got[0]["status"], word);
        clock_.advance(2);
    }
    give(sample({}));  // no status at all
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["status"], "unknown");
    platform::SampleBuffer bare;
    give(bare);
    platform::SampleBuffer notDictionary;
    notDictionary.attachments = AXArray{AXValue("x")};
    give(notDictionary);
    EXPECT_TRUE(take().empty());
}

TEST_F(WatchFrames, DirtyRectanglesInEveryShapeAndTheContentAtItsScale) {
    sink_->printReady(1, 6);
    (void)take();
    const double inf = std::numeric_limits<double>::infinity();
    AXDictionary info = status(0);
    info[std::string(platform::FRAME_INFO_DIRTY_RECTS)] =
        AXValue(AXArray{AXValue(r(0, 0, 64, 36)), dictRect(r(32, 0, 32, 18)), AXValue("junk"),
                        AXValue(r(0, 0, inf, 1)), AXValue(r(3e9, 0, 1, 1))});
    info[std::string(platform::FRAME_INFO_CONTENT_RECT)] = AXValue(r(0, 0, 32, 18));
    info[std::string(platform::FRAME_INFO_SCALE_FACTOR)] = AXValue::floating(2.0);
    give(sample(info));
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["dirty"], json::parse("[[1920,0,1920,1080],[2880,0,960,540]]"));
    EXPECT_EQ(got[0]["content"], json::parse("[1920,0,1920,1080]"));

    // A scale of zero or below counts as 1; a content rectangle that is no rectangle falls back.
    info[std::string(platform::FRAME_INFO_SCALE_FACTOR)] = AXValue::integer(0);
    give(sample(info));
    EXPECT_EQ(take()[0]["content"], json::parse("[1920,0,960,540]"));
    info[std::string(platform::FRAME_INFO_CONTENT_RECT)] = AXValue(r(0, 0, inf, 3));
    give(sample(info));
    EXPECT_EQ(take()[0]["content"], json::parse("[1920,0,1920,1080]"));
    info[std::string(platform::FRAME_INFO_DIRTY_RECTS)] = AXValue("not a list");
    info[std::string(platform::FRAME_INFO_CONTENT_RECT)] = dictRect(r(0, 0, 16, 9));
    give(sample(info));
    got = take();
    EXPECT_EQ(got[0]["dirty"], json::array());
    EXPECT_EQ(got[0]["content"], json::parse("[1920,0,480,270]"));
}

TEST_F(WatchFrames, AStoppedStreamSaysWhyAndExitsFour) {
    sink_->didStopWithError({"com.apple.ScreenCaptureKit.SCStreamErrorDomain", -3821, "gone"});
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], json({{"error", "stream-stopped"}, {"detail", "gone"}, {"ready", false}}));
    EXPECT_EQ(exitCode_, 4);
}

}  // namespace
}  // namespace trel::perception
