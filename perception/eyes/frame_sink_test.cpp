// The frame sink's per-frame handling: status words and classes, dirty rectangles in every shape
// a frame carries them, the pixel check and the buffers it cannot read, conversion to points with
// rounding, the emission rule, the caret and mask counters, and the pixel-row rectangles.
#include "perception/eyes/frame_sink.h"

#include <gtest/gtest.h>

#include <ostream>

#include "platform/testing/manual_clock.h"

namespace trel::perception {
namespace {

using nlohmann::json;
using platform::AXArray;
using platform::AXDictionary;
using platform::AXValue;

Rect r(double x, double y, double w, double h) {
    return Rect{{x, y}, {w, h}};
}

AXValue dictRect(const Rect& x) {
    return AXDictionary{{"X", AXValue::floating(x.origin.x)},
                        {"Y", AXValue::floating(x.origin.y)},
                        {"Width", AXValue::floating(x.size.width)},
                        {"Height", AXValue::floating(x.size.height)}};
}

struct Pixels {
    int64_t w = 160, h = 90;
    uint8_t fill = 0x20;
};

std::shared_ptr<platform::PixelBuffer> buffer(const Pixels& p) {
    auto b = std::make_shared<platform::PixelBuffer>();
    b->width = static_cast<size_t>(p.w);
    b->height = static_cast<size_t>(p.h);
    b->bytesPerRow = static_cast<size_t>(p.w * 4);
    b->bytes =
        std::make_shared<const std::vector<uint8_t>>(static_cast<size_t>(p.w * p.h * 4), p.fill);
    return b;
}

// A frame: its status, its dirty-rectangle entry (absent: none), its image buffer.
platform::SampleBuffer frame(AXValue status, std::optional<AXValue> dirty,
                             std::shared_ptr<const platform::PixelBuffer> image) {
    AXDictionary info{{std::string(platform::FRAME_INFO_STATUS), std::move(status)}};
    if (dirty) info[std::string(platform::FRAME_INFO_DIRTY_RECTS)] = *dirty;
    platform::SampleBuffer s;
    s.attachments = AXArray{AXValue(std::move(info))};
    s.imageBuffer = std::move(image);
    return s;
}
platform::SampleBuffer complete(std::vector<Rect> rects, const Pixels& p = {}) {
    AXArray list;
    for (const Rect& x : rects) list.push_back(AXValue(x));
    return frame(AXValue::integer(0), AXValue(list), buffer(p));
}

class FrameSink : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setClock(&clock_);
        sink_ = std::make_shared<EyesFrameSink>(emitter_, shared_);
        sink_->computeRegion = [this](pid_t, const std::set<pid_t>&, const std::optional<Rect>&) {
            ++regionReads_;
            return region_;
        };
        sink_->streamStarted(r(0, 0, 320, 180), 160, 90);  // two points a pixel
        (void)shared_.takeRegionStale();
    }
    void TearDown() override { platform::setClock(nullptr); }

    void give(const platform::SampleBuffer& s) {
        sink_->didOutputSampleBuffer(s, platform::StreamOutputType::Screen);
    }
    // The frame lines written since the last call.
    std::vector<json> frames() {
        std::vector<json> out;
        for (const auto& l : lines_) out.push_back(json::parse(l));
        lines_.clear();
        return out;
    }
    json only() {
        auto f = frames();
        EXPECT_EQ(f.size(), 1u);
        return f.empty() ? json::object() : f[0];
    }

    platform::testing::ManualClock clock_;
    std::vector<std::string> lines_;
    EyesEmitter emitter_{[this](const std::string& l) { lines_.push_back(l); }};
    EyesShared shared_{{99}};
    std::shared_ptr<EyesFrameSink> sink_;
    EyesRegion region_;
    int regionReads_ = 0;
};

TEST_F(FrameSink, FramesBeforeTheStreamIsReadyOrWithoutAStatusAreNotCounted) {
    sink_->streamStopping();
    give(complete({r(0, 0, 10, 10)}));
    EXPECT_TRUE(frames().empty());
    sink_->streamStarted(r(0, 0, 320, 180), 160, 90);
    give(platform::SampleBuffer{});
    give(frame(AXValue("0"), std::nullopt, nullptr));
    platform::SampleBuffer noDictionary;
    noDictionary.attachments = AXArray{AXValue("junk")};
    give(noDictionary);
    EXPECT_TRUE(frames().empty());
    give(complete({r(0, 0, 10, 10)}));
    EXPECT_EQ(only()["frames"], 1);
}

TEST_F(FrameSink, DirtyRectanglesAreConvertedToPointsAndRoundedHalfAwayFromZero) {
    sink_->streamStarted(r(1512, 0, 1920, 1080), 1568, 882);
    give(frame(AXValue::integer(0), std::nullopt, buffer({1568, 882})));
    json f = only();
    EXPECT_EQ(f["status"], "complete");
    EXPECT_EQ(f["dirty"], json::parse("[[1512,0,1920,1080]]"));
    EXPECT_EQ(f["allDirty"], 1);
    EXPECT_EQ(f["scope"], "display");

    sink_->streamStarted(r(0, 0, 100, 100), 100, 100);
    give(complete({r(10.5, 20.5, 3.49, 0.5), r(-0.5, 2.5, 1, 1)}, {100, 100}));
    EXPECT_EQ(only()["dirty"], json::parse("[[11,21,3,1],[-1,3,1,1]]"));
}

struct ShapeCase {
    const char* name;
    AXValue dirty;
    json want;
};
void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}
class FrameSinkShapes : public FrameSink, public ::testing::WithParamInterface<ShapeCase> {};
TEST_P(FrameSinkShapes, EachEntryShapeGivesItsRectangles) {
    give(frame(AXValue::integer(0), GetParam().dirty, buffer({})));
    EXPECT_EQ(only()["dirty"], GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(
    Rows, FrameSinkShapes,
    ::testing::Values(
        ShapeCase{"Boxed", AXArray{AXValue(r(1, 2, 3, 4))}, json::parse("[[2,4,6,8]]")},
        ShapeCase{"Dictionary", AXArray{dictRect(r(1, 2, 3, 4))}, json::parse("[[2,4,6,8]]")},
        ShapeCase{"JunkSkipped",
                  AXArray{AXValue("junk"), AXValue::integer(3), AXValue(r(1, 1, 1, 1)),
                          AXValue(AXDictionary{{"X", AXValue("1")}})},
                  json::parse("[[2,2,2,2]]")},
        ShapeCase{"NotFiniteOrTooLargeSkipped",
                  AXArray{AXValue(r(std::numeric_limits<double>::infinity(), 0, 1, 1)),
                          AXValue(r(0, 0, 2147483648.0, 1)), dictRect(r(0, std::nan(""), 1, 1)),
                          AXValue(r(0, 0, 2147483647.0, 1))},
                  json::array({json::array({0, 0, 4294967294.0, 2})})},
        ShapeCase{"EmptyOrNegativeSkipped",
                  AXArray{AXValue(r(1, 1, 0, 5)), AXValue(r(1, 1, -2, 5))}, json::array()},
        ShapeCase{"MissingIsTheWholeFrame", AXValue(), json::parse("[[0,0,320,180]]")},
        ShapeCase{"NotAnArrayIsTheWholeFrame", AXValue("junk"), json::parse("[[0,0,320,180]]")},
        ShapeCase{"EmptyArrayIsNothing", AXArray{}, json::array()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameSink, StatusWordsAndClassesFollowTheFrameStatus) {
    struct Row {
        int64_t status;
        const char* word;
    };
    for (Row row : {Row{1, "idle"}, Row{2, "blank"}, Row{3, "suspended"}, Row{4, "started"},
                    Row{5, "stopped"}, Row{9, "unknown"}}) {
        give(frame(AXValue::integer(row.status), AXArray{AXValue(r(0, 0, 5, 5))}, buffer({})));
        json f = only();
        EXPECT_EQ(f["status"], row.word);
        EXPECT_EQ(f["dirty"], json::array()) << row.word;
        EXPECT_EQ(f["allDirty"], 0) << row.word;
    }
    EXPECT_EQ(eyesFrameClass("idle", 0), "quiet");
    EXPECT_EQ(eyesFrameClass("complete", 0), "quiet");
    EXPECT_EQ(eyesFrameClass("complete", 2), "dirty");
    EXPECT_EQ(eyesFrameClass("blank", 2), "blank");
}

TEST_F(FrameSink, QuietFramesAreReportedOncePerQuarterSecondWhileTheClassStays) {
    give(complete({}));
    EXPECT_EQ(only()["frames"], 1);
    give(complete({}));
    clock_.advance(0.1);
    give(frame(AXValue::integer(1), std::nullopt, nullptr));
    EXPECT_TRUE(frames().empty());
    clock_.advance(0.15);
    give(complete({}));
    json f = only();
    EXPECT_EQ(f["frames"], 3);
    give(frame(AXValue::integer(2), std::nullopt, nullptr));
    EXPECT_EQ(only()["status"], "blank");
    give(complete({r(0, 0, 4, 4)}));
    give(complete({r(0, 0, 4, 4)}, {160, 90, 0x30}));
    EXPECT_EQ(frames().size(), 2u);
}

TEST_F(FrameSink, UnchangedPixelsAreStillAndTheirRectanglesDropped) {
    give(complete({r(0, 0, 160, 90)}));
    EXPECT_EQ(only()["stillRects"], 0);
    give(complete({r(0, 0, 10, 10), r(100, 50, 4, 4)}));
    json f = only();
    EXPECT_EQ(f["allDirty"], 0);
    EXPECT_EQ(f["stillRects"], 2);
    sink_->pixelVerify = false;
    give(complete({r(0, 0, 10, 10)}));
    EXPECT_EQ(only()["allDirty"], 1);
}

struct UncheckedCase {
    const char* name;
    std::function<void(platform::PixelBuffer&)> spoil;
};
void PrintTo(const UncheckedCase& c, std::ostream* os) {
    *os << c.name;
}
class FrameSinkUnchecked : public FrameSink, public ::testing::WithParamInterface<UncheckedCase> {};
TEST_P(FrameSinkUnchecked, PixelsThatCannotBeCheckedKeepTheirRectangles) {
    give(complete({r(0, 0, 10, 10)}));
    (void)frames();
    auto b = buffer({});
    GetParam().spoil(*b);
    AXArray list{AXValue(r(0, 0, 10, 10))};
    give(frame(AXValue::integer(0), AXValue(list), b));
    json f = only();
    EXPECT_EQ(f["allDirty"], 1);
    EXPECT_EQ(f["stillRects"], 0);
}
INSTANTIATE_TEST_SUITE_P(
    Rows, FrameSinkUnchecked,
    ::testing::Values(
        UncheckedCase{"OtherFormat",
                      [](auto& b) { b.pixelFormatType = platform::PIXEL_FORMAT_420V; }},
        UncheckedCase{"Planar", [](auto& b) { b.planar = true; }},
        UncheckedCase{"LockFails", [](auto& b) { b.lockResult = platform::CV_RETURN_ERROR; }},
        UncheckedCase{"NoBytes", [](auto& b) { b.bytes.reset(); }},
        UncheckedCase{"ShorterThanItsRows",
                      [](auto& b) {
                          b.bytes = std::make_shared<const std::vector<uint8_t>>(
                              b.bytesPerRow * b.height - 1, 0x20);
                      }},
        UncheckedCase{"RowsNarrowerThanTheWidth",
                      [](auto& b) { b.bytesPerRow = b.width * 4 - 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameSink, AFrameWithoutAnImageBufferIsStillClassifiedAndKeepsTheLatestBuffer) {
    give(complete({r(0, 0, 10, 10)}));
    auto first = sink_->latest();
    (void)frames();
    ASSERT_TRUE(first.buffer);
    EXPECT_GT(first.frameAt, 0);
    give(frame(AXValue::integer(0), AXValue(AXArray{AXValue(r(0, 0, 10, 10))}), nullptr));
    EXPECT_EQ(only()["allDirty"], 1);
    EXPECT_EQ(sink_->latest().buffer, first.buffer);
}

TEST_F(FrameSink, TheFirstSixteenRelevantRectanglesAreListedAndAllCounted) {
    std::vector<Rect> many;
    for (int i = 0; i < 20; ++i) many.push_back(r(i * 7, 0, 5, 5));
    give(complete(many));
    json f = only();
    EXPECT_EQ(f["dirty"].size(), 16u);
    EXPECT_EQ(f["dirtyCount"], 20);
    EXPECT_EQ(f["allDirty"], 20);
}

TEST_F(FrameSink, TheRegionIsReadWhenStaleOrAQuarterSecondAfterTheLastAndMasksCount) {
    region_.region = std::vector<Rect>{r(0, 0, 100, 100)};
    region_.mask = {r(200, 0, 50, 50)};
    give(complete({r(0, 0, 10, 10)}));  // the stream's first frame: the region is due
    EXPECT_EQ(regionReads_, 1);
    clock_.advance(0.1);
    give(complete({r(100, 0, 20, 20)}, {160, 90, 0x44}));  // masked: points 200..240
    EXPECT_EQ(regionReads_, 1);
    json f = frames().back();
    EXPECT_EQ(f["scope"], "window");
    EXPECT_EQ(f["masked"], 1);
    EXPECT_EQ(f["maskedRects"], 1);
    EXPECT_EQ(f["dirtyCount"], 0);
    shared_.markRegionStale();
    give(complete({}));
    EXPECT_EQ(regionReads_, 2);
    clock_.advance(0.3);
    give(complete({r(0, 0, 3, 3)}, {160, 90, 0x55}));
    EXPECT_EQ(regionReads_, 3);
    EXPECT_EQ(sink_->sharedRegionBox(), r(0, 0, 100, 100));
}

TEST_F(FrameSink, AConfirmedCaretIsRemovedAndItsRepaintsDoNotReadTheRegion) {
    shared_.setFrontPid(7);
    shared_.setCaretFocus(EyesCaretFocus{7, r(100, 40, 200, 40)});
    const Rect caretPx = r(60, 25, 1, 9);  // (120, 50, 2, 18) in points
    uint8_t fill = 0x10;
    auto blink = [&] {
        give(complete({caretPx}, {160, 90, fill++}));
        return frames();
    };
    blink();
    clock_.advance(0.3);
    json f = blink().back();
    EXPECT_EQ(f["caret"], 1);
    EXPECT_EQ(f["dirtyCount"], 0);
    const int reads = regionReads_;
    clock_.advance(0.5);
    blink();
    EXPECT_EQ(regionReads_, reads);
    EXPECT_TRUE(shared_.takeDirty().size() == 1u);  // only the first, unconfirmed repaint
}

TEST_F(FrameSink, PixelRowRectanglesAreGatheredUpToSixtyFourThenUnited) {
    sink_->pixelRowsArmed = true;
    std::vector<Rect> many;
    for (int i = 0; i < 70; ++i) many.push_back(r(i, 0, 1, 1));
    sink_->pixelVerify = false;
    give(complete(many));
    auto taken = sink_->takePixelDirty();
    ASSERT_EQ(taken.size(), 65u);
    EXPECT_EQ(taken.back(), r(128, 0, 12, 2));
    EXPECT_TRUE(sink_->takePixelDirty().empty());
}

TEST_F(FrameSink, AStreamThatStopsWithAnErrorRefusesWithItsDomainAndCode) {
    std::string reason;
    int32_t code = 0;
    std::optional<EyesCause> cause;
    sink_->refuse = [&](const std::string& r, int32_t c, const std::optional<EyesCause>& e) {
        reason = r;
        code = c;
        cause = e;
    };
    sink_->didStopWithError({"SCStreamErrorDomain", -3821, "stopped"});
    EXPECT_EQ(reason, "stream-stopped");
    EXPECT_EQ(code, 4);
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->code, -3821);
}

TEST(FrameSinkRules, TheRegionIsDueWhenStaleOrAfterAQuarterSecondOfRealChanges) {
    EXPECT_TRUE(eyesRegionDue(true, 0, true, 0));
    EXPECT_FALSE(eyesRegionDue(false, 0, false, 10));
    EXPECT_FALSE(eyesRegionDue(false, 3, true, 10));
    EXPECT_FALSE(eyesRegionDue(false, 3, false, 0.24));
    EXPECT_TRUE(eyesRegionDue(false, 3, false, 0.25));
    EXPECT_TRUE(eyesEmitFrame("dirty", "dirty", 0, 0));
    EXPECT_TRUE(eyesEmitFrame("quiet", "dirty", 0, 0));
    EXPECT_FALSE(eyesEmitFrame("quiet", "quiet", 0.2, 0));
    EXPECT_TRUE(eyesEmitFrame("quiet", "quiet", 0.25, 0));
}

}  // namespace
}  // namespace trel::perception
