#include "perception/eyes/frame_reads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "perception/eyes/frame_sink.h"
#include "perception/eyes/stream_controller.h"
#include "perception/pixelrows/levels.h"
#include "platform/base64.h"
#include "platform/clock.h"

namespace trel::perception {

using nlohmann::json;

namespace {

// The drawn image of the warm-up: eight black squares on white.
constexpr uint32_t WARM_WIDTH = 256, WARM_HEIGHT = 64, WARM_SQUARE = 18, WARM_TOP = 24;
constexpr uint32_t WARM_FIRST_X = 16, WARM_STEP = 28, WARM_SQUARES = 8;

const char* levelWord(bool accurate) {
    return accurate ? "accurate" : "fast";
}

double elapsedMs(double since) {
    return pixelRowsRound((platform::clock().now() - since) * 1000, 2);
}

Raster warmImage() {
    Raster r;
    r.width = WARM_WIDTH;
    r.height = WARM_HEIGHT;
    r.rgba.assign(uint64_t{WARM_WIDTH} * WARM_HEIGHT * 4, 0xff);
    for (uint32_t i = 0; i < WARM_SQUARES; ++i) {
        const uint32_t x0 = WARM_FIRST_X + i * WARM_STEP;
        for (uint32_t y = WARM_TOP; y < WARM_TOP + WARM_SQUARE; ++y)
            for (uint32_t x = x0; x < x0 + WARM_SQUARE; ++x) {
                uint8_t* p = r.rgba.data() + (uint64_t{y} * WARM_WIDTH + x) * 4;
                p[0] = p[1] = p[2] = 0;
            }
    }
    return r;
}

}  // namespace

std::optional<Raster> eyesFrameRaster(const platform::PixelBuffer& b) {
    if (b.pixelFormatType != platform::PIXEL_FORMAT_BGRA || b.planar) return std::nullopt;
    if (b.width == 0 || b.height == 0 || b.width > IMAGE_MAX_SIDE || b.height > IMAGE_MAX_SIDE)
        return std::nullopt;
    if (b.bytesPerRow < b.width * 4) return std::nullopt;
    // Rows longer than the bytes there are cannot be read (and keep the sums below in range).
    if (b.height > 1 && b.bytesPerRow > b.dataSize()) return std::nullopt;
    if (b.lockBaseAddress() != platform::CV_RETURN_SUCCESS) return std::nullopt;
    const uint8_t* base = b.baseAddress();
    // The last row needs only its pixels, not the padding after them.
    const bool enough =
        base != nullptr && b.dataSize() >= (b.height - 1) * b.bytesPerRow + b.width * 4;
    if (!enough) {
        b.unlockBaseAddress();
        return std::nullopt;
    }
    Raster out;
    out.width = static_cast<uint32_t>(b.width);
    out.height = static_cast<uint32_t>(b.height);
    out.rgba.resize(b.width * b.height * 4);
    for (size_t y = 0; y < b.height; ++y) {
        const uint8_t* src = base + y * b.bytesPerRow;
        uint8_t* dst = out.rgba.data() + y * b.width * 4;
        for (size_t x = 0; x < b.width; ++x) {
            dst[4 * x] = src[4 * x + 2];
            dst[4 * x + 1] = src[4 * x + 1];
            dst[4 * x + 2] = src[4 * x];
            dst[4 * x + 3] = src[4 * x + 3];
        }
    }
    b.unlockBaseAddress();
    out.origin = b.origin;
    return out;
}

Raster eyesScreenshotImage(const Raster& frame) {
    const EyesSize target = eyesStreamSize(frame.width, frame.height);
    if (target.width == static_cast<int64_t>(frame.width) &&
        target.height == static_cast<int64_t>(frame.height))
        return frame;
    if (target.width < 1 || target.height < 1) return frame;
    auto scaled = scaleLanczos(frame, static_cast<uint32_t>(target.width),
                               static_cast<uint32_t>(target.height));
    return scaled ? std::move(*scaled) : frame;
}

json eyesBoundsObject(const Rect& r) {
    return {
        {"x", r.origin.x}, {"y", r.origin.y}, {"width", r.size.width}, {"height", r.size.height}};
}

EyesScaledSize eyesPixelRowsScaledSize(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return {width, height, 1};
    if (!(PIXEL_ROWS_TARGET_WIDTH / width < 1)) return {width, height, 1};
    const double s = PIXEL_ROWS_TARGET_WIDTH / width;
    auto side = [](double v) { return v < 1 ? 1u : static_cast<uint32_t>(v); };
    EyesScaledSize out{side(std::round(width * s)), side(std::round(height * s)), 1};
    out.scale = static_cast<double>(out.width) / width;
    return out;
}

// ---- Screenshots ------------------------------------------------------------------------------

void EyesFrameSink::screenshot(const std::string& id) {
    Latest taken = latest();
    auto self = shared_from_this();
    imageQueue_->async([self, id, taken] {
        if (!taken.buffer)
            return self->emitter_.emit("screenshot", {{"id", id}, {"error", "no-frame"}});
        const double t0 = platform::clock().now();
        auto raster = eyesFrameRaster(*taken.buffer);
        if (!raster)
            return self->emitter_.emit("screenshot", {{"id", id}, {"error", "encode-failed"}});
        const Raster image = eyesScreenshotImage(*raster);
        auto jpeg = encodeJPEG(image, EYES_SCREENSHOT_JPEG_QUALITY);
        if (!jpeg.ok())
            return self->emitter_.emit("screenshot", {{"id", id}, {"error", "encode-failed"}});
        std::string encoded = platform::base64Encode(jpeg.value());
        self->emitter_.emit("screenshot", {{"id", id},
                                           {"screenshot", std::move(encoded)},
                                           {"width", image.width},
                                           {"height", image.height},
                                           {"capturedAt", taken.frameAt},
                                           {"ms", elapsedMs(t0)},
                                           {"displayBounds", eyesBoundsObject(taken.bounds)}});
    });
}

// ---- Pixel-row passes -------------------------------------------------------------------------

struct EyesFrameSink::PassInput {
    std::string id, token;
    bool full = false;
    std::optional<Rect> crop;
    std::shared_ptr<const platform::PixelBuffer> buffer;
    int64_t frameAt = 0;
    Rect bounds;
    std::vector<Rect> dirty;
};

std::string EyesFrameSink::beginPass(const std::string& id) {
    std::string token;
    {
        std::lock_guard<std::mutex> lock(passIdsLock_);
        token = std::to_string(++passSerial_) + ":" + id;
        passIds_[token] = id;
    }
    passes->begin(token);
    return token;
}

bool EyesFrameSink::endPass(const std::string& token) {
    const bool cancelled = passes->end(token);
    std::lock_guard<std::mutex> lock(passIdsLock_);
    passIds_.erase(token);
    return cancelled;
}

void EyesFrameSink::cancelPixelRows(const std::optional<std::string>& id) {
    if (!id) {
        (void)passes->cancel(std::nullopt);
        return;
    }
    std::vector<std::string> tokens;
    {
        std::lock_guard<std::mutex> lock(passIdsLock_);
        for (const auto& [token, of] : passIds_)
            if (of == *id) tokens.push_back(token);
    }
    for (const std::string& token : tokens) (void)passes->cancel(token);
}

void EyesFrameSink::pixelRows(const std::string& id, bool full, const std::optional<Rect>& crop) {
    if (!pixelRowsArmed) return emitter_.emit("pixelrows", {{"id", id}, {"error", "disabled"}});
    PassInput in;
    in.id = id;
    in.full = full;
    {
        std::lock_guard<std::mutex> lock(lock_);
        in.buffer = latest_;
        in.frameAt = frameAt_;
        in.bounds = bounds_;
        in.dirty = pixelDirty_;
        if (pixelDirtyUnion_) in.dirty.push_back(*pixelDirtyUnion_);
        pixelDirty_.clear();
        pixelDirtyUnion_.reset();
    }
    const std::optional<Rect> box = sharedRegionBox();
    // A crop is read only with "full"; without one, the front application's region.
    if (full) in.crop = crop ? crop : box;
    in.token = beginPass(id);
    auto self = shared_from_this();
    recognitionQueue_->async([self, in = std::move(in)] { self->runPass(in); });
}

void EyesFrameSink::runPass(const PassInput& in) {
    auto answer = [this, &in](json payload) {
        if (endPass(in.token)) payload = {{"id", in.id}, {"error", "cancelled"}};
        emitter_.emit("pixelrows", std::move(payload));
    };
    if (passes->isCancelled(in.token)) return answer({{"id", in.id}, {"error", "cancelled"}});
    if (!in.buffer) return answer({{"id", in.id}, {"error", "no-frame"}});
    const double start = platform::clock().now();
    const EyesScaledSize scaledSize = eyesPixelRowsScaledSize(
        static_cast<uint32_t>(std::min<size_t>(in.buffer->width, UINT32_MAX)),
        static_cast<uint32_t>(std::min<size_t>(in.buffer->height, UINT32_MAX)));
    auto wholeForm = [&](json rows, size_t regions, const std::string& mode, double scale,
                         double scaleMs, double recognizeMs, uint32_t w, uint32_t h) {
        const size_t count = rows.size();
        return json{{"id", in.id},
                    {"rows", std::move(rows)},
                    {"rowCount", count},
                    {"regions", regions},
                    {"mode", mode},
                    {"scale", pixelRowsRound(scale, 4)},
                    {"scaleMs", scaleMs},
                    {"recognizeMs", recognizeMs},
                    {"capturedAt", in.frameAt},
                    {"width", w},
                    {"height", h},
                    {"ms", elapsedMs(start)},
                    {"displayBounds", eyesBoundsObject(in.bounds)}};
    };
    // Nothing changed since the previous request: nothing to read.
    if (!in.full && in.dirty.empty())
        return answer(wholeForm(json::array(), 0, "dirty", scaledSize.scale, 0, 0, scaledSize.width,
                                scaledSize.height));

    std::optional<Raster> frame = eyesFrameRaster(*in.buffer);
    const PixelPassHandle handle{in.token, passes};
    const bool accurate = levelChooser.accurate();
    if (in.crop && frame) {
        auto read = pixelRowsCropPass(*frame, in.bounds, *in.crop, accurate, PIXEL_ROWS_MAX_ROWS,
                                      handle, levelChooser.mode == "auto");
        if (read) {
            if (endPass(in.token))
                return emitter_.emit("pixelrows", {{"id", in.id}, {"error", "cancelled"}});
            if (read->failure || read->fallbackFrom)
                levelChooser.noteFailure(accurate);
            else
                levelChooser.note(accurate, read->recognizeMs);
            const char* level = levelWord(read->accurate);
            if (read->failure) {
                json payload = read->failure->fields();
                payload["id"] = in.id;
                payload["level"] = level;
                payload["recognizeMs"] = read->recognizeMs;
                return emitter_.emit("pixelrows", std::move(payload));
            }
            const size_t count = read->rows.size();
            json payload = {{"id", in.id},
                            {"rows", std::move(read->rows)},
                            {"rowCount", count},
                            {"regions", 1},
                            {"mode", "window"},
                            {"scale", pixelRowsRound(read->scale, 4)},
                            {"scaleMs", read->scaleMs},
                            {"recognizeMs", read->recognizeMs},
                            {"capturedAt", in.frameAt},
                            {"width", read->width},
                            {"height", read->height},
                            {"level", level},
                            {"ms", elapsedMs(start)},
                            {"crop", eyesBoundsObject(*in.crop)},
                            {"displayBounds", eyesBoundsObject(in.bounds)}};
            if (read->fallbackFrom) {
                payload["fallbackFrom"] = "accurate";
                payload["fallbackError"] = read->fallbackFrom->fields();
            }
            return emitter_.emit("pixelrows", std::move(payload));
        }
    }

    std::optional<PixelRowsScaled> scaled;
    if (frame) scaled = pixelRowsScaledImage(*frame, PIXEL_ROWS_TARGET_WIDTH);
    if (!scaled) return answer({{"id", in.id}, {"error", "decode-failed"}});
    const double scaleMs = elapsedMs(start);
    PixelRowsPass read =
        pixelRowsFromScaled(scaled->image, in.bounds, in.dirty, in.full,
                            platform::RecognitionLevel::Fast, PIXEL_ROWS_MAX_ROWS, handle);
    if (read.failure) {
        json payload = read.failure->fields();
        payload["id"] = in.id;
        payload["level"] = "fast";
        payload["recognizeMs"] = read.recognizeMs;
        return answer(std::move(payload));
    }
    answer(wholeForm(std::move(read.rows), read.regions.size(), read.mode, scaled->scale, scaleMs,
                     read.recognizeMs, scaled->image.width, scaled->image.height));
}

// ---- Warm-up ----------------------------------------------------------------------------------

void EyesFrameSink::warmUpVision() {
    if (!pixelRowsArmed) return;
    const std::vector<bool> levels =
        pixelRowsWarmLevels(levelChooser.mode, levelChooser.virtualized);
    auto self = shared_from_this();
    platform::globalQueue(platform::QoS::Utility).async([self, levels] {
        const Raster image = warmImage();
        const Rect whole{{0, 0},
                         {static_cast<double>(WARM_WIDTH), static_cast<double>(WARM_HEIGHT)}};
        for (bool accurate : levels) {
            const double t0 = platform::clock().now();
            PixelCropLines read = pixelRowsRecognizeCrop(
                image, whole, whole, 1.0,
                accurate ? platform::RecognitionLevel::Accurate : platform::RecognitionLevel::Fast,
                1);
            const auto ms = static_cast<int64_t>((platform::clock().now() - t0) * 1000);
            std::optional<PixelRowsFailure> failure = std::move(read.failure);
            self->recognitionQueue_->async([self, accurate, ms, failure] {
                if (accurate && self->levelChooser.mode == "auto") {
                    if (failure)
                        self->levelChooser.demoted = true;
                    else
                        self->levelChooser.warmed = true;
                }
                json payload = {{"ms", ms}, {"level", levelWord(accurate)}, {"ok", !failure}};
                if (failure) payload["warmupError"] = failure->fields();
                self->emitter_.emit("pixel-warm", std::move(payload));
            });
        }
    });
}

}  // namespace trel::perception
