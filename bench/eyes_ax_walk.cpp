// The eyes accessibility walk over a window of 5,000 elements (mostly containers, 50 text fields),
// against the in-process simulated Mac without the bulk hierarchy call: the live walk, then in the
// same run an incremental walk after "AXValueChanged" on the 50 fields, counting the platform
// requests each makes. Goal: the incremental walk makes at most 5 % of the live walk's requests.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "perception/eyes/ax_feed.h"
#include "platform/clock.h"
#include "platform/runloop.h"
#include "platform/testing/in_process_mac.h"

namespace {

using nlohmann::json;
using trel::platform::testing::InProcessMac;
using namespace trel::perception;

constexpr int PID = 500, FIELDS = 50, COLUMNS = 50;

json group(double x, double y, double w, double h, json children = json::array()) {
    return {{"role", "AXGroup"}, {"frame", {x, y, w, h}}, {"children", std::move(children)}};
}

// 50 columns of 100 elements each: a group holding 9 groups of 10 groups (one of them holding a
// text field instead of its tenth group). 5,000 elements, the window and the application element.
json world() {
    json columns = json::array();
    for (int c = 0; c < COLUMNS; ++c) {
        const double x = 10 + c * 22;
        json mids = json::array();
        for (int m = 0; m < 9; ++m) {
            json leaves = json::array();
            const int count = m == 0 ? 9 : 10;
            for (int l = 0; l < count; ++l) leaves.push_back(group(x, 40 + m * 70 + l * 6, 20, 5));
            if (m == 0)
                leaves.push_back(
                    {{"id", "f" + std::to_string(c)},
                     {"role", "AXTextField"},
                     {"frame", {x, 720, 20, 20}},
                     {"attrs", {{"AXValue", "v" + std::to_string(c)}, {"AXEnabled", true}}}});
            mids.push_back(group(x, 40 + m * 70, 20, m == 0 ? 700 : 68, leaves));
        }
        columns.push_back(group(x, 40, 20, 720, mids));
    }
    json window = {{"id", "win"},
                   {"role", "AXWindow"},
                   {"subrole", "AXStandardWindow"},
                   {"frame", {0, 0, 1200, 800}},
                   {"attrs", {{"AXTitle", "Big"}}},
                   {"children", columns}};
    return {{"permissions", {{"accessibility", true}}},
            {"displays", json::array({{{"id", 1}, {"bounds", {0, 0, 1512, 982}}}})},
            {"apps", json::array({{{"pid", PID},
                                   {"bundleId", "com.example.big"},
                                   {"name", "Big"},
                                   {"front", true},
                                   {"children", json::array({window})}}})}};
}

}  // namespace

int main() {
    auto mac = InProcessMac::fromJSON(world().dump());
    if (!mac) {
        std::fprintf(stderr, "world: %s\n", mac.error().message.c_str());
        return 1;
    }
    json last;
    EyesEmitter emitter([&last](const std::string& line) {
        json j = json::parse(line);
        if (j["kind"] == "ax-diff" && !j.contains("pending")) last = j;
    });
    EyesShared shared({});
    EyesAXFeed feed(emitter, shared);
    feed.setStream(1, trel::platform::AXRect{{0, 0}, {1512, 982}});
    feed.lazyA11y = false;
    // Driven by hand on a thread of its own: the observer's source is added to it, so the
    // notifications arrive there; no timer walks behind the benchmark's back.
    feed.loop = trel::platform::makeThreadQueue("bench-eyes-ax");

    uint64_t liveRequests = 0, incrementalRequests = 0;
    json liveDiff, incrementalDiff;
    feed.loop->sync([&] {
        const uint64_t before = (*mac)->exchanges();
        feed.walk(trel::platform::clock().now());
        liveRequests = (*mac)->exchanges() - before;
        liveDiff = last;
    });
    for (int g = 0; g < FIELDS; ++g)
        (*mac)->control({{"op", "world.set"},
                         {"element", "f" + std::to_string(g)},
                         {"attrs", {{"AXValue", "changed " + std::to_string(g)}}}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t heard = 0;
    while (heard < FIELDS && std::chrono::steady_clock::now() < deadline) {
        feed.loop->sync([&] { heard = feed.notes.size(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    feed.loop->sync([&] {
        const uint64_t before = (*mac)->exchanges();
        feed.walk(trel::platform::clock().now());
        incrementalRequests = (*mac)->exchanges() - before;
        incrementalDiff = last;
    });

    const double ratio = liveRequests ? 100.0 * static_cast<double>(incrementalRequests) /
                                            static_cast<double>(liveRequests)
                                      : 0;
    std::printf("eyes accessibility walk, 5,000 elements, 50 fields changed (%zu heard)\n", heard);
    std::printf("  live walk:        %8llu requests  mode %s, %lld rows, visited %lld, %lld ms%s\n",
                static_cast<unsigned long long>(liveRequests), liveDiff.value("mode", "?").c_str(),
                liveDiff.value("rowCount", 0LL), liveDiff.value("visited", 0LL),
                liveDiff.value("ms", 0LL), liveDiff.value("partial", false) ? ", partial" : "");
    std::printf(
        "  incremental walk: %8llu requests  mode %s, %zu changed, reused %lld, live %lld%s\n",
        static_cast<unsigned long long>(incrementalRequests),
        incrementalDiff.value("mode", "?").c_str(),
        incrementalDiff.value("changed", json::array()).size(),
        incrementalDiff.value("reused", 0LL), incrementalDiff.value("liveReads", 0LL),
        incrementalDiff.value("partial", false) ? ", partial" : "");
    std::printf("  ratio: %.2f %% of the live walk's requests (goal: at most 5 %%) %s\n", ratio,
                ratio <= 5.0 ? "MET" : "MISSED");
    feed.loop->sync([] {});
    return 0;
}
