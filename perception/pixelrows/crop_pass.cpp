#include "perception/pixelrows/crop_pass.h"

#include <cmath>

#include "dump/walker/geometry.h"
#include "perception/pixelrows/pipeline.h"
#include "platform/clock.h"

namespace trel::perception {
namespace {

constexpr double CROP_MIN_POINTS = 8;

uint32_t pixels(double v) {
    return v < 1 ? 1u : static_cast<uint32_t>(std::min(v, 4294967295.0));
}

}  // namespace

double pixelRowsPlanScale(double imageWidth, double pointsWidth, bool accurate, double maxWidth) {
    if (!(imageWidth > 0) || !(pointsWidth > 0) || !(maxWidth > 0)) return 1;
    const double cap = maxWidth / imageWidth;
    if (accurate) return std::min(cap, 1.0);
    const double enlarge = std::max(PIXEL_ROWS_FAST_PX_PER_PT / (imageWidth / pointsWidth), 1.0);
    return std::min(cap, enlarge);
}

std::optional<Raster> pixelRowsRender(const Raster& image, double scale) {
    if (image.width < 1 || image.height < 1) return std::nullopt;
    if (std::fabs(scale - 1) < 0.001) return image;
    if (!(scale > 0) || !std::isfinite(scale)) return std::nullopt;
    return scaleLanczos(image, pixels(std::ceil(image.width * scale)),
                        pixels(std::ceil(image.height * scale)));
}

std::optional<PixelRowsScaled> pixelRowsScaledImage(const Raster& image, double targetWidth) {
    if (image.width < 1 || image.height < 1) return std::nullopt;
    double scale = 1;
    if (targetWidth > 0 && targetWidth / image.width < 1) scale = targetWidth / image.width;
    if (scale < 1) {
        if (auto scaled = scaleLanczos(image, pixels(std::round(image.width * scale)),
                                       pixels(std::round(image.height * scale)))) {
            const double s = static_cast<double>(scaled->width) / image.width;
            return PixelRowsScaled{std::move(*scaled), s};
        }
    }
    return PixelRowsScaled{image, 1};
}

double pixelRowsScale(double imageWidth, double target) {
    if (!(imageWidth > 0) || !(target > 0)) return 1;
    return std::min(target / imageWidth, 1.0);
}

std::optional<PixelRowsCropResult> pixelRowsCropPass(const Raster& image, const Rect& bounds,
                                                     const Rect& crop, bool accurate,
                                                     size_t maxRows,
                                                     const std::optional<PixelPassHandle>& pass,
                                                     bool allowFastFallback) {
    const Rect region = dump::intersection(crop, bounds);
    if (dump::isNull(region) || !(region.size.width >= CROP_MIN_POINTS) ||
        !(region.size.height >= CROP_MIN_POINTS))
        return std::nullopt;
    if (!(bounds.size.width > 0) || !(bounds.size.height > 0)) return std::nullopt;
    const double extentW = image.width, extentH = image.height;
    const double pixelsPerPoint = extentW / bounds.size.width;
    // In the frame's pixels with the origin at the bottom left, as the renderer addresses them.
    const Rect inPixels{
        {(region.origin.x - bounds.origin.x) * pixelsPerPoint,
         extentH - (region.origin.y + region.size.height - bounds.origin.y) * pixelsPerPoint},
        {region.size.width * pixelsPerPoint, region.size.height * pixelsPerPoint}};
    const Rect pixelCrop =
        dump::intersection(rectIntegral(inPixels), Rect{{0, 0}, {extentW, extentH}});
    if (dump::isNull(pixelCrop) || !(pixelCrop.size.width >= 1) || !(pixelCrop.size.height >= 1))
        return std::nullopt;

    const double start = platform::clock().now();
    const double pixelCropMaxY = pixelCrop.origin.y + pixelCrop.size.height;
    const Raster cut = cropRaster(image, static_cast<uint32_t>(pixelCrop.origin.x),
                                  static_cast<uint32_t>(extentH - pixelCropMaxY),
                                  static_cast<uint32_t>(pixelCrop.size.width),
                                  static_cast<uint32_t>(pixelCrop.size.height));
    const double scale = pixelRowsPlanScale(pixelCrop.size.width, region.size.width, accurate,
                                            PIXEL_ROWS_CROP_MAX_WIDTH);
    auto rendered = pixelRowsRender(cut, scale);
    if (!rendered) return std::nullopt;
    const double scaleMs = pixelRowsRound((platform::clock().now() - start) * 1000, 2);

    const Rect shows{
        {bounds.origin.x + pixelCrop.origin.x / pixelsPerPoint,
         bounds.origin.y + (extentH - pixelCropMaxY) / pixelsPerPoint},
        {pixelCrop.size.width / pixelsPerPoint, pixelCrop.size.height / pixelsPerPoint}};
    PixelRowsPass read = pixelRowsFromScaled(
        *rendered, shows, {}, true,
        accurate ? platform::RecognitionLevel::Accurate : platform::RecognitionLevel::Fast, maxRows,
        pass);

    PixelRowsCropResult result;
    result.rows = std::move(read.rows);
    result.recognizeMs = read.recognizeMs;
    result.failure = std::move(read.failure);
    result.scaleMs = scaleMs;
    result.scale = rendered->width / pixelCrop.size.width;
    result.width = rendered->width;
    result.height = rendered->height;
    result.accurate = accurate;

    if (result.failure && accurate && allowFastFallback && !(pass && pass->cancelled())) {
        if (auto fast = pixelRowsCropPass(image, bounds, crop, false, maxRows, pass, false)) {
            fast->recognizeMs += result.recognizeMs;
            fast->scaleMs += result.scaleMs;
            fast->fallbackFrom = std::move(result.failure);
            return fast;
        }
    }
    return result;
}

}  // namespace trel::perception
