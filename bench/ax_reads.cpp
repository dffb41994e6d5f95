// Reading a 10,000-row list from trel-sim three ways: one request per attribute, one batched
// request per row (readNode), and one hierarchy prefetch for the whole list. Counters per row:
// requests made and wall time; the readNode run also reports its time against the simulator's
// bare round trip, measured block by block between the reads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "ax/ax_health.h"
#include "ax/hierarchy.h"
#include "ax/node.h"
#include "ax/private_symbols.h"
#include "ax/readers.h"
#include "ax/role_tables.h"
#include "bench/hierarchy_symbols.h"
#include "cli/startup.h"
#include "platform/services.h"
#include "platform/sim/transport.h"
#include "tests/support/harness.h"

namespace {

using trel::platform::AXElement;
namespace ax = trel::ax;
namespace cli = trel::cli;

constexpr int ROWS = 10'000;
constexpr pid_t PID = 6100;

std::string listWorld() {
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < ROWS; ++i) {
        rows.push_back({{"role", "AXRow"},
                        {"frame", {0, 20 * i, 400, 20}},
                        {"attrs",
                         {{"AXTitle", "Row " + std::to_string(i)},
                          {"AXValue", "value of row " + std::to_string(i)},
                          {"AXSelected", false}}}});
    }
    nlohmann::json list = {
        {"id", "list"}, {"role", "AXList"}, {"frame", {0, 0, 400, 20 * ROWS}}, {"children", rows}};
    nlohmann::json window = {{"role", "AXWindow"},
                             {"frame", {0, 0, 400, 600}},
                             {"children", nlohmann::json::array({list})}};
    return nlohmann::json({{"apps", nlohmann::json::array(
                                        {{{"pid", PID}, {"front", true}, {"children", {window}}}})},
                           {"symbols", trel::bench::hierarchySymbols()}})
        .dump();
}

// One simulator for the whole run, with this process as its client.
struct Setup {
    std::unique_ptr<trel::tests::support::SimProcess> sim;
    AXElement list;
    std::vector<AXElement> rows;
    double roundTripSeconds = 0;
};

double seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Setup* setup() {
    static Setup* s = [] {
#ifdef TREL_SIM_BIN_PATH
        ::setenv("TREL_SIM_BIN", TREL_SIM_BIN_PATH, 0);
#endif
        auto sim = trel::tests::support::SimProcess::start(listWorld(), 60);
        if (!sim) return static_cast<Setup*>(nullptr);
        auto* out = new Setup;
        out->sim = std::move(*sim);
        trel::platform::sim::installServices(
            trel::platform::sim::makeSocketTransport(out->sim->socketPath(), true));
        cli::initModuleGlobals({"bench", "ax_reads"});
        const AXElement window = trel::ax::axChildren(AXElement::application(PID)).at(0);
        out->list = trel::ax::axChildren(window).at(0);
        out->rows = trel::ax::axChildren(out->list);
        // The bare round trip: the cheapest exchange there is.
        constexpr int TRIPS = 2000;
        const double start = seconds();
        for (int i = 0; i < TRIPS; ++i) (void)trel::platform::ax().isProcessTrusted();
        out->roundTripSeconds = (seconds() - start) / TRIPS;
        return out;
    }();
    return s;
}

// Per row and per pass: requests made and wall time.
void report(benchmark::State& state, int64_t requests, double elapsed, size_t rows) {
    const double passes = static_cast<double>(state.iterations()) * static_cast<double>(rows);
    state.counters["requests_per_row"] = static_cast<double>(requests) / passes;
    state.counters["us_per_row"] = elapsed / passes * 1e6;
}

void BM_SingleAttributeReads(benchmark::State& state) {
    Setup* s = setup();
    if (!s) return state.SkipWithError("trel-sim did not start");
    int64_t requests = 0;
    double elapsed = 0;
    for (auto _ : state) {
        const int64_t before = ax::axMessageCount.load();
        const double start = seconds();
        for (const AXElement& row : s->rows) {
            for (auto attribute : ax::NODE_ATTRS) {
                benchmark::DoNotOptimize(trel::ax::copyAttr(row, attribute));
            }
        }
        elapsed += seconds() - start;
        requests += ax::axMessageCount.load() - before;
    }
    report(state, requests, elapsed, s->rows.size());
}
BENCHMARK(BM_SingleAttributeReads)->Unit(benchmark::kMillisecond)->Iterations(1);

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The rows in blocks, each block followed by as many bare round trips: the ratio of each block
// to its round trips, so that the load of the machine weighs on both alike; the median block.
void BM_ReadNodePerRow(benchmark::State& state) {
    Setup* s = setup();
    if (!s) return state.SkipWithError("trel-sim did not start");
    constexpr size_t BLOCK = 250;
    int64_t requests = 0;
    double elapsed = 0;
    std::vector<double> ratios, trips;
    for (auto _ : state) {
        for (size_t first = 0; first < s->rows.size(); first += BLOCK) {
            const size_t end = std::min(s->rows.size(), first + BLOCK);
            const int64_t before = ax::axMessageCount.load();
            const double start = seconds();
            for (size_t i = first; i < end; ++i)
                benchmark::DoNotOptimize(trel::ax::readNode(s->rows[i]));
            const double reads = seconds() - start;
            requests += ax::axMessageCount.load() - before;
            elapsed += reads;
            const double tripStart = seconds();
            for (size_t i = first; i < end; ++i) (void)trel::platform::ax().isProcessTrusted();
            const double trip = (seconds() - tripStart) / static_cast<double>(end - first);
            trips.push_back(trip);
            ratios.push_back(reads / static_cast<double>(end - first) / trip);
        }
    }
    report(state, requests, elapsed, s->rows.size());
    state.counters["round_trip_us"] = median(trips) * 1e6;
    state.counters["per_row_over_round_trip"] = median(ratios);
}
BENCHMARK(BM_ReadNodePerRow)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HierarchyPrefetch(benchmark::State& state) {
    Setup* s = setup();
    if (!s || !ax::AX_HIERARCHY_SPI) return state.SkipWithError("no hierarchy function");
    std::vector<std::string> attributes(ax::NODE_ATTRS.begin(), ax::NODE_ATTRS.end());
    int64_t requests = 0, kept = 0;
    double elapsed = 0;
    for (auto _ : state) {
        const double start = seconds();
        auto fetched =
            trel::ax::axHierarchyFetch(s->list, attributes, 3, 20'000, *ax::AX_HIERARCHY_SPI);
        ++requests;
        if (!fetched.prefetch) return state.SkipWithError("the prefetch failed");
        kept = static_cast<int64_t>(fetched.prefetch->byElement.size());
        // What a walker does with it: one record per row.
        for (const AXElement& row : s->rows) {
            if (auto* slots = fetched.prefetch->slots(row)) {
                benchmark::DoNotOptimize(trel::ax::nodeAttrs(*slots));
            }
        }
        elapsed += seconds() - start;
    }
    report(state, requests, elapsed, s->rows.size());
    state.counters["rows_in_prefetch"] = static_cast<double>(kept);
}
BENCHMARK(BM_HierarchyPrefetch)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
