#include "backends/recognition/text_recognizer_backend.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ax/geometry.h"
#include "daemon/protocol/request.h"
#include "perception/image/bitmap_codec.h"
#include "perception/image/raster.h"
#include "platform/clock.h"
#include "platform/services.h"

namespace trel::backends {
namespace {

using daemon::BackendResult;
using nlohmann::json;

BackendResult aborted() {
    return BackendResult::failure("aborted", "OCR aborted");
}

bool cancelled(const daemon::CancelToken& cancel) {
    return cancel && cancel->isCancelled();
}

BackendResult cannotRead(const std::string& path) {
    return BackendResult::failure("invalid_params", "Cannot read image at " + path);
}

BackendResult noImage() {
    return BackendResult::failure("unavailable", "No image available for OCR");
}

// The image the recognizer is handed, or the failure that ends the call.
struct Loaded {
    std::optional<platform::Image> image;
    std::optional<BackendResult> failure;
};

// A file is an image source when it is a regular file we can read whose bytes are a PNG or JPEG
// within the pixel limits; such a source without decodable pixels has no image.
Loaded loadFile(const std::string& path, const std::optional<daemon::Rect>& crop) {
    auto bytes = perception::readImageFile(path);
    if (!bytes) return {std::nullopt, cannotRead(path)};
    auto raster = perception::decodeImage(**bytes);
    if (!raster) {
        const int64_t code = raster.error().code;
        if (code == perception::IMAGE_TOO_LARGE || code == perception::IMAGE_UNKNOWN_FORMAT)
            return {std::nullopt, cannotRead(path)};
        return {std::nullopt, noImage()};
    }
    raster->origin.source = *bytes;
    perception::Raster shown = std::move(*raster);
    if (auto part = pixelCropFor(crop, shown.width, shown.height))
        shown = perception::cropRaster(shown, part->x, part->y, part->w, part->h);
    auto png = perception::encodePNG(shown);
    if (!png) return {std::nullopt, noImage()};
    return {std::move(*png), std::nullopt};
}

Loaded loadDisplay(const std::optional<daemon::Rect>& crop) {
    auto bitmap = platform::displays().displayCreateImage(platform::displays().mainDisplayID());
    if (!bitmap || !bitmap->usable() || bitmap->width > UINT32_MAX || bitmap->height > UINT32_MAX)
        return {std::nullopt, noImage()};
    platform::BitmapImage shown = *bitmap;
    if (auto part = pixelCropFor(crop, static_cast<uint32_t>(shown.width),
                                 static_cast<uint32_t>(shown.height)))
        shown = perception::cropBitmap(shown, part->x, part->y, part->w, part->h);
    auto png = perception::encodeBitmapPNG(shown);
    if (!png) return {std::nullopt, noImage()};
    return {platform::Image(static_cast<uint32_t>(shown.width), static_cast<uint32_t>(shown.height),
                            std::move(*png)),
            std::nullopt};
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

platform::RecognitionLevel recognitionLevelFor(const std::optional<std::string>& level) {
    // Only ASCII letters lower-case to the letters of "fast", so ASCII folding is exact here.
    if (level && lowerAscii(*level) == "fast") return platform::RecognitionLevel::Fast;
    return platform::RecognitionLevel::Accurate;
}

std::optional<PixelCrop> pixelCropFor(const std::optional<daemon::Rect>& crop, uint32_t width,
                                      uint32_t height) {
    if (!crop || !(crop->w > 0) || !(crop->h > 0)) return std::nullopt;
    const double left = std::max(crop->x, 0.0);
    const double top = std::max(crop->y, 0.0);
    const double right = std::min(crop->x + crop->w, static_cast<double>(width));
    const double bottom = std::min(crop->y + crop->h, static_cast<double>(height));
    // NaN fails these too.
    if (!(right > left) || !(bottom > top)) return std::nullopt;
    // Whole pixels, rounded outwards, as the platform crops.
    const double x0 = std::floor(left), y0 = std::floor(top);
    const double x1 = std::ceil(right), y1 = std::ceil(bottom);
    return PixelCrop{static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                     static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)};
}

BackendResult MacTextRecognizerBackend::ocrImage(std::optional<std::string> imagePath,
                                                 std::optional<daemon::Rect> crop,
                                                 std::optional<std::string> level,
                                                 daemon::CancelToken cancel) {
    if (cancelled(cancel)) return aborted();
    Loaded loaded =
        imagePath && !imagePath->empty() ? loadFile(*imagePath, crop) : loadDisplay(crop);
    if (loaded.failure) return std::move(*loaded.failure);
    const platform::Image& image = *loaded.image;
    if (cancelled(cancel)) return aborted();

    const double start = platform::clock().now();
    platform::TextRecognitionRequest request;
    request.level = recognitionLevelFor(level);
    request.usesLanguageCorrection = false;
    auto observations = platform::textRecognizer().recognize(image, request);
    if (!observations) {
        const Error& e = observations.error();
        return BackendResult::failure("unavailable", e.message.empty() ? e.describe() : e.message);
    }
    if (cancelled(cancel)) return aborted();

    const double W = image.pixelWidth, H = image.pixelHeight;
    json rows = json::array();
    std::string text;
    bool first = true;
    for (const platform::TextObservation& o : *observations) {
        const auto best = o.topCandidates(1);
        if (best.empty()) continue;
        const platform::AXRect& box = o.boundingBox;
        rows.push_back({{"text", best[0].string},
                        {"confidence", best[0].confidence},
                        {"x", ax::round1(box.origin.x * W)},
                        {"y", ax::round1(H * (1 - (box.origin.y + box.size.height)))},
                        {"w", ax::round1(box.size.width * W)},
                        {"h", ax::round1(box.size.height * H)}});
        if (!first) text += '\n';
        text += best[0].string;
        first = false;
    }
    const double end = platform::clock().now();
    return BackendResult::success({{"rows", std::move(rows)},
                                   {"text", std::move(text)},
                                   {"ms", std::llround((end - start) * 1000)}});
}

BackendResult MacTextRecognizerBackend::pixelRows(daemon::Dict opts, daemon::CancelToken cancel) {
    std::optional<std::string> image, level = std::string("fast");
    std::optional<daemon::Rect> bounds;
    if (const json* v = daemon::member(opts, "image"); v && v->is_string())
        image = v->get<std::string>();
    if (const json* v = daemon::member(opts, "level"); v && v->is_string())
        level = v->get<std::string>();
    if (const json* b = daemon::member(opts, "bounds"); b && b->is_object()) {
        const json *x = daemon::member(*b, "x"), *y = daemon::member(*b, "y"),
                   *w = daemon::member(*b, "w"), *h = daemon::member(*b, "h");
        auto number = [](const json* v) { return v && v->is_number(); };
        if (number(x) && number(y) && number(w) && number(h))
            bounds = daemon::Rect{x->get<double>(), y->get<double>(), w->get<double>(),
                                  h->get<double>()};
    }
    return ocrImage(std::move(image), bounds, std::move(level), std::move(cancel));
}

}  // namespace trel::backends
