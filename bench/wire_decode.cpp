// Decoding a 10,000-entry bulk hierarchy answer as the client receives it: the JSON line (parse,
// convert to AXValue, free) against the compact frame (straight to AXValue), in one run. The
// answer is the simulated world's own, for the fifteen node attributes of a 10,000-row list.
//
// Usage: trel_bench_wire_decode [--rows=N] [--runs=N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "ax/role_tables.h"
#include "bench/hierarchy_symbols.h"
#include "platform/sim/codec.h"
#include "platform/sim/wire.h"
#include "sim/world/world.h"

namespace {

using nlohmann::json;
using trel::platform::AXArray;
using trel::platform::AXDictionary;
using trel::platform::AXValue;
namespace sim = trel::platform::sim;

constexpr pid_t PID = 6400;

std::string listWorld(int rows) {
    json list = json::array();
    for (int i = 0; i < rows; ++i) {
        list.push_back({{"role", "AXRow"},
                        {"frame", {0, 20 * i, 400, 20}},
                        {"attrs",
                         {{"AXTitle", "Row " + std::to_string(i)},
                          {"AXValue", "value of row " + std::to_string(i)},
                          {"AXSelected", false}}}});
    }
    json window = {{"role", "AXWindow"},
                   {"frame", {0, 0, 400, 600}},
                   {"children",
                    {{{"id", "list"},
                      {"role", "AXList"},
                      {"frame", {0, 0, 400, 20 * rows}},
                      {"children", list}}}}};
    return json({{"apps", {{{"pid", PID}, {"front", true}, {"children", {window}}}}},
                 {"symbols", trel::bench::hierarchySymbols()}})
        .dump();
}

double seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 10'000, runs = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rows=", 7) == 0) rows = std::max(1, std::atoi(argv[i] + 7));
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
    }
    auto world = trel::sim::World::loadText(listWorld(rows));
    if (!world) {
        std::fprintf(stderr, "world: %s\n", world.error().message.c_str());
        return 1;
    }
    auto list = world->elementNamed("list");
    const std::string key = "kAXUIElementCopyHierarchy";
    const AXValue options(AXDictionary{
        {key + "ArrayAttributesKey", AXValue(AXArray{AXValue("AXChildren")})},
        {key + "MaxDepthKey", AXValue::integer(3)},
        {key + "MaxArrayCountKey", AXValue::integer(20'000)},
        {key + "ReturnAttributeErrorsKey", AXValue::boolean(true)},
    });
    const std::vector<std::string> names(trel::ax::NODE_ATTRS.begin(), trel::ax::NODE_ATTRS.end());
    auto reply = world->copyHierarchy(*list, names, options);
    if (!reply.ok()) return 1;
    const size_t entries = reply.value.keyedDictionary()->size();

    // What each form puts on the wire, and what each costs the simulator to write.
    double t0 = seconds();
    const std::string jsonLine = sim::dumpLine({{"err", 0}, {"v", sim::encodeValue(reply.value)}});
    const double jsonEncode = seconds() - t0;
    t0 = seconds();
    const std::string compact =
        sim::wire::encodeAXAnswer(trel::platform::AXError::Success, &reply.value);
    const double compactEncode = seconds() - t0;

    // Each decode is timed with the freeing of what it made; the check that it came back whole is
    // not timed.
    std::vector<double> jsonTimes, compactTimes;
    for (int run = 0; run < runs; ++run) {
        {
            t0 = seconds();
            std::optional<AXValue> v;
            {
                json parsed = json::parse(jsonLine);
                auto decoded = sim::decodeValue(parsed["v"]);
                if (decoded) v = std::move(*decoded);
            }
            double t1 = seconds();
            if (!v || !(*v == reply.value)) return 1;
            double t2 = seconds();
            v.reset();
            jsonTimes.push_back((t1 - t0) + (seconds() - t2));
        }
        {
            t0 = seconds();
            auto a = sim::wire::decodeAXAnswer(compact);
            double t1 = seconds();
            if (!a || !(a->value == reply.value)) return 1;
            double t2 = seconds();
            a.reset();
            compactTimes.push_back((t1 - t0) + (seconds() - t2));
        }
    }
    std::printf("entries %zu\n", entries);
    std::printf("%-8s %10s %12s %12s\n", "form", "bytes", "encode ms", "decode ms");
    std::printf("%-8s %10zu %12.1f %12.1f\n", "JSON", jsonLine.size(), jsonEncode * 1e3,
                median(jsonTimes) * 1e3);
    std::printf("%-8s %10zu %12.1f %12.1f\n", "compact", compact.size(), compactEncode * 1e3,
                median(compactTimes) * 1e3);
    std::printf("compact decode / JSON decode: %.1f%%  (goal <= 10%%)\n",
                100 * median(compactTimes) / median(jsonTimes));
    return 0;
}
