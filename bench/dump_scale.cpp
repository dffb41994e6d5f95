// `trel-ax dump` as the desktop application runs it, one whole process per dump, against trel-sim
// worlds of 1,000, 10,000 and 50,000 elements in two shapes: one large table (rows of cells with
// text) and one deep tree (an outline of nested groups). Each shape is measured twice: with the
// bulk hierarchy function and on a system without it.
//
// Per world: wall time of the dump (median of the runs), requests the dump made (counted by the
// simulator), elements visited, requests per visited element, the process's own CPU time per
// visited element and its growth from the smallest world to the largest, the growth of the wall
// time against the element count, and the entries and requests of the bulk prefetch. The worlds
// of a shape are served side by side and dumped in turn, round after round: a first round that is
// not counted (the first process pays for cold caches), then --runs rounds; medians are reported.
// The CPU time of a dump of an empty window (start-up and the dump's fixed work) is measured the
// same way: the marginal CPU per visited element leaves it out, as it weighs on a small world's
// figure alone. The requests of one dump of each world are listed by kind, as the simulator
// names its ops.
//
// Usage: trel_bench_dump_scale [--runs=N] [--bulk-only]   (TREL_SIM_BIN and TREL_AX_BIN name the
// programs; --bulk-only measures the bulk call against plain reads only)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/hierarchy_symbols.h"
#include "platform/services.h"
#include "platform/sim/sim_services.h"
#include "platform/sim/transport.h"
#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::SimProcess;

constexpr pid_t PID = 6200;

using trel::bench::hierarchySymbols;

json staticText(const std::string& value, double x, double y, double w) {
    return {{"role", "AXStaticText"}, {"frame", {x, y, w, 16}}, {"attrs", {{"AXValue", value}}}};
}

// Rows of two cells, each with a text: five elements per row.
json table(int elements) {
    json rows = json::array();
    const int n = std::max(1, (elements - 3) / 5);
    for (int i = 0; i < n; ++i) {
        const double y = 40 + 20.0 * i;
        rows.push_back(
            {{"role", "AXRow"},
             {"frame", {0, y, 800, 20}},
             {"children",
              {{{"role", "AXCell"},
                {"frame", {0, y, 200, 20}},
                {"children", {staticText("Item " + std::to_string(i), 2, y + 2, 190)}}},
               {{"role", "AXCell"},
                {"frame", {200, y, 600, 20}},
                {"children",
                 {staticText("Detail of item " + std::to_string(i), 202, y + 2, 590)}}}}}});
    }
    return {{"role", "AXScrollArea"},
            {"frame", {0, 40, 800, 760}},
            {"children",
             {{{"role", "AXTable"}, {"frame", {0, 40, 800, 20.0 * n}}, {"children", rows}}}}};
}

// An outline of 50 branches; each branch a chain of groups, each group holding one text.
json deepTree(int elements) {
    constexpr int BRANCHES = 50;
    const int perBranch = std::max(2, (elements - 2) / BRANCHES);
    const int depth = std::min(36, perBranch / 2);
    const int textsPerGroup = std::max(1, perBranch / depth - 1);
    json branches = json::array();
    for (int b = 0; b < BRANCHES; ++b) {
        json node = json::object();
        for (int d = depth - 1; d >= 0; --d) {
            const double y = 40 + 14.0 * ((b * depth + d) % 50);
            json children = json::array();
            for (int t = 0; t < textsPerGroup; ++t)
                children.push_back(staticText(
                    "b" + std::to_string(b) + " d" + std::to_string(d) + " t" + std::to_string(t),
                    20.0 + d * 8 + t * 60, y, 56));
            if (!node.empty()) children.push_back(node);
            node = {{"role", "AXGroup"}, {"frame", {0, y, 800, 14}}, {"children", children}};
        }
        branches.push_back(node);
    }
    return {{"role", "AXOutline"}, {"frame", {0, 40, 800, 760}}, {"children", branches}};
}

int countElements(const json& node) {
    int n = 1;
    if (node.contains("children"))
        for (const json& c : node["children"]) n += countElements(c);
    return n;
}

std::string world(const json& content, bool withHierarchy, int* elements, int latencyMs = 0) {
    json window = {{"id", "benchWindow"},
                   {"role", "AXWindow"},
                   {"subrole", "AXStandardWindow"},
                   {"frame", {0, 0, 800, 800}},
                   {"attrs", {{"AXTitle", "Bench"}}},
                   {"children", {content}}};
    *elements = countElements(window) + 1;  // and the application element
    json w = {{"front", "com.example.bench"},
              {"permissions", {{"accessibility", true}}},
              {"apps",
               {{{"pid", PID},
                 {"bundleId", "com.example.bench"},
                 {"name", "Bench"},
                 {"focusedWindow", "benchWindow"},
                 {"children", {window}}}}}};
    if (withHierarchy) w["symbols"] = hierarchySymbols();
    if (latencyMs > 0) w["apps"][0]["latencyMs"] = latencyMs;
    return w.dump();
}

double seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double childCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The bare round trip of the cheapest request, from this process.
double roundTripSeconds(const std::string& socketPath) {
    trel::platform::sim::installServices(
        trel::platform::sim::makeSocketTransport(socketPath, true));
    constexpr int TRIPS = 2000;
    (void)trel::platform::ax().isProcessTrusted();
    const double start = seconds();
    for (int i = 0; i < TRIPS; ++i) (void)trel::platform::ax().isProcessTrusted();
    return (seconds() - start) / TRIPS;
}

struct Row {
    std::string shape;
    int elements = 0;
    double wallMs = 0;
    int64_t requests = 0;
    // The same by op (the simulator's names), most first.
    std::vector<std::pair<std::string, int64_t>> kinds;
    int64_t visited = 0;
    double cpuUsPerVisited = 0;
    double cpuMs = 0;
    std::string incomplete;
    // The bulk prefetch's own account, from one `trel-ax hierarchy-bench` of the same world.
    int64_t fetched = 0;
    int64_t subtrees = 0;
    std::string fallback;
};

struct WorldPlan {
    std::string text;
    int elements = 0;
};

// One dump of the world `sim` serves into `row`; its wall and CPU time into `walls` and `cpus`
// when given.
bool dumpOnce(SimProcess& sim, Row& row, std::vector<double>* walls, std::vector<double>* cpus) {
    auto before = sim.control().command({{"op", "stats.requests"}});
    const double cpu0 = childCpuSeconds();
    const double t0 = seconds();
    auto result =
        sim.runTrelAx({"dump", "--pid=" + std::to_string(PID), "--budget-ms=60000", "--read-only"});
    if (walls != nullptr) {
        walls->push_back((seconds() - t0) * 1000);
        cpus->push_back(childCpuSeconds() - cpu0);
    }
    auto after = sim.control().command({{"op", "stats.requests"}});
    json out = json::parse(result.out, nullptr, false);
    if (result.status != 0 || out.is_discarded() || !out.is_object()) {
        std::fprintf(stderr, "dump failed (%d): %s %s\n", result.status, result.out.c_str(),
                     result.err.c_str());
        return false;
    }
    row.visited = out["visited"];
    row.incomplete = out["incomplete"].dump();
    if (before && after) {
        row.requests = (*after)["requests"].get<int64_t>() - (*before)["requests"].get<int64_t>();
        row.kinds.clear();
        for (const auto& [op, n] : (*after)["byOp"].items()) {
            const int64_t grew = n.get<int64_t>() - (*before)["byOp"].value(op, int64_t{0});
            if (grew > 0) row.kinds.emplace_back(op, grew);
        }
        std::stable_sort(row.kinds.begin(), row.kinds.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
    }
    return true;
}

// The worlds of one shape measured side by side: every world is served at once and each round
// dumps every world in turn, so that the load of the machine, whatever it does meanwhile, weighs
// on the worlds alike and their ratio holds.
std::vector<Row> measure(const std::string& shape, const std::vector<WorldPlan>& worlds, int runs,
                         double* roundTrip) {
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<Row> rows(worlds.size());
    for (size_t i = 0; i < worlds.size(); ++i) {
        auto sim = SimProcess::start(worlds[i].text, 120);
        if (!sim) {
            std::fprintf(stderr, "trel-sim did not start: %s\n", sim.error().describe().c_str());
            return {};
        }
        sims.push_back(std::move(*sim));
        rows[i].shape = shape;
        rows[i].elements = worlds[i].elements;
    }
    if (*roundTrip == 0) *roundTrip = roundTripSeconds(sims.front()->socketPath());
    std::vector<std::vector<double>> walls(worlds.size()), cpus(worlds.size());
    // The first round (when there are several) warms up and is not counted.
    for (int run = runs > 1 ? -1 : 0; run < runs; ++run) {
        for (size_t i = 0; i < worlds.size(); ++i) {
            if (!dumpOnce(*sims[i], rows[i], run >= 0 ? &walls[i] : nullptr,
                          run >= 0 ? &cpus[i] : nullptr))
                return {};
        }
    }
    for (size_t i = 0; i < worlds.size(); ++i) {
        Row& row = rows[i];
        trel::tests::support::RunOptions options;
        options.timeout = 600;
        auto bench = sims[i]->runTrelAx(
            {"hierarchy-bench", "--pid=" + std::to_string(PID), "--runs=1"}, options);
        json account = json::parse(bench.out, nullptr, false);
        if (account.is_object() && account.contains("hierarchy")) {
            row.fetched = account["hierarchy"].value("fetched", int64_t{0});
            row.subtrees = account["hierarchy"].value("subtrees", int64_t{0});
            row.fallback = account["hierarchy"].value("fallback", json::array()).dump();
        }
        std::sort(walls[i].begin(), walls[i].end());
        std::sort(cpus[i].begin(), cpus[i].end());
        row.wallMs = walls[i][walls[i].size() / 2];
        row.cpuMs = cpus[i][cpus[i].size() / 2] * 1e3;
        row.cpuUsPerVisited = cpus[i][cpus[i].size() / 2] * 1e6 / std::max<int64_t>(1, row.visited);
    }
    return rows;
}

std::optional<Row> measure(const std::string& shape, const std::string& worldText, int elements,
                           int runs, double* roundTrip) {
    std::vector<Row> rows = measure(shape, {{worldText, elements}}, runs, roundTrip);
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    bool bulkOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
        if (std::strcmp(argv[i], "--bulk-only") == 0) bulkOnly = true;
    }

    double roundTrip = 0;
    std::vector<Row> rows;
    // The fixed cost of a dump: an empty window.
    Row fixed;
    if (!bulkOnly) {
        int elements = 0;
        const json empty = {{"role", "AXGroup"}, {"frame", {0, 40, 800, 760}}};
        if (auto row = measure("empty", world(empty, true, &elements), elements, runs, &roundTrip))
            fixed = *row;
    }
    struct Shape {
        const char* name;
        json (*content)(int);
        bool hierarchy;
    } shapes[] = {{"table", table, true},
                  {"table-no-bulk", table, false},
                  {"deep", deepTree, true},
                  {"deep-no-bulk", deepTree, false}};
    for (const Shape& shape : shapes) {
        if (bulkOnly) break;
        std::vector<WorldPlan> worlds;
        for (int size : {1'000, 10'000, 50'000}) {
            WorldPlan& plan = worlds.emplace_back();
            plan.text = world(shape.content(size), shape.hierarchy, &plan.elements);
        }
        for (const Row& row : measure(shape.name, worlds, runs, &roundTrip)) rows.push_back(row);
    }

    // The bulk call against plain reads on the 10,000-element table: free requests, and requests
    // that cost 1 ms each as on a Mac.
    struct Pair {
        int latencyMs;
        double bulkMs = 0, plainMs = 0;
        int64_t bulkRequests = 0, plainRequests = 0;
    } pairs[] = {{0}, {1}};
    for (Pair& p : pairs) {
        for (bool bulk : {true, false}) {
            int elements = 0;
            std::string w = world(table(10'000), bulk, &elements, p.latencyMs);
            auto row = measure(bulk ? "table" : "table-no-bulk", w, elements,
                               p.latencyMs > 0 ? 1 : runs, &roundTrip);
            if (!row) continue;
            (bulk ? p.bulkMs : p.plainMs) = row->wallMs;
            (bulk ? p.bulkRequests : p.plainRequests) = row->requests;
        }
    }

    struct CpuRatio {
        std::string shape;
        double ratio;
        double marginalRatio;
        int elements;
    };
    // CPU per visited element beyond the empty window's.
    auto marginal = [&fixed](const Row& r) {
        return (r.cpuMs - fixed.cpuMs) * 1e3 / std::max<int64_t>(1, r.visited - fixed.visited);
    };
    std::vector<CpuRatio> cpuRatios;
    std::printf("simulator round trip: %.1f us\n", roundTrip * 1e6);
    std::printf("empty window: %.2f ms cpu (median of %d), %lld visited\n", fixed.cpuMs, runs,
                static_cast<long long>(fixed.visited));
    std::printf("%-13s %8s %9s %9s %8s %10s %10s %10s %8s %8s %5s  %s\n", "shape", "elements",
                "wall ms", "requests", "visited", "req/visit", "cpu us/el", "marg us/el", "growth",
                "fetched", "bulk", "incomplete");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // Wall time per element relative to the smallest world of the same shape.
        double growth = 0;
        for (const Row& base : rows) {
            if (base.shape == r.shape) {
                growth = (r.wallMs / r.elements) / (base.wallMs / base.elements);
                break;
            }
        }
        // CPU per visited element against the smallest world of the shape.
        double cpuGrowth = 0, marginalGrowth = 0;
        for (const Row& base : rows) {
            if (base.shape == r.shape) {
                cpuGrowth = r.cpuUsPerVisited / std::max(1e-9, base.cpuUsPerVisited);
                marginalGrowth = marginal(r) / std::max(1e-9, marginal(base));
                break;
            }
        }
        std::printf("%-13s %8d %9.1f %9lld %8lld %10.3f %10.2f %10.2f %8.2f %8lld %5lld  %s %s\n",
                    r.shape.c_str(), r.elements, r.wallMs, static_cast<long long>(r.requests),
                    static_cast<long long>(r.visited),
                    static_cast<double>(r.requests) / std::max<int64_t>(1, r.visited),
                    r.cpuUsPerVisited, marginal(r), growth, static_cast<long long>(r.fetched),
                    static_cast<long long>(r.subtrees), r.incomplete.c_str(),
                    r.fallback == "[]" ? "" : r.fallback.c_str());
        cpuRatios.push_back({r.shape, cpuGrowth, marginalGrowth, r.elements});
    }
    std::printf(
        "(cpu us/el is trel-ax's own CPU time per visited element; marg us/el leaves out the "
        "empty window's; growth is wall time per element against the smallest world of the "
        "shape; fetched and bulk are the entries and requests of the bulk prefetch)\n");
    std::printf("\nrequests of one dump by kind:\n");
    for (const Row& r : rows) {
        std::printf("  %-13s %6d ", r.shape.c_str(), r.elements);
        for (const auto& [op, n] : r.kinds)
            std::printf(" %s %lld", op.c_str(), static_cast<long long>(n));
        std::printf("\n");
    }
    std::printf(
        "\ncpu us per visited element, largest world against the smallest (goal <= 1.5x), and "
        "the same of the marginal figure:\n");
    for (size_t i = 0; i < cpuRatios.size(); ++i) {
        const bool last = i + 1 == cpuRatios.size() || cpuRatios[i + 1].shape != cpuRatios[i].shape;
        if (last && cpuRatios[i].ratio > 0)
            std::printf("  %-13s %.2fx   marginal %.2fx\n", cpuRatios[i].shape.c_str(),
                        cpuRatios[i].ratio, cpuRatios[i].marginalRatio);
    }
    std::printf("\n10,000-element table, bulk call against plain reads:\n");
    std::printf("%-14s %10s %10s %10s %10s %12s\n", "request cost", "bulk ms", "plain ms",
                "bulk req", "plain req", "bulk/plain");
    for (const Pair& p : pairs)
        std::printf("%-14s %10.1f %10.1f %10lld %10lld %11.2fx\n",
                    p.latencyMs > 0 ? "1 ms" : "free", p.bulkMs, p.plainMs,
                    static_cast<long long>(p.bulkRequests), static_cast<long long>(p.plainRequests),
                    p.bulkMs / std::max(1e-9, p.plainMs));
    std::printf("(goals: bulk/plain <= 1.0 at 1 ms, <= 1.2 when free)\n");
    return 0;
}
