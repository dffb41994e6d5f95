#pragma once
// `hierarchy-bench`: what the private bulk hierarchy prefetch gains on one application. Dumps the
// same application several times, alternately with the prefetch allowed and without it, and
// reports the durations, their medians and whether both ways gave the same rows. Main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace trel::dump {

inline constexpr int64_t HIERARCHY_BENCH_DEFAULT_RUNS = 5;
inline constexpr int64_t HIERARCHY_BENCH_MAX_RUNS = 15;
inline constexpr float HIERARCHY_BENCH_AX_TIMEOUT_S = 0.5f;

struct HierarchyBenchArgs {
    std::optional<int32_t> pid;
    std::optional<std::string> bundle;
    int64_t runs = HIERARCHY_BENCH_DEFAULT_RUNS;
    bool publicFirst = false;
};

// The arguments after the subcommand word; runs already clamped to 1 … 15.
HierarchyBenchArgs readHierarchyBenchArgs(const std::vector<std::string>& rest);
// Whether run r (from 0) dumps with the prefetch allowed first.
bool hierarchyBenchPrefetchFirst(int64_t run, bool publicFirst);
// The element at index n / 2 of the sorted values (the upper median for an even count); 0 when
// there are none.
int64_t hierarchyBenchMedian(std::vector<int64_t> values);
// The whole benchmark: the result object, or {"error":"no-target"}.
nlohmann::json hierarchyBench(const HierarchyBenchArgs& args);
void runHierarchyBench(const std::vector<std::string>& rest);

}  // namespace trel::dump
