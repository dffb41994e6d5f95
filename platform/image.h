#pragma once
// An image as the window server hands it out: encoded bytes (PNG) and the pixel size. Images are
// values; decoding belongs to whoever reads the pixels.

#include <cstdint>
#include <string>

namespace trel::platform {

struct Image {
    uint32_t pixelWidth = 0;
    uint32_t pixelHeight = 0;
    std::string png;  // the encoded image, PNG

    bool empty() const { return png.empty() || pixelWidth == 0 || pixelHeight == 0; }
};

}  // namespace trel::platform
