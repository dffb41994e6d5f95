#include "perception/pixelrows/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace trel::perception {
namespace {

using nlohmann::json;

Rect rect(double x, double y, double w, double h) {
    return Rect{{x, y}, {w, h}};
}

TEST(PixelRowsId, HashesTheTextAndTheGridCellOfTheOrigin) {
    EXPECT_EQ(pixelRowsId("OK", rect(100, 52, 10, 10)), "px:d5a718732637c41e");
    EXPECT_EQ(pixelRowsId("abc", rect(-12, 3.9, 10, 10)), "px:1c1d7a914bbbcdf8");
    // The same cell: 100 and 103 both round to 13.
    EXPECT_EQ(pixelRowsId("OK", rect(103, 52, 1, 1)), pixelRowsId("OK", rect(100, 52, 1, 1)));
    EXPECT_NE(pixelRowsId("OK", rect(108, 52, 1, 1)), pixelRowsId("OK", rect(100, 52, 1, 1)));
}

TEST(PixelRowsId, CoordinatesWithoutAFiniteCellCountAsZero) {
    const std::string zero = pixelRowsId("t", rect(0, 0, 1, 1));
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double v : {inf, -inf, nan, 1e300, -1e300, 8 * 9.3e18}) {
        EXPECT_EQ(pixelRowsId("t", rect(v, v, 1, 1)), zero) << v;
    }
    EXPECT_EQ(pixelRowsId("t", rect(50, 50, 1, 1), 0), zero);
    EXPECT_EQ(pixelRowsId("t", rect(50, 50, 1, 1), -8), zero);
}

struct AcceptCase {
    const char* name;
    std::string text;
    double confidence;
    Rect rect;
    bool accepted;
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

class PixelRowsAcceptTest : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(PixelRowsAcceptTest, AcceptsLinesWithinTheLimits) {
    const AcceptCase& c = GetParam();
    EXPECT_EQ(pixelRowsAccept(c.text, c.confidence, c.rect), c.accepted);
}

const double NAN_D = std::numeric_limits<double>::quiet_NaN();
INSTANTIATE_TEST_SUITE_P(
    Table, PixelRowsAcceptTest,
    ::testing::Values(
        AcceptCase{"Plain", "Save", 0.9, rect(0, 0, 10, 10), true},
        AcceptCase{"Height1p9", "Save", 0.9, rect(0, 0, 10, 1.9), false},
        AcceptCase{"Height2", "Save", 0.9, rect(0, 0, 10, 2), true},
        AcceptCase{"Width1p9", "Save", 0.9, rect(0, 0, 1.9, 10), false},
        AcceptCase{"SinglePrecision0p3", "Save", static_cast<double>(0.3f), rect(0, 0, 10, 10),
                   true},
        AcceptCase{"Below0p3", "Save", 0.29, rect(0, 0, 10, 10), false},
        AcceptCase{"OnlySpaces", "   \n\t ", 0.9, rect(0, 0, 10, 10), false},
        AcceptCase{"Chars200", "  " + repeat("a", 200) + "\n", 0.9, rect(0, 0, 10, 10), true},
        AcceptCase{"Chars201", repeat("a", 201), 0.9, rect(0, 0, 10, 10), false},
        // An e with a combining accent is one character.
        AcceptCase{"Graphemes200", repeat("e\xCC\x81", 200), 0.9, rect(0, 0, 10, 10), true},
        AcceptCase{"NotFinite", "Save", 0.9, rect(NAN_D, 0, 10, 10), false},
        AcceptCase{"NullRect", "Save", 0.9,
                   rect(std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::infinity(), 0, 0),
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixelRowsTrim, TrimsUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(pixelRowsTrim("\xC2\xA0 Total\n\t"), "Total");
    EXPECT_EQ(pixelRowsTrim("a b"), "a b");
    EXPECT_EQ(pixelRowsTrim(" \n"), "");
}

TEST(PixelRowsGlobalRect, PlacesABottomLeftBoxOfACropInGlobalPoints) {
    // Crop (100, 50, 200, 100) pixels of an image at 2 pixels per point showing (10, 20, ...).
    Rect r = pixelRowsGlobalRect(rect(0.25, 0.5, 0.5, 0.25), rect(100, 50, 200, 100),
                                 rect(10, 20, 500, 500), 2);
    EXPECT_DOUBLE_EQ(r.origin.x, (100 + 50) / 2.0 + 10);
    EXPECT_DOUBLE_EQ(r.origin.y, (50 + 0.25 * 100) / 2.0 + 20);
    EXPECT_DOUBLE_EQ(r.size.width, 50);
    EXPECT_DOUBLE_EQ(r.size.height, 12.5);
    EXPECT_FALSE(pixelRowsAccept(
        "x", 1, pixelRowsGlobalRect(rect(0, 0, 1, 1), rect(0, 0, 0, 5), rect(0, 0, 9, 9), 1)));
    EXPECT_FALSE(pixelRowsAccept(
        "x", 1, pixelRowsGlobalRect(rect(0, 0, 1, 1), rect(0, 0, 5, 5), rect(0, 0, 9, 9), 0)));
}

TEST(PixelRowsRows, SortByTopThenLeftAndDropRepeatedIds) {
    std::vector<PixelTextLine> lines = {{"b", 0.5, rect(50, 10, 10, 10)},
                                        {"a", 0.5, rect(20, 10, 10, 10)},
                                        {"c", 0.12345, rect(80, 9.99, 10, 10)},
                                        {"a", 0.9, rect(23, 10, 10, 10)}};
    auto rows = pixelRowsRows(lines, 300);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["label"], "c");
    EXPECT_EQ(rows[1]["label"], "a");
    EXPECT_EQ(rows[1]["confidence"], 0.5);  // the first "a" in sort order
    EXPECT_EQ(rows[2]["label"], "b");
    EXPECT_EQ(rows[0], json({{"id", pixelRowsId("c", rect(80, 9.99, 10, 10))},
                             {"label", "c"},
                             {"tag", "text"},
                             {"x", 80.0},
                             {"y", 10.0},
                             {"w", 10.0},
                             {"h", 10.0},
                             {"enabled", true},
                             {"source", "pixel"},
                             {"confidence", 0.123}}));
}

TEST(PixelRowsRows, StopAtMaxRowsInSortOrder) {
    std::vector<PixelTextLine> lines;
    for (int i = 399; i >= 0; --i)
        lines.push_back({"row" + std::to_string(i), 1, rect(0, i * 10, 5, 5)});
    auto rows = pixelRowsRows(lines, 300);
    ASSERT_EQ(rows.size(), 300u);
    EXPECT_EQ(rows.front()["label"], "row0");
    EXPECT_EQ(rows.back()["label"], "row299");
}

struct RegionsCase {
    const char* name;
    std::vector<Rect> dirty;
    std::vector<Rect> expected;
};

class PixelRowsRegionsTest : public ::testing::TestWithParam<RegionsCase> {};

const Rect FRAME = rect(0, 0, 1000, 800);

TEST_P(PixelRowsRegionsTest, PadClipMergeOrReadTheWholeFrame) {
    EXPECT_EQ(pixelRowsRegions(GetParam().dirty, FRAME, 4), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PixelRowsRegionsTest,
    ::testing::Values(
        RegionsCase{"Empty", {}, {FRAME}},
        RegionsCase{"NoAreaOrOutside", {rect(10, 10, 0, 5), rect(2000, 10, 5, 5)}, {FRAME}},
        RegionsCase{"OneSmall", {rect(100, 100, 20, 10)}, {rect(92, 92, 36, 26)}},
        RegionsCase{"ClippedAtTheEdge", {rect(0, 0, 20, 10)}, {rect(0, 0, 28, 18)}},
        RegionsCase{"TenApartMerge",
                    {rect(100, 100, 20, 10), rect(130, 100, 20, 10)},
                    {rect(92, 92, 66, 26)}},
        RegionsCase{"TwentyApartStayTwo",
                    {rect(100, 100, 20, 10), rect(140, 100, 20, 10)},
                    {rect(92, 92, 36, 26), rect(132, 92, 36, 26)}},
        RegionsCase{"FiveFarApart",
                    {rect(10, 10, 5, 5), rect(300, 10, 5, 5), rect(600, 10, 5, 5),
                     rect(10, 400, 5, 5), rect(600, 600, 5, 5)},
                    {FRAME}},
        // Three regions of 1000 × 160 each cover 60 % of the frame.
        RegionsCase{"SixtyPercent",
                    {rect(8, 8, 984, 144), rect(8, 308, 984, 144), rect(8, 608, 984, 144)},
                    {FRAME}},
        RegionsCase{"ChainMergesInPlaceOfTheFirst",
                    {rect(500, 500, 10, 10), rect(100, 100, 10, 10), rect(520, 500, 10, 10),
                     rect(540, 500, 10, 10)},
                    {rect(492, 492, 66, 26), rect(92, 92, 26, 26)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixelRowsRegions, AFrameWithoutAreaHasNoRegions) {
    EXPECT_TRUE(pixelRowsRegions({rect(1, 1, 5, 5)}, rect(0, 0, 0, 100), 4).empty());
}

TEST(PixelRowsFailure, FieldsCarryTheDomainCutTo160CharactersAndTheCode) {
    Error e(ErrorDomain::Platform, 9, "recognize", "boom", std::string(200, 'd'));
    PixelRowsFailure f = PixelRowsFailure::fromError(e);
    EXPECT_EQ(f.fields(), json({{"error", "recognition-failed"},
                                {"errorDomain", std::string(160, 'd')},
                                {"errorCode", 9}}));
    EXPECT_EQ(PixelRowsFailure{}.fields(), json({{"error", "recognition-failed"}}));
}

TEST(PixelRowsRound, HalvesGoAwayFromZero) {
    EXPECT_EQ(pixelRowsRound(0.25, 1), 0.3);
    EXPECT_EQ(pixelRowsRound(-0.25, 1), -0.3);
    EXPECT_EQ(pixelRowsRound(2.5, 0), 3);
    EXPECT_EQ(pixelRowsRound(-2.5, 0), -3);
}

}  // namespace
}  // namespace trel::perception
