#pragma once
// What the capture backend's tests share: a simulated Mac with displays and windows of known
// colours, this process among its applications, the backend with short waits, and bounded waits
// for events and journal entries.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backends/capture/screen_capture_backend.h"
#include "perception/image/bitmap_codec.h"
#include "platform/sim/codec.h"
#include "platform/testing/in_process_mac.h"

namespace trel::backends::testing {

using nlohmann::json;

// BGRA of the colours the windows show.
inline constexpr uint32_t RED = 0xff0000ff;  // bytes 0x00 0x00 0xff 0xff in memory: b, g, r, a
inline const std::vector<uint8_t> RED_BGRA = {0x00, 0x00, 0xff, 0xff};
inline const std::vector<uint8_t> WHITE_BGRA = {0xff, 0xff, 0xff, 0xff};

inline std::string solidPNG(int w, int h, const std::vector<uint8_t>& bgra) {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    for (int i = 0; i < w * h; ++i) bytes->insert(bytes->end(), bgra.begin(), bgra.end());
    platform::BitmapImage image{w, h, int64_t{w} * 4, bytes};
    return perception::encodeBitmapPNG(image).value_or("");
}

// Display 1 (main, 100 x 50 points at scale 2), display 2 to its right (60 x 40 at 1); a red
// window of another application at (10, 10, 40, 20) and a blue one of this process at
// (60, 5, 20, 20), both on display 1.
inline const std::vector<uint8_t> BLUE_BGRA = {0xff, 0x00, 0x00, 0xff};
inline json captureWorld(const std::string& osVersion = "14.5", bool screen = true) {
    json red = {{"id", "w"},
                {"role", "AXWindow"},
                {"frame", {10, 10, 40, 20}},
                {"windowNumber", 40},
                {"image", {{"png", platform::sim::base64Encode(solidPNG(40, 20, RED_BGRA))}}}};
    json blue = {{"id", "own"},
                 {"role", "AXWindow"},
                 {"frame", {60, 5, 20, 20}},
                 {"windowNumber", 41},
                 {"image", {{"png", platform::sim::base64Encode(solidPNG(20, 20, BLUE_BGRA))}}}};
    return {{"apps",
             {{{"id", "self"},
               {"pid", ::getpid()},
               {"bundleId", "com.example.self"},
               {"name", "self"},
               {"children", {blue}}},
              {{"id", "other"},
               {"pid", 4321},
               {"bundleId", "com.example.other"},
               {"name", "other"},
               {"children", {red}}}}},
            {"permissions", {{"screen", {{"state", screen}}}}},
            {"displays",
             {{{"id", 1}, {"bounds", {0, 0, 100, 50}}, {"scale", 2}},
              {{"id", 2}, {"bounds", {100, 0, 60, 40}}, {"scale", 1}}}},
            {"clock", {{"osVersion", osVersion}}}};
}

// Short waits, so that the time-out cases take a fraction of a second.
inline CaptureTimings shortTimings() {
    CaptureTimings t;
    t.watchStart = 0.5;
    t.streamStart = 0.3;
    t.watchStop = 0.3;
    t.screenshot = 0.3;
    return t;
}

class TempDir {
  public:
    TempDir() {
        std::string pattern = "/tmp/trel-cap-XXXXXX";
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Waits up to `seconds` for `done`, looking again every few milliseconds.
inline bool eventually(const std::function<bool()>& done, double seconds = 5.0) {
    std::mutex m;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(m);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        never.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

// The watch events a stream delivered.
class Events {
  public:
    daemon::RawCaptureBackend::WatchEventHandler handler() {
        return [this](const json& e) {
            std::lock_guard<std::mutex> guard(m_);
            events_.push_back(e);
        };
    }
    std::vector<json> all() {
        std::lock_guard<std::mutex> guard(m_);
        return events_;
    }
    std::vector<json> ofKind(const std::string& kind) {
        std::vector<json> out;
        for (const json& e : all())
            if (e["kind"] == kind) out.push_back(e);
        return out;
    }

  private:
    std::mutex m_;
    std::vector<json> events_;
};

class CaptureTest : public ::testing::Test {
  protected:
    void load(const json& world, CaptureTimings timings = shortTimings(),
              std::optional<std::string> ringPath = std::nullopt) {
        backend_.reset();
        mac_.reset();
        auto mac = platform::testing::InProcessMac::fromJSON(world.dump());
        ASSERT_TRUE(mac.ok()) << mac.error().describe();
        mac_ = std::move(*mac);
        backend_ =
            MacScreenCaptureBackend::create(timings, ringPath ? *ringPath : dir_.file("ring.mmap"));
    }
    void TearDown() override {
        backend_.reset();
        mac_.reset();
    }
    std::vector<json> journalOf(const std::string& kind) {
        std::vector<json> out;
        for (const json& e : mac_->journal())
            if (e.value("kind", "") == kind) out.push_back(e);
        return out;
    }
    void control(const json& r) { mac_->control(r); }

    TempDir dir_;
    std::unique_ptr<platform::testing::InProcessMac> mac_;
    std::shared_ptr<MacScreenCaptureBackend> backend_;
};

}  // namespace trel::backends::testing
