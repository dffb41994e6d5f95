#pragma once
// Images prepared for the pixel-row pass: whole frames scaled down to a target width, and the
// crop pass, which cuts one rectangle out of a full-resolution frame, renders it at a resolution
// for the recognition level, reads it, and after a failed accurate reading tries the fast level
// once. Scaling is Lanczos resampling (libswscale). Synchronous, on the caller's thread.

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "perception/image/raster.h"
#include "perception/pixelrows/pass_control.h"
#include "perception/pixelrows/records.h"

namespace trel::perception {

inline constexpr double PIXEL_ROWS_TARGET_WIDTH = 1568.0;
inline constexpr double PIXEL_ROWS_CROP_MAX_WIDTH = 2400.0;
inline constexpr double PIXEL_ROWS_FAST_PX_PER_PT = 2.0;

struct PixelRowsCropResult {
    std::vector<nlohmann::json> rows;
    double recognizeMs = 0;
    double scaleMs = 0;
    double scale = 1;
    uint32_t width = 0, height = 0;
    std::optional<PixelRowsFailure> failure;
    bool accurate = false;
    std::optional<PixelRowsFailure> fallbackFrom;
};

struct PixelRowsScaled {
    Raster image;
    double scale = 1;
};

// `image` shows `bounds` (global points); `crop` is in global points. Nothing when the crop
// meets the bounds by less than 8 points a side, lies outside the image or cannot be rendered.
std::optional<PixelRowsCropResult> pixelRowsCropPass(const Raster& image, const Rect& bounds,
                                                     const Rect& crop, bool accurate,
                                                     size_t maxRows,
                                                     const std::optional<PixelPassHandle>& pass,
                                                     bool allowFastFallback);

double pixelRowsPlanScale(double imageWidth, double pointsWidth, bool accurate,
                          double maxWidth = PIXEL_ROWS_CROP_MAX_WIDTH);

// A crop rendered at `scale` (its size rounded up); within 0.001 of 1 it is copied unscaled.
std::optional<Raster> pixelRowsRender(const Raster& image, double scale);

// A frame rendered scaled down to `targetWidth` (never up; its size rounded), or unscaled when
// scaling is not needed or fails; nothing for an empty frame.
std::optional<PixelRowsScaled> pixelRowsScaledImage(const Raster& image, double targetWidth);

double pixelRowsScale(double imageWidth, double target = PIXEL_ROWS_TARGET_WIDTH);

}  // namespace trel::perception
