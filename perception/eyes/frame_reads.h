#pragma once
// What the eyes frame sink reads out of a captured frame on request: the frame as a raster, the
// screenshot's size and scaling, and the payloads of the "pixelrows" events. The requests
// themselves are members of EyesFrameSink (frame_sink.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "perception/image/raster.h"
#include "perception/pixelrows/crop_pass.h"
#include "perception/pixelrows/pipeline.h"
#include "platform/screen_capture.h"

namespace trel::perception {

inline constexpr int EYES_SCREENSHOT_JPEG_QUALITY = 70;

// A frame's pixels as RGBA rows; nothing for a format other than BGRA,
// a planar buffer, a failed lock, or fewer bytes than its rows need.
std::optional<Raster> eyesFrameRaster(const platform::PixelBuffer& buffer);

// The frame scaled to the screenshot size (eyesStreamSize of its own size) with a Lanczos
// filter; unchanged when it already has that size or scaling fails.
Raster eyesScreenshotImage(const Raster& frame);

// {"x", "y", "width", "height"} of a rectangle, unrounded.
nlohmann::json eyesBoundsObject(const Rect& r);

// The size a whole frame of this width and height is scaled to for recognition, and the scale.
struct EyesScaledSize {
    uint32_t width = 0, height = 0;
    double scale = 1;
};
EyesScaledSize eyesPixelRowsScaledSize(uint32_t width, uint32_t height);

}  // namespace trel::perception
