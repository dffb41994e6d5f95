// Cropping, Lanczos scaling (libswscale) and PNG encoding (libpng) of decoded images.

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/version.h>
#include <libswscale/swscale.h>
#include <libswscale/version.h>
}
#include <png.h>

#include "perception/image/bitmap_codec.h"
#include "perception/image/raster.h"

namespace trel::perception {
namespace {

#define TREL_STRINGIFY2(x) #x
#define TREL_STRINGIFY(x) TREL_STRINGIFY2(x)

// The scaler is loaded on the first scaling: linked in, its libraries (libavutil brings the video
// drivers, some 20 shared objects) would load at every start of the program, and they have no
// static form that links into a position-independent program.
struct Scaler {
    decltype(&sws_getContext) getContext = nullptr;
    decltype(&sws_scale) scale = nullptr;
    decltype(&sws_freeContext) freeContext = nullptr;
};

const Scaler* scaler() {
    static std::once_flag once;
    static Scaler loaded;
    static bool ok = false;
    std::call_once(once, [] {
        // The library of the major version our headers describe, nothing else.
        void* sws = ::dlopen("libswscale.so." TREL_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
                             RTLD_NOW | RTLD_LOCAL);
        void* util = ::dlopen("libavutil.so." TREL_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
                              RTLD_NOW | RTLD_LOCAL);
        if (sws == nullptr || util == nullptr) return;
        loaded.getContext =
            reinterpret_cast<decltype(&sws_getContext)>(::dlsym(sws, "sws_getContext"));
        loaded.scale = reinterpret_cast<decltype(&sws_scale)>(::dlsym(sws, "sws_scale"));
        loaded.freeContext =
            reinterpret_cast<decltype(&sws_freeContext)>(::dlsym(sws, "sws_freeContext"));
        auto setLogLevel =
            reinterpret_cast<decltype(&av_log_set_level)>(::dlsym(util, "av_log_set_level"));
        // The scaler's own messages would reach stderr, which belongs to the caller.
        if (setLogLevel != nullptr) setLogLevel(AV_LOG_QUIET);
        ok = loaded.getContext != nullptr && loaded.scale != nullptr &&
             loaded.freeContext != nullptr && setLogLevel != nullptr;
    });
    return ok ? &loaded : nullptr;
}

}  // namespace

Raster cropRaster(const Raster& image, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    Raster out;
    out.width = w;
    out.height = h;
    out.rgba.resize(uint64_t{w} * h * 4);
    for (uint32_t row = 0; row < h; ++row)
        std::memcpy(out.rgba.data() + uint64_t{row} * w * 4,
                    image.rgba.data() + (uint64_t{y + row} * image.width + x) * 4, uint64_t{w} * 4);
    const platform::ImageOrigin& o = image.origin;
    out.origin = o;
    out.origin.x = o.x + o.width * x / image.width;
    out.origin.y = o.y + o.height * y / image.height;
    out.origin.width = o.width * w / image.width;
    out.origin.height = o.height * h / image.height;
    return out;
}

namespace {

// One Lanczos resampling of packed 4-byte pixels; false when the scaler refuses.
bool scalePacked(AVPixelFormat format, const uint8_t* source, int width, int height, int stride,
                 uint8_t* dest, int w, int h, int destStride) {
    const Scaler* sws = scaler();
    if (sws == nullptr) return false;
    SwsContext* context =
        sws->getContext(width, height, format, w, h, format,
                        SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                        nullptr, nullptr, nullptr);
    if (context == nullptr) return false;
    const uint8_t* sources[4] = {source, nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {stride, 0, 0, 0};
    uint8_t* dests[4] = {dest, nullptr, nullptr, nullptr};
    const int destStrides[4] = {destStride, 0, 0, 0};
    const int rows = sws->scale(context, sources, sourceStrides, 0, height, dests, destStrides);
    sws->freeContext(context);
    return rows == h;
}

}  // namespace

std::optional<Raster> scaleLanczos(const Raster& image, uint32_t w, uint32_t h) {
    if (image.empty() || w == 0 || h == 0 || w > IMAGE_MAX_SIDE || h > IMAGE_MAX_SIDE ||
        uint64_t{w} * h > IMAGE_MAX_PIXELS)
        return std::nullopt;
    Raster out;
    out.width = w;
    out.height = h;
    out.rgba.resize(uint64_t{w} * h * 4);
    out.origin = image.origin;
    if (!scalePacked(AV_PIX_FMT_RGBA, image.rgba.data(), static_cast<int>(image.width),
                     static_cast<int>(image.height), static_cast<int>(image.width * 4),
                     out.rgba.data(), static_cast<int>(w), static_cast<int>(h),
                     static_cast<int>(w * 4)))
        return std::nullopt;
    return out;
}

std::optional<platform::BitmapImage> scaleBitmapLanczos(const platform::BitmapImage& image,
                                                        int64_t w, int64_t h) {
    if (!image.usable() || w < 1 || h < 1 || w > IMAGE_MAX_SIDE || h > IMAGE_MAX_SIDE ||
        image.width > IMAGE_MAX_SIDE || image.height > IMAGE_MAX_SIDE ||
        image.bytesPerRow > INT32_MAX)
        return std::nullopt;
    auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w * h * 4));
    if (!scalePacked(AV_PIX_FMT_BGRA, image.bytes->data(), static_cast<int>(image.width),
                     static_cast<int>(image.height), static_cast<int>(image.bytesPerRow),
                     bytes->data(), static_cast<int>(w), static_cast<int>(h),
                     static_cast<int>(w * 4)))
        return std::nullopt;
    platform::BitmapImage out;
    out.width = w;
    out.height = h;
    out.bytesPerRow = w * 4;
    out.bytes = std::move(bytes);
    return out;
}

Result<platform::Image> encodePNG(const Raster& image) {
    if (image.empty()) return Error(ErrorDomain::Platform, -1, "png_image_write", "no pixels");
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    // Fast compression: the bytes only travel to the recognizer.
    png.flags = PNG_IMAGE_FLAG_FAST;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr))
        return Error(ErrorDomain::Platform, -1, "png_image_write_to_memory", png.message);
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgba.data(), 0, nullptr))
        return Error(ErrorDomain::Platform, -1, "png_image_write_to_memory", png.message);
    bytes.resize(size);
    platform::Image out(image.width, image.height, std::move(bytes));
    out.origin = image.origin;
    return out;
}

}  // namespace trel::perception
