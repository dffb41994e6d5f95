#include "dump/hierarchy_bench/hierarchy_bench.h"

#include <algorithm>

#include "ax/messaging_timeout.h"
#include "ax/private_symbols.h"
#include "cli/args.h"
#include "cli/output.h"
#include "dump/collect/collect.h"
#include "dump/walker/walker.h"
#include "platform/services.h"

namespace trel::dump {
namespace {

// The rows as one comparable text: keys sorted, so only the rows' content counts.
std::string rowsText(const std::vector<nlohmann::json>& rows) {
    nlohmann::json list = nlohmann::json::array();
    for (const nlohmann::json& row : rows) list.push_back(row);
    // nlohmann objects keep their keys sorted; invalid UTF-8 is replaced, never thrown.
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

HierarchyBenchArgs readHierarchyBenchArgs(const std::vector<std::string>& rest) {
    HierarchyBenchArgs a;
    if (auto pid = cli::flagValue(rest, "pid")) a.pid = cli::parseInt32(*pid);
    a.bundle = cli::flagValue(rest, "bundle");
    if (auto runs = cli::flagValue(rest, "runs")) {
        if (auto n = cli::parseInteger(*runs)) a.runs = *n;
    }
    a.runs = std::min(a.runs, HIERARCHY_BENCH_MAX_RUNS);
    if (a.runs < 2) a.runs = 1;
    a.publicFirst = cli::hasBareFlag(rest, "--public-first");
    return a;
}

bool hierarchyBenchPrefetchFirst(int64_t run, bool publicFirst) {
    const bool even = run % 2 == 0;
    return publicFirst ? !even : even;
}

int64_t hierarchyBenchMedian(std::vector<int64_t> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

nlohmann::json hierarchyBench(const HierarchyBenchArgs& args) {
    (void)ax::setMessagingTimeout(platform::AXElement::systemWide(), HIERARCHY_BENCH_AX_TIMEOUT_S);
    std::optional<int32_t> pid = args.pid;
    if (!pid && args.bundle) {
        for (const platform::RunningApplication& app :
             platform::workspace().runningApplications()) {
            if (app.bundleIdentifier == *args.bundle) {
                pid = app.pid;
                break;
            }
        }
    }
    if (!pid) return {{"error", "no-target"}};

    std::vector<int64_t> spiMs;
    std::vector<int64_t> publicMs;
    nlohmann::json hierarchy = nlohmann::json::object();
    int64_t identicalRows = 0;
    int64_t rows = 0;
    int64_t visited = 0;
    for (int64_t r = 0; r < args.runs; ++r) {
        // A prefetch refused in an earlier dump is offered again.
        axHierarchyForgetRefusals();
        const bool prefetchFirst = hierarchyBenchPrefetchFirst(r, args.publicFirst);
        std::string text[2];  // [0] without the prefetch, [1] with it
        for (bool mode : {prefetchFirst, !prefetchFirst}) {
            DumpOptions o;
            o.targetPid = pid;
            o.hierarchy = mode;
            DumpCollection d = collectDump(o);
            if (mode) {
                spiMs.push_back(d.ms);
                hierarchy = d.hierarchy;
            } else {
                publicMs.push_back(d.ms);
            }
            text[mode ? 1 : 0] = rowsText(d.rows);
            rows = static_cast<int64_t>(d.rows.size());
            visited = d.visited;
        }
        if (text[0] == text[1]) ++identicalRows;
    }
    return {{"pid", *pid},
            {"runs", args.runs},
            {"spiAvailable", ax::AX_HIERARCHY_SPI.has_value()},
            {"spiMs", spiMs},
            {"publicMs", publicMs},
            {"spiP50", hierarchyBenchMedian(spiMs)},
            {"publicP50", hierarchyBenchMedian(publicMs)},
            {"identicalRows", identicalRows},
            {"rows", rows},
            {"visited", visited},
            {"hierarchy", hierarchy}};
}

void runHierarchyBench(const std::vector<std::string>& rest) {
    cli::printJSON(hierarchyBench(readHierarchyBenchArgs(rest)));
}

}  // namespace trel::dump
