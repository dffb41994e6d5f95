// The caret filter: the shape table at scale 1 and 2, the blink timing, the match tolerance, the
// scope of the focused element and the terminal applications.
#include "perception/eyes/caret_filter.h"

#include <gtest/gtest.h>

#include <ostream>

namespace trel::perception {
namespace {

Rect r(double x, double y, double w, double h) {
    return Rect{{x, y}, {w, h}};
}

struct ShapeCase {
    const char* name;
    double w, h, scale;
    bool shaped;
};
void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}
class CaretShapes : public ::testing::TestWithParam<ShapeCase> {};
TEST_P(CaretShapes, OnlyThinTallRectanglesAreCaretShaped) {
    const auto& c = GetParam();
    EXPECT_EQ(eyesCaretShaped(r(0, 0, c.w, c.h), c.scale), c.shaped);
}
INSTANTIATE_TEST_SUITE_P(
    Rows, CaretShapes,
    ::testing::Values(ShapeCase{"Thin", 2, 18, 1, true}, ShapeCase{"TooWide", 6, 18, 1, false},
                      ShapeCase{"FiveWide", 5, 18, 1, true}, ShapeCase{"TooLow", 3, 7, 1, false},
                      ShapeCase{"TooHigh", 3, 50, 1, false}, ShapeCase{"Highest", 3, 48, 1, true},
                      ShapeCase{"TooSquat", 4, 9, 1, false}, ShapeCase{"NoWidth", 0, 18, 1, false},
                      ShapeCase{"WiderAtScaleTwo", 6, 18, 2, true},
                      ShapeCase{"SevenAtScaleTwo", 7, 18, 2, true},
                      ShapeCase{"EightAtScaleTwo", 8, 24, 2, false},
                      ShapeCase{"BelowScaleOne", 5, 18, 0.5, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaretFilter, ARepaintIsRemovedOnceConfirmedAndWhileItKeepsBlinking) {
    EyesCaretFilter f;
    const Rect R = r(100, 50, 2, 18);
    EXPECT_TRUE(f.ignoredIndices({R}, 0.0).empty());
    EXPECT_TRUE(f.ignoredIndices({R}, 0.1).empty());
    EXPECT_FALSE(f.repaintsCaret(R, 0.1));
    EXPECT_EQ(f.ignoredIndices({R}, 0.5), (std::set<size_t>{0}));
    EXPECT_TRUE(f.repaintsCaret(R, 0.5));
    EXPECT_EQ(f.ignoredIndices({R}, 1.7), (std::set<size_t>{0}));
    EXPECT_TRUE(f.repaintsCaret(R, 2.9));
    EXPECT_FALSE(f.repaintsCaret(R, 2.96));
    // More than 1.25 s without a repaint: kept again, a new spot.
    EXPECT_TRUE(f.ignoredIndices({R}, 3.0).empty());
    EXPECT_FALSE(f.spots().front().caret);
}

TEST(CaretFilter, EdgesWithinHalfAPointAreTheSameSpotAtScaleOneAndAPointAtScaleTwo) {
    EXPECT_TRUE(EyesCaretFilter::same(r(10, 10, 2, 18), r(10.5, 10, 2, 18), 1));
    EXPECT_FALSE(EyesCaretFilter::same(r(10, 10, 2, 18), r(10.6, 10, 2, 18), 1));
    EXPECT_TRUE(EyesCaretFilter::same(r(10, 10, 2, 18), r(11, 10, 2, 18), 2));
    EXPECT_FALSE(EyesCaretFilter::same(r(10, 10, 2, 18), r(10, 10, 2, 19.1), 2));
}

TEST(CaretFilter, ANewCaretShapedRectangleReplacesTheConfirmedSpot) {
    EyesCaretFilter f;
    const Rect R = r(100, 50, 2, 18), S = r(300, 50, 2, 18);
    f.ignoredIndices({R}, 0.0);
    ASSERT_EQ(f.ignoredIndices({R}, 0.3).size(), 1u);
    EXPECT_TRUE(f.ignoredIndices({R, S}, 0.6).empty());
    ASSERT_EQ(f.spots().size(), 1u);
    EXPECT_EQ(f.spots().front().rect, S);
    EXPECT_TRUE(f.ignoredIndices({R}, 0.7).empty());
    EXPECT_TRUE(f.ignoredIndices({R}, 0.8).empty());
    EXPECT_EQ(f.ignoredIndices({R}, 0.95), (std::set<size_t>{0}));
}

TEST(CaretFilter, OneRepaintReportedTwiceIsOneGroupAndBothAreRemoved) {
    EyesCaretFilter f;
    const Rect R = r(100, 50, 2, 18), R2 = r(100.3, 50, 2, 18), wide = r(0, 0, 300, 200);
    f.ignoredIndices({R}, 0.0);
    f.ignoredIndices({R}, 0.3);
    auto j = f.judge({wide, R, R2}, 0.6);
    EXPECT_EQ(j.counted, (std::vector<Rect>{wide}));
    EXPECT_EQ(j.ignored, (std::vector<Rect>{R, R2}));
}

TEST(CaretFilter, AtMostSixteenNewSpotsAreKept) {
    EyesCaretFilter f;
    std::vector<Rect> many;
    for (int i = 0; i < 20; ++i) many.push_back(r(i * 20, 0, 2, 18));
    f.ignoredIndices(many, 0);
    EXPECT_EQ(f.spots().size(), EYES_CARET_SPOTS);
    EXPECT_EQ(f.spots().back().rect, many[15]);
}

TEST(CaretScope, OnlyRectanglesInsideTheFocusThatMatterAreCandidates) {
    const std::optional<Rect> focus = r(100, 100, 200, 30);
    EXPECT_FALSE(eyesCaretScope(r(150, 105, 2, 18), std::nullopt, std::nullopt, {}));
    EXPECT_TRUE(eyesCaretScope(r(150, 105, 2, 18), focus, std::nullopt, {}));
    EXPECT_TRUE(eyesCaretScope(r(99, 99, 2, 18), focus, std::nullopt, {}));
    EXPECT_FALSE(eyesCaretScope(r(98.5, 99, 2, 18), focus, std::nullopt, {}));
    EXPECT_TRUE(eyesCaretScope(r(98.5, 99, 2, 18), focus, std::nullopt, {}, 2));
    EXPECT_FALSE(eyesCaretScope(r(150, 105, 2, 18), focus, std::nullopt, {r(140, 100, 50, 30)}));
    EXPECT_FALSE(
        eyesCaretScope(r(150, 105, 2, 18), focus, std::vector<Rect>{r(500, 500, 10, 10)}, {}));
    EXPECT_FALSE(eyesCaretScope(r(150, 105, 2, 18), r(100, 100, 0, 30), std::nullopt, {}));
}

TEST(CaretApps, TerminalsAreExcludedWhateverTheirCase) {
    EXPECT_TRUE(eyesCaretExcludedApp(std::string("COM.APPLE.TERMINAL")));
    EXPECT_TRUE(eyesCaretExcludedApp(std::string("dev.warp.Warp-Stable")));
    EXPECT_FALSE(eyesCaretExcludedApp(std::nullopt));
    EXPECT_FALSE(eyesCaretExcludedApp(std::string("com.apple.TextEdit")));
    EXPECT_EQ(EYES_CARET_EXCLUDED_BUNDLES.size(), 11u);
    EXPECT_TRUE(eyesCaretRole("AXTextArea"));
    EXPECT_FALSE(eyesCaretRole("axtextarea"));
}

}  // namespace
}  // namespace trel::perception
