#include "perception/pixelrows/pipeline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "dump/walker/geometry.h"
#include "perception/pixelrows/homoglyphs.h"
#include "perception/pixelrows/levels.h"
#include "platform/clock.h"
#include "platform/services.h"

namespace trel::perception {

PixelCropLines pixelRowsRecognizeCrop(const Raster& image, const Rect& crop, const Rect& bounds,
                                      double pixelsPerPoint, platform::RecognitionLevel level,
                                      size_t maxLines, const std::optional<PixelPassHandle>& pass) {
    if (pass && pass->cancelled()) return {};
    const Rect whole{{0, 0}, {static_cast<double>(image.width), static_cast<double>(image.height)}};
    const Rect cut = dump::intersection(rectIntegral(crop), whole);
    if (dump::isNull(cut) || !(cut.size.width >= 1) || !(cut.size.height >= 1)) return {};
    std::optional<Raster> piece;
    if (!(cut == whole))
        piece = cropRaster(
            image, static_cast<uint32_t>(cut.origin.x), static_cast<uint32_t>(cut.origin.y),
            static_cast<uint32_t>(cut.size.width), static_cast<uint32_t>(cut.size.height));
    auto encoded = encodePNG(piece ? *piece : image);
    if (!encoded) return {};

    platform::TextRecognitionRequest request;
    request.level = level;
    request.usesLanguageCorrection = false;
    request.languages = PixelRowsLanguages::forLevel(level);
    request.automaticallyDetectsLanguage = false;
    request.cancellation = std::make_shared<platform::RecognitionCancellation>();
    if (pass) pass->running([c = request.cancellation] { c->cancel(); });
    struct DropStop {
        const std::optional<PixelPassHandle>& pass;
        ~DropStop() {
            if (pass) pass->running(nullptr);
        }
    } dropStop{pass};

    if (platform::services().textRecognizer == nullptr)
        return {{},
                PixelRowsFailure::fromError(Error(ErrorDomain::Platform, -1, "recognize",
                                                  "no text recognizer",
                                                  platform::RECOGNITION_ERROR_DOMAIN))};
    auto observations = platform::textRecognizer().recognize(*encoded, request);
    if (pass && pass->cancelled()) return {};
    if (!observations) return {{}, PixelRowsFailure::fromError(observations.error())};

    PixelCropLines out;
    const size_t n = std::min(maxLines, observations->size());
    for (size_t i = 0; i < n; ++i) {
        const platform::TextObservation& o = (*observations)[i];
        auto top = o.topCandidates(1);
        if (top.empty()) continue;
        const Rect rect = pixelRowsGlobalRect(o.boundingBox, cut, bounds, pixelsPerPoint);
        std::string text = pixelRowsFoldHomoglyphs(top[0].string, request.languages);
        // The platform reports confidences in single precision.
        const double c = top[0].confidence;
        const double confidence =
            std::fabs(c) <= std::numeric_limits<float>::max() ? static_cast<float>(c) : c;
        if (!pixelRowsAccept(text, confidence, rect)) continue;
        out.lines.push_back({pixelRowsTrim(text), confidence, rect});
    }
    return out;
}

PixelRowsPass pixelRowsFromScaled(const Raster& image, const Rect& bounds,
                                  const std::vector<Rect>& dirty, bool full,
                                  platform::RecognitionLevel level, size_t maxRows,
                                  const std::optional<PixelPassHandle>& pass) {
    PixelRowsPass out;
    if (!(bounds.size.width > 0) || !(bounds.size.height > 0)) {
        out.mode = "invalid-bounds";
        return out;
    }
    out.regions = full ? std::vector<Rect>{bounds}
                       : pixelRowsRegions(dirty, bounds, PIXEL_ROWS_MAX_REGIONS, 0.6, 8);
    out.mode = out.regions.size() == 1 && out.regions[0] == bounds ? "full" : "dirty";
    const double pixelsPerPoint = image.width / bounds.size.width;
    const double start = platform::clock().now();
    std::vector<PixelTextLine> lines;
    for (const Rect& region : out.regions) {
        if (pass && pass->cancelled()) break;
        const Rect crop{{(region.origin.x - bounds.origin.x) * pixelsPerPoint,
                         (region.origin.y - bounds.origin.y) * pixelsPerPoint},
                        {region.size.width * pixelsPerPoint, region.size.height * pixelsPerPoint}};
        PixelCropLines read =
            pixelRowsRecognizeCrop(image, crop, bounds, pixelsPerPoint, level, maxRows, pass);
        if (read.failure) {
            out.failure = std::move(read.failure);
            break;
        }
        for (auto& l : read.lines) lines.push_back(std::move(l));
    }
    out.recognizeMs = pixelRowsRound((platform::clock().now() - start) * 1000, 2);
    if (!out.failure) out.rows = pixelRowsRows(lines, maxRows);
    return out;
}

}  // namespace trel::perception
