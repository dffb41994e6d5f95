// The hierarchy benchmark: its flags, the order of its two dumps, its medians, and one whole run
// against the in-process simulated Mac with and without the private bulk call.
#include "dump/hierarchy_bench/hierarchy_bench.h"

#include <gtest/gtest.h>

#include "ax/private_symbols.h"
#include "platform/testing/in_process_mac.h"
#include "tests/support/case_names.h"

namespace trel::dump {
namespace {

using nlohmann::json;
using platform::testing::InProcessMac;
using tests::support::CaseName;

struct ArgsCase {
    const char* name;
    std::vector<std::string> rest;
    std::optional<int32_t> pid;
    std::optional<std::string> bundle;
    int64_t runs;
    bool publicFirst;
};

const ArgsCase ARGS_CASES[] = {
    {"defaults", {}, std::nullopt, std::nullopt, 5, false},
    {"pid", {"--pid=42"}, 42, std::nullopt, 5, false},
    {"signed pid", {"--pid=+42"}, 42, std::nullopt, 5, false},
    {"pid out of range", {"--pid=2147483648"}, std::nullopt, std::nullopt, 5, false},
    {"bad pid keeps the bundle",
     {"--pid=abc", "--bundle=com.example.app"},
     std::nullopt,
     "com.example.app",
     5,
     false},
    {"first flag of a name counts", {"--pid=7", "--pid=8"}, 7, std::nullopt, 5, false},
    {"runs zero", {"--runs=0"}, std::nullopt, std::nullopt, 1, false},
    {"runs negative", {"--runs=-3"}, std::nullopt, std::nullopt, 1, false},
    {"runs one", {"--runs=1"}, std::nullopt, std::nullopt, 1, false},
    {"runs above the cap", {"--runs=40"}, std::nullopt, std::nullopt, 15, false},
    {"runs not a number", {"--runs=abc"}, std::nullopt, std::nullopt, 5, false},
    {"public first", {"--public-first"}, std::nullopt, std::nullopt, 5, true},
    {"public first must match exactly", {"--public-first=1"}, std::nullopt, std::nullopt, 5, false},
};

class HierarchyBenchArgsTable : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(HierarchyBenchArgsTable, Reads) {
    const ArgsCase& c = GetParam();
    HierarchyBenchArgs a = readHierarchyBenchArgs(c.rest);
    EXPECT_EQ(a.pid, c.pid);
    EXPECT_EQ(a.bundle, c.bundle);
    EXPECT_EQ(a.runs, c.runs);
    EXPECT_EQ(a.publicFirst, c.publicFirst);
}

INSTANTIATE_TEST_SUITE_P(Cases, HierarchyBenchArgsTable, ::testing::ValuesIn(ARGS_CASES),
                         CaseName());

TEST(HierarchyBench, OrderAlternates) {
    EXPECT_TRUE(hierarchyBenchPrefetchFirst(0, false));
    EXPECT_FALSE(hierarchyBenchPrefetchFirst(1, false));
    EXPECT_TRUE(hierarchyBenchPrefetchFirst(2, false));
    EXPECT_FALSE(hierarchyBenchPrefetchFirst(0, true));
    EXPECT_TRUE(hierarchyBenchPrefetchFirst(1, true));
}

TEST(HierarchyBench, UpperMedian) {
    EXPECT_EQ(hierarchyBenchMedian({7}), 7);
    EXPECT_EQ(hierarchyBenchMedian({9, 3}), 9);
    EXPECT_EQ(hierarchyBenchMedian({5, 1, 3}), 3);
    EXPECT_EQ(hierarchyBenchMedian({4, 1, 3, 2}), 3);
    EXPECT_EQ(hierarchyBenchMedian({}), 0);
}

constexpr int32_t PID = 740;

json benchWorld(bool withPrivateCall) {
    json buttons = json::array();
    for (int i = 0; i < 60; ++i)
        buttons.push_back({{"role", "AXButton"},
                           {"frame", {10, 40 + 20 * i, 200, 18}},
                           {"attrs", {{"AXTitle", "Item " + std::to_string(i)}}},
                           {"actions", json::array({"AXPress"})}});
    json table = {{"role", "AXGroup"}, {"frame", {0, 40, 600, 1200}}, {"children", buttons}};
    json win = {{"role", "AXWindow"},
                {"subrole", "AXStandardWindow"},
                {"frame", {0, 0, 1000, 1300}},
                {"children", {table}}};
    json w = {{"permissions", {{"accessibility", true}}},
              {"displays", json::array({{{"id", 1}, {"bounds", {0, 0, 1000, 1300}}}})},
              {"apps", json::array({{{"pid", PID},
                                     {"bundleId", "com.example.bench"},
                                     {"name", "Bench"},
                                     {"children", {win}}}})}};
    if (withPrivateCall)
        w["symbols"] = {
            {"default",
             {"AXUIElementCopyHierarchy", "kAXUIElementCopyHierarchyArrayAttributesKey",
              "kAXUIElementCopyHierarchyMaxDepthKey", "kAXUIElementCopyHierarchyMaxArrayCountKey",
              "kAXUIElementCopyHierarchyReturnAttributeErrorsKey",
              "kAXUIElementCopyHierarchyIncompleteResultKey",
              "kAXUIElementCopyHierarchyResultValueKey", "kAXUIElementCopyHierarchyResultErrorKey",
              "kAXUIElementCopyHierarchyResultCountKey"}}};
    return w;
}

class HierarchyBenchRun : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        auto m = InProcessMac::fromJSON(benchWorld(GetParam()).dump());
        ASSERT_TRUE(m.ok()) << m.error().describe();
        mac_ = std::move(*m);
        ax::AX_HIERARCHY_SPI = ax::AXHierarchySPI::resolve();
    }
    void TearDown() override { ax::AX_HIERARCHY_SPI.reset(); }
    std::unique_ptr<InProcessMac> mac_;
};

TEST_P(HierarchyBenchRun, BothWaysGiveTheSameRows) {
    HierarchyBenchArgs a;
    a.bundle = "com.example.bench";
    a.runs = 3;
    json out = hierarchyBench(a);
    EXPECT_EQ(out["pid"], PID);
    EXPECT_EQ(out["runs"], 3);
    EXPECT_EQ(out["spiAvailable"], GetParam());
    ASSERT_EQ(out["spiMs"].size(), 3u);
    ASSERT_EQ(out["publicMs"].size(), 3u);
    std::vector<int64_t> spi = out["spiMs"].get<std::vector<int64_t>>();
    EXPECT_EQ(out["spiP50"], hierarchyBenchMedian(spi));
    EXPECT_EQ(out["identicalRows"], 3);
    EXPECT_EQ(out["rows"], 60);
    EXPECT_GT(out["visited"].get<int64_t>(), 60);
    ASSERT_TRUE(out["hierarchy"].is_object());
    EXPECT_EQ(out["hierarchy"]["subtrees"].get<int64_t>() > 0, GetParam()) << out["hierarchy"];
}

INSTANTIATE_TEST_SUITE_P(PrivateCall, HierarchyBenchRun, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("present") : std::string("absent");
                         });

TEST(HierarchyBench, NoTarget) {
    auto m = InProcessMac::fromJSON(benchWorld(false).dump());
    ASSERT_TRUE(m.ok());
    HierarchyBenchArgs a;
    EXPECT_EQ(hierarchyBench(a), json({{"error", "no-target"}}));
    a.bundle = "com.example.absent";
    EXPECT_EQ(hierarchyBench(a), json({{"error", "no-target"}}));
    a.pid = 99999;  // used unchecked: each dump refuses and gives no rows
    a.runs = 1;
    json out = hierarchyBench(a);
    EXPECT_EQ(out["pid"], 99999);
    EXPECT_EQ(out["rows"], 0);
    EXPECT_EQ(out["identicalRows"], 1);
}

}  // namespace
}  // namespace trel::dump
