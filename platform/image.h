#pragma once
// An image as the window server hands it out: encoded bytes (PNG) and the pixel size. Images are
// values; decoding belongs to whoever reads the pixels.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace trel::platform {

// What an image made from another one (a crop, a scaled render) shows of it: the other image's
// encoded bytes and the part of it, normalised to it (0 … 1, origin at the top left). A recognizer
// that knows what the other image reads (the simulated Mac's) answers for the part.
struct ImageOrigin {
    std::shared_ptr<const std::string> source;
    double x = 0, y = 0, width = 1, height = 1;
};

struct Image {
    Image() = default;
    Image(uint32_t w, uint32_t h, std::string bytes)
        : pixelWidth(w), pixelHeight(h), png(std::move(bytes)) {}

    uint32_t pixelWidth = 0;
    uint32_t pixelHeight = 0;
    std::string png;     // the encoded image, PNG
    ImageOrigin origin;  // no source: an image in its own right

    bool empty() const { return png.empty() || pixelWidth == 0 || pixelHeight == 0; }
};

}  // namespace trel::platform
