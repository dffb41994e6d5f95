#include "perception/pixelrows/command.h"

#include <gtest/gtest.h>

namespace trel::perception {
namespace {

struct RectCase {
    const char* name;
    const char* text;
    std::optional<Rect> rect;
};

class PixelRowsRectArgTest : public ::testing::TestWithParam<RectCase> {};

TEST_P(PixelRowsRectArgTest, FourFiniteNumbersWithAPositiveSize) {
    EXPECT_EQ(pixelRowsRectArg(GetParam().text), GetParam().rect);
}

const Rect R{{10, 20}, {300, 40}};

INSTANTIATE_TEST_SUITE_P(
    Table, PixelRowsRectArgTest,
    ::testing::Values(
        RectCase{"Plain", "10,20,300,40", R}, RectCase{"Spaced", "10 , 20 ,300,\t40", R},
        RectCase{"EmptyPiece", "10,20,,300,40", R}, RectCase{"WordSkipped", "10,20,abc,300,40", R},
        RectCase{"Exponent", "1e1,2e1,3e2,4e1", R},
        RectCase{"Hexadecimal", "0xa,0x14,0x12c,0x28", R},
        RectCase{"ThreeNumbers", "10,20,300", std::nullopt},
        RectCase{"FiveNumbers", "1,2,3,4,5", std::nullopt},
        RectCase{"ZeroWidth", "10,20,0,40", std::nullopt},
        RectCase{"NegativeHeight", "10,20,30,-4", std::nullopt},
        RectCase{"LineBreakBefore", "10,20,300,\n40", std::nullopt},
        RectCase{"LineBreakAfter", "10,20,300,40\n", std::nullopt},
        RectCase{"Infinite", "inf,20,300,40", std::nullopt},
        RectCase{"InfiniteWidth", "10,20,inf,40", std::nullopt},
        RectCase{"NotANumber", "nan,20,300,40", std::nullopt}, RectCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixelRowsUsage, TheUsageTextIsExact) {
    EXPECT_EQ(PIXEL_ROWS_USAGE,
              "pixelrows --image=<path> [--bounds=x,y,w,h] [--dirty=x,y,w,h;\xE2\x80\xA6] "
              "[--crop=x,y,w,h] [--max-width=<n>] [--level=fast|accurate|auto] [--runs=<n>] "
              "[--full] [--ci]");
}

TEST(PixelRowsFromFrame, BoundsWithoutAreaDoNoRun) {
    Raster r;
    r.width = 20;
    r.height = 10;
    r.rgba.assign(800, 255);
    auto result = pixelRowsFromFrame(r, Rect{{0, 0}, {0, 10}}, {}, true,
                                     platform::RecognitionLevel::Fast, 1568, 300, 3);
    EXPECT_EQ(result.mode, "invalid-bounds");
    EXPECT_TRUE(result.scaleMs.empty() && result.recognizeMs.empty() && result.rows.empty());
    EXPECT_EQ(result.width, 20u);
    EXPECT_EQ(result.scale, 1);
}

}  // namespace
}  // namespace trel::perception
