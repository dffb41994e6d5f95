#include "cli/args.h"

#include <gtest/gtest.h>

#include <cmath>

namespace trel::cli {
namespace {

TEST(NumberForms, Integers) {
    EXPECT_EQ(parseInteger("+7"), 7);
    EXPECT_EQ(parseInteger("-12"), -12);
    EXPECT_EQ(parseInteger("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parseInteger("-9223372036854775808"), INT64_MIN);
    for (const char* bad : {"", "+", "-", " 1", "1 ", "1.0", "0x10", "9223372036854775808",
                            "-9223372036854775809", "1e3", "١"})
        EXPECT_FALSE(parseInteger(bad)) << bad;
}

TEST(NumberForms, Int32AndUInt32RefuseOverflow) {
    EXPECT_FALSE(parseInt32("2147483648"));
    EXPECT_EQ(parseInt32("-2147483648"), INT32_MIN);
    EXPECT_EQ(parseInt32("2147483647"), INT32_MAX);
    EXPECT_FALSE(parseInt32("-2147483649"));
    EXPECT_EQ(parseUInt32("4294967295"), UINT32_MAX);
    EXPECT_FALSE(parseUInt32("4294967296"));
    EXPECT_FALSE(parseUInt32("-1"));
    EXPECT_EQ(parseUInt32("-0"), 0u);
    EXPECT_EQ(parseUInt32("+5"), 5u);
}

TEST(NumberForms, Doubles) {
    EXPECT_EQ(parseDouble("1e3"), 1000.0);
    EXPECT_EQ(parseDouble("-0.5"), -0.5);
    EXPECT_EQ(parseDouble("0x1p4"), 16.0);
    EXPECT_EQ(parseDouble("inf"), INFINITY);
    auto nan = parseDouble("nan");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
    for (const char* bad : {"", " 1", "1 ", "1,5", "abc", "1e99999", "\t2"})
        EXPECT_FALSE(parseDouble(bad)) << bad;
    EXPECT_FALSE(parseDouble(std::string_view("1\0002", 3)));
}

TEST(Flags, FirstMatchDecides) {
    const std::vector<std::string> list = {"--pid=abc", "--pid=12", "--x=1", "--xy=2", "--id="};
    EXPECT_EQ(flagValue(list, "pid"), "abc");
    EXPECT_EQ(flagValue(list, "x"), "1");
    EXPECT_EQ(flagValue(list, "xy"), "2");
    EXPECT_EQ(flagValue(list, "id"), "");
    EXPECT_FALSE(flagValue(list, "y"));
    EXPECT_FALSE(parseUInt32(*flagValue(list, "id")));
    EXPECT_EQ(flagValue({"--a=b=c"}, "a"), "b=c");
}

TEST(Flags, PrefixNeedsACharacterBoundary) {
    // A combining mark right after the prefix makes a different last character.
    EXPECT_FALSE(
        hasPrefix("--pid=\xcc\x81"
                  "12",
                  "--pid="));
    EXPECT_TRUE(hasPrefix("--pid=\xc3\xa9", "--pid="));
    EXPECT_TRUE(hasPrefix("--pid=12", "--pid="));
    EXPECT_FALSE(hasPrefix("--pi", "--pid="));
    EXPECT_EQ(prefixedArgument({"-v", "--trigger=both", "--trigger=x"}, "--trigger="),
              "--trigger=both");
    EXPECT_TRUE(hasBareFlag({"--read-only"}, "--read-only"));
    EXPECT_FALSE(hasBareFlag({"--read-only=1"}, "--read-only"));
}

TEST(Conversions, Lists) {
    EXPECT_EQ(doublesAmong({"1", "x", "2.5", ""}), (std::vector<double>{1, 2.5}));
    EXPECT_EQ(present({std::string("a"), std::nullopt, std::string("b")}),
              (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace trel::cli
