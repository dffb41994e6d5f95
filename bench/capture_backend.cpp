// The capture backend against its references, in the same run (median of rounds):
// (1) a frame-file write of a 2048 x 2048 BGRA frame (16 MiB) against a plain memcpy of the same
//     bytes into the same file's pages; goal at least 0.8 x the copy's throughput;
// (2) capture_frame of a 2880 x 1800 display (1440 x 900 points at scale 2), inline as JPEG and
//     as "mmap" (above 16 MiB, so a JPEG in the frame file), against fetching the same
//     screenshot from the simulated Mac plus the JPEG encoder alone on those pixels; goal at
//     most 1.3 x.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "backends/capture/frame_ring.h"
#include "backends/capture/screen_capture_backend.h"
#include "perception/image/bitmap_codec.h"
#include "platform/services.h"
#include "platform/sim/codec.h"
#include "platform/testing/in_process_mac.h"

namespace {

using namespace trel;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void frameFile() {
    constexpr int ROUNDS = 15, WRITES = 20;
    constexpr size_t BYTES = 2048 * 2048 * 4;
    const std::string path = "/tmp/trel-bench-ring-" + std::to_string(::getpid()) + ".mmap";
    backends::MmapFrameRing ring(path);
    if (!ring.ensureMapped()) {
        std::printf("frame file: cannot map %s\n", path.c_str());
        return;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    auto* base = static_cast<unsigned char*>(
        ::mmap(nullptr, backends::TREL_MMAP_FILE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    std::vector<unsigned char> frame(BYTES);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i * 31);
    std::vector<double> writes, copies;
    for (int r = 0; r < ROUNDS; ++r) {
        auto t = Clock::now();
        for (int i = 0; i < WRITES; ++i)
            (void)ring.writeFrame(frame.data(), BYTES, 2048, 2048, 8192,
                                  backends::MmapPixelFormat::bgra, 1);
        writes.push_back(seconds(t) / WRITES);
        t = Clock::now();
        for (int i = 0; i < WRITES; ++i) {
            std::memcpy(base + 64, frame.data(), BYTES);
            asm volatile("" : : "r"(base) : "memory");
        }
        copies.push_back(seconds(t) / WRITES);
    }
    const double w = median(writes), c = median(copies);
    std::printf(
        "frame file 2048x2048 BGRA: write %.3f ms (%.2f GB/s), memcpy %.3f ms (%.2f GB/s): "
        "%.2fx the copy's throughput (goal >= 0.8x)\n",
        w * 1e3, BYTES / w / 1e9, c * 1e3, BYTES / c / 1e9, c / w);
    ::munmap(base, backends::TREL_MMAP_FILE_BYTES);
    ::close(fd);
}

// The screenshot as the backend fetches it: content, then the screenshot manager.
platform::BitmapImage fetchScreenshot() {
    std::mutex m;
    std::condition_variable cv;
    std::optional<platform::BitmapImage> out;
    bool done = false;
    platform::screenCapture().getShareableContent(
        false, true, [&](std::optional<platform::ShareableContent> content, auto) {
            if (!content || content->displays.empty()) {
                std::lock_guard<std::mutex> g(m);
                done = true;
                cv.notify_all();
                return;
            }
            platform::ContentFilter filter{content->displays.front(), {}, {}};
            platform::ScreenshotConfiguration config{2880, 1800, false};
            platform::screenCapture().captureScreenshot(
                filter, config, [&](std::optional<platform::BitmapImage> image, auto) {
                    std::lock_guard<std::mutex> g(m);
                    out = std::move(image);
                    done = true;
                    cv.notify_all();
                });
        });
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return done; });
    return out ? std::move(*out) : platform::BitmapImage{};
}

void captures() {
    constexpr int ROUNDS = 9;
    // A window over part of the display, so the encoder has edges to work on.
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x) {
            const uint8_t v = static_cast<uint8_t>((x ^ y) & 0xff);
            bytes->insert(bytes->end(), {v, static_cast<uint8_t>(255 - v), 80, 255});
        }
    const auto png = perception::encodeBitmapPNG({600, 400, 2400, bytes}).value_or("");
    json world = {{"apps",
                   {{{"id", "a"},
                     {"pid", 700},
                     {"bundleId", "com.example.a"},
                     {"name", "a"},
                     {"children",
                      {{{"id", "w"},
                        {"role", "AXWindow"},
                        {"frame", {100, 100, 1200, 700}},
                        {"windowNumber", 70},
                        {"image", {{"png", platform::sim::base64Encode(png)}}}}}}}}},
                  {"permissions", {{"screen", true}}},
                  {"displays", {{{"id", 1}, {"bounds", {0, 0, 1440, 900}}, {"scale", 2}}}},
                  {"clock", {{"osVersion", "14.5"}}}};
    auto mac = platform::testing::InProcessMac::fromJSON(world.dump());
    if (!mac.ok()) {
        std::printf("captures: %s\n", mac.error().describe().c_str());
        return;
    }
    auto backend = backends::MacScreenCaptureBackend::create(
        {}, "/tmp/trel-bench-cap-" + std::to_string(::getpid()) + ".mmap");
    std::vector<double> jpeg, mmap, reference;
    for (int r = 0; r < ROUNDS; ++r) {
        auto t = Clock::now();
        auto a = backend->captureFrame(1, std::nullopt, "jpeg");
        jpeg.push_back(seconds(t));
        t = Clock::now();
        auto b = backend->captureFrame(1, std::nullopt, "mmap");
        mmap.push_back(seconds(t));
        t = Clock::now();
        auto shot = fetchScreenshot();
        auto encoded = perception::encodeBitmapJPEG(shot, 0.78);
        reference.push_back(seconds(t));
        if (!a.ok || !b.ok || !encoded || a.data["width"] != 2880 || b.data["format"] != "jpeg") {
            std::printf("captures: unexpected answers %s %s\n",
                        a.data.dump().substr(0, 200).c_str(), b.data.dump().substr(0, 200).c_str());
            return;
        }
    }
    const double j = median(jpeg), m = median(mmap), ref = median(reference);
    std::printf(
        "capture_frame 2880x1800: inline JPEG %.1f ms, mmap (JPEG in the file) %.1f ms, "
        "screenshot + encoder %.1f ms: %.2fx and %.2fx (goal <= 1.3x)\n",
        j * 1e3, m * 1e3, ref * 1e3, j / ref, m / ref);
}

}  // namespace

int main() {
    frameFile();
    captures();
    return 0;
}
