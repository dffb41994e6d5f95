// The text-recognition service against a simulated Mac: which image reaches the recognizer (a
// file, the main display's picture, a crop of either), with which request, and how its
// observations become rows; the failures of unreadable files, missing pictures, recognizer errors
// and cancellation.
#include "backends/recognition/text_recognizer_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "perception/image/bitmap_codec.h"
#include "perception/image/raster.h"
#include "platform/sim/codec.h"
#include "platform/testing/in_process_mac.h"
#include "platform/testing/manual_clock.h"
#include "tests/e2e/pixelrows/screenshot_reads.h"

namespace trel::backends {
namespace {

using daemon::BackendResult;
using daemon::CancelToken;
using daemon::DaemonCancelToken;
using daemon::Rect;
using nlohmann::json;
using platform::RecognitionLevel;
using platform::TextObservation;

const std::string SCREENSHOT = std::string(TREL_PIXELROWS_FIXTURES) + "/screenshot.png";

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string solidPNG(int w, int h) {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    for (int i = 0; i < w * h; ++i) bytes->insert(bytes->end(), {0x20, 0x40, 0xff, 0xff});
    platform::BitmapImage image{w, h, int64_t{w} * 4, bytes};
    return perception::encodeBitmapPNG(image).value_or("");
}

// A PNG whose header claims another size, its checksum kept right.
std::string withPngSize(std::string png, uint32_t w, uint32_t h) {
    for (int k = 0; k < 4; ++k) {
        png[16 + k] = static_cast<char>((w >> (24 - 8 * k)) & 0xff);
        png[20 + k] = static_cast<char>((h >> (24 - 8 * k)) & 0xff);
    }
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
    for (int k = 0; k < 4; ++k) png[29 + k] = static_cast<char>((crc >> (24 - 8 * k)) & 0xff);
    return png;
}

platform::AXRect box(double x, double y, double w, double h) {
    return {{x, y}, {w, h}};
}

TextObservation line(std::string text, double confidence, platform::AXRect box) {
    TextObservation o;
    o.candidates.push_back({std::move(text), confidence});
    o.boundingBox = box;
    return o;
}

// Answers what the test scripts and remembers what it was asked.
class ScriptedRecognizer final : public platform::TextRecognizer {
  public:
    Result<std::vector<TextObservation>> recognize(
        const platform::Image& image, const platform::TextRecognitionRequest& request) override {
        ++calls;
        lastImage = image;
        lastRequest = request;
        if (during) during();
        if (error) return *error;
        return observations;
    }

    std::vector<TextObservation> observations;
    std::optional<Error> error;
    std::function<void()> during;
    int calls = 0;
    platform::Image lastImage;
    platform::TextRecognitionRequest lastRequest;
};

// The main display 1 (200 × 100 pixels) shows one window; display 2 beside it is larger. The
// world's recognizer knows the screenshot fixture.
json world(bool screen = true) {
    json window = {{"id", "w"},
                   {"role", "AXWindow"},
                   {"frame", {0, 0, 200, 100}},
                   {"windowNumber", 40},
                   {"image", {{"png", platform::sim::base64Encode(solidPNG(200, 100))}}}};
    return {{"apps",
             {{{"pid", 4321},
               {"bundleId", "com.example.other"},
               {"name", "other"},
               {"children", {window}}}}},
            {"permissions", {{"screen", {{"state", screen}}}}},
            {"displays",
             {{{"id", 1}, {"bounds", {0, 0, 200, 100}}, {"scale", 1}},
              {{"id", 2}, {"bounds", {200, 0, 300, 150}}, {"scale", 1}}}},
            {"recognizer",
             {{"images", {{{"file", SCREENSHOT}, {"reads", trel::testing::screenshotReads()}}}}}}};
}

class RecognitionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = "/tmp/trel-ocr-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void start(json w = world(), bool scripted = true) {
        if (installed_) platform::install(previous_);
        installed_ = false;
        mac_.reset();
        platform::testing::InProcessMac::Options options;
        options.clock = &clock_;
        auto mac = platform::testing::InProcessMac::fromJSON(w.dump(), options);
        ASSERT_TRUE(mac.ok()) << mac.error().describe();
        mac_ = std::move(*mac);
        if (!scripted) return;
        auto s = platform::services();
        s.textRecognizer = &recognizer_;
        previous_ = platform::install(s);
        installed_ = true;
    }
    void TearDown() override {
        if (installed_) platform::install(previous_);
        mac_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::vector<json> journalOf(const std::string& kind) {
        std::vector<json> out;
        for (const json& e : mac_->journal())
            if (e.value("kind", "") == kind) out.push_back(e);
        return out;
    }

    std::string dir_;
    platform::testing::ManualClock clock_;
    std::unique_ptr<platform::testing::InProcessMac> mac_;
    ScriptedRecognizer recognizer_;
    platform::Services previous_;
    bool installed_ = false;
    MacTextRecognizerBackend backend_;
};

TEST_F(RecognitionTest, RowsComeInTheRecognizersOrderWithTheBoxFlipped) {
    start();
    recognizer_.observations = {
        line("bottom", 0.5, box(0.25, 0.0, 0.5, 0.1)),
        TextObservation{},  // no candidate: skipped
        line("top", 0.875, box(0.12345, 0.9, 0.5, 0.1)),
    };
    recognizer_.observations[2].candidates.push_back({"second best", 0.1});
    auto r = backend_.ocrImage(SCREENSHOT, std::nullopt, std::nullopt, nullptr);
    ASSERT_TRUE(r.ok) << r.data;
    const json& d = r.data;
    EXPECT_EQ(d.size(), 4u) << d;
    EXPECT_EQ(d["ok"], true);
    EXPECT_EQ(d["text"], "bottom\ntop");
    EXPECT_EQ(d["rows"], json::parse(R"([
        {"text": "bottom", "confidence": 0.5, "x": 160.0, "y": 360.0, "w": 320.0, "h": 40.0},
        {"text": "top", "confidence": 0.875, "x": 79.0, "y": 0.0, "w": 320.0, "h": 40.0}])"));
    EXPECT_EQ(recognizer_.lastImage.pixelWidth, 640u);
    EXPECT_EQ(recognizer_.lastImage.pixelHeight, 400u);
}

TEST_F(RecognitionTest, CoordinatesAreRoundedToOneDecimal) {
    start();
    // 0.123456 × 640 = 79.01…; 400 × (1 − 0.63) = 147.99…; 0.001 × 640 = 0.64.
    recognizer_.observations = {line("a", 1, box(0.123456, 0.6, 0.001, 0.03))};
    auto r = backend_.ocrImage(SCREENSHOT, std::nullopt, std::nullopt, nullptr);
    ASSERT_TRUE(r.ok);
    const json& row = r.data["rows"][0];
    EXPECT_EQ(row["x"], 79.0);
    EXPECT_EQ(row["y"], 148.0);
    EXPECT_EQ(row["w"], 0.6);
    EXPECT_EQ(row["h"], 12.0);
}

TEST_F(RecognitionTest, NothingReadIsSuccessWithEmptyRows) {
    start();
    auto r = backend_.ocrImage(SCREENSHOT, std::nullopt, std::nullopt, nullptr);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data["rows"], json::array());
    EXPECT_EQ(r.data["text"], "");
}

TEST_F(RecognitionTest, MsIsTheRecognitionsOwnTimeRounded) {
    start();
    recognizer_.during = [this] { clock_.advance(1.2346); };
    auto r = backend_.ocrImage(SCREENSHOT, std::nullopt, std::nullopt, nullptr);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data["ms"], 1235);
    recognizer_.during = [this] { clock_.advance(0.0004); };
    EXPECT_EQ(backend_.ocrImage(SCREENSHOT, std::nullopt, std::nullopt, nullptr).data["ms"], 0);
}

struct LevelCase {
    const char* name;
    bool viaPixelRows;
    json level;  // null: absent
    RecognitionLevel want;
};

class LevelTest : public RecognitionTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelTest, TheRequestHasTheLevelAndNoLanguageCorrection) {
    const LevelCase& c = GetParam();
    start();
    BackendResult r;
    if (c.viaPixelRows) {
        json opts = {{"image", SCREENSHOT}};
        if (!c.level.is_null()) opts["level"] = c.level;
        r = backend_.pixelRows(opts, nullptr);
    } else {
        r = backend_.ocrImage(
            SCREENSHOT, std::nullopt,
            c.level.is_null() ? std::nullopt : std::optional(c.level.get<std::string>()), nullptr);
    }
    ASSERT_TRUE(r.ok) << r.data;
    ASSERT_EQ(recognizer_.calls, 1);
    EXPECT_EQ(recognizer_.lastRequest.level, c.want);
    EXPECT_FALSE(recognizer_.lastRequest.usesLanguageCorrection);
    EXPECT_TRUE(recognizer_.lastRequest.languages.empty());
    EXPECT_EQ(recognizer_.lastRequest.minimumTextHeight, 0);
    EXPECT_EQ(recognizer_.lastRequest.cancellation, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LevelTest,
    ::testing::Values(LevelCase{"ocr_absent", false, nullptr, RecognitionLevel::Accurate},
                      LevelCase{"ocr_accurate", false, "accurate", RecognitionLevel::Accurate},
                      LevelCase{"ocr_medium", false, "medium", RecognitionLevel::Accurate},
                      LevelCase{"ocr_fast", false, "fast", RecognitionLevel::Fast},
                      LevelCase{"ocr_FAST", false, "FAST", RecognitionLevel::Fast},
                      LevelCase{"ocr_fast_space", false, "fast ", RecognitionLevel::Accurate},
                      LevelCase{"ocr_empty", false, "", RecognitionLevel::Accurate},
                      LevelCase{"rows_absent", true, nullptr, RecognitionLevel::Fast},
                      LevelCase{"rows_number", true, 3, RecognitionLevel::Fast},
                      LevelCase{"rows_accurate", true, "accurate", RecognitionLevel::Accurate},
                      LevelCase{"rows_Fast", true, "Fast", RecognitionLevel::Fast}),
    [](const auto& info) { return std::string(info.param.name); });

struct CropCase {
    const char* name;
    std::optional<Rect> crop;
    uint32_t w, h;            // of the image recognised
    double originX, originY;  // where it starts in the file, normalised
};

class CropTest : public RecognitionTest, public ::testing::WithParamInterface<CropCase> {};

TEST_P(CropTest, TheRecognisedImageIsTheCropInsideTheImageOrTheWhole) {
    const CropCase& c = GetParam();
    start();
    recognizer_.observations = {line("all", 1, box(0, 0, 1, 1))};
    auto r = backend_.ocrImage(SCREENSHOT, c.crop, std::nullopt, nullptr);
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(recognizer_.lastImage.pixelWidth, c.w);
    EXPECT_EQ(recognizer_.lastImage.pixelHeight, c.h);
    // Rows are relative to what was recognised.
    EXPECT_EQ(r.data["rows"][0], json({{"text", "all"},
                                       {"confidence", 1.0},
                                       {"x", 0.0},
                                       {"y", 0.0},
                                       {"w", static_cast<double>(c.w)},
                                       {"h", static_cast<double>(c.h)}}));
    auto decoded = perception::decodeImage(recognizer_.lastImage.png);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->width, c.w);
    // The recognizer can tell which part of the file it sees.
    const platform::ImageOrigin& o = recognizer_.lastImage.origin;
    ASSERT_TRUE(o.source);
    EXPECT_EQ(*o.source, readAll(SCREENSHOT));
    EXPECT_DOUBLE_EQ(o.x, c.originX);
    EXPECT_DOUBLE_EQ(o.y, c.originY);
    EXPECT_DOUBLE_EQ(o.width, c.w / 640.0);
    EXPECT_DOUBLE_EQ(o.height, c.h / 400.0);
}

INSTANTIATE_TEST_SUITE_P(
    Crops, CropTest,
    ::testing::Values(
        CropCase{"none", std::nullopt, 640, 400, 0, 0},
        CropCase{"inside", Rect{64, 40, 320, 200}, 320, 200, 0.1, 0.1},
        CropCase{"partly_outside", Rect{600, 380, 100, 100}, 40, 20, 600 / 640.0, 380 / 400.0},
        CropCase{"before_the_origin", Rect{-10, -20, 30, 40}, 20, 20, 0, 0},
        CropCase{"fractional_rounds_out", Rect{10.5, 0.25, 5, 5}, 6, 6, 10 / 640.0, 0},
        CropCase{"wholly_outside", Rect{700, 0, 10, 10}, 640, 400, 0, 0},
        CropCase{"touching_the_edge", Rect{640, 0, 10, 10}, 640, 400, 0, 0},
        CropCase{"zero_width", Rect{10, 10, 0, 10}, 640, 400, 0, 0},
        CropCase{"zero_height", Rect{10, 10, 10, 0}, 640, 400, 0, 0},
        CropCase{"negative_width", Rect{100, 10, -50, 10}, 640, 400, 0, 0},
        CropCase{"not_finite", Rect{NAN, 0, 10, 10}, 640, 400, 0, 0},
        CropCase{"everything", Rect{-1e300, -1e300, 1e301, 1e301}, 640, 400, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct BoundsCase {
    const char* name;
    json opts;  // "image" is added
    uint32_t w, h;
};

class BoundsTest : public RecognitionTest, public ::testing::WithParamInterface<BoundsCase> {};

TEST_P(BoundsTest, BoundsCropOnlyWithFourNumbers) {
    const BoundsCase& c = GetParam();
    start();
    json opts = c.opts;
    opts["image"] = SCREENSHOT;
    ASSERT_TRUE(backend_.pixelRows(opts, nullptr).ok);
    EXPECT_EQ(recognizer_.lastImage.pixelWidth, c.w);
    EXPECT_EQ(recognizer_.lastImage.pixelHeight, c.h);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, BoundsTest,
    ::testing::Values(
        BoundsCase{
            "all_four", {{"bounds", {{"x", 0}, {"y", 0}, {"w", 100}, {"h", 50.5}}}}, 100, 51},
        BoundsCase{"without_h", {{"bounds", {{"x", 0}, {"y", 0}, {"w", 100}}}}, 640, 400},
        BoundsCase{
            "a_string", {{"bounds", {{"x", 0}, {"y", "0"}, {"w", 100}, {"h", 50}}}}, 640, 400},
        BoundsCase{
            "a_boolean", {{"bounds", {{"x", 0}, {"y", true}, {"w", 100}, {"h", 50}}}}, 640, 400},
        BoundsCase{"an_array", {{"bounds", {0, 0, 100, 50}}}, 640, 400},
        BoundsCase{"top_level_keys", {{"x", 0}, {"y", 0}, {"w", 100}, {"h", 50}}, 640, 400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecognitionTest, NoPathOrAnEmptyOneReadsTheMainDisplay) {
    start();
    recognizer_.observations = {line("screen", 1, box(0, 0.5, 0.5, 0.5))};
    const std::vector<std::function<BackendResult()>> calls = {
        [&] { return backend_.ocrImage(std::nullopt, std::nullopt, std::nullopt, nullptr); },
        [&] { return backend_.ocrImage("", std::nullopt, std::nullopt, nullptr); },
        [&] { return backend_.pixelRows(json::object(), nullptr); },
        [&] {
            return backend_.pixelRows({{"image", ""}}, nullptr);
        },
        [&] {
            return backend_.pixelRows({{"image", 7}}, nullptr);
        },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        auto r = calls[i]();
        ASSERT_TRUE(r.ok) << i << " " << r.data;
        EXPECT_EQ(recognizer_.lastImage.pixelWidth, 200u) << i;
        EXPECT_EQ(recognizer_.lastImage.pixelHeight, 100u) << i;
        EXPECT_FALSE(recognizer_.lastImage.origin.source) << i;
        EXPECT_EQ(r.data["rows"][0]["w"], 100.0) << i;
        EXPECT_EQ(r.data["rows"][0]["h"], 50.0) << i;
    }
    auto shots = journalOf("capture.displayImage");
    ASSERT_EQ(shots.size(), calls.size());
    for (const json& s : shots) EXPECT_EQ(s["display"], 1);
    // The display's picture is what the recognizer sees: the window's colour.
    auto decoded = perception::decodeImage(recognizer_.lastImage.png);
    ASSERT_TRUE(decoded.ok());
    const uint8_t* p = decoded->rgba.data() + (50 * 200 + 100) * 4;
    EXPECT_EQ(p[0], 0xff);
    EXPECT_EQ(p[1], 0x40);
    EXPECT_EQ(p[2], 0x20);
}

TEST_F(RecognitionTest, TheDisplaysPictureIsCroppedInItsPixels) {
    start();
    recognizer_.observations = {line("x", 1, box(0.5, 0.5, 0.5, 0.5))};
    auto r = backend_.ocrImage(std::nullopt, Rect{150, 50, 100, 100}, std::nullopt, nullptr);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(recognizer_.lastImage.pixelWidth, 50u);
    EXPECT_EQ(recognizer_.lastImage.pixelHeight, 50u);
    EXPECT_EQ(r.data["rows"][0]["x"], 25.0);
    EXPECT_EQ(r.data["rows"][0]["y"], 0.0);
}

TEST_F(RecognitionTest, NoDisplayPictureIsNoImage) {
    for (const json& w : {world(false), [] {
                              json x = world();
                              x["screenCapture"] = {{"displayImage", {{"1", false}}}};
                              return x;
                          }()}) {
        start(w);
        auto r = backend_.ocrImage(std::nullopt, std::nullopt, std::nullopt, nullptr);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, "unavailable");
        EXPECT_EQ(r.errorMessage, "No image available for OCR");
        EXPECT_EQ(r.data, json({{"ok", false}, {"error", "unavailable"}}));
        EXPECT_EQ(recognizer_.calls, 0);
    }
}

std::string writeFile(const std::string& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

struct FileCase {
    const char* name;
    std::function<std::string(const std::string& dir)> path;
    const char* reason;
};

class FileTest : public RecognitionTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileTest, FilesThatAreNoImageAndImagesWithoutPixelsFailApart) {
    const FileCase& c = GetParam();
    start();
    const std::string path = c.path(dir_);
    auto r = backend_.ocrImage(path, std::nullopt, std::nullopt, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.errorMessage, std::string(c.reason) == "invalid_params"
                                  ? "Cannot read image at " + path
                                  : "No image available for OCR");
    EXPECT_EQ(r.data, json({{"ok", false}, {"error", c.reason}})) << "no extra data";
    EXPECT_EQ(recognizer_.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileTest,
    ::testing::Values(
        FileCase{"missing", [](const std::string&) { return std::string("/nonexistent/a.png"); },
                 "invalid_params"},
        FileCase{"a_directory", [](const std::string& dir) { return dir; }, "invalid_params"},
        FileCase{"a_device", [](const std::string&) { return std::string("/dev/zero"); },
                 "invalid_params"},
        // Nobody writes to it: a blocking open would hang here.
        FileCase{"a_fifo",
                 [](const std::string& dir) {
                     const std::string path = dir + "/fifo.png";
                     EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                     return path;
                 },
                 "invalid_params"},
        FileCase{"text", [](const std::string& dir) { return writeFile(dir, "a.png", "hello"); },
                 "invalid_params"},
        FileCase{"empty", [](const std::string& dir) { return writeFile(dir, "e.png", ""); },
                 "invalid_params"},
        FileCase{"over_the_pixel_limit",
                 [](const std::string& dir) {
                     return writeFile(dir, "big.png", withPngSize(solidPNG(4, 2), 20000, 20000));
                 },
                 "invalid_params"},
        FileCase{"a_side_too_long",
                 [](const std::string& dir) {
                     return writeFile(dir, "long.png", withPngSize(solidPNG(4, 2), 40000, 2));
                 },
                 "invalid_params"},
        FileCase{"truncated_png",
                 [](const std::string& dir) {
                     const std::string png = readAll(SCREENSHOT);
                     return writeFile(dir, "cut.png", png.substr(0, png.size() / 2));
                 },
                 "unavailable"},
        FileCase{"truncated_jpeg",
                 [](const std::string& dir) {
                     const std::string jpeg =
                         readAll(std::string(TREL_PIXELROWS_FIXTURES) + "/screenshot.jpg");
                     return writeFile(dir, "cut.jpg", jpeg.substr(0, 40));
                 },
                 "unavailable"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecognitionTest, AJpegIsRecognisedToo) {
    start();
    auto r = backend_.ocrImage(std::string(TREL_PIXELROWS_FIXTURES) + "/screenshot.jpg",
                               std::nullopt, "fast", nullptr);
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(recognizer_.lastImage.pixelWidth, 640u);
}

TEST_F(RecognitionTest, ARecognizerErrorIsUnavailableWithItsMessage) {
    start();
    recognizer_.error =
        Error(ErrorDomain::Platform, 9, "recognize", "The request failed", "com.apple.Vision");
    auto r = backend_.ocrImage(SCREENSHOT, std::nullopt, std::nullopt, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "unavailable");
    EXPECT_EQ(r.errorMessage, "The request failed");
    EXPECT_EQ(r.data, json({{"ok", false}, {"error", "unavailable"}}));
}

TEST_F(RecognitionTest, ACancelBeforeOrDuringRecognitionAborts) {
    start();
    recognizer_.observations = {line("late", 1, box(0, 0, 1, 1))};
    auto token = std::make_shared<DaemonCancelToken>();
    token->cancel();
    for (const std::optional<std::string>& path :
         {std::optional<std::string>(SCREENSHOT), std::optional<std::string>()}) {
        auto r = backend_.ocrImage(path, std::nullopt, std::nullopt, token);
        EXPECT_EQ(r.reason, "aborted");
        EXPECT_EQ(r.errorMessage, "OCR aborted");
    }
    EXPECT_EQ(backend_.pixelRows({{"image", SCREENSHOT}}, token).errorMessage, "OCR aborted");
    EXPECT_EQ(recognizer_.calls, 0);
    EXPECT_TRUE(journalOf("capture.displayImage").empty()) << "nothing taken once cancelled";

    // A cancel while the recognizer runs is seen when it returns; what it read is dropped.
    auto during = std::make_shared<DaemonCancelToken>();
    recognizer_.during = [during] { during->cancel(); };
    auto r = backend_.ocrImage(SCREENSHOT, std::nullopt, std::nullopt, during);
    EXPECT_EQ(recognizer_.calls, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorMessage, "OCR aborted");
    EXPECT_EQ(r.data, json({{"ok", false}, {"error", "aborted"}}));

    // An uncancelled token changes nothing.
    recognizer_.during = nullptr;
    EXPECT_TRUE(
        backend_
            .ocrImage(SCREENSHOT, std::nullopt, std::nullopt, std::make_shared<DaemonCancelToken>())
            .ok);
}

// Through the world's own recognizer, which knows the file and answers for the part a crop shows.
TEST_F(RecognitionTest, TheWorldsRecognizerReadsTheFileAndItsCrops) {
    start(world(), false);
    auto whole = backend_.pixelRows({{"image", SCREENSHOT}}, nullptr);
    ASSERT_TRUE(whole.ok) << whole.data;
    EXPECT_EQ(whole.data["text"], "Quarterly report\nTotal revenue 4200\nOpen settings");
    EXPECT_EQ(whole.data["rows"][0], json({{"text", "Quarterly report"},
                                           {"confidence", 0.9},
                                           {"x", 30.0},
                                           {"y", 50.0},
                                           {"w", 220.0},
                                           {"h", 25.0}}));
    // The right half of the lower part: only "Open settings", relative to the crop.
    auto part = backend_.pixelRows(
        {{"image", SCREENSHOT}, {"bounds", {{"x", 320}, {"y", 200}, {"w", 320}, {"h", 200}}}},
        nullptr);
    ASSERT_TRUE(part.ok) << part.data;
    ASSERT_EQ(part.data["rows"].size(), 1u) << part.data;
    EXPECT_EQ(part.data["rows"][0]["text"], "Open settings");
    EXPECT_EQ(part.data["rows"][0]["x"], 10.0);
    EXPECT_EQ(part.data["rows"][0]["y"], 87.5);
}

TEST(PixelCropFor, AbsentCropIsTheWholeImage) {
    EXPECT_EQ(pixelCropFor(std::nullopt, 10, 10), std::nullopt);
    EXPECT_EQ(pixelCropFor(Rect{0, 0, 10, 10}, 10, 10), (PixelCrop{0, 0, 10, 10}));
    EXPECT_EQ(pixelCropFor(Rect{9.9, 9.9, 5, 5}, 10, 10), (PixelCrop{9, 9, 1, 1}));
}

}  // namespace
}  // namespace trel::backends
