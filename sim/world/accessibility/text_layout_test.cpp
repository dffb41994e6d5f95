#include "sim/world/accessibility/text_layout.h"

#include <gtest/gtest.h>

namespace trel::sim {
namespace {

using nlohmann::json;
using platform::AXRange;
using platform::AXRect;

World loaded(const json& field) {
    json app = {{"pid", 500},
                {"name", "Editor"},
                {"children",
                 {{{"id", "win"},
                   {"role", "AXWindow"},
                   {"frame", {0, 0, 400, 300}},
                   {"children", {field}}}}}};
    auto w = World::load({{"apps", {app}}});
    EXPECT_TRUE(w.ok()) << w.error().message;
    return std::move(w).value();
}

json field() {
    return {{"id", "f"},
            {"role", "AXTextArea"},
            {"frame", {10, 20, 200, 40}},
            {"attrs", {{"AXValue", "ab\nc\xf0\x9f\x98\x80z"}}},
            {"textLayout", {{"advance", 8}, {"lineHeight", 16}}}};
}

struct BoundsRow {
    int64_t location, length;
    std::optional<AXRect> box;
};

class TextLayoutBounds : public ::testing::TestWithParam<BoundsRow> {};

// "ab\n" on the first row; "c", the two units of the emoji and "z" on the second.
TEST_P(TextLayoutBounds, EachRangeHasTheBoxOfItsOwnCells) {
    World w = loaded(field());
    const auto& row = GetParam();
    Reply r =
        w.copyParameterizedAttributeValue(*w.elementNamed("f"), "AXBoundsForRange",
                                          platform::AXValue(AXRange{row.location, row.length}));
    if (!row.box) {
        EXPECT_EQ(r.error, platform::AXError::IllegalArgument);
        return;
    }
    ASSERT_TRUE(r.ok());
    ASSERT_NE(r.value.rect(), nullptr);
    EXPECT_EQ(*r.value.rect(), *row.box);
}

INSTANTIATE_TEST_SUITE_P(Ranges, TextLayoutBounds,
                         ::testing::Values(BoundsRow{0, 1, AXRect{{10, 20}, {8, 16}}},
                                           BoundsRow{1, 1, AXRect{{18, 20}, {8, 16}}},
                                           BoundsRow{3, 1, AXRect{{10, 36}, {8, 16}}},
                                           BoundsRow{4, 2, AXRect{{18, 36}, {16, 16}}},
                                           BoundsRow{6, 1, AXRect{{34, 36}, {8, 16}}},
                                           BoundsRow{0, 4, AXRect{{10, 20}, {24, 32}}},
                                           BoundsRow{6, 2, std::nullopt},
                                           BoundsRow{0, 0, std::nullopt},
                                           BoundsRow{-1, 1, std::nullopt}));

TEST(TextLayout, AnExplicitAnswerWinsAndAnElementWithoutLayoutHasNoBoundsForARange) {
    json declared = field();
    declared["params"] = {{"AXBoundsForRange", {{"rect", {1, 2, 3, 4}}}}};
    World w = loaded(declared);
    Reply r = w.copyParameterizedAttributeValue(*w.elementNamed("f"), "AXBoundsForRange",
                                                platform::AXValue(AXRange{0, 1}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r.value.rect(), (AXRect{{1, 2}, {3, 4}}));
    json plain = field();
    plain.erase("textLayout");
    World p = loaded(plain);
    EXPECT_EQ(p.copyParameterizedAttributeValue(*p.elementNamed("f"), "AXBoundsForRange",
                                                platform::AXValue(AXRange{0, 1}))
                  .error,
              platform::AXError::ParameterizedAttributeUnsupported);
}

TEST(TextLayout, ALayoutNeedsBothSizesAboveZero) {
    json bad = field();
    bad["textLayout"] = {{"advance", 0}, {"lineHeight", 16}};
    json app = {{"pid", 500}, {"children", {bad}}};
    EXPECT_FALSE(World::load({{"apps", {app}}}).ok());
}

}  // namespace
}  // namespace trel::sim
