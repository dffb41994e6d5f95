// The bulk hierarchy fetch against the simulated Mac's private copy: resolution of the function
// and its keys, one exchange for a subtree, and every answer shape the parse tells apart.
#include "ax/hierarchy.h"

#include <gtest/gtest.h>

#include <set>

#include "ax/ax_health.h"
#include "ax/node.h"
#include "ax/private_symbols.h"
#include "ax/role_tables.h"
#include "cli/lookup.h"
#include "dump/walker/walk_tables.h"
#include "tests/ax/world_fixture.h"

namespace trel::ax {
namespace {

using nlohmann::json;
using platform::AXElement;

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

}  // namespace
}  // namespace trel::ax
