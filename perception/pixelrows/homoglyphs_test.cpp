#include "perception/pixelrows/homoglyphs.h"

#include <gtest/gtest.h>

namespace trel::perception {
namespace {

struct FoldCase {
    const char* name;
    std::string text;
    std::string folded;  // with the languages {"en-US"}
};

class HomoglyphTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(HomoglyphTest, FoldsLookAlikesForLatinLanguagesOnly) {
    const FoldCase& c = GetParam();
    EXPECT_EQ(pixelRowsFoldHomoglyphs(c.text, {"en-US"}), c.folded);
    EXPECT_EQ(pixelRowsFoldHomoglyphs(c.text, {}), c.folded);
    for (const char* tag : {"ru-RU", "uk-UA", "bg", "sr-Latn", "mk", "be", "kk", "el-GR", "EL"})
        EXPECT_EQ(pixelRowsFoldHomoglyphs(c.text, {"en-US", tag}), c.text) << tag;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HomoglyphTest,
    ::testing::Values(
        FoldCase{"Text", "\u0422\u0415\u0425\u0422", "TEXT"},
        FoldCase{"Privet", "\u041F\u0440\u0438\u0432\u0435\u0442", "\u041Fp\u0438\u0432e\u0442"},
        FoldCase{"CapitalUStays", "\u0421\u041E\u0420\u0423", "COP\u0423"},
        FoldCase{"GreekSmallAlphaBetaStay", "\u03B1\u03B2\u039F\u03BF", "\u03B1\u03B2Oo"},
        FoldCase{"AccentedFormStays", "\u0410\u0301\u0410", "\u0410\u0301A"},
        FoldCase{"LatinOnly", "Plain text", "Plain text"},
        FoldCase{"ArabicAndChinese", "\u0645\u0631\u062D\u0628\u0627 \u4F60\u597D",
                 "\u0645\u0631\u062D\u0628\u0627 \u4F60\u597D"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Homoglyphs, TheTableHasItsThirtyNineEntries) {
    EXPECT_EQ(std::size(PIXEL_ROWS_HOMOGLYPHS), 39u);
    EXPECT_EQ(PIXEL_ROWS_HOMOGLYPHS[38].from, U'\u03BF');
}

}  // namespace
}  // namespace trel::perception
