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
    nlohmann::json r = {{"a", 7},       {"b", -1},
                        {"c", 3.9},     {"d", "12"},
                        {"e", true},    {"f", 4294967297ull},
                        {"g", nullptr}, {"h", 4294967295u},
                        {"i", 12.0},    {"j", -2147483649ll},
                        {"k", 1e300}};
    EXPECT_EQ(requestInt32(r, "a"), 7);
    EXPECT_EQ(requestUInt32(r, "b"), std::nullopt);
    EXPECT_EQ(requestInt32(r, "b"), -1);
    EXPECT_EQ(requestInt32(r, "c"), std::nullopt);
    EXPECT_EQ(requestInt32(r, "d"), std::nullopt);
    EXPECT_EQ(requestInt32(r, "e"), std::nullopt);
    EXPECT_EQ(requestInt32(r, "f"), std::nullopt);
    EXPECT_EQ(requestUInt32(r, "f"), std::nullopt);
    EXPECT_EQ(requestInt32(r, "g"), std::nullopt);
    EXPECT_EQ(requestUInt32(r, "h"), 4294967295u);
    EXPECT_EQ(requestInt32(r, "h"), std::nullopt);
    EXPECT_EQ(requestInt32(r, "i"), 12);
    EXPECT_EQ(requestInt32(r, "j"), std::nullopt);
    EXPECT_EQ(requestUInt32(r, "k"), std::nullopt);
    EXPECT_EQ(requestInt32(r, "missing"), std::nullopt);
    EXPECT_EQ(requestInt32(nlohmann::json::array(), "a"), std::nullopt);
}

}  // namespace
}  // namespace trel::act
