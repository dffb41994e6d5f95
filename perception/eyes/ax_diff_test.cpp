// The diff of two walks (identical rows, a changed value, a moved id, the full threshold) and the
// cache check's comparison.
#include "perception/eyes/ax_diff.h"

#include <gtest/gtest.h>

#include <ostream>

namespace trel::perception {
namespace {

using nlohmann::json;

json row(int i, const std::string& label = "", json value = nullptr) {
    json r = {{"index", i},
              {"label", label.empty() ? "row " + std::to_string(i) : label},
              {"tag", "button"},
              {"x", 1.0 * i},
              {"y", 2.0},
              {"w", 10.0},
              {"h", 5.0},
              {"textVersion", nullptr},
              {"numberOfCharacters", nullptr}};
    if (!value.is_null()) r["value"] = value;
    return r;
}

dump::DumpCollection rows(int n, const std::string& prefix = "1:c:") {
    dump::DumpCollection d;
    for (int i = 0; i < n; ++i) {
        d.rows.push_back(row(i));
        d.ids.push_back(prefix + std::to_string(i));
        d.identities.push_back(static_cast<uint64_t>(i + 1));
    }
    return d;
}

TEST(AXDiff, IdenticalWalksGiveAnEmptyIncrementalDiff) {
    auto first = eyesDiff(rows(5), {}, false);
    EXPECT_TRUE(first.full);
    ASSERT_EQ(first.rows.size(), 5u);
    EXPECT_EQ(first.rows[2]["id"], "1:c:2");
    auto second = eyesDiff(rows(5), first.byId, false);
    EXPECT_FALSE(second.full);
    EXPECT_TRUE(second.added.empty());
    EXPECT_TRUE(second.changed.empty());
    EXPECT_TRUE(second.removed.empty());
}

TEST(AXDiff, AValueChangeListsTheWholeRowWithItsId) {
    auto before = eyesDiff(rows(3), {}, false);
    auto next = rows(3);
    next.rows[1]["value"] = "new";
    auto d = eyesDiff(next, before.byId, false);
    ASSERT_EQ(d.changed.size(), 1u);
    EXPECT_EQ(d.changed[0]["id"], "1:c:1");
    EXPECT_EQ(d.changed[0]["value"], "new");
    EXPECT_EQ(d.changed[0]["label"], "row 1");
    EXPECT_TRUE(d.added.empty());
}

TEST(AXDiff, ARowWhoseIdChangesIsRemovedAndAdded) {
    auto before = eyesDiff(rows(3), {}, false);
    auto next = rows(3);
    next.ids[2] = "1:c:2#2";
    auto d = eyesDiff(next, before.byId, false);
    ASSERT_EQ(d.added.size(), 1u);
    EXPECT_EQ(d.added[0]["id"], "1:c:2#2");
    EXPECT_EQ(d.removed, (std::vector<std::string>{"1:c:2"}));
}

TEST(AXDiff, AChangedApplicationOrAFullRequestIsFull) {
    auto before = eyesDiff(rows(3), {}, false);
    EXPECT_TRUE(eyesDiff(rows(3), before.byId, true).full);
}

struct ThresholdCase {
    int rowCount, changes;
    bool full;
};
void PrintTo(const ThresholdCase& c, std::ostream* os) {
    *os << c.rowCount << " rows, " << c.changes << " changes";
}
class DiffThreshold : public ::testing::TestWithParam<ThresholdCase> {};
TEST_P(DiffThreshold, StrictlyMoreThanTheLimitIsFull) {
    const auto& c = GetParam();
    auto before = eyesDiff(rows(c.rowCount), {}, false);
    auto next = rows(c.rowCount);
    for (int i = 0; i < c.changes; ++i) next.rows[static_cast<size_t>(i)]["value"] = "changed";
    auto d = eyesDiff(next, before.byId, false);
    EXPECT_EQ(d.changed.size(), static_cast<size_t>(c.changes));
    EXPECT_EQ(d.full, c.full);
    EXPECT_EQ(eyesDiffTooLarge(static_cast<size_t>(c.changes), static_cast<size_t>(c.rowCount)),
              c.full);
}
INSTANTIATE_TEST_SUITE_P(
    Table, DiffThreshold,
    ::testing::Values(ThresholdCase{100, 64, false}, ThresholdCase{100, 65, true},
                      ThresholdCase{200, 100, false}, ThresholdCase{200, 101, true},
                      ThresholdCase{300, 150, false}, ThresholdCase{300, 151, true},
                      ThresholdCase{301, 150, false}, ThresholdCase{20, 20, false}));

TEST(AXDiff, RemovalsCountTowardsTheThreshold) {
    auto before = eyesDiff(rows(100), {}, false);
    auto d = eyesDiff(rows(35), before.byId, false);
    EXPECT_EQ(d.removed.size(), 65u);
    EXPECT_TRUE(d.full);
    d = eyesDiff(rows(36), before.byId, false);
    EXPECT_EQ(d.removed.size(), 64u);
    EXPECT_FALSE(d.full);
}

TEST(AXDiff, RowIdBases) {
    EXPECT_EQ(eyesRowIdBase(42, "c", 7, 3, "0.1"), "42:c:7:3");
    EXPECT_EQ(eyesRowIdBase(42, "t", 0, 3, "0.1.2"), "42:t:p:0.1.2");
}

TEST(AXDiff, TwoDecimalsRoundHalvesAwayFromZero) {
    EXPECT_DOUBLE_EQ(eyesTwoDecimals(1.005001), 1.01);
    EXPECT_DOUBLE_EQ(eyesTwoDecimals(0.124), 0.12);
    EXPECT_DOUBLE_EQ(eyesTwoDecimals(2.5), 2.5);
}

TEST(CacheCheck, VolatileKeysMismatchesAndCounts) {
    auto cached = rows(4);
    auto live = rows(5);
    live.ids.resize(4);
    live.identities.resize(4);
    live.rows.resize(4);
    live.rows[0]["textVersion"] = 3;
    live.rows[0]["value"] = "typed";
    live.rows[1]["label"] = "other";
    live.rows[1]["x"] = 99.0;
    live.rows[2].erase("numberOfCharacters");
    auto c = eyesCompareDumps(cached, live);
    EXPECT_EQ(c.volatileRows, 2);
    EXPECT_EQ(c.mismatch, 1);
    EXPECT_TRUE(c.sameIds);
    EXPECT_FALSE(c.partial);
}

TEST(CacheCheck, MoreLiveRowsShowOnlyInTheirCount) {
    auto cached = rows(3);
    auto live = rows(5);
    live.partial = true;
    json p = eyesCacheCheckPayload(7, cached, live, 12);
    EXPECT_EQ(p["rows"], 3);
    EXPECT_EQ(p["liveRows"], 5);
    EXPECT_EQ(p["mismatch"], 0);
    EXPECT_EQ(p["volatile"], 0);
    EXPECT_EQ(p["sameIds"], false);
    EXPECT_EQ(p["partial"], true);
    EXPECT_EQ(p["ms"], 12);
    EXPECT_EQ(p.size(), 8u);
}

TEST(AXDiff, TheRefusalFormHasItsFourteenKeys) {
    dump::DumpCollection d;
    d.refusal = "aborted";
    d.ms = 4;
    json p = eyesRefusalDiffPayload(9, "App", d, "front", 123);
    EXPECT_EQ(p.size(), 14u);
    EXPECT_EQ(p["rows"], json::array());
    EXPECT_EQ(p["full"], true);
    EXPECT_EQ(p["reason"], "aborted");
    EXPECT_EQ(p["mode"], "live");
    EXPECT_EQ(p["diffMs"], 0);
}

}  // namespace
}  // namespace trel::perception
