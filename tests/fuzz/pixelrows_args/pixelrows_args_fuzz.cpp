// Fuzz target: what `pixelrows` takes from outside. The first byte chooses: even, the rest is a
// rectangle argument; odd, the rest is an image file's bytes for the decoder.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "perception/image/raster.h"
#include "perception/pixelrows/command.h"

using namespace trel::perception;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        if (auto r = pixelRowsRectArg(rest)) {
            if (!std::isfinite(r->origin.x) || !std::isfinite(r->origin.y) ||
                !(r->size.width > 0) || !(r->size.height > 0) || !std::isfinite(r->size.width) ||
                !std::isfinite(r->size.height))
                std::abort();
        }
        return 0;
    }
    auto image = decodeImage(rest);
    if (!image) return 0;
    if (image->width == 0 || image->height == 0 || image->width > IMAGE_MAX_SIDE ||
        image->height > IMAGE_MAX_SIDE ||
        image->rgba.size() != uint64_t{image->width} * image->height * 4)
        std::abort();
    return 0;
}
