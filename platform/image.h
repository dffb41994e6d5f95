#pragma once
// An image as the window server hands it out: encoded bytes (PNG) and the pixel size. Images are
// values; decoding belongs to whoever reads the pixels.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace trel::platform {

// What an image made from another one (a crop, a scaled render) shows of it: the other image's
// encoded bytes (or the tag a capture named its frame by) and the part of it, normalised to it
// (0 … 1, origin at the top left). A recognizer that knows what the other image reads (the
// simulated Mac's) answers for the part.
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

// A bitmap as the capture framework and the display services hand it out (a CGImage): 4 bytes a
// pixel in the order blue, green, red, alpha (premultiplied), `height` rows of `bytesPerRow`
// bytes. The bytes are shared, never changed once made.
struct BitmapImage {
    int64_t width = 0, height = 0, bytesPerRow = 0;
    std::shared_ptr<const std::vector<uint8_t>> bytes;

    bool usable() const {
        return width > 0 && height > 0 && bytesPerRow >= width * 4 && bytes &&
               bytes->size() >= static_cast<size_t>(bytesPerRow * height);
    }
};

}  // namespace trel::platform
