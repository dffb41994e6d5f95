// The pure judgements of the mutation engine: caps, expected texts, quiet windows, value facts,
// event records, request numbers.
#include <gtest/gtest.h>

#include "act/focus/focus_recovery.h"
#include "act/focus/synthetic_focus.h"
#include "act/inspect/inspect.h"
#include "act/mutate/request.h"
#include "act/mutate/settle.h"
#include "act/mutate/value_hash.h"
#include "ax/text.h"

namespace trel::act {
namespace {

using platform::AXError;
using platform::AXRange;
using platform::AXValue;

TEST(KeysSettleCap, TwoMillisecondsAUnitWithinBounds) {
    const struct {
        int64_t units;
        double seconds;
    } cases[] = {{0, 0.25}, {125, 0.25}, {126, 0.252}, {250, 0.5}, {1500, 3.0}, {10000, 3.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(keysSettleCap(c.units), c.seconds) << c.units;
}

TEST(MutationExpectedText, ReplacesTheRangeOnlyWhenItFits) {
    const struct {
        const char* previous;
        std::optional<AXRange> range;
        const char* text;
        const char* expected;
    } cases[] = {
        {"Hello", AXRange{3, 2}, "p!", "Help!"},
        {"Hello", AXRange{4, 5}, "p!", "p!"},  // beyond the end
        {"Hello", std::nullopt, "p!", "p!"},
        {"Hello", AXRange{5, 0}, "!", "Hello!"},
        {"Hello", AXRange{0, 1}, "J", "Jello"},
        {"Hello", AXRange{6, 0}, "!", "!"},  // past the end
        {"Hello", AXRange{-1, 1}, "x", "x"},
        {"Hello", AXRange{0, -1}, "x", "x"},
        // UTF-16 units: the emoji is two units, so the range (3, 1) is the letter after it.
        {"a\xF0\x9F\x98\x80"
         "bc",
         AXRange{3, 1}, "X",
         "a\xF0\x9F\x98\x80"
         "Xc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mutationExpectedText(c.previous, c.range, c.text), c.expected) << c.previous;
}

TEST(MutationQuietWindow, ByActionOutcomeAndContent) {
    const struct {
        const char* action;
        bool succeeded, hasPostcondition, web;
        std::optional<double> window;
    } cases[] = {
        {"click", false, true, false, 0.015},
        {"click", true, false, true, 0.04},
        {"keys", true, false, false, 0.015},
        {"keys", true, false, true, 0.04},
        {"keys", true, true, false, std::nullopt},
        {"press", true, true, false, 0.005},
        {"press", true, false, true, 0.04},
        {"press", false, false, false, std::nullopt},
        {"set-value", true, true, false, std::nullopt},
        {"insert-text", true, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mutationQuietWindow(c.action, c.succeeded, c.hasPostcondition, c.web), c.window)
            << c.action << c.succeeded << c.hasPostcondition << c.web;
    }
}

// Numbers hash by value whatever their storage; different numbers hash differently.
TEST(ValueHash, NumbersByValue) {
    const struct {
        const char* name;
        AXValue a, b;
        bool same;
    } cases[] = {
        {"zero and minus zero", AXValue::integer(0), AXValue::floating(-0.0), true},
        {"one stored two ways", AXValue::integer(1), AXValue::floating(1.0), true},
        {"false and zero", AXValue::boolean(false), AXValue::integer(0), true},
        {"zero and one", AXValue::integer(0), AXValue::integer(1), false},
        {"one and two", AXValue::floating(1.0), AXValue::floating(2.0), false},
        {"minus zero and one", AXValue::floating(-0.0), AXValue::integer(1), false},
    };
    for (const auto& c : cases) EXPECT_EQ(valueHash(c.a) == valueHash(c.b), c.same) << c.name;
}

TEST(MutationValueFacts, NeverCarriesTheValue) {
    auto hash = [](const std::string& s) { return ax::boundedTextVersion(s); };
    EXPECT_EQ(mutationValueFacts("", false, hash),
              (nlohmann::json{{"valueHash", "14650fb0739d0383"}, {"length", 0}}));
    EXPECT_EQ(mutationValueFacts("a\xF0\x9F\x98\x80", false, hash)["length"], 3);
    EXPECT_EQ(mutationValueFacts("hunter2", true, hash), (nlohmann::json{{"redacted", true}}));
}

TEST(MutationDeliveryShown, HidesPreexistingContentOfSecureFields) {
    EXPECT_EQ(mutationDeliveryShown("contained-preexisting", true), "unchanged");
    EXPECT_EQ(mutationDeliveryShown("contained-preexisting", false), "contained-preexisting");
    EXPECT_EQ(mutationDeliveryShown("exact", true), "exact");
}

TEST(SyntheticFocusRecord, ByteForByte) {
    for (bool focus : {true, false}) {
        SyntheticRecord r = syntheticFocusRecord(258, focus);
        SyntheticRecord expected{};
        expected[4] = 0xF8;
        expected[8] = 0x0D;
        expected[60] = 0x02;
        expected[61] = 0x01;
        expected[138] = focus ? 1 : 2;
        EXPECT_EQ(r, expected) << focus;
    }
    SyntheticRecord wide = syntheticFocusRecord(0xA1B2C3D4, true);
    EXPECT_EQ(wide[60], 0xD4);
    EXPECT_EQ(wide[61], 0xC3);
    EXPECT_EQ(wide[62], 0xB2);
    EXPECT_EQ(wide[63], 0xA1);
}

TEST(MakeKeyRecords, TwoRecordsDifferingOnlyInTheirKind) {
    auto records = makeKeyRecords(258);
    for (size_t n = 0; n < 2; ++n) {
        SyntheticRecord expected{};
        expected[4] = 0xF8;
        expected[8] = static_cast<uint8_t>(n + 1);
        for (size_t i = 32; i <= 47; ++i) expected[i] = 0xFF;
        expected[58] = 0x10;
        expected[60] = 0x02;
        expected[61] = 0x01;
        EXPECT_EQ(records[n], expected) << n;
    }
}

TEST(KeysNeedMakeKey, UnlessTheTargetIsAlreadyFocused) {
    EXPECT_TRUE(keysNeedMakeKey(std::nullopt, 7));
    EXPECT_TRUE(keysNeedMakeKey(5u, 7));
    EXPECT_FALSE(keysNeedMakeKey(7u, 7));
}

TEST(FocusRecoveryApplies, FromZeroToTheMaximumAge) {
    EXPECT_FALSE(focusRecoveryApplies(-0.5));
    EXPECT_TRUE(focusRecoveryApplies(0.0));
    EXPECT_TRUE(focusRecoveryApplies(30.0));
    EXPECT_FALSE(focusRecoveryApplies(30.01));
    EXPECT_TRUE(focusRecoveryApplies(5.0, 10.0));
    EXPECT_FALSE(focusRecoveryApplies(10.5, 10.0));
}

TEST(InspectMultiOutcome, UseDeadOrReadEach) {
    EXPECT_EQ(inspectMultiOutcome(AXError::Success, 13, 13), "use");
    EXPECT_EQ(inspectMultiOutcome(AXError::Success, 12, 13), "readEach");
    EXPECT_EQ(inspectMultiOutcome(AXError::Success, std::nullopt, 13), "readEach");
    EXPECT_EQ(inspectMultiOutcome(AXError::InvalidElement, std::nullopt, 13), "dead");
    EXPECT_EQ(inspectMultiOutcome(AXError::InvalidElement, 13, 13), "dead");
    EXPECT_EQ(inspectMultiOutcome(AXError::CannotComplete, std::nullopt, 13), "readEach");
}

TEST(DialogIsThreeButton, ExactlyThreeWithDefaultAndCancel) {
    EXPECT_TRUE(dialogIsThreeButton(3, true, true));
    EXPECT_FALSE(dialogIsThreeButton(4, true, true));
    EXPECT_FALSE(dialogIsThreeButton(2, true, true));
    EXPECT_FALSE(dialogIsThreeButton(3, true, false));
    EXPECT_FALSE(dialogIsThreeButton(3, false, true));
}

TEST(MutationSignature, StringsAsReadOthersEmpty) {
    std::array<std::optional<AXValue>, 5> raw{AXValue("AXButton"), std::nullopt, AXValue(" Save "),
                                              AXValue::integer(3), AXValue("id-1")};
    EXPECT_EQ(mutationSignature(raw), "AXButton\x1f\x1f Save \x1f\x1fid-1");
}

TEST(InspectNodeRaw, UsesTheBatchOrFallsBackWithinTheDeadline) {
    std::vector<std::string> attrs{"AXRole", "AXTitle", "AXValue"};
    AXValue missing = platform::AXErrorValue{AXError::NoValue};
    int singles = 0;
    auto single = [&](const std::string& name) -> std::optional<AXValue> {
        ++singles;
        if (name == "AXTitle") return std::nullopt;
        return AXValue(name + "!");
    };
    auto never = [] { return false; };
    const double later = 1e18;

    auto batch = [&](const std::vector<std::string>&) {
        return MultiAnswer{AXError::Success, platform::AXArray{"AXButton", missing, "v"}};
    };
    auto node = inspectNodeRaw(attrs, batch, single, later, never);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->size(), 2u);  // the error placeholder is left out
    EXPECT_EQ(*node->at("AXRole").string(), "AXButton");
    EXPECT_EQ(singles, 0);

    auto dead = [](const std::vector<std::string>&) {
        return MultiAnswer{AXError::InvalidElement, std::nullopt};
    };
    EXPECT_FALSE(inspectNodeRaw(attrs, dead, single, later, never));

    auto shortAnswer = [&](const std::vector<std::string>&) {
        return MultiAnswer{AXError::Success, platform::AXArray{"AXButton"}};
    };
    node = inspectNodeRaw(attrs, shortAnswer, single, later, never);
    ASSERT_TRUE(node);
    EXPECT_EQ(singles, 3);
    EXPECT_EQ(*node->at("AXRole").string(), "AXRole!");
    EXPECT_FALSE(node->count("AXTitle"));

    // Past the deadline, or once the target is unhealthy, the fall-back reads nothing more.
    singles = 0;
    node = inspectNodeRaw(attrs, shortAnswer, single, -1e18, never);
    ASSERT_TRUE(node);
    EXPECT_TRUE(node->empty());
    int checks = 0;
    node = inspectNodeRaw(attrs, shortAnswer, single, later, [&] { return ++checks > 1; });
    EXPECT_EQ(singles, 1);
}

TEST(RequestNumbers, WholeNumbersWithinTheirTypeOnly) {
    enum Kind { Int32, UInt32, Int64 };
    auto read = [](Kind kind, const nlohmann::json& request) -> std::optional<int64_t> {
        if (kind == Int32) return requestInt32(request, "n");
        if (kind == UInt32) return requestUInt32(request, "n");
        return requestWholeNumber(request, "n", INT64_MIN, INT64_MAX);
    };
    // JSON keeps three kinds of number (unsigned, signed, double): each meets its bounds.
    const struct {
        const char* name;
        nlohmann::json value;
        Kind kind;
        std::optional<int64_t> expected;
    } cases[] = {
        {"signed", 7, Int32, 7},
        {"minus one unsigned", -1, UInt32, std::nullopt},
        {"minus one signed", -1, Int32, -1},
        {"fraction", 3.9, Int32, std::nullopt},
        {"digits", "12", Int32, std::nullopt},
        {"boolean", true, Int32, std::nullopt},
        {"null", nullptr, Int32, std::nullopt},
        {"unsigned beyond 32 bits", 4294967297ull, Int32, std::nullopt},
        {"unsigned beyond 32 bits, unsigned", 4294967297ull, UInt32, std::nullopt},
        {"unsigned zero", 0u, UInt32, 0},
        {"unsigned at the top", 4294967295u, UInt32, 4294967295},
        {"unsigned above the signed top", 4294967295u, Int32, std::nullopt},
        {"unsigned at the 64-bit top", 9223372036854775807ull, Int64, INT64_MAX},
        {"unsigned beyond 64 signed bits", 9223372036854775808ull, Int64, std::nullopt},
        {"signed at the bottom", -2147483648ll, Int32, INT32_MIN},
        {"signed below the bottom", -2147483649ll, Int32, std::nullopt},
        {"signed at the top", 2147483647ll, Int32, INT32_MAX},
        {"signed above the top", 2147483648ll, Int32, std::nullopt},
        {"whole double", 12.0, Int32, 12},
        {"double zero", 0.0, UInt32, 0},
        {"double at the bottom", -2147483648.0, Int32, INT32_MIN},
        {"double at the top", 4294967295.0, UInt32, 4294967295},
        {"double beyond 32 bits", 5e9, Int32, std::nullopt},
        {"double at the 64-bit bottom", -9223372036854775808.0, Int64, INT64_MIN},
        {"double at 2^63", 9223372036854775808.0, Int64, std::nullopt},
        {"huge double", 1e300, Int64, std::nullopt},
        {"huge negative double", -1e300, Int64, std::nullopt},
        {"huge double, unsigned", 1e300, UInt32, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.kind, {{"n", c.value}}), c.expected) << c.name;
    for (Kind kind : {Int32, UInt32, Int64}) {
        EXPECT_EQ(read(kind, {{"m", 1}}), std::nullopt) << "missing";
        EXPECT_EQ(read(kind, nlohmann::json::array()), std::nullopt) << "not an object";
    }
}

}  // namespace
}  // namespace trel::act
