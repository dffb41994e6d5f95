#include "backends/accessibility/stable_handles.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/case_names.h"

namespace trel::backends {
namespace {

// A stand-in element: a name, compared by name, with a hash chosen by the test.
struct Node {
    std::string name;
    uint64_t hash = 0;
};

GenericStableHandleTable<Node> table(int64_t maxEntries) {
    return GenericStableHandleTable<Node>(
        StableHandleOps<Node>{[](const Node& n) { return n.hash; },
                              [](const Node& a, const Node& b) { return a.name == b.name; }},
        maxEntries);
}

TEST(StableHandles, TheStringNamesPidHashAndSlot) {
    auto t = table(10);
    EXPECT_EQ(t.handleId(812, {"a", 0x7F9A3C41B2D0}), "sh_812_7f9a3c41b2d0_1");
    EXPECT_EQ(t.handleId(812, {"b", 0}), "sh_812_0_2");
    EXPECT_EQ(t.handleId(-3, {"c", UINT64_MAX}), "sh_-3_ffffffffffffffff_3");
}

TEST(StableHandles, TheSameElementKeepsItsHandleAndTakesNoSlot) {
    auto t = table(10);
    const std::string first = t.handleId(5, {"a", 1});
    EXPECT_EQ(t.handleId(5, {"a", 1}), first);
    EXPECT_EQ(t.handleId(5, {"b", 2}), "sh_5_2_2");
    EXPECT_EQ(t.count(), 2);
}

TEST(StableHandles, EqualHashesOfDifferentElementsGetTwoSlots) {
    auto t = table(10);
    EXPECT_EQ(t.handleId(5, {"a", 9}), "sh_5_9_1");
    EXPECT_EQ(t.handleId(5, {"b", 9}), "sh_5_9_2");
    EXPECT_EQ(t.resolve(5, "sh_5_9_2")->name, "b");
}

TEST(StableHandles, OneElementForTwoPidsGetsTwoHandles) {
    auto t = table(10);
    EXPECT_EQ(t.handleId(5, {"a", 9}), "sh_5_9_1");
    EXPECT_EQ(t.handleId(6, {"a", 9}), "sh_6_9_2");
    EXPECT_EQ(t.count(5), 1);
    EXPECT_EQ(t.count(6), 1);
}

// The eviction scenario: A, B, C issued; A found again; D evicts A all the same, B stays, and A
// asked again gets a fresh slot.
TEST(StableHandles, TheOldestIssuedIsEvictedHoweverRecentlyUsed) {
    auto t = table(3);
    const std::string a = t.handleId(1, {"A", 10});
    const std::string b = t.handleId(1, {"B", 11});
    t.handleId(1, {"C", 12});
    EXPECT_EQ(t.handleId(1, {"A", 10}), a);
    ASSERT_TRUE(t.resolve(1, a));
    t.handleId(1, {"D", 13});
    EXPECT_FALSE(t.resolve(1, a));
    EXPECT_EQ(t.resolve(1, b)->name, "B");
    EXPECT_EQ(t.count(), 3);
    EXPECT_EQ(t.handleId(1, {"A", 10}), "sh_1_a_5");
    EXPECT_FALSE(t.resolve(1, b));  // now the oldest went
}

TEST(StableHandles, ResolveNeedsTheIssuingPid) {
    auto t = table(10);
    const std::string h = t.handleId(7, {"a", 1});
    EXPECT_FALSE(t.resolve(8, h));
    EXPECT_FALSE(t.resolve(7, "sh_7_1_2"));
    EXPECT_FALSE(t.resolve(7, ""));
    EXPECT_FALSE(t.resolve(7, "7:" + h));
    EXPECT_EQ(t.resolve(7, h)->name, "a");
}

struct MaxCase {
    std::string name;
    int64_t maxEntries;
    int64_t kept;
};
class StableHandlesMax : public ::testing::TestWithParam<MaxCase> {};
TEST_P(StableHandlesMax, FewerThanTwoKeepsOne) {
    auto t = table(GetParam().maxEntries);
    for (int i = 0; i < 5; ++i) t.handleId(1, {std::to_string(i), static_cast<uint64_t>(i)});
    EXPECT_EQ(t.count(), GetParam().kept);
    EXPECT_TRUE(t.resolve(1, "sh_1_4_5"));
}
INSTANTIATE_TEST_SUITE_P(Rows, StableHandlesMax,
                         ::testing::Values(MaxCase{"zero", 0, 1}, MaxCase{"negative", -4, 1},
                                           MaxCase{"one", 1, 1}, MaxCase{"two", 2, 2},
                                           MaxCase{"more_than_issued", 9, 5}),
                         tests::support::CaseName{});

TEST(StableHandles, InvalidateForgetsOneProcessAndSlotsGoOn) {
    auto t = table(10);
    const std::string a = t.handleId(1, {"a", 1});
    const std::string b = t.handleId(1, {"b", 2});
    const std::string c = t.handleId(2, {"c", 3});
    t.invalidate(1);
    t.invalidate(99);
    EXPECT_FALSE(t.resolve(1, a));
    EXPECT_FALSE(t.resolve(1, b));
    EXPECT_EQ(t.resolve(2, c)->name, "c");
    EXPECT_EQ(t.count(), 1);
    EXPECT_EQ(t.count(1), 0);
    EXPECT_EQ(t.count(42), 0);
    EXPECT_EQ(t.handleId(1, {"a", 1}), "sh_1_1_4");
    // The invalidated keys left the eviction queue too: c is now the oldest.
    auto small = table(2);
    small.handleId(1, {"x", 1});
    small.handleId(2, {"y", 2});
    small.invalidate(1);
    small.handleId(3, {"z", 3});
    small.handleId(4, {"w", 4});
    EXPECT_FALSE(small.resolve(2, "sh_2_2_2"));
    EXPECT_TRUE(small.resolve(3, "sh_3_3_3"));
    EXPECT_TRUE(small.resolve(4, "sh_4_4_4"));
}

TEST(StableHandles, CountIsIssuedMinusEvicted) {
    auto t = table(4);
    for (int i = 0; i < 9; ++i) t.handleId(i % 2, {std::to_string(i), 7});
    EXPECT_EQ(t.count(), 4);
    EXPECT_EQ(t.count(0) + t.count(1), 4);
}

TEST(StableHandles, ConcurrentCallersNeverShareASlot) {
    auto t = table(100000);
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> seen(4);
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&, k] {
            for (int i = 0; i < 500; ++i)
                seen[k].push_back(t.handleId(k, {std::to_string(i), static_cast<uint64_t>(i)}));
        });
    }
    for (auto& th : threads) th.join();
    std::map<std::string, int> all;
    for (const auto& list : seen)
        for (const auto& h : list) ++all[h];
    EXPECT_EQ(all.size(), 2000u);
    EXPECT_EQ(t.count(), 2000);
}

TEST(StableHandlesRegistry, ElementsCompareAsThePlatformDoes) {
    StableHandlesRegistry registry(8);
    const platform::AXElement a(40, 3);
    const platform::AXElement again(40, 3);  // another reference to the same element
    const std::string h = registry.handleId(40, a);
    EXPECT_EQ(registry.handleId(40, again), h);
    EXPECT_NE(registry.handleId(40, platform::AXElement(40, 4)), h);
    EXPECT_EQ(*registry.resolve(40, h), a);
    EXPECT_EQ(h, "sh_40_" + stableHandleHashText(std::hash<platform::AXElement>()(a)) + "_1");
    EXPECT_EQ(&StableHandlesRegistry::shared(), &StableHandlesRegistry::shared());
}

}  // namespace
}  // namespace trel::backends
