#include "ax/hierarchy.h"
#include "ax/private_symbols.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace trel::ax {
namespace {

using platform::AXArray;
using platform::AXDictionary;
using platform::AXElement;
using platform::AXError;
using platform::AXValue;

ax::AXHierarchySPI keys() {
    ax::AXHierarchySPI spi;
    spi.arrayAttributesKey = "arrayAttrs";
    spi.maxDepthKey = "maxDepth";
    spi.maxArrayCountKey = "maxArrayCount";
    spi.returnErrorsKey = "returnErrors";
    spi.incompleteKey = "incomplete";
    spi.valueKey = "value";
    spi.errorKey = "error";
    spi.countKey = "count";
    return spi;
}

constexpr pid_t PID = 42;
AXElement el(uint64_t id) {
    return AXElement(PID, id);
}

AXValue value(AXValue v) {
    return AXDictionary{{"value", std::move(v)}};
}
AXValue counted(AXArray a, int64_t count) {
    return AXDictionary{{"value", std::move(a)}, {"count", AXValue::integer(count)}};
}
AXValue failed(AXError e) {
    return AXDictionary{{"error", platform::AXErrorValue{e}}};
}
AXValue children(std::vector<uint64_t> ids) {
    AXArray a;
    for (auto id : ids) a.emplace_back(el(id));
    return counted(std::move(a), static_cast<int64_t>(ids.size()));
}

using Entries = std::vector<std::pair<AXValue, AXValue>>;
AXValue answer(Entries entries) {
    return AXValue::keyedDictionary(std::move(entries));
}
AXValue node(const char* role, std::optional<AXValue> kids = std::nullopt) {
    AXDictionary d{{"AXRole", value(role)}};
    if (kids) d.emplace("AXChildren", *kids);
    return d;
}

struct ParseCase {
    const char* name;
    std::function<AXValue()> answer;
    std::vector<std::string> attributes;
    int64_t maxDepth;
    // Nothing when the parse must give nothing.
    std::optional<std::set<uint64_t>> kept;
    int64_t excluded;
};

const std::vector<std::string> ROLE_AND_CHILDREN{"AXRole", "AXChildren"};

TEST(HierarchyTest, ParseKeepsOnlyTrustworthyElements) {
    const ParseCase cases[] = {
        {"no dictionary", [] { return AXValue("nope"); }, ROLE_AND_CHILDREN, 5, std::nullopt, 0},
        {"text keys only",
         [] {
             return AXValue(AXDictionary{{"a", node("AXGroup", children({}))}});
         },
         ROLE_AND_CHILDREN, 5, std::nullopt, 0},
        {"non-element keys are skipped, not counted",
         [] {
             return answer({{AXValue("stray"), node("AXGroup")},
                            {AXValue::integer(1), AXValue("x")},
                            {el(0), node("AXList", children({1}))},
                            {el(1), node("AXRow", children({}))}});
         },
         ROLE_AND_CHILDREN, 5, std::set<uint64_t>{0, 1}, 0},
        {"array shorter than its count",
         [] {
             return answer({{el(0), node("AXList", children({1, 2, 3}))},
                            {el(1), node("AXRow", children({}))},
                            {el(2), node("AXRow", counted(AXArray{el(9), el(10)}, 3000))},
                            {el(3), node("AXRow", children({}))}});
         },
         ROLE_AND_CHILDREN, 5, std::set<uint64_t>{0, 1, 3}, 1},
        {"absent-attribute errors against other errors",
         [] {
             return answer({{el(0), node("AXList", children({1, 2}))},
                            {el(1), AXDictionary{{"AXRole", failed(AXError::NoValue)},
                                                 {"AXChildren", children({})}}},
                            {el(2), AXDictionary{{"AXRole", failed(AXError::CannotComplete)},
                                                 {"AXChildren", children({})}}}});
         },
         ROLE_AND_CHILDREN, 5, std::set<uint64_t>{0, 1}, 1},
        {"depth rule: depth 2 of 3 without children is cut, depth 1 is kept",
         [] {
             return answer({{el(0), node("AXGroup", children({1, 2}))},
                            {el(1), node("AXGroup", children({3}))},
                            {el(2), node("AXButton")},
                            {el(3), node("AXButton")}});
         },
         ROLE_AND_CHILDREN, 3, std::set<uint64_t>{0, 1, 2}, 1},
        {"orphans: without children they are cut, with them kept",
         [] {
             return answer({{el(0), node("AXGroup", children({}))},
                            {el(7), node("AXButton")},
                            {el(8), node("AXGroup", children({}))}});
         },
         ROLE_AND_CHILDREN, 5, std::set<uint64_t>{0, 8}, 1},
        {"no depth rule when children were not asked for",
         [] {
             return answer({{el(0), node("AXGroup")}, {el(7), node("AXButton")}});
         },
         std::vector<std::string>{"AXRole"}, 1, std::set<uint64_t>{0, 7}, 0},
        {"incomplete elements and malformed entries and records",
         [] {
             AXDictionary incomplete{{"AXRole", value("AXRow")},
                                     {"AXChildren", children({})},
                                     {"incomplete", AXValue::boolean(true)}};
             AXDictionary notIncomplete = incomplete;
             notIncomplete["incomplete"] = AXValue::boolean(false);
             return answer(
                 {{el(0), node("AXList", children({1, 2, 3, 4}))},
                  {el(1), incomplete},
                  {el(2), AXValue("not a dictionary")},
                  {el(3), AXDictionary{{"AXRole", AXValue("bare")}, {"AXChildren", children({})}}},
                  {el(4), notIncomplete}});
         },
         ROLE_AND_CHILDREN, 5, std::set<uint64_t>{0, 4}, 3},
        {"nothing usable",
         [] {
             return answer({{el(0), AXDictionary{{"incomplete", AXValue::boolean(true)}}}});
         },
         ROLE_AND_CHILDREN, 5, std::nullopt, 0},
    };
    const auto spi = keys();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto prefetch = axHierarchyParse(c.answer(), el(0), c.maxDepth, c.attributes, spi);
        ASSERT_EQ(prefetch.has_value(), c.kept.has_value());
        if (!prefetch) continue;
        std::set<uint64_t> kept;
        for (const auto& [e, slots] : prefetch->byElement) {
            kept.insert(e.id());
            EXPECT_EQ(slots.size(), c.attributes.size());
        }
        EXPECT_EQ(kept, *c.kept);
        EXPECT_EQ(prefetch->excluded, c.excluded);
        EXPECT_EQ(prefetch->ms, 0);
    }
}

TEST(HierarchyTest, SlotsHoldRawValuesInRequestOrder) {
    const auto spi = keys();
    const AXDictionary entry{{"AXTitle", value("  Open ")},
                             {"AXValue", failed(AXError::AttributeUnsupported)},
                             {"AXHelp", AXDictionary{}},
                             {"AXChildren", children({5})}};
    auto slots =
        axHierarchySlots(entry, {"AXChildren", "AXTitle", "AXValue", "AXHelp", "AXRole"}, spi);
    ASSERT_TRUE(slots);
    ASSERT_EQ(slots->size(), 5u);
    EXPECT_EQ((*slots)[0], AXValue(AXArray{el(5)}));
    EXPECT_EQ((*slots)[1], AXValue("  Open "));  // raw: converted later by nodeAttrs
    EXPECT_TRUE((*slots)[2].isNone());
    EXPECT_TRUE((*slots)[3].isNone());
    EXPECT_TRUE((*slots)[4].isNone());

    // An error that is not an error value, and a record that is not a dictionary.
    EXPECT_FALSE(axHierarchySlots({{"AXRole", AXDictionary{{"error", AXValue::integer(-25212)}}}},
                                  {"AXRole"}, spi));
    EXPECT_FALSE(axHierarchySlots({{"AXRole", AXValue("AXButton")}}, {"AXRole"}, spi));
    // A count on a value that is not an array.
    EXPECT_FALSE(axHierarchySlots(
        {{"AXRole", AXDictionary{{"value", AXValue("x")}, {"count", AXValue::integer(1)}}}},
        {"AXRole"}, spi));
}

TEST(HierarchyTest, PrefetchLookup) {
    AXHierarchyPrefetch empty;
    EXPECT_TRUE(empty.byElement.empty());
    EXPECT_EQ(empty.excluded, 0);
    EXPECT_EQ(empty.slots(el(1)), nullptr);
    empty.byElement[el(1)] = {AXValue("AXRow")};
    ASSERT_NE(empty.slots(el(1)), nullptr);
    EXPECT_EQ(empty.slots(AXElement(PID + 1, 1)), nullptr);
}

}  // namespace
}  // namespace trel::ax
