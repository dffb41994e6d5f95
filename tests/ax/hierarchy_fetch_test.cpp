// The bulk hierarchy fetch against the simulated Mac's private copy: resolution of the function
// and its keys, one exchange for a subtree, and every answer shape the parse tells apart.
#include "ax/hierarchy.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "ax/ax_health.h"
#include "ax/node.h"
#include "ax/private_symbols.h"
#include "ax/role_tables.h"
#include "cli/lookup.h"
#include "dump/walker/walk_tables.h"
#include "platform/sim/wire.h"
#include "tests/ax/world_fixture.h"

namespace trel::ax {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::AXValue;

const char* const SUFFIXES[] = {"ArrayAttributes",       "MaxDepth",         "MaxArrayCount",
                                "ReturnAttributeErrors", "IncompleteResult", "ResultValue",
                                "ResultError",           "ResultCount"};

json hierarchySymbols(const std::string& missing = "", bool emptyKey = false) {
    json names = json::array();
    json constants = json::object();
    if (missing != "AXUIElementCopyHierarchy") names.push_back("AXUIElementCopyHierarchy");
    for (const char* suffix : SUFFIXES) {
        std::string name = std::string("kAXUIElementCopyHierarchy") + suffix + "Key";
        if (name == missing) continue;
        names.push_back(name);
        // Texts of their own, so nothing can work by matching the names.
        constants[name] = emptyKey && std::string(suffix) == "ResultCount"
                              ? std::string()
                              : std::string("key.") + suffix;
    }
    return {{"default", names}, {"constants", constants}};
}

// A list of rows, one of them with a nested group; `rootKnobs` go on the list.
json listWorld(json rootKnobs = nullptr, json rowKnobs = nullptr,
               json symbols = hierarchySymbols()) {
    json rows = json::array();
    for (int i = 0; i < 5; ++i) {
        json row = {{"id", "row" + std::to_string(i)},
                    {"role", "AXRow"},
                    {"attrs", {{"AXTitle", "Row " + std::to_string(i)}}}};
        if (i == 1) {
            row["children"] = json::array(
                {{{"id", "cell"},
                  {"role", "AXCell"},
                  {"children", json::array({{{"id", "deep"}, {"role", "AXStaticText"}}})}}});
        }
        if (!rowKnobs.is_null() && rowKnobs.contains(row["id"].get<std::string>())) {
            for (auto& [k, v] : rowKnobs[row["id"].get<std::string>()].items()) row[k] = v;
        }
        rows.push_back(row);
    }
    json list = {{"id", "list"}, {"role", "AXList"}, {"children", rows}};
    if (!rootKnobs.is_null()) list["hierarchy"] = rootKnobs;
    json outside = {{"id", "outside"}, {"role", "AXButton"}};
    return {{"apps",
             json::array(
                 {{{"pid", 4500},
                   {"front", true},
                   {"children", json::array({{{"role", "AXWindow"},
                                              {"children", json::array({list, outside})}}})}}})},
            {"symbols", symbols}};
}

TEST(HierarchyResolve, AllNineNamesOrNothing) {
    {
        testing::World world(listWorld().dump());
        ASSERT_TRUE(ax::AX_HIERARCHY_SPI);
        EXPECT_EQ(ax::AX_HIERARCHY_SPI->valueKey, "key.ResultValue");
        EXPECT_EQ(ax::AX_HIERARCHY_SPI->countKey, "key.ResultCount");
    }
    for (std::string missing : {std::string("AXUIElementCopyHierarchy"),
                                std::string("kAXUIElementCopyHierarchyResultErrorKey")}) {
        testing::World world(listWorld(nullptr, nullptr, hierarchySymbols(missing)).dump());
        EXPECT_FALSE(ax::AX_HIERARCHY_SPI) << missing;
    }
    testing::World empty(listWorld(nullptr, nullptr, hierarchySymbols("", true)).dump());
    EXPECT_FALSE(ax::AX_HIERARCHY_SPI) << "an empty key text";
    ::setenv("TREL_AX_HIDE_PRIVATE", "1", 1);
    {
        testing::World hidden(listWorld().dump());
        EXPECT_TRUE(ax::AX_HIERARCHY_SPI) << "resolved whatever TREL_AX_HIDE_PRIVATE says";
    }
    ::unsetenv("TREL_AX_HIDE_PRIVATE");
}

const std::vector<std::string> ATTRS(ax::NODE_ATTRS.begin(), ax::NODE_ATTRS.end());

struct FetchCase {
    const char* name;
    json rootKnobs, rowKnobs;
    int64_t maxDepth, maxArrayCount;
    std::optional<std::set<std::string>> kept;  // nothing: no prefetch
    int64_t excluded;
    std::optional<std::string> reason;
};

TEST(HierarchyFetch, AnswerShapes) {
    const std::set<std::string> all{"list", "row0", "row1", "row2", "row3", "row4", "cell", "deep"};
    const FetchCase cases[] = {
        {"the whole subtree", nullptr, nullptr, 10, 100, all, 0, std::nullopt},
        {"the depth limit cuts the last level", nullptr, nullptr, 3, 100,
         std::set<std::string>{"list", "row0", "row1", "row2", "row3", "row4"}, 1, std::nullopt},
        {"an array cut by the array limit", nullptr, nullptr, 10, 3,
         std::set<std::string>{"row0", "row1", "row2", "cell", "deep"}, 1, std::nullopt},
        {"a count that disagrees with its entries",
         nullptr,
         {{"row1", {{"hierarchy", {{"count", {{"AXChildren", 3000}}}}}}}},
         10,
         100,
         std::set<std::string>{"list", "row0", "row2", "row3", "row4", "cell", "deep"},
         1,
         std::nullopt},
        {"absent attributes against other errors",
         nullptr,
         {{"row2", {{"fail", {{"AXTitle", -25212}}}}}, {"row3", {{"fail", {{"AXTitle", -25204}}}}}},
         10,
         100,
         std::set<std::string>{"list", "row0", "row1", "row2", "row4", "cell", "deep"},
         1,
         std::nullopt},
        {"incomplete and malformed elements",
         nullptr,
         {{"row0", {{"hierarchy", {{"incomplete", true}}}}},
          {"row2", {{"hierarchy", {{"entry", "malformed"}}}}},
          {"row4", {{"hierarchy", {{"record", {{"AXTitle", "malformed"}}}}}}}},
         10,
         100,
         std::set<std::string>{"list", "row1", "row3", "cell", "deep"},
         3,
         std::nullopt},
        {"orphans and stray keys",
         {{"orphans", {"outside"}}, {"strayKey", true}},
         nullptr,
         10,
         100,
         all,
         1,
         std::nullopt},
        {"a text-keyed answer",
         {{"answer", "text-keys"}},
         nullptr,
         10,
         100,
         std::nullopt,
         0,
         "shape"},
        {"no dictionary",
         {{"answer", "not-dictionary"}},
         nullptr,
         10,
         100,
         std::nullopt,
         0,
         "shape"},
        {"a refused call", nullptr, nullptr, 10, 100, std::nullopt, 0, "error -25204"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json w = listWorld(c.rootKnobs, c.rowKnobs);
        if (std::string(c.name) == "a refused call") {
            w["apps"][0]["children"][0]["children"][0]["failCalls"] = {
                {"AXUIElementCopyHierarchy", -25204}};
        }
        testing::World world(w.dump());
        ASSERT_TRUE(ax::AX_HIERARCHY_SPI);
        testing::resetCounters();
        const uint64_t exchanges = world.mac().exchanges();
        auto fetched = axHierarchyFetch(world.element("list"), ATTRS, c.maxDepth, c.maxArrayCount,
                                        *ax::AX_HIERARCHY_SPI);
        EXPECT_EQ(world.mac().exchanges() - exchanges, 1u) << "one exchange for the subtree";
        EXPECT_EQ(ax::axMessageCount.load(), 0) << "not counted";
        EXPECT_EQ(fetched.reason, c.reason);
        ASSERT_EQ(fetched.prefetch.has_value(), c.kept.has_value());
        if (!fetched.prefetch) continue;
        std::set<std::string> kept;
        for (const auto& name : all) {
            if (fetched.prefetch->slots(world.element(name))) kept.insert(name);
        }
        EXPECT_EQ(kept, *c.kept);
        EXPECT_EQ(fetched.prefetch->byElement.size(), c.kept->size()) << "nothing else kept";
        EXPECT_EQ(fetched.prefetch->excluded, c.excluded);
        EXPECT_GE(fetched.prefetch->ms, 0);
    }
}

TEST(HierarchyFetch, SlotsMakeTheSameRecordsAsLiveReads) {
    testing::World world(listWorld(nullptr, {{"row2", {{"fail", {{"AXTitle", -25212}}}}}}).dump());
    auto fetched = axHierarchyFetch(world.element("list"), ATTRS, 10, 100, *ax::AX_HIERARCHY_SPI);
    ASSERT_TRUE(fetched.prefetch);
    for (const char* name : {"list", "row1", "row2", "deep"}) {
        const AXElement e = world.element(name);
        const auto* slots = fetched.prefetch->slots(e);
        ASSERT_NE(slots, nullptr) << name;
        auto fromSlots = nodeAttrs(*slots);
        auto live = readNode(e);
        ASSERT_TRUE(live);
        EXPECT_EQ(fromSlots.role, live->role) << name;
        EXPECT_EQ(fromSlots.title, live->title) << name;
        EXPECT_EQ(fromSlots.children, live->children) << name;
        EXPECT_EQ(fromSlots.enabled, live->enabled) << name;
    }
}

TEST(HierarchyFetch, ASlowApplicationTimesOutAtTheRootsTimeOut) {
    platform::testing::ManualClock clock;
    json w = listWorld();
    w["apps"][0]["latencyMs"] = 500;
    testing::World world(w.dump(), &clock);
    const AXElement list = world.element("list");
    (void)platform::ax().setMessagingTimeout(list, dump::AX_HIERARCHY_TIMEOUT_S);
    auto fetched = axHierarchyFetch(list, ATTRS, 10, 100, *ax::AX_HIERARCHY_SPI);
    EXPECT_FALSE(fetched.prefetch);
    EXPECT_EQ(fetched.reason, "error -25204");
}

// The prefetch read into slots by the platform is the prefetch the answer makes read as a value,
// whatever the world bends the answer into; and the slot reading is the one taken where the
// answer has the plain shape.
struct SlotCase {
    const char* name;
    json rootKnobs, rowKnobs;
    int64_t maxDepth, maxArrayCount;
    bool slotted;
};
void PrintTo(const SlotCase& c, std::ostream* os) {
    *os << c.name;
}

void expectSamePrefetch(const std::optional<AXHierarchyPrefetch>& got,
                        const std::optional<AXHierarchyPrefetch>& expected) {
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (!got) return;
    EXPECT_TRUE(got->byElement == expected->byElement);
    EXPECT_EQ(got->byElement.size(), expected->byElement.size());
    EXPECT_EQ(got->excluded, expected->excluded);
    EXPECT_TRUE(got->cut == expected->cut);
}

class SlotReadingTable : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotReadingTable, MakesTheSamePrefetchAsTheValue) {
    const SlotCase& c = GetParam();
    testing::World world(listWorld(c.rootKnobs, c.rowKnobs).dump());
    ASSERT_TRUE(ax::AX_HIERARCHY_SPI);
    AXHierarchySPI spi = *ax::AX_HIERARCHY_SPI;
    ASSERT_NE(spi.slots, nullptr) << "the simulated Mac reads its answer into slots";
    const AXElement list = world.element("list");
    const AXValue options(platform::AXDictionary{
        {spi.arrayAttributesKey, AXValue(platform::AXArray{AXValue("AXChildren")})},
        {spi.maxDepthKey, AXValue::integer(c.maxDepth)},
        {spi.maxArrayCountKey, AXValue::integer(c.maxArrayCount)},
        {spi.returnErrorsKey, AXValue::boolean(true)},
    });
    platform::AXHierarchyReading reading{
        spi.incompleteKey, spi.valueKey, spi.errorKey, spi.countKey,
        std::vector<int32_t>(AX_HIERARCHY_ABSENT_ERRORS.begin(), AX_HIERARCHY_ABSENT_ERRORS.end())};
    platform::AXHierarchySlotAnswer slotted = spi.slots(list, ATTRS, &options, reading);
    platform::AXValue value;
    const platform::AXError error = spi.copy(list, ATTRS, &options, &value);
    ASSERT_EQ(slotted.error, error);
    EXPECT_EQ(slotted.slotted, c.slotted);
    const auto expected = axHierarchyParse(value, list, c.maxDepth, ATTRS, spi);
    const auto got = slotted.slotted
                         ? axHierarchyFromSlots(std::move(slotted.entries), list, c.maxDepth, ATTRS)
                         : axHierarchyParse(slotted.value, list, c.maxDepth, ATTRS, spi);
    expectSamePrefetch(got, expected);

    // And the fetch itself, through whichever reading, makes that prefetch.
    auto fetched = axHierarchyFetch(list, ATTRS, c.maxDepth, c.maxArrayCount, spi);
    expectSamePrefetch(fetched.prefetch, expected);
}

const SlotCase SLOT_CASES[] = {
    {"whole", nullptr, nullptr, 10, 100, true},
    {"depth_cut", nullptr, nullptr, 3, 100, true},
    {"array_cut", nullptr, nullptr, 10, 3, true},
    {"count_disagrees",
     nullptr,
     {{"row1", {{"hierarchy", {{"count", {{"AXChildren", 3000}}}}}}}},
     10,
     100,
     true},
    {"errors",
     nullptr,
     {{"row2", {{"fail", {{"AXTitle", -25212}}}}}, {"row3", {{"fail", {{"AXTitle", -25204}}}}}},
     10,
     100,
     true},
    {"incomplete_and_malformed",
     nullptr,
     {{"row0", {{"hierarchy", {{"incomplete", true}}}}},
      {"row2", {{"hierarchy", {{"entry", "malformed"}}}}},
      {"row4", {{"hierarchy", {{"record", {{"AXTitle", "malformed"}}}}}}}},
     10,
     100,
     false},
    {"a_malformed_record",
     nullptr,
     {{"row4", {{"hierarchy", {{"record", {{"AXTitle", "malformed"}}}}}}}},
     10,
     100,
     true},
    {"incomplete", nullptr, {{"row0", {{"hierarchy", {{"incomplete", true}}}}}}, 10, 100, true},
    {"orphans", {{"orphans", {"outside", "row1"}}}, nullptr, 3, 100, true},
    {"a_stray_key", {{"strayKey", true}}, nullptr, 10, 100, false},
    {"text_keys", {{"answer", "text-keys"}}, nullptr, 10, 100, false},
    {"not_a_dictionary", {{"answer", "not-dictionary"}}, nullptr, 10, 100, false},
};
INSTANTIATE_TEST_SUITE_P(Shapes, SlotReadingTable, ::testing::ValuesIn(SLOT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Shapes the simulated Mac never writes, as bytes of the compact answer: read into slots where
// the shape is plain, else given up (and read as a value), and always the same prefetch.
struct SlotBytesCase {
    const char* name;
    std::function<platform::AXValue(const AXElement& root)> answer;
    bool slotted;
    // The names asked (FEW_NAMES when empty) and the depth limit.
    std::vector<std::string> names = {};
    int64_t maxDepth = 5;
};
void PrintTo(const SlotBytesCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<std::string> FEW_NAMES = {"AXRole", "AXTitle", "AXChildren"};

AXHierarchySPI bytesSpi() {
    AXHierarchySPI spi;
    spi.incompleteKey = "i";
    spi.valueKey = "v";
    spi.errorKey = "e";
    spi.countKey = "c";
    return spi;
}

platform::AXDictionary rec(platform::AXValue v) {
    return {{"v", std::move(v)}};
}

platform::AXValue children(std::vector<AXElement> members,
                           std::optional<platform::AXValue> count = {}) {
    platform::AXArray a;
    for (const AXElement& m : members) a.push_back(m);
    platform::AXDictionary d{{"v", platform::AXValue(std::move(a))}};
    if (count) d["c"] = *count;
    return d;
}

const AXElement ROOT(77, 1), A(77, 2), B(77, 3), C(77, 4), D(77, 5), E(77, 6), F(77, 7);

platform::AXValue keyed(std::vector<std::pair<platform::AXValue, platform::AXValue>> entries) {
    return platform::AXValue::keyedDictionary(std::move(entries));
}

platform::AXValue rootEntry(std::optional<platform::AXValue> count = {}) {
    return platform::AXDictionary{{"AXRole", rec("AXList")},
                                  {"AXChildren", children({A, B, C}, count)}};
}

platform::AXValue small(const char* role) {
    return platform::AXDictionary{{"AXRole", rec(role)}, {"AXChildren", children({})}};
}

class SlotBytesTable : public ::testing::TestWithParam<SlotBytesCase> {};

TEST_P(SlotBytesTable, MakesTheSamePrefetchAsTheValue) {
    const SlotBytesCase& c = GetParam();
    const AXHierarchySPI spi = bytesSpi();
    const platform::AXHierarchyReading reading{
        spi.incompleteKey, spi.valueKey, spi.errorKey, spi.countKey,
        std::vector<int32_t>(AX_HIERARCHY_ABSENT_ERRORS.begin(), AX_HIERARCHY_ABSENT_ERRORS.end())};
    const platform::AXValue answer = c.answer(ROOT);
    namespace wire = platform::sim::wire;
    const std::string bytes = wire::encodeAXAnswer(platform::AXError::Success, &answer, true);
    const std::vector<std::string> names = c.names.empty() ? FEW_NAMES : c.names;
    auto slotted = wire::decodeHierarchySlots(bytes, names, reading);
    EXPECT_EQ(slotted.has_value(), c.slotted);
    auto asValue = wire::decodeAXAnswer(bytes);
    ASSERT_TRUE(asValue);
    EXPECT_TRUE(asValue->value == answer);
    const auto expected = axHierarchyParse(asValue->value, ROOT, c.maxDepth, names, spi);
    if (!slotted) return;
    EXPECT_TRUE(slotted->slotted);
    expectSamePrefetch(axHierarchyFromSlots(std::move(slotted->entries), ROOT, c.maxDepth, names),
                       expected);
}

const SlotBytesCase SLOT_BYTES_CASES[] = {
    {"shared_records_and_entries",
     [](const AXElement& root) {
         return keyed(
             {{root, rootEntry()}, {A, small("AXRow")}, {B, small("AXRow")}, {C, small("AXCell")}});
     },
     true},
    {"the_first_entry_shared",
     [](const AXElement& root) {
         // Only an entry without texts can be the same bytes as the first.
         return keyed(
             {{A, platform::AXDictionary{}}, {B, platform::AXDictionary{}}, {root, rootEntry()}});
     },
     true},
    {"a_passed_over_record_met_in_a_value",
     [](const AXElement& root) {
         // The second {v: "x"} is passed over, the third (inside C's title) refers to it, and
         // what follows is numbered as though it had been read only once.
         platform::AXDictionary x{{"AXRole", rec("x")}, {"AXChildren", children({})}};
         platform::AXDictionary c{{"AXTitle", rec(platform::AXArray{rec("x")})},
                                  {"AXChildren", children({})}};
         return keyed({{root, rootEntry()},
                       {A, x},
                       {B, x},
                       {C, c},
                       {D, small("AXRow")},
                       {E, small("AXRow")},
                       {F, small("AXRow")}});
     },
     true},
    {"a_value_shaped_like_a_record",
     [](const AXElement& root) {
         // The record {v: "x"} is passed over, then met again inside an attribute's value.
         platform::AXDictionary a{{"AXRole", rec("x")},
                                  {"AXTitle", rec(platform::AXArray{rec("x"), rec("x")})},
                                  {"AXChildren", children({})}};
         // What comes after is numbered as though it had been read only once.
         return keyed({{root, rootEntry()}, {A, a}, {B, small("AXRow")}, {C, small("AXRow")}});
     },
     true},
    {"an_entry_shaped_like_a_value",
     [](const AXElement& root) {
         platform::AXDictionary b{{"AXRole", rec("AXRow")},
                                  {"AXTitle", rec(small("AXRow"))},
                                  {"AXChildren", children({})}};
         return keyed({{root, rootEntry()}, {A, small("AXRow")}, {B, b}});
     },
     true},
    {"an_entry_the_same_as_a_value",
     [](const AXElement& root) {
         // C's entry refers to the value in B's title: left to the value reading.
         platform::AXDictionary b{{"AXRole", rec("AXRow")},
                                  {"AXTitle", rec(small("AXRow"))},
                                  {"AXChildren", children({})}};
         return keyed({{root, rootEntry()}, {A, small("AXRow")}, {B, b}, {C, small("AXRow")}});
     },
     false},
    {"an_element_twice",
     [](const AXElement& root) {
         return keyed({{root, rootEntry()},
                       {A, small("AXRow")},
                       {A, platform::AXDictionary{{"AXRole", "not a record"}}}});
     },
     true},
    {"keys_not_asked_and_members_not_known",
     [](const AXElement& root) {
         platform::AXDictionary a{
             {"AXRole",
              platform::AXDictionary{{"v", "AXRow"}, {"z", platform::AXValue::integer(1)}}},
             {"AXOther", rec("ignored")},
             {"AXTrue", platform::AXValue::integer(1)},
             {"AXChildren", children({})}};
         return keyed({{root, rootEntry()}, {A, a}});
     },
     true},
    {"counts",
     [](const AXElement& root) {
         platform::AXDictionary whole{
             {"AXRole", rec("AXRow")},
             {"AXChildren", children({C}, platform::AXValue::floating(1.0))}};
         platform::AXDictionary cut{{"AXRole", rec("AXRow")},
                                    {"AXChildren", children({}, platform::AXValue::integer(4))}};
         platform::AXDictionary odd{{"AXRole", rec("AXCell")},
                                    {"AXChildren", children({}, platform::AXValue::floating(0.5))}};
         return keyed(
             {{root, rootEntry(platform::AXValue::integer(3))}, {A, whole}, {B, cut}, {C, odd}});
     },
     true},
    {"incomplete_kinds",
     [](const AXElement& root) {
         platform::AXDictionary one{{"AXRole", rec("AXRow")},
                                    {"AXChildren", children({})},
                                    {"i", platform::AXValue::integer(1)}};
         platform::AXDictionary no{{"AXRole", rec("AXRow")},
                                   {"AXChildren", children({})},
                                   {"i", platform::AXValue::boolean(false)}};
         return keyed({{root, rootEntry()}, {A, one}, {B, no}});
     },
     true},
    {"errors_of_every_kind",
     [](const AXElement& root) {
         platform::AXDictionary absent{
             {"AXRole", rec("AXRow")},
             {"AXChildren", children({})},
             {"AXTitle",
              platform::AXDictionary{{"e", platform::AXErrorValue{platform::AXError::NoValue}},
                                     {"v", "kept?"}}}};
         platform::AXDictionary other{
             {"AXRole", rec("AXRow")},
             {"AXChildren", children({})},
             {"AXTitle", platform::AXDictionary{
                             {"e", platform::AXErrorValue{platform::AXError::CannotComplete}}}}};
         platform::AXDictionary notError{
             {"AXRole", rec("AXRow")},
             {"AXChildren", children({})},
             {"AXTitle", platform::AXDictionary{{"e", platform::AXValue::integer(-25212)}}}};
         return keyed({{root, rootEntry()}, {A, absent}, {B, other}, {C, notError}});
     },
     true},
    {"records_that_are_not_records",
     [](const AXElement& root) {
         platform::AXDictionary text{{"AXRole", "AXRow"}, {"AXChildren", children({})}};
         platform::AXDictionary kids{{"AXRole", rec("AXRow")}, {"AXChildren", "none"}};
         return keyed({{root, rootEntry()}, {A, text}, {B, kids}});
     },
     true},
    {"no_record_nor_children",
     [](const AXElement& root) {
         return keyed({{root, rootEntry()},
                       {A, platform::AXDictionary{{"AXRole", rec("AXRow")}}},
                       {C, platform::AXDictionary{}}});
     },
     true},
    {"children_not_asked",
     [](const AXElement& root) {
         return keyed({{root, rootEntry()}, {A, small("AXRow")}});
     },
     false,
     {"AXRole", "AXTitle"}},
    {"children_not_asked_nor_answered",
     [](const AXElement& root) {
         return keyed({{root, platform::AXDictionary{{"AXRole", rec("AXList")}}},
                       {A, platform::AXDictionary{{"AXTitle", rec("t")}}}});
     },
     true,
     {"AXRole", "AXTitle"}},
    {"a_name_twice",
     [](const AXElement& root) {
         return keyed({{root, rootEntry()}, {A, small("AXRow")}});
     },
     false,
     {"AXRole", "AXTitle", "AXRole", "AXChildren"}},
    {"a_name_that_is_a_result_key",
     [](const AXElement& root) {
         return keyed({{root, rootEntry()},
                       {A, platform::AXDictionary{{"AXRole", rec("AXRow")},
                                                  {"AXChildren", children({})},
                                                  {"i", rec(AXValue::integer(1))}}}});
     },
     false,
     {"AXRole", "i", "AXChildren"}},
    {"a_children_record_that_is_no_record_at_the_last_level",
     [](const AXElement& root) {
         return keyed(
             {{root, rootEntry()},
              {A, platform::AXDictionary{{"AXRole", rec("AXRow")}, {"AXChildren", "none"}}},
              {B, platform::AXDictionary{{"AXRole", rec("AXRow")}}}});
     },
     true,
     {},
     2},
    {"a_children_shaped_record_elsewhere",
     [](const AXElement& root) {
         return keyed(
             {{root, rootEntry()},
              {A, platform::AXDictionary{{"AXRole", rec("AXRow")}, {"AXChildren", children({})}}},
              {B, platform::AXDictionary{{"AXRoleDescription", children({C})}}}});
     },
     true},
    {"a_text_keyed_record",
     [](const AXElement& root) {
         platform::AXDictionary a{{"AXRole", platform::AXValue::keyedDictionary({{"v", "AXRow"}})},
                                  {"AXChildren", children({})}};
         return keyed({{root, rootEntry()}, {A, a}});
     },
     false},
    {"a_key_that_is_no_element",
     [](const AXElement& root) {
         return keyed({{root, rootEntry()}, {"stray", small("AXRow")}});
     },
     false},
    {"an_entry_that_is_no_dictionary",
     [](const AXElement& root) {
         return keyed({{root, rootEntry()}, {A, "entry"}});
     },
     false},
    {"a_dictionary_by_text",
     [](const AXElement&) {
         return platform::AXValue(platform::AXDictionary{{"1", small("AXRow")}});
     },
     false},
    {"an_empty_answer", [](const AXElement&) { return keyed({}); }, true},
};
INSTANTIATE_TEST_SUITE_P(Shapes, SlotBytesTable, ::testing::ValuesIn(SLOT_BYTES_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Whichever reading: an element of the last level is cut when it has no children record, and
// only then; one shallower without a record is kept (the root too).
TEST(SlotBytes, OnlyTheLastLevelWithoutChildrenIsCut) {
    namespace wire = platform::sim::wire;
    const AXHierarchySPI spi = bytesSpi();
    const platform::AXHierarchyReading reading{
        spi.incompleteKey, spi.valueKey, spi.errorKey, spi.countKey, {-25205, -25212}};
    const AXValue levels = keyed({{ROOT, platform::AXDictionary{{"AXRole", rec("AXList")},
                                                                {"AXChildren", children({A, B})}}},
                                  {A, small("AXRow")},
                                  {B, platform::AXDictionary{{"AXRole", rec("AXRow")}}}});
    const AXValue bare = keyed({{ROOT, platform::AXDictionary{{"AXRole", rec("AXList")}}}});
    for (const AXValue* answer : {&levels, &bare}) {
        const std::string bytes = wire::encodeAXAnswer(platform::AXError::Success, answer, true);
        auto slotted = wire::decodeHierarchySlots(bytes, FEW_NAMES, reading);
        ASSERT_TRUE(slotted);
        auto asValue = wire::decodeAXAnswer(bytes);
        ASSERT_TRUE(asValue);
        for (const auto& prefetch :
             {axHierarchyParse(asValue->value, ROOT, 2, FEW_NAMES, spi),
              axHierarchyFromSlots(std::move(slotted->entries), ROOT, 2, FEW_NAMES)}) {
            ASSERT_TRUE(prefetch);
            EXPECT_NE(prefetch->slots(ROOT), nullptr);
            if (answer == &bare) {
                EXPECT_EQ(prefetch->byElement.size(), 1u);
                EXPECT_TRUE(prefetch->cut.empty());
                continue;
            }
            EXPECT_NE(prefetch->slots(A), nullptr);
            EXPECT_EQ(prefetch->slots(B), nullptr);
            EXPECT_EQ(prefetch->cut, (std::unordered_set<AXElement>{B}));
            EXPECT_EQ(prefetch->excluded, 1);
        }
    }
}

// A dictionary read as a value keeps the later of a key given twice; the slot reading leaves such
// an entry to that reading.
TEST(SlotBytes, AKeyTwiceInAnEntryIsLeftToTheValueReading) {
    namespace wire = platform::sim::wire;
    const AXHierarchySPI spi = bytesSpi();
    const platform::AXHierarchyReading reading{
        spi.incompleteKey, spi.valueKey, spi.errorKey, spi.countKey, {-25205, -25212}};
    wire::Writer w(true);
    w.svarint(0);
    w.u8(1);
    const size_t top = w.beginContainer(wire::Tag::Keyed);
    w.value(ROOT);
    const size_t entry = w.beginContainer(wire::Tag::Dict);
    w.text("AXChildren");
    w.value(children({}));
    w.text("AXTitle");
    w.value(
        platform::AXDictionary{{"e", platform::AXErrorValue{platform::AXError::CannotComplete}}});
    w.text("AXTitle");
    w.value(rec("Title"));
    w.endContainer(entry, 3);
    w.endContainer(top, 1);
    const std::string bytes = w.take();
    EXPECT_FALSE(wire::decodeHierarchySlots(bytes, FEW_NAMES, reading));
    auto asValue = wire::decodeAXAnswer(bytes);
    ASSERT_TRUE(asValue);
    auto prefetch = axHierarchyParse(asValue->value, ROOT, 5, FEW_NAMES, spi);
    ASSERT_TRUE(prefetch);
    ASSERT_NE(prefetch->slots(ROOT), nullptr);
    EXPECT_EQ(prefetch->slots(ROOT)->at(1), AXValue("Title"));
}

}  // namespace
}  // namespace trel::ax
