#pragma once
// `trel-ax pixelrows`: the pixel-row engine over an image file, once or several times, with the
// rows, the regions read, the sizes and the time of each step as one JSON object.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "perception/image/raster.h"
#include "perception/pixelrows/records.h"
#include "platform/text_recognizer.h"

namespace trel::perception {

inline constexpr std::string_view PIXEL_ROWS_USAGE =
    "pixelrows --image=<path> [--bounds=x,y,w,h] [--dirty=x,y,w,h;\u2026] [--crop=x,y,w,h] "
    "[--max-width=<n>] [--level=fast|accurate|auto] [--runs=<n>] [--full] [--ci]";

// Prints exactly one JSON object.
void runPixelRows(const std::vector<std::string>& args);

// "x,y,w,h" to a rectangle: empty pieces dropped, pieces that are not numbers skipped; exactly
// four finite numbers with a positive width and height, else nothing.
std::optional<Rect> pixelRowsRectArg(std::string_view text);

struct PixelRowsFrameResult {
    std::vector<nlohmann::json> rows;
    std::vector<Rect> regions;
    double scale = 1;
    std::vector<double> scaleMs, recognizeMs;
    std::string mode;
    uint32_t width = 0, height = 0;
    std::optional<PixelRowsFailure> failure;
};

// The standard pipeline: the image scaled down to the target width when wider, then read.
PixelRowsFrameResult pixelRowsFromFrame(const Raster& image, const Rect& bounds,
                                        const std::vector<Rect>& dirty, bool full,
                                        platform::RecognitionLevel level, double targetWidth,
                                        size_t maxRows, int runs);

}  // namespace trel::perception
