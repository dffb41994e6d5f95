#pragma once
// Decoded images: 8-bit RGBA pixels, rows top to bottom, as the pixel-row engine reads them.
// Decoding (PNG with libpng, JPEG with libjpeg-turbo), Lanczos scaling (libswscale), cropping and
// the PNG the text recognizer takes. Values; pure apart from reading the file; any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.h"
#include "platform/result.h"

namespace trel::perception {

// Larger images are refused before any pixel memory is taken.
inline constexpr uint32_t IMAGE_MAX_SIDE = 32768;
inline constexpr uint64_t IMAGE_MAX_PIXELS = uint64_t{1} << 28;
// Larger files are not read (a PNG of the largest image compresses to far less).
inline constexpr uint64_t IMAGE_MAX_FILE_BYTES = uint64_t{1} << 30;

// The codes of decoding errors that say the bytes are no image we take at all, as against an
// image whose pixels would not decode: more pixels (or a longer side) than the limits above, and
// bytes that are neither PNG nor JPEG.
inline constexpr int64_t IMAGE_TOO_LARGE = -2;
inline constexpr int64_t IMAGE_UNKNOWN_FORMAT = -3;

struct Raster {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width × height × 4 bytes
    // The encoded image these pixels come from and the part of it they show, carried into every
    // crop and render (see platform::ImageOrigin).
    platform::ImageOrigin origin;

    bool empty() const { return width == 0 || height == 0; }
};

// A PNG (any colour type and bit depth) or JPEG (grey, colour or CMYK) to RGBA. Errors name what
// was wrong; nothing is written on stderr.
Result<Raster> decodeImage(std::string_view bytes);
// The bytes of a regular file (no device, fifo or directory: it is opened without blocking and
// refused unless it is one), at most IMAGE_MAX_FILE_BYTES of them.
Result<std::shared_ptr<const std::string>> readImageFile(const std::string& path);
// readImageFile, then decodeImage; the raster's origin is the whole file.
Result<Raster> decodeImageFile(const std::string& path);

// The pixels of (x, y, w, h), which must lie inside the raster.
Raster cropRaster(const Raster& image, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

// The raster resampled to w × h with a Lanczos filter; nothing when the scaler refuses the sizes.
std::optional<Raster> scaleLanczos(const Raster& image, uint32_t w, uint32_t h);

// The raster as a PNG for the text recognizer, its origin carried along.
Result<platform::Image> encodePNG(const Raster& image);

// The raster as a baseline JPEG of this quality (1 to 100); alpha is dropped.
Result<std::string> encodeJPEG(const Raster& image, int quality);

}  // namespace trel::perception
