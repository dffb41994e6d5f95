// Captures through the simulated Mac: which image is taken (a fresh stream frame, a screenshot
// sized by the backing scale with this process left out, the display image), scaling, region
// mapping, and delivery through the frame file or inline.
#include <fcntl.h>
#include <sys/mman.h>

#include <cstring>

#include "backends/capture/capture_test_world.h"
#include "backends/capture/frame_ring.h"
#include "perception/image/raster.h"
#include "platform/testing/manual_clock.h"

namespace trel::backends::testing {
namespace {

// The frame the file holds now, read as the desktop application reads it.
struct FileFrame {
    MmapRingHeader header;
    std::string payload;
};

FileFrame readFile(const std::string& path) {
    FileFrame out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    void* map = ::mmap(nullptr, TREL_MMAP_FILE_BYTES, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return out;
    const auto* base = static_cast<const unsigned char*>(map);
    out.header = readRingHeader(base);
    out.payload.assign(reinterpret_cast<const char*>(base + 64), out.header.payloadBytes);
    ::munmap(map, TREL_MMAP_FILE_BYTES);
    return out;
}

std::vector<uint8_t> pixelAt(const std::string& bgra, int64_t stride, int64_t x, int64_t y) {
    const auto* p = reinterpret_cast<const uint8_t*>(bgra.data()) + y * stride + x * 4;
    return {p, p + 4};
}

std::string decoded64(const json& reply) {
    return platform::sim::base64Decode(reply["base64"].get<std::string>()).value_or("");
}

TEST_F(CaptureTest, NoDisplayIdCapturesTheMainDisplayInlineAsJPEG) {
    load(captureWorld());
    auto r = backend_->captureFrame(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(r.ok) << r.data;
    const json& d = r.data;
    EXPECT_EQ(d.size(), 11u) << d;
    EXPECT_EQ(d["ok"], true);
    EXPECT_EQ(d["source"], "tapless");
    EXPECT_EQ(d["format"], "jpeg");
    EXPECT_EQ(d["mime"], "image/jpeg");
    EXPECT_EQ(d["displayId"], 1);
    EXPECT_EQ(d["width"], 200) << "the screenshot is sized by the backing scale";
    EXPECT_EQ(d["height"], 100);
    EXPECT_EQ(d["displayBounds"],
              json({{"x", 0.0}, {"y", 0.0}, {"width", 100.0}, {"height", 50.0}}));
    const std::string jpeg = decoded64(d);
    EXPECT_EQ(d["bytes"], jpeg.size());
    EXPECT_EQ(d["payloadBytes"], jpeg.size());
    auto raster = perception::decodeImage(jpeg);
    ASSERT_TRUE(raster.ok());
    EXPECT_EQ(raster->width, 200u);
    // The red window at (10, 10) points is at (20, 20) pixels and beyond.
    const uint8_t* p = raster->rgba.data() + (40 * 200 + 50) * 4;
    EXPECT_GT(p[0], 200);
    EXPECT_LT(p[1], 60);
    EXPECT_LT(p[2], 60);

    auto shots = journalOf("capture.screenshot");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0]["display"], 1);
    EXPECT_EQ(shots[0]["excludedPids"], json::array({::getpid()})) << "this process left out";
    EXPECT_EQ(shots[0]["config"], json({{"width", 200}, {"height", 100}, {"showsCursor", false}}));
    EXPECT_TRUE(journalOf("capture.displayImage").empty());
}

struct DeliveryCase {
    const char* name;
    std::optional<std::string> format;
    bool inFile;
    const char* formatName;
    const char* mime;
};

class Delivery : public CaptureTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(Delivery, TheFormatChoosesFileOrInlineAndTheEncoder) {
    const DeliveryCase& c = GetParam();
    load(captureWorld());
    auto r = backend_->captureFrame(2, std::nullopt, c.format);
    ASSERT_TRUE(r.ok) << r.data;
    const json& d = r.data;
    EXPECT_EQ(d["format"], c.formatName);
    EXPECT_EQ(d["mime"], c.mime);
    EXPECT_EQ(d["displayId"], 2);
    EXPECT_EQ(d["width"], 60);
    EXPECT_EQ(d["height"], 40);
    std::string payload;
    if (c.inFile) {
        EXPECT_EQ(d.size(), 13u) << d;
        EXPECT_EQ(d["mmapPath"], backend_->ring().path());
        EXPECT_EQ(d["ringPath"], backend_->ring().path());
        EXPECT_FALSE(d.contains("base64"));
        EXPECT_FALSE(d.contains("bytes"));
        const FileFrame f = readFile(backend_->ring().path());
        EXPECT_EQ(d["seq"], f.header.seq);
        EXPECT_EQ(d["timestampNs"], f.header.timestampNs);
        EXPECT_EQ(d["payloadBytes"], f.header.payloadBytes);
        EXPECT_EQ(f.header.displayId, 2u);
        EXPECT_EQ(f.header.width, 60u);
        payload = f.payload;
    } else {
        EXPECT_EQ(d.size(), 11u) << d;
        EXPECT_FALSE(d.contains("seq"));
        EXPECT_FALSE(d.contains("mmapPath"));
        payload = decoded64(d);
        EXPECT_EQ(d["bytes"], payload.size());
        EXPECT_EQ(d["payloadBytes"], payload.size());
    }
    const std::string name = c.formatName;
    if (name == "bgra") {
        EXPECT_EQ(payload.size(), 60u * 40 * 4);
        EXPECT_EQ(readFile(backend_->ring().path()).header.stride, 240u);
        EXPECT_EQ(readFile(backend_->ring().path()).header.format, 1u);
        EXPECT_EQ(pixelAt(payload, 240, 5, 5), WHITE_BGRA);
    } else if (name == "webp") {
        EXPECT_EQ(payload.substr(0, 4), "RIFF");
        EXPECT_EQ(payload.substr(8, 4), "WEBP");
        EXPECT_EQ(readFile(backend_->ring().path()).header.stride, 0u);
        EXPECT_EQ(readFile(backend_->ring().path()).header.format, 4u);
    } else if (name == "png") {
        EXPECT_EQ(payload.substr(1, 3), "PNG");
    } else {
        EXPECT_EQ(static_cast<uint8_t>(payload[0]), 0xff);
        EXPECT_EQ(static_cast<uint8_t>(payload[1]), 0xd8);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Delivery,
    ::testing::Values(DeliveryCase{"mmap", "mmap", true, "bgra", "image/x-raw-bgra"},
                      DeliveryCase{"MMAP", "MMAP", true, "bgra", "image/x-raw-bgra"},
                      DeliveryCase{"webp", "webp", true, "webp", "image/webp"},
                      DeliveryCase{"WebP", "WebP", true, "webp", "image/webp"},
                      DeliveryCase{"jpeg", "jpeg", false, "jpeg", "image/jpeg"},
                      DeliveryCase{"png", "png", false, "png", "image/png"},
                      DeliveryCase{"bgra", "bgra", false, "jpeg", "image/jpeg"},
                      DeliveryCase{"jpg", "jpg", false, "jpeg", "image/jpeg"},
                      DeliveryCase{"none", std::nullopt, false, "jpeg", "image/jpeg"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same pixels through each encoder give the bytes that encoder makes at its own quality.
TEST_F(CaptureTest, EachEncoderRunsAtItsQuality) {
    load(captureWorld());
    ASSERT_TRUE(backend_->captureFrame(2, std::nullopt, "mmap").ok);
    const FileFrame raw = readFile(backend_->ring().path());
    ASSERT_EQ(raw.header.format, 1u);
    platform::BitmapImage pixels;
    pixels.width = raw.header.width;
    pixels.height = raw.header.height;
    pixels.bytesPerRow = raw.header.stride;
    pixels.bytes =
        std::make_shared<const std::vector<uint8_t>>(raw.payload.begin(), raw.payload.end());
    ASSERT_TRUE(pixels.usable());

    auto jpeg = backend_->captureFrame(2, std::nullopt, "jpeg");
    ASSERT_TRUE(jpeg.ok) << jpeg.data;
    EXPECT_EQ(decoded64(jpeg.data), perception::encodeBitmapJPEG(pixels, 0.78).value_or("-"));
    EXPECT_NE(decoded64(jpeg.data), perception::encodeBitmapJPEG(pixels, 0.77).value_or("-"));

    ASSERT_TRUE(backend_->captureFrame(2, std::nullopt, "webp").ok);
    const std::string webp = readFile(backend_->ring().path()).payload;
    EXPECT_EQ(webp, perception::encodeBitmapWebP(pixels, 0.74).value_or("-"));
    EXPECT_NE(webp, perception::encodeBitmapWebP(pixels, 0.70).value_or("-"));

    auto png = backend_->captureFrame(2, std::nullopt, "png");
    ASSERT_TRUE(png.ok) << png.data;
    EXPECT_EQ(decoded64(png.data), perception::encodeBitmapPNG(pixels).value_or("-"));
}

TEST_F(CaptureTest, ARawFrameShowsTheDisplayPixelForPixel) {
    load(captureWorld());
    auto r = backend_->captureFrame(1, std::nullopt, "mmap");
    ASSERT_TRUE(r.ok) << r.data;
    const FileFrame f = readFile(backend_->ring().path());
    ASSERT_EQ(f.header.width, 200u);
    EXPECT_EQ(f.header.stride, 800u);
    EXPECT_EQ(pixelAt(f.payload, 800, 50, 40), RED_BGRA);
    EXPECT_EQ(pixelAt(f.payload, 800, 5, 5), WHITE_BGRA);
    EXPECT_EQ(pixelAt(f.payload, 800, 140, 30), WHITE_BGRA) << "this process's window is left out";
    EXPECT_EQ(r.data["seq"], 1);
    EXPECT_EQ(backend_->captureFrame(1, std::nullopt, "mmap").data["seq"], 2);
}

TEST_F(CaptureTest, TheDisplayImageShowsEveryWindow) {
    load(captureWorld("13.6"));
    auto r = backend_->captureFrame(1, std::nullopt, "mmap");
    ASSERT_TRUE(r.ok) << r.data;
    const FileFrame f = readFile(backend_->ring().path());
    ASSERT_EQ(f.header.width, 200u);
    EXPECT_EQ(pixelAt(f.payload, 800, 140, 30), BLUE_BGRA);
}

TEST_F(CaptureTest, ARefusedFileWriteAnswersInlineWithTheSameImage) {
    load(captureWorld(), shortTimings(), "/nonexistent-trel-dir/ring.mmap");
    auto raw = backend_->captureFrame(2, std::nullopt, "mmap");
    ASSERT_TRUE(raw.ok);
    EXPECT_EQ(raw.data["format"], "jpeg");
    EXPECT_TRUE(raw.data.contains("base64"));
    EXPECT_EQ(raw.data.size(), 11u);
    auto webp = backend_->captureFrame(2, std::nullopt, "webp");
    ASSERT_TRUE(webp.ok);
    EXPECT_EQ(webp.data["format"], "webp");
    EXPECT_EQ(webp.data["mime"], "image/webp");
    EXPECT_EQ(decoded64(webp.data).substr(8, 4), "WEBP");
}

struct SizeCase {
    const char* name;
    double side;  // points of a square display at scale 1
    const char* formatName;
};

class LargeFrames : public CaptureTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(LargeFrames, MmapGoesRawUpTo16MiBAndAsJPEGAbove) {
    json w = captureWorld("13.6");  // the display image, at the display's own size
    w["displays"] = {
        {{"id", 1}, {"bounds", {0, 0, GetParam().side, GetParam().side}}, {"scale", 1}}};
    load(w);
    auto r = backend_->captureFrame(1, std::nullopt, "mmap");
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data["format"], GetParam().formatName);
    EXPECT_TRUE(r.data.contains("seq"));
    const FileFrame f = readFile(backend_->ring().path());
    EXPECT_EQ(f.header.format, std::string(GetParam().formatName) == "bgra" ? 1u : 2u);
    if (std::string(GetParam().formatName) == "bgra") {
        EXPECT_EQ(r.data["payloadBytes"], 16'777'216);
        EXPECT_EQ(r.data["mime"], "image/x-raw-bgra");
    } else {
        EXPECT_EQ(r.data["mime"], "image/jpeg");
        EXPECT_EQ(f.header.stride, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeFrames,
                         ::testing::Values(SizeCase{"exactly16MiB", 2048, "bgra"},
                                           SizeCase{"above16MiB", 2049, "jpeg"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ScaleCase {
    const char* name;
    std::optional<int64_t> maxWidth;
    int64_t width, height;
};

class Scaling : public CaptureTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(Scaling, OnlyAPositiveWidthBelowTheImageScales) {
    load(captureWorld());
    auto r = backend_->captureFrame(1, GetParam().maxWidth, "png");
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data["width"], GetParam().width);
    EXPECT_EQ(r.data["height"], GetParam().height);
    auto raster = perception::decodeImage(decoded64(r.data));
    ASSERT_TRUE(raster.ok());
    EXPECT_EQ(raster->width, static_cast<uint32_t>(GetParam().width));
    EXPECT_EQ(raster->height, static_cast<uint32_t>(GetParam().height));
}

INSTANTIATE_TEST_SUITE_P(
    Widths, Scaling,
    ::testing::Values(ScaleCase{"absent", std::nullopt, 200, 100}, ScaleCase{"zero", 0, 200, 100},
                      ScaleCase{"negative", -5, 200, 100}, ScaleCase{"equal", 200, 200, 100},
                      ScaleCase{"wider", 500, 200, 100}, ScaleCase{"half", 100, 100, 50},
                      ScaleCase{"rounded", 33, 33, 17}, ScaleCase{"one", 1, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, ScalingKeepsWhatTheImageShows) {
    load(captureWorld());
    auto r = backend_->captureFrame(1, 100, "mmap");
    ASSERT_TRUE(r.ok);
    const FileFrame f = readFile(backend_->ring().path());
    ASSERT_EQ(f.header.width, 100u);
    EXPECT_EQ(pixelAt(f.payload, 400, 25, 20), RED_BGRA);
    EXPECT_EQ(pixelAt(f.payload, 400, 80, 40), WHITE_BGRA);
}

struct RegionCase {
    const char* name;
    uint32_t display;
    daemon::Rect rect;
    bool ok;
    int64_t width, height;
};

class Regions : public CaptureTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(Regions, TheRectangleIsMappedByPixelsPerPointAndClipped) {
    const RegionCase& c = GetParam();
    load(captureWorld());
    auto r = backend_->captureRegion(c.display, c.rect, "png");
    ASSERT_EQ(r.ok, c.ok) << r.data;
    if (!c.ok) {
        EXPECT_EQ(r.reason, "invalid_params");
        EXPECT_EQ(r.errorMessage, "Crop rect outside display");
        return;
    }
    EXPECT_EQ(r.data["width"], c.width);
    EXPECT_EQ(r.data["height"], c.height);
    EXPECT_EQ(r.data["rect"],
              json({{"x", c.rect.x}, {"y", c.rect.y}, {"w", c.rect.w}, {"h", c.rect.h}}));
    EXPECT_FALSE(r.data.contains("displayBounds"));
    EXPECT_EQ(r.data["displayId"], c.display);
}

INSTANTIATE_TEST_SUITE_P(
    Rects, Regions,
    ::testing::Values(RegionCase{"inside", 1, {10, 10, 40, 20}, true, 80, 40},
                      RegionCase{"rounded", 1, {10.2, 10.3, 3.3, 2.2}, true, 7, 4},
                      RegionCase{"partlyOutside", 1, {80, 40, 50, 50}, true, 40, 20},
                      RegionCase{"onePixelLeft", 1, {99.5, 49.5, 5, 5}, true, 1, 1},
                      RegionCase{"secondDisplay", 2, {110, 10, 20, 10}, true, 20, 10},
                      RegionCase{"whollyOutside", 1, {300, 300, 10, 10}, false, 0, 0},
                      RegionCase{"belowOnePixel", 1, {10, 10, 0.2, 10}, false, 0, 0},
                      RegionCase{"leftOfTheSecond", 2, {0, 0, 50, 10}, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, ARegionShowsItsPartOfTheDisplay) {
    load(captureWorld());
    auto r = backend_->captureRegion(1, {10, 10, 40, 20}, "mmap");
    ASSERT_TRUE(r.ok) << r.data;
    const FileFrame f = readFile(backend_->ring().path());
    ASSERT_EQ(f.header.width, 80u);
    EXPECT_EQ(pixelAt(f.payload, 320, 0, 0), RED_BGRA);
    EXPECT_EQ(pixelAt(f.payload, 320, 40, 20), RED_BGRA);
}

struct SourceCase {
    const char* name;
    const char* osVersion;
    json screenshot;  // the world's outcome for screenshots
    bool displayImage;
    bool screenshotAsked;
    bool ok;
};

class Sources : public CaptureTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(Sources, AScreenshotOnFourteenThenTheDisplayImage) {
    const SourceCase& c = GetParam();
    json w = captureWorld(c.osVersion);
    w["screenCapture"] = {{"screenshot", c.screenshot}};
    if (!c.displayImage) w["screenCapture"]["displayImage"] = {{"1", false}};
    load(w);
    auto r = backend_->captureFrame(1, std::nullopt, "png");
    EXPECT_EQ(journalOf("capture.screenshot").size(), c.screenshotAsked ? 1u : 0u);
    ASSERT_EQ(r.ok, c.ok) << r.data;
    if (!c.ok) {
        EXPECT_EQ(r.reason, "unavailable");
        EXPECT_EQ(r.errorMessage, "Display capture failed");
        EXPECT_EQ(r.data["error"], "unavailable");
        return;
    }
    EXPECT_EQ(r.data["source"], "tapless");
    EXPECT_EQ(r.data["width"], 200);
    EXPECT_EQ(journalOf("capture.displayImage").size(),
              c.screenshotAsked && c.screenshot == "completes" ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, Sources,
    ::testing::Values(SourceCase{"fourteen", "14.0", "completes", true, true, true},
                      SourceCase{"fifteen", "15.1", "completes", true, true, true},
                      SourceCase{"thirteen", "13.6", "completes", true, false, true},
                      SourceCase{"twelveThree", "12.3", "completes", true, false, true},
                      SourceCase{"twelve", "12.0", "completes", true, false, true},
                      SourceCase{"screenshotFails", "14.5", {{"code", -3801}}, true, true, true},
                      SourceCase{"screenshotNever", "14.5", "never", true, true, true},
                      SourceCase{"screenshotLate", "14.5", {{"delayMs", 1500}}, true, true, true},
                      SourceCase{"bothFail", "14.5", {{"code", -3801}}, false, true, false},
                      SourceCase{"noDisplayImage", "13.0", "completes", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, TheScreenshotIsAwaitedForItsTimeOutOnly) {
    json w = captureWorld();
    w["screenCapture"] = {{"screenshot", "never"}};
    load(w);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(backend_->captureFrame(1, std::nullopt, "png").ok);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, shortTimings().screenshot);
    EXPECT_LT(took, shortTimings().screenshot + 2.0);
    EXPECT_EQ(CaptureTimings{}.screenshot, 3.0);
}

TEST_F(CaptureTest, ADisplayTheContentDoesNotListIsNeverShotFromAnother) {
    load(captureWorld());
    auto r = backend_->captureFrame(99, std::nullopt, "png");
    EXPECT_TRUE(journalOf("capture.screenshot").empty()) << "no screenshot of display 1 for 99";
    auto images = journalOf("capture.displayImage");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]["display"], 99);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorMessage, "Display capture failed");
}

TEST_F(CaptureTest, TheStatusIsTheFrameFilesMetaAndCapabilitiesHaveSixKeys) {
    load(captureWorld());
    auto meta = backend_->readMmapRingMeta();
    ASSERT_TRUE(meta.ok);
    EXPECT_EQ(meta.data["mapped"], false);
    EXPECT_EQ(meta.data.size(), 6u);
    ASSERT_TRUE(backend_->captureFrame(1, std::nullopt, "mmap").ok);
    meta = backend_->readMmapRingMeta();
    EXPECT_EQ(meta.data.size(), 17u);
    EXPECT_EQ(meta.data["seq"], 1);
    EXPECT_EQ(meta.data["width"], 200);

    auto caps = backend_->capabilities();
    ASSERT_TRUE(caps.ok);
    EXPECT_EQ(caps.data, json({{"ok", true},
                               {"sck", true},
                               {"screenAccess", true},
                               {"mmapRing", true},
                               {"mmapPath", backend_->ring().path()},
                               {"watching", false},
                               {"taplessFallback", true}}));
    load(captureWorld("12.2", false));
    caps = backend_->capabilities();
    EXPECT_EQ(caps.data["sck"], false);
    EXPECT_EQ(caps.data["screenAccess"], false);
}

TEST_F(CaptureTest, ClosingTheBackendRemovesTheFrameFile) {
    load(captureWorld());
    ASSERT_TRUE(backend_->captureFrame(1, std::nullopt, "mmap").ok);
    const std::string path = backend_->ring().path();
    EXPECT_TRUE(std::filesystem::exists(path));
    backend_->closeAndUnlinkFrameFile();
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(backend_->captureFrame(1, std::nullopt, "mmap").ok);
    EXPECT_TRUE(std::filesystem::exists(path));
    backend_.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace trel::backends::testing
