#include "perception/locate/text_geometry.h"

#include <gtest/gtest.h>

namespace trel::perception {
namespace {

using nlohmann::json;
using platform::AXRange;

struct RectRow {
    const char* name;
    json value;
    bool usable;
};

class TextRectRows : public ::testing::TestWithParam<RectRow> {};

TEST_P(TextRectRows, OnlyFourFiniteNumbersWithAPositiveSizeMakeARectangle) {
    EXPECT_EQ(textRect(GetParam().value).has_value(), GetParam().usable) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Values, TextRectRows,
    ::testing::Values(
        RectRow{"plain", {{"x", 1}, {"y", -2.5}, {"w", 3}, {"h", 4}, {"other", "x"}}, true},
        RectRow{"zeroWidth", {{"x", 1}, {"y", 2}, {"w", 0}, {"h", 4}}, false},
        RectRow{"negativeHeight", {{"x", 1}, {"y", 2}, {"w", 3}, {"h", -4}}, false},
        RectRow{"missingY", {{"x", 1}, {"w", 3}, {"h", 4}}, false},
        RectRow{"textX", {{"x", "1"}, {"y", 2}, {"w", 3}, {"h", 4}}, false},
        RectRow{"boolW", {{"x", 1}, {"y", 2}, {"w", true}, {"h", 4}}, false},
        RectRow{"array", json::array({1, 2, 3, 4}), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextRectJSON, KeepsTheValuesUnrounded) {
    EXPECT_EQ(textRectJSON({{1.25, 2.5}, {3.125, 4.75}}),
              json({{"x", 1.25}, {"y", 2.5}, {"w", 3.125}, {"h", 4.75}}));
}

struct RangesRow {
    const char* name;
    std::string text, needle;
    std::vector<AXRange> ranges;
};

class TextRangesRows : public ::testing::TestWithParam<RangesRow> {};

TEST_P(TextRangesRows, FindsNonOverlappingOccurrencesIgnoringCaseInUtf16Units) {
    EXPECT_EQ(textRanges(GetParam().text, GetParam().needle), GetParam().ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Values, TextRangesRows,
    ::testing::Values(RangesRow{"twice", "Save or save", "SAVE", {{0, 4}, {8, 4}}},
                      RangesRow{"noOverlap", "aaaa", "aa", {{0, 2}, {2, 2}}},
                      RangesRow{"miss", "Save", "load", {}},
                      RangesRow{"emptyNeedle", "Save", "", {}},
                      // An astral character counts two units before the hit.
                      RangesRow{"astral", "\xf0\x9f\x98\x80 Total", "total", {{3, 5}}},
                      // Full case folding: "ß" is "ss", and a hit never takes half of it.
                      RangesRow{"sharpS",
                                "Stra\xc3\x9f"
                                "e",
                                "STRASSE",
                                {{0, 6}}},
                      RangesRow{"halfSharpS", "\xc3\x9f", "s", {}},
                      RangesRow{"greek",
                                "\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91",
                                "\xcf\x83\xce\xbf\xcf\x86",
                                {{0, 3}}},
                      // Diacritics and spaces must match as they stand.
                      RangesRow{"diacritics", "caf\xc3\xa9 cafe", "cafe", {{5, 4}}},
                      RangesRow{"lineBreak", "a\nb a b", "a b", {{4, 3}}},
                      RangesRow{"eightAtMost",
                                "xxxxxxxxxx",
                                "x",
                                {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16, SlicesAndLengthsCountUnits) {
    const std::string text = "\xf0\x9f\x98\x80 Total";
    EXPECT_EQ(utf16Length(text), 8);
    EXPECT_EQ(utf16Slice(text, {3, 5}), "Total");
    EXPECT_EQ(utf16Slice(text, {3, 6}), "");
}

}  // namespace
}  // namespace trel::perception
