// `trel-ax daemon` against trel-sim: captures, the frame file's status and the capabilities
// answer through the real capture backend; a watch stream's events reach every client; shutdown
// removes the frame file.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/e2e/daemon/daemon_on_sim.h"
#include "tests/e2e/daemon/daemon_process.h"
#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using daemon::e2e::DaemonClient;
using nlohmann::json;

constexpr int64_t FILE_BYTES = 16'777'280;

// A 40 x 20 red PNG (the window's image), as base64.
const char* const RED_PNG =
    "iVBORw0KGgoAAAANSUhEUgAAACgAAAAUCAYAAAD/"
    "Rn+"
    "7AAAAL0lEQVR4nO3OMQ0AAAjAsPk3DSrIOHb0LwPzGXagYEE7ULCgHShY0A4ULGgHCl5biXs6G0TdvUkAAAAASUVORK5CY"
    "II=";

json world() {
    return {{"apps",
             {{{"pid", 501},
               {"bundleId", "com.example.editor"},
               {"name", "Editor"},
               {"children",
                {{{"id", "win"},
                  {"role", "AXWindow"},
                  {"frame", {10, 10, 40, 20}},
                  {"windowNumber", 40},
                  {"image", {{"png", RED_PNG}}}}}}}}},
            {"permissions", {{"screen", true}}},
            {"displays", {{{"id", 1}, {"bounds", {0, 0, 100, 50}}, {"scale", 2}}}},
            {"clock", {{"osVersion", "14.5"}}}};
}

class CaptureBackendE2E : public DaemonOnSimTest {
  protected:
    void SetUp() override { start(world()); }
};

TEST_F(CaptureBackendE2E, CapturesAnswerThroughTheFrameFileAndInline) {
    json caps = call("capabilities");
    ASSERT_TRUE(caps.contains("result")) << caps;
    EXPECT_EQ(caps["result"]["sck"], true);
    EXPECT_EQ(caps["result"]["watching"], false);
    const std::string path = caps["result"]["mmapPath"];
    const std::string dir = std::filesystem::path(path).parent_path();
    EXPECT_EQ(dir, sim_->dir().path() + "/trel-ax") << "the private state directory";
    EXPECT_EQ(std::filesystem::path(path).filename().string().rfind(
                  "trel-ax-ring-" + std::to_string(daemon_->pid()) + "-", 0),
              0u)
        << path;

    json raw = call("capture_frame", {{"format", "mmap"}});
    ASSERT_TRUE(raw.contains("result")) << raw.dump().substr(0, 300);
    EXPECT_EQ(raw["result"]["format"], "bgra");
    EXPECT_EQ(raw["result"]["mmapPath"], path);
    EXPECT_EQ(raw["result"]["width"], 200);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, FILE_BYTES);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    struct stat ds {};
    ASSERT_EQ(::stat(dir.c_str(), &ds), 0);
    EXPECT_EQ(ds.st_mode & 0777, 0700u);
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        void* map = ::mmap(nullptr, FILE_BYTES, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        ASSERT_NE(map, MAP_FAILED);
        const auto* b = static_cast<const unsigned char*>(map);
        uint64_t seq = 0;
        std::memcpy(&seq, b + 8, 8);
        EXPECT_EQ(seq, raw["result"]["seq"].get<uint64_t>());
        // The window's red at (25, 20) points, that is (50, 40) pixels: b, g, r, a.
        const unsigned char* p = b + 64 + 40 * 800 + 50 * 4;
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[2], 0xff);
        ::munmap(map, FILE_BYTES);
    }

    json inlineJpeg = call("capture_frame", {{"maxWidth", 100}});
    ASSERT_TRUE(inlineJpeg.contains("result"));
    EXPECT_EQ(inlineJpeg["result"]["format"], "jpeg");
    EXPECT_EQ(inlineJpeg["result"]["width"], 100);
    EXPECT_FALSE(inlineJpeg["result"]["base64"].get<std::string>().empty());

    json region =
        call("capture_region", {{"x", 10}, {"y", 10}, {"w", 40}, {"h", 20}, {"format", "png"}});
    ASSERT_TRUE(region.contains("result")) << region.dump().substr(0, 300);
    EXPECT_EQ(region["result"]["width"], 80);
    EXPECT_EQ(region["result"]["rect"], json({{"x", 10.0}, {"y", 10.0}, {"w", 40.0}, {"h", 20.0}}));

    json outside = call("capture_region", {{"x", 500}, {"y", 500}, {"w", 10}, {"h", 10}});
    EXPECT_EQ(outside["error"]["message"], "Crop rect outside display") << outside;

    json status = call("capture_status");
    EXPECT_EQ(status["result"]["mapped"], true);
    EXPECT_EQ(status["result"]["seq"], raw["result"]["seq"]);
    EXPECT_EQ(status["result"]["ringPath"], path);

    daemon_->signal(SIGTERM);
    EXPECT_TRUE(daemon_->wait(10));
    EXPECT_FALSE(std::filesystem::exists(path)) << "shutdown removes the frame file";
}

TEST_F(CaptureBackendE2E, WatchEventsReachEveryClient) {
    auto other = DaemonClient::connect(socket_);
    ASSERT_TRUE(other);
    json start = call("watch_start", {{"displayId", 1}});
    ASSERT_TRUE(start.contains("result")) << start;
    EXPECT_EQ(start["result"]["watching"], true);
    EXPECT_EQ(start["result"]["mode"], "sck");
    for (DaemonClient* c : {client_.get(), other.get()}) {
        std::optional<json> event;
        for (int i = 0; i < 50 && !event; ++i) {
            auto line = c->readJSON(std::chrono::milliseconds(10000));
            if (!line) break;
            if (line->value("method", "") == "watch.event") event = line;
        }
        ASSERT_TRUE(event) << "no watch.event";
        EXPECT_EQ((*event)["params"]["kind"], "frame");
        EXPECT_EQ((*event)["params"]["displayId"], 1);
        EXPECT_GE((*event)["params"]["seq"].get<int64_t>(), 1);
    }
    EXPECT_EQ(call("capabilities")["result"]["watching"], true);
    json stop = call("watch_stop");
    EXPECT_EQ(stop["result"], json({{"ok", true}, {"watching", false}}));
    EXPECT_EQ(call("capabilities")["result"]["watching"], false);
}

}  // namespace
}  // namespace trel::tests
