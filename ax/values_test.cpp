#include "ax/values.h"

#include <gtest/gtest.h>

namespace trel::ax {
namespace {

using platform::AXValue;

struct StringCase {
    AXValue value;
    std::optional<std::string> expected;
};

TEST(ValuesTest, StringOf) {
    const StringCase cases[] = {
        {AXValue("  Save\n"), "Save"},
        {AXValue("   "), std::nullopt},
        {AXValue(""), std::nullopt},
        {AXValue::integer(3), "3"},
        {AXValue::integer(-12), "-12"},
        {AXValue::floating(0.5), "0.5"},
        {AXValue::floating(3.0), "3"},
        {AXValue::boolean(true), "1"},
        {AXValue(platform::AXPoint{1, 2}), std::nullopt},
        {AXValue(), std::nullopt},
        {AXValue(platform::AXAttributedString{"rich"}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(stringOf(c.value), c.expected);
}

TEST(ValuesTest, PresentDropsErrorPlaceholders) {
    EXPECT_TRUE(present(AXValue(platform::AXErrorValue{platform::AXError::NoValue})).isNone());
    EXPECT_EQ(present(AXValue("x")), AXValue("x"));
}

TEST(ValuesTest, KindsOtherThanExpectedAreAbsent) {
    EXPECT_EQ(pointOf(AXValue(platform::AXPoint{1, 2})), (platform::AXPoint{1, 2}));
    EXPECT_FALSE(pointOf(AXValue(platform::AXSize{1, 2})));
    EXPECT_FALSE(sizeOf(AXValue(platform::AXPoint{1, 2})));
    EXPECT_EQ(boolOf(AXValue::integer(0)), false);
    EXPECT_EQ(boolOf(AXValue::boolean(true)), true);
    EXPECT_FALSE(boolOf(AXValue("true")));
    EXPECT_EQ(rawStringOf(AXValue(" a ")), " a ");
    const platform::AXElement a(7, 1), b(7, 2);
    EXPECT_EQ(elementsOf(AXValue(platform::AXArray{a, b})).size(), 2u);
    EXPECT_TRUE(elementsOf(AXValue(platform::AXArray{a, AXValue("b")})).empty());
    EXPECT_TRUE(elementsOf(AXValue(a)).empty());
}

}  // namespace
}  // namespace trel::ax
