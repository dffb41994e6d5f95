// `ax_find` with a needle that matches nothing, over (a) 10,000 elements of nested groups and (b)
// one 10,000-row table, against the dump of the same window in the same run, both in this process
// over trel-sim's socket with the bulk hierarchy call present.
//
// Per world: requests per examined node (counted by the simulator), time per examined node, and
// the dump's time per visited element; the ratio of the two times is the figure.
//
// Usage: trel_bench_ax_find [--runs=N]   (TREL_SIM_BIN names the simulator)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ax/private_symbols.h"
#include "backends/accessibility/mac_accessibility_backend.h"
#include "bench/hierarchy_symbols.h"
#include "dump/collect/collect.h"
#include "platform/services.h"
#include "platform/sim/sim_services.h"
#include "platform/sim/transport.h"
#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::SimProcess;

constexpr pid_t PID = 6300;
constexpr int ELEMENTS = 10000;

json text(const std::string& value, double y) {
    return {{"role", "AXStaticText"}, {"frame", {20, y, 200, 14}}, {"attrs", {{"AXValue", value}}}};
}

// 50 branches, each a chain of groups holding a text, about 10,000 elements in all.
json nestedGroups() {
    constexpr int BRANCHES = 50, DEPTH = 33, TEXTS = 5;
    json branches = json::array();
    for (int b = 0; b < BRANCHES; ++b) {
        json node = json::object();
        for (int d = DEPTH - 1; d >= 0; --d) {
            const double y = 40 + 14.0 * ((b * DEPTH + d) % 50);
            json children = json::array();
            for (int t = 0; t < TEXTS; ++t)
                children.push_back(text(
                    "b" + std::to_string(b) + " d" + std::to_string(d) + " t" + std::to_string(t),
                    y));
            if (!node.empty()) children.push_back(node);
            node = {{"role", "AXGroup"}, {"frame", {0, y, 800, 14}}, {"children", children}};
        }
        branches.push_back(node);
    }
    return {{"role", "AXGroup"}, {"frame", {0, 40, 800, 760}}, {"children", branches}};
}

// One table of 10,000 rows, each row one text; its rows declared as AXRows.
json bigTable() {
    json rows = json::array(), refs = json::array();
    for (int i = 0; i < ELEMENTS; ++i) {
        const std::string id = "r" + std::to_string(i);
        rows.push_back({{"id", id},
                        {"role", "AXRow"},
                        {"frame", {0, 40 + 20.0 * i, 800, 20}},
                        {"children", {text("Item " + std::to_string(i), 42 + 20.0 * i)}}});
        refs.push_back({{"element", id}});
    }
    return {{"role", "AXScrollArea"},
            {"frame", {0, 40, 800, 760}},
            {"children",
             {{{"role", "AXTable"},
               {"frame", {0, 40, 800, 20.0 * ELEMENTS}},
               {"attrs", {{"AXRows", refs}}},
               {"children", rows}}}}};
}

std::string world(const json& content) {
    json window = {{"id", "benchWindow"},
                   {"role", "AXWindow"},
                   {"frame", {0, 0, 800, 800}},
                   {"attrs", {{"AXTitle", "Bench"}}},
                   {"children", {content}}};
    json w = {{"front", "com.example.bench"},
              {"permissions", {{"accessibility", true}}},
              {"symbols", trel::bench::hierarchySymbols()},
              {"apps",
               {{{"pid", PID},
                 {"bundleId", "com.example.bench"},
                 {"name", "Bench"},
                 {"focusedWindow", "benchWindow"},
                 {"children", {window}}}}}};
    return w.dump();
}

double seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int64_t requests(SimProcess& sim) {
    auto r = sim.control().command({{"op", "stats.requests"}});
    return r ? (*r)["requests"].get<int64_t>() : 0;
}

struct Measure {
    double ms = 0;
    int64_t requests = 0;
    int64_t nodes = 0;
};

void report(const char* shape, const Measure& find, const Measure& dump) {
    const double findPer = find.ms / std::max<int64_t>(1, find.nodes);
    const double dumpPer = dump.ms / std::max<int64_t>(1, dump.nodes);
    std::printf(
        "%-14s ax_find: %6lld examined %7.1f ms %6lld requests (%.3f per node, %.2f us per node) | "
        "dump: %6lld visited %7.1f ms %6lld requests (%.2f us per element) | time ratio %.2f\n",
        shape, static_cast<long long>(find.nodes), find.ms, static_cast<long long>(find.requests),
        static_cast<double>(find.requests) / std::max<int64_t>(1, find.nodes), findPer * 1000,
        static_cast<long long>(dump.nodes), dump.ms, static_cast<long long>(dump.requests),
        dumpPer * 1000, findPer / std::max(1e-12, dumpPer));
}

bool run(const char* shape, const json& content, int runs) {
    auto sim = SimProcess::start(world(content), 120);
    if (!sim) {
        std::fprintf(stderr, "trel-sim did not start: %s\n", sim.error().describe().c_str());
        return false;
    }
    trel::platform::sim::installServices(
        trel::platform::sim::makeSocketTransport((*sim)->socketPath(), true));
    trel::ax::AX_HIERARCHY_SPI = trel::ax::AXHierarchySPI::resolve();
    trel::backends::MacAccessibilityBackend backend(nullptr);
    std::vector<Measure> finds, dumps;
    for (int i = 0; i < runs; ++i) {
        Measure f;
        int64_t before = requests(**sim);
        double t0 = seconds();
        auto r = backend.axFind(
            {{"text", "zz-no-such-text"}, {"maxVisited", 10000}, {"budgetMs", 3000}}, nullptr);
        f.ms = (seconds() - t0) * 1000;
        f.requests = requests(**sim) - before;
        f.nodes = r.data.value("visited", 0);
        if (!r.ok) std::fprintf(stderr, "ax_find failed: %s\n", r.data.dump().c_str());
        finds.push_back(f);

        Measure d;
        trel::dump::DumpOptions options;
        options.targetPid = PID;
        options.budgetMs = 60000;
        options.totalMs = 60000;
        options.hierarchy = true;
        before = requests(**sim);
        t0 = seconds();
        trel::dump::DumpCollection c = trel::dump::collectDump(options);
        d.ms = (seconds() - t0) * 1000;
        d.requests = requests(**sim) - before;
        d.nodes = c.visited;
        dumps.push_back(d);
    }
    auto median = [](std::vector<Measure> v) {
        std::sort(v.begin(), v.end(),
                  [](const Measure& a, const Measure& b) { return a.ms < b.ms; });
        return v[v.size() / 2];
    };
    report(shape, median(finds), median(dumps));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
    bool ok = run("nested groups", nestedGroups(), runs);
    ok = run("table", bigTable(), runs) && ok;
    return ok ? 0 : 1;
}
