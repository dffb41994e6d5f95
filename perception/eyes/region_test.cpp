// The target region, the mask, relevance and the region box.
#include "perception/eyes/region.h"

#include <gtest/gtest.h>

#include "platform/windowserver.h"

namespace trel::perception {
namespace {

Rect r(double x, double y, double w, double h) {
    return Rect{{x, y}, {w, h}};
}
EyesWindowInfo win(pid_t pid, int64_t layer, Rect b, double alpha = 1) {
    return {pid, layer, b, alpha};
}

TEST(EyesRegion, TheMainWindowAndWhatTouchesItOrFloatsAboveMakeTheRegion) {
    auto region = eyesTargetRegion({win(5, 0, r(0, 25, 800, 600)), win(5, 0, r(900, 25, 400, 300)),
                                    win(5, 3, r(1200, 700, 200, 100))},
                                   5);
    EXPECT_EQ(region, (std::vector<Rect>{r(0, 25, 800, 600), r(1200, 700, 200, 100)}));
    EXPECT_EQ(eyesTargetRegion({win(5, 8, r(0, 0, 10, 10)), win(5, 8, r(50, 50, 10, 10))}, 5),
              (std::vector<Rect>{r(0, 0, 10, 10), r(50, 50, 10, 10)}));
    EXPECT_EQ(eyesTargetRegion({win(5, 0, r(0, 0, 10, 10), 0), win(5, 0, r(5, 5, 10, 10))}, 5),
              (std::vector<Rect>{r(5, 5, 10, 10)}));
    EXPECT_FALSE(eyesTargetRegion({win(5, 0, r(0, 0, 10, 10), 0)}, 5));
    EXPECT_FALSE(eyesTargetRegion({win(5, -1, r(0, 0, 10, 10)), win(5, 0, r(0, 0, 0.5, 10))}, 5));
}

TEST(EyesMask, OnlyExcludedOverlaysThatCoverNoTargetWindowAndLittleOfTheDisplayAreMasked) {
    const Rect display = r(0, 0, 1000, 1000);
    std::vector<EyesWindowInfo> windows = {
        win(9, 20, r(0, 0, 1000, 1000), 0),  // full-screen transparent overlay over the target
        win(9, 20, r(200, 250, 800, 750)),   // 60 % of the display
        win(9, 20, r(700, 0, 300, 200)),     // a bubble in a corner
        win(9, -5, r(0, 0, 10, 10)),         // below everything
        win(5, 0, r(100, 100, 400, 300)),
    };
    EXPECT_EQ(eyesMask(windows, {9}, display), (std::vector<Rect>{r(700, 0, 300, 200)}));
    EXPECT_TRUE(eyesMask(windows, {}, display).empty());
    EXPECT_EQ(eyesMask(windows, {9}, std::nullopt),
              (std::vector<Rect>{r(200, 250, 800, 750), r(700, 0, 300, 200)}));
}

TEST(EyesRelevant, TheMaskHasAOnePointMarginAndTheRegionKeepsRectanglesWhole) {
    const std::vector<Rect> mask = {r(100, 100, 50, 50)};
    EXPECT_TRUE(eyesRelevant({r(99.5, 100, 50, 50)}, std::nullopt, mask).empty());
    EXPECT_EQ(eyesRelevant({r(98.5, 100, 50, 50)}, std::nullopt, mask).size(), 1u);
    EXPECT_EQ(eyesRelevant({r(0, 0, 10, 10), r(5, 5, 0, 3)}, std::nullopt, {}),
              (std::vector<Rect>{r(0, 0, 10, 10)}));
    EXPECT_TRUE(eyesRelevant({r(0, 0, 10, 10)}, std::vector<Rect>{}, {}).empty());
    EXPECT_EQ(
        eyesRelevant({r(0, 0, 10, 10), r(50, 50, 5, 5)}, std::vector<Rect>{r(5, 5, 2, 2)}, {}),
        (std::vector<Rect>{r(0, 0, 10, 10)}));
}

TEST(EyesRegionBox, TheUnionUnlessNarrowerOrLowerThanEightPoints) {
    EXPECT_FALSE(eyesRegionBox(std::nullopt));
    EXPECT_FALSE(eyesRegionBox(std::vector<Rect>{}));
    EXPECT_FALSE(eyesRegionBox(std::vector<Rect>{r(0, 0, 4, 100)}));
    EXPECT_EQ(eyesRegionBox(std::vector<Rect>{r(0, 0, 4, 100), r(10, 10, 4, 4)}), r(0, 0, 14, 100));
}

platform::AXValue row(const platform::AXValue& pid, const platform::AXValue& layer,
                      const platform::AXValue& bounds, std::optional<platform::AXValue> alpha) {
    platform::AXDictionary d;
    if (!pid.isNone()) d[std::string(platform::WINDOW_OWNER_PID_KEY)] = pid;
    if (!layer.isNone()) d[std::string(platform::WINDOW_LAYER_KEY)] = layer;
    if (!bounds.isNone()) d[std::string(platform::WINDOW_BOUNDS_KEY)] = bounds;
    if (alpha) d[std::string(platform::WINDOW_ALPHA_KEY)] = *alpha;
    return d;
}

TEST(EyesWindowInfos, MalformedRowsAreSkippedAndAMissingAlphaIsOpaque) {
    using platform::AXValue;
    AXValue bounds = platform::AXDictionary{{"X", AXValue::integer(1)},
                                            {"Y", AXValue::integer(2)},
                                            {"Width", AXValue::integer(30)},
                                            {"Height", AXValue::integer(40)}};
    AXValue list = platform::AXArray{
        row(AXValue::integer(5), AXValue::integer(0), bounds, std::nullopt),
        row(AXValue("5"), AXValue::integer(0), bounds, std::nullopt),
        row(AXValue::integer(5), AXValue(), bounds, std::nullopt),
        row(AXValue::integer(5), AXValue::integer(0), AXValue("junk"), std::nullopt),
        row(AXValue::integer(6), AXValue::integer(0), bounds, std::nullopt),
        row(AXValue::integer(9), AXValue::integer(3), bounds, AXValue::floating(0.5)),
        AXValue("not a row"),
    };
    auto infos = eyesWindowInfos(list, 5, {9});
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].pid, 5);
    EXPECT_EQ(infos[0].alpha, 1.0);
    EXPECT_EQ(infos[0].bounds, r(1, 2, 30, 40));
    EXPECT_EQ(infos[1].pid, 9);
    EXPECT_EQ(infos[1].alpha, 0.5);
}

}  // namespace
}  // namespace trel::perception
