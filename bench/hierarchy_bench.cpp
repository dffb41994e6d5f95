// `trel-ax hierarchy-bench` against trel-sim: what the bulk hierarchy prefetch gains on a large
// list and on a wide outline, at the simulator's bare speed and with a per-request latency like a
// busy application's. One trel-ax process per world; it makes the alternating dumps itself and
// reports their medians, which are printed here side by side.
//
// Usage: trel_bench_hierarchy [--runs=N]   (TREL_SIM_BIN and TREL_AX_BIN name the programs)

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/hierarchy_symbols.h"
#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::SimProcess;

constexpr pid_t PID = 6300;

using trel::bench::hierarchySymbols;

json staticText(const std::string& value, double x, double y) {
    return {{"role", "AXStaticText"}, {"frame", {x, y, 300, 16}}, {"attrs", {{"AXValue", value}}}};
}

// A list of `n` rows, each a text: the shape the prefetch is made for.
json list(int n) {
    json rows = json::array();
    for (int i = 0; i < n; ++i) {
        const double y = 40 + 20.0 * i;
        rows.push_back({{"role", "AXRow"},
                        {"frame", {0, y, 800, 20}},
                        {"children", {staticText("Row " + std::to_string(i), 4, y + 2)}}});
    }
    return {{"role", "AXList"}, {"frame", {0, 40, 800, 20.0 * n}}, {"children", rows}};
}

// An outline of 60 groups of 8 buttons: wide at the top, shallow below.
json outline(int) {
    json groups = json::array();
    for (int g = 0; g < 60; ++g) {
        json buttons = json::array();
        for (int b = 0; b < 8; ++b)
            buttons.push_back(
                {{"role", "AXButton"},
                 {"frame", {10.0 + 90 * b, 40 + 12.0 * g, 80, 12}},
                 {"attrs", {{"AXTitle", "g" + std::to_string(g) + " b" + std::to_string(b)}}},
                 {"actions", json::array({"AXPress"})}});
        groups.push_back(
            {{"role", "AXGroup"}, {"frame", {0, 40 + 12.0 * g, 800, 12}}, {"children", buttons}});
    }
    return {{"role", "AXOutline"}, {"frame", {0, 40, 800, 760}}, {"children", groups}};
}

std::string world(const json& content, int latencyMs) {
    json window = {{"role", "AXWindow"},
                   {"subrole", "AXStandardWindow"},
                   {"frame", {0, 0, 800, 800}},
                   {"attrs", {{"AXTitle", "Bench"}}},
                   {"children", {content}}};
    json app = {
        {"pid", PID}, {"bundleId", "com.example.bench"}, {"name", "Bench"}, {"children", {window}}};
    if (latencyMs > 0) app["latencyMs"] = latencyMs;
    return json({{"front", "com.example.bench"},
                 {"permissions", {{"accessibility", true}}},
                 {"symbols", hierarchySymbols()},
                 {"apps", {app}}})
        .dump();
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));

    struct Shape {
        const char* name;
        json (*content)(int);
        int size;
        int latencyMs;
    } shapes[] = {
        {"list", list, 200, 0},     {"list", list, 2'000, 0},       {"outline", outline, 0, 0},
        {"list+1ms", list, 200, 1}, {"outline+1ms", outline, 0, 1},
    };
    std::printf("%-12s %6s %6s %9s %11s %7s %9s %8s %8s %8s\n", "shape", "size", "rows", "visited",
                "identical", "spiP50", "publicP50", "gain", "fetched", "subtrees");
    for (const Shape& s : shapes) {
        auto sim = SimProcess::start(world(s.content(s.size), s.latencyMs), 120);
        if (!sim) {
            std::fprintf(stderr, "trel-sim did not start: %s\n", sim.error().describe().c_str());
            return 1;
        }
        trel::tests::support::RunOptions o;
        o.timeout = 600;
        auto r = (*sim)->runTrelAx(
            {"hierarchy-bench", "--pid=" + std::to_string(PID), "--runs=" + std::to_string(runs)},
            o);
        json out = json::parse(r.out, nullptr, false);
        if (r.status != 0 || out.is_discarded() || !out.contains("spiP50")) {
            std::fprintf(stderr, "hierarchy-bench failed (%d): %s %s\n", r.status, r.out.c_str(),
                         r.err.c_str());
            return 1;
        }
        const double spi = out["spiP50"].get<double>();
        const double pub = out["publicP50"].get<double>();
        std::printf("%-12s %6d %6lld %9lld %6lld/%-4d %7.0f %9.0f %7.2fx %8lld %8lld\n", s.name,
                    s.size, static_cast<long long>(out["rows"].get<int64_t>()),
                    static_cast<long long>(out["visited"].get<int64_t>()),
                    static_cast<long long>(out["identicalRows"].get<int64_t>()), runs, spi, pub,
                    pub / std::max(1.0, spi),
                    static_cast<long long>(out["hierarchy"].value("fetched", 0)),
                    static_cast<long long>(out["hierarchy"].value("subtrees", 0)));
    }
    std::printf("(medians in ms of `collectDump` inside one trel-ax; gain = publicP50 / spiP50)\n");
    return 0;
}
