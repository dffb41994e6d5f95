#include "sources/frame/readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace trel::sources {
namespace {

using nlohmann::json;

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A family emoji: seven scalar values, one character.
const std::string FAMILY = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
// "e" and a combining acute accent: one character.
const std::string E_ACUTE = "e\u0301";

struct StringRow {
    const char* name;
    json value;  // discarded: the key is absent
    int64_t max;
    json expected;  // null: nothing
};

class LsStringTest : public ::testing::TestWithParam<StringRow> {};

TEST_P(LsStringTest, TrimsAndCuts) {
    const auto& row = GetParam();
    json args = json::object();
    if (!row.value.is_discarded()) args["k"] = row.value;
    auto got = lsString(args, "k", row.max);
    if (row.expected.is_null()) {
        EXPECT_FALSE(got.has_value()) << *got;
    } else {
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, row.expected.get<std::string>());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LsStringTest,
    ::testing::Values(
        StringRow{"absent", json(json::value_t::discarded), 500, nullptr},
        StringRow{"spaces_and_line_break", "  lunch with Ana \n", 500, "lunch with Ana"},
        StringRow{"unicode_space_and_nel", "\u3000\u00a0hi\u0085\r\n", 500, "hi"},
        StringRow{"only_spaces", "    ", 500, nullptr}, StringRow{"empty", "", 500, nullptr},
        StringRow{"number", 5, 500, nullptr}, StringRow{"boolean", true, 500, nullptr},
        StringRow{"null", nullptr, 500, nullptr},
        StringRow{"array", json::array({"a"}), 500, nullptr},
        StringRow{"cut_to_default_max", repeat("a", 600), LS_STRING_MAX, repeat("a", 500)},
        StringRow{"exactly_max", repeat("b", 500), 500, repeat("b", 500)},
        StringRow{"cut_by_grapheme", repeat(FAMILY, 3), 2, repeat(FAMILY, 2)},
        StringRow{"combining_marks_stay", repeat(E_ACUTE, 4), 3, repeat(E_ACUTE, 3)}),
    [](const auto& info) { return std::string(info.param.name); });

struct IntRow {
    const char* name;
    json value;
    int64_t expected;
};

class LsIntTest : public ::testing::TestWithParam<IntRow> {};

// Fallback 50, range 1 to 200, as the list ops read `limit`.
TEST_P(LsIntTest, TruncatesAndClamps) {
    const auto& row = GetParam();
    json args = json::object();
    if (!row.value.is_discarded()) args["limit"] = row.value;
    EXPECT_EQ(lsInt(args, "limit", 50, {1, 200}), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LsIntTest,
    ::testing::Values(
        IntRow{"absent", json(json::value_t::discarded), 50}, IntRow{"numeric_string", "5", 50},
        IntRow{"null", nullptr, 50}, IntRow{"zero", 0, 1}, IntRow{"negative", -7, 1},
        IntRow{"fraction_truncated", 7.9, 7}, IntRow{"negative_fraction", -0.5, 1},
        IntRow{"inside", 120, 120}, IntRow{"upper_bound", 200, 200}, IntRow{"above", 1000, 200},
        IntRow{"true", true, 1}, IntRow{"false", false, 1}, IntRow{"huge", 1e300, 200},
        IntRow{"huge_negative", -1e300, 1}, IntRow{"largest_unsigned", json(UINT64_MAX), 200},
        IntRow{"infinity", json(INFINITY), 200}, IntRow{"not_a_number", json(NAN), 50}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LsIntTest, EmptyArgumentsGiveTheFallback) {
    EXPECT_EQ(lsInt(json::object(), "limit", 10, {1, 50}), 10);
    EXPECT_EQ(lsInt(json::object(), "limit", 0, {1, 50}), 0);
}

struct BoolRow {
    const char* name;
    json value;
    std::optional<bool> expected;
};

class LsBoolTest : public ::testing::TestWithParam<BoolRow> {};

TEST_P(LsBoolTest, TakesBooleansAndOneOrZero) {
    const auto& row = GetParam();
    EXPECT_EQ(lsBool(json{{"k", row.value}}, "k"), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, LsBoolTest,
                         ::testing::Values(BoolRow{"true", true, true},
                                           BoolRow{"false", false, false}, BoolRow{"one", 1, true},
                                           BoolRow{"zero", 0, false},
                                           BoolRow{"one_point_zero", 1.0, true},
                                           BoolRow{"two", 2, std::nullopt},
                                           BoolRow{"text", "true", std::nullopt},
                                           BoolRow{"null", nullptr, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LsClipTest, NullEmptyUnchangedAndCut) {
    EXPECT_EQ(lsClip(std::nullopt, 300), json(nullptr));
    EXPECT_EQ(lsClip(std::string(), 300), json(nullptr));
    EXPECT_EQ(lsClip(repeat("x", 300), 300), json(repeat("x", 300)));
    EXPECT_EQ(lsClip(repeat("x", 301), 300), json(repeat("x", 300) + "..."));
    // 301 characters of several bytes each: cut by character, not by byte.
    EXPECT_EQ(lsClip(repeat(FAMILY, 301), 300), json(repeat(FAMILY, 300) + "..."));
    EXPECT_EQ(lsClip(repeat(FAMILY, 300), 300), json(repeat(FAMILY, 300)));
}

}  // namespace
}  // namespace trel::sources
