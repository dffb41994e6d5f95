#pragma once
// The pixel-row pass over an image already at the resolution to recognise: regions from dirty
// rectangles, one crop and one recognition request per region, the accepted lines placed in
// global points, and the rows. Synchronous, on the caller's thread; cancellable through a pass.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "perception/image/raster.h"
#include "perception/pixelrows/pass_control.h"
#include "perception/pixelrows/records.h"
#include "platform/text_recognizer.h"

namespace trel::perception {

inline constexpr size_t PIXEL_ROWS_MAX_ROWS = 300;
inline constexpr size_t PIXEL_ROWS_MAX_REGIONS = 4;

struct PixelRowsPass {
    std::vector<nlohmann::json> rows;
    std::vector<Rect> regions;
    double recognizeMs = 0;
    std::string mode;  // "full", "dirty" or "invalid-bounds"
    std::optional<PixelRowsFailure> failure;
};

struct PixelCropLines {
    std::vector<PixelTextLine> lines;
    std::optional<PixelRowsFailure> failure;
};

// `image`'s pixel width spans `bounds` (global points).
PixelRowsPass pixelRowsFromScaled(const Raster& image, const Rect& bounds,
                                  const std::vector<Rect>& dirty, bool full,
                                  platform::RecognitionLevel level,
                                  size_t maxRows = PIXEL_ROWS_MAX_ROWS,
                                  const std::optional<PixelPassHandle>& pass = std::nullopt);

// One crop (image pixels) of the image that shows `bounds`.
PixelCropLines pixelRowsRecognizeCrop(const Raster& image, const Rect& crop, const Rect& bounds,
                                      double pixelsPerPoint, platform::RecognitionLevel level,
                                      size_t maxLines,
                                      const std::optional<PixelPassHandle>& pass = std::nullopt);

}  // namespace trel::perception
