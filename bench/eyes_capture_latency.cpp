// Another client's request latency against trel-sim while `trel-ax eyes` streams a 1920 x 1080
// display from it, against the same requests with no stream, in one run. The client reads one
// attribute over the compact wire, as trel-ax does, back to back with a short pause. Rounds
// interleave three conditions: no stream; the stream over a still screen (the simulator has
// nothing to compose); the stream while a window moves every 50 ms (every poll composes a frame).
// "frames" are the frames eyes reported, "changed" its lines with a complete frame.
//
// Usage: trel_bench_eyes_capture_latency [--rounds=N] [--seconds=S]

#include <leptonica/allheaders.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/startup.h"
#include "platform/services.h"
#include "platform/sim/codec.h"
#include "platform/sim/sim_services.h"
#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::platform::AXElement;
namespace sim = trel::platform::sim;
namespace support = trel::tests::support;

constexpr pid_t PID = 700;

double seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// A w x h PNG with a gradient and stripes, so that the windows have content to compose and
// compare.
std::string png(int w, int h, int seed) {
    Pix* pix = pixCreate(w, h, 32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto r = static_cast<l_int32>((x * 255 / w + seed * 40) & 0xff);
            const auto g = static_cast<l_int32>((y * 255 / h) & 0xff);
            const auto b = static_cast<l_int32>(((x / 16 + y / 16) % 2) ? 230 : 40);
            pixSetRGBPixel(pix, x, y, r, g, b);
        }
    l_uint8* data = nullptr;
    size_t size = 0;
    pixWriteMem(&data, &size, pix, IFF_PNG);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    lept_free(data);
    pixDestroy(&pix);
    return bytes;
}

json window(const std::string& id, int number, std::vector<int> frame, int seed) {
    return {{"id", id},
            {"role", "AXWindow"},
            {"frame", frame},
            {"windowNumber", number},
            {"attrs", {{"AXTitle", id}}},
            {"image", {{"png", sim::base64Encode(png(frame[2], frame[3], seed))}}}};
}

json world() {
    return {{"apps",
             {{{"pid", PID},
               {"bundleId", "com.example.bench"},
               {"name", "Bench"},
               {"front", true},
               {"children",
                {window("tip", 43, {400, 400, 320, 200}, 3),
                 window("side", 42, {1200, 300, 600, 600}, 2),
                 window("doc", 41, {100, 80, 1400, 900}, 1)}}}}},
            {"permissions", {{"accessibility", true}, {"screen", true}, {"input", true}}},
            {"displays", {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"main", true}}}},
            {"clock", {{"osVersion", "14.5"}}}};
}

struct Condition {
    const char* name;
    bool stream;
    bool moving;
    std::vector<double> latencies;
    int64_t frames = 0, images = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    double phase = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            phase = std::max(0.5, std::atof(argv[i] + 10));
    }
    ::setenv("TREL_SIM_BIN", TREL_SIM_BIN_PATH, 0);
    ::setenv("TREL_AX_BIN", TREL_AX_BIN_PATH, 0);
    auto started = support::SimProcess::start(world().dump());
    if (!started.ok()) {
        std::fprintf(stderr, "trel-sim: %s\n", started.error().describe().c_str());
        return 1;
    }
    support::SimProcess& simProcess = **started;
    sim::installServices(sim::makeSocketTransport(simProcess.socketPath(), true));
    trel::cli::initModuleGlobals({"bench", "eyes_capture_latency"});
    auto& ax = trel::platform::ax();
    const AXElement app = AXElement::application(PID);
    if (!ax.copyAttributeValue(app, "AXRole").ok()) {
        std::fprintf(stderr, "the simulator does not answer\n");
        return 1;
    }

    Condition conditions[] = {{"no stream", false, false, {}},
                              {"eyes, still screen", true, false, {}},
                              {"eyes, a window moving", true, true, {}}};
    for (int round = 0; round < rounds; ++round) {
        for (Condition& c : conditions) {
            std::unique_ptr<support::Child> eyes;
            std::atomic<bool> stop{false};
            std::atomic<int64_t> frames{0}, images{0};
            std::thread reader, mover;
            if (c.stream) {
                auto e = simProcess.startTrelAx({"eyes", "--display=1"});
                if (!e.ok()) {
                    std::fprintf(stderr, "eyes: %s\n", e.error().describe().c_str());
                    return 1;
                }
                eyes = std::move(*e);
                // Until the stream delivers its first frame: then it runs.
                bool streaming = false;
                for (const double end = seconds() + 30; !streaming && seconds() < end;)
                    if (auto line = eyes->readLine(1))
                        streaming = line->find("\"kind\":\"frame\"") != std::string::npos;
                if (!streaming) {
                    std::fprintf(stderr, "eyes never streamed: %s\n", eyes->errorText().c_str());
                    return 1;
                }
                reader = std::thread([&] {
                    while (!stop)
                        if (auto line = eyes->readLine(0.2))
                            if (auto j = json::parse(*line, nullptr, false);
                                j.is_object() && j.value("kind", "") == "frame") {
                                // A line stands for the frames since the last one.
                                frames += j.value("frames", int64_t{0});
                                if (j.value("status", "") == "complete") ++images;
                            }
                });
            }
            if (c.moving)
                mover = std::thread([&] {
                    for (int i = 0; !stop; ++i) {
                        const int x = 400 + (i % 20) * 30;
                        if (!simProcess.control()
                                 .command({{"op", "world.set"},
                                           {"element", "tip"},
                                           {"attrs", {{"AXPosition", {{"point", {x, 400}}}}}}})
                                 .ok())
                            return;
                        // A window dragged at 20 steps a second; each is its own frame.
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                });
            for (const double end = seconds() + phase; seconds() < end;) {
                const double t0 = seconds();
                if (!ax.copyAttributeValue(app, "AXRole").ok()) return 1;
                c.latencies.push_back(seconds() - t0);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            stop = true;
            if (mover.joinable()) mover.join();
            if (reader.joinable()) reader.join();
            if (eyes) {
                eyes->signal(SIGTERM);
                eyes->wait(10);
            }
            c.frames += frames;
            c.images += images;
        }
    }

    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    std::printf("another client's compact ax.get against trel-sim, %d rounds of %.1f s each\n",
                rounds, phase);
    std::printf("%-24s %10s %9s %9s %9s %8s %8s %8s\n", "condition", "median ms", "p95 ms",
                "p99 ms", "max ms", "ratio", "frames", "changed");
    const double calm = quantile(conditions[0].latencies, 0.5);
    for (const Condition& c : conditions)
        std::printf("%-24s %10.3f %9.3f %9.3f %9.3f %7.2fx %8lld %8lld\n", c.name,
                    quantile(c.latencies, 0.5) * 1e3, quantile(c.latencies, 0.95) * 1e3,
                    quantile(c.latencies, 0.99) * 1e3, quantile(c.latencies, 1) * 1e3,
                    quantile(c.latencies, 0.5) / calm, static_cast<long long>(c.frames),
                    static_cast<long long>(c.images));
    // A client that waits on each answer asks little while it is held up: the stalls show in the
    // tail (p99, max) before they reach the median.
    std::printf("goal: median <= 2 ms while eyes streams (load average %.2f)\n", load);
    return 0;
}
