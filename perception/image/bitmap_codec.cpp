// JPEG, PNG and WebP encoding and cropping of screen bitmaps (the scaler is in raster.cpp).

#include "perception/image/bitmap_codec.h"

#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which needs FILE
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include "perception/image/raster.h"

namespace trel::perception {
namespace {

bool encodable(const platform::BitmapImage& image) {
    return image.usable() && image.width <= IMAGE_MAX_SIDE && image.height <= IMAGE_MAX_SIDE &&
           image.bytesPerRow <= INT32_MAX;
}

int percent(double quality) {
    if (!(quality >= 0)) return 0;
    if (quality > 1) return 100;
    return static_cast<int>(quality * 100 + 0.5);
}

struct JpegFailure {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFailed(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

void jpegQuiet(j_common_ptr, int) {}

}  // namespace

std::optional<std::string> encodeBitmapJPEG(const platform::BitmapImage& image, double quality) {
    if (!encodable(image)) return std::nullopt;
    // The library's own buffer, grown as it needs and freed on every way out; kept off this
    // frame because a failure leaves through longjmp.
    struct Output {
        unsigned char* buffer = nullptr;
        unsigned long length = 0;
        ~Output() { std::free(buffer); }
    };
    const auto output = std::make_unique<Output>();
    const auto info = std::make_unique<jpeg_compress_struct>();
    const auto failure = std::make_unique<JpegFailure>();
    info->err = jpeg_std_error(&failure->base);
    failure->base.error_exit = jpegFailed;
    failure->base.emit_message = jpegQuiet;
    if (setjmp(failure->jump)) {
        jpeg_destroy_compress(info.get());
        return std::nullopt;
    }
    jpeg_create_compress(info.get());
    jpeg_mem_dest(info.get(), &output->buffer, &output->length);
    info->image_width = static_cast<JDIMENSION>(image.width);
    info->image_height = static_cast<JDIMENSION>(image.height);
    info->input_components = 4;
    info->in_color_space = JCS_EXT_BGRX;  // alpha is not kept: the screen is opaque
    jpeg_set_defaults(info.get());
    jpeg_set_quality(info.get(), percent(quality), TRUE);
    jpeg_start_compress(info.get(), TRUE);
    const uint8_t* base = image.bytes->data();
    const auto stride = static_cast<size_t>(image.bytesPerRow);
    while (info->next_scanline < info->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(base + info->next_scanline * stride);
        jpeg_write_scanlines(info.get(), &row, 1);
    }
    jpeg_finish_compress(info.get());
    jpeg_destroy_compress(info.get());
    return std::string(reinterpret_cast<const char*>(output->buffer), output->length);
}

std::optional<std::string> encodeBitmapPNG(const platform::BitmapImage& image) {
    if (!encodable(image)) return std::nullopt;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_BGRA;
    // In samples of one byte each: the bytes of a row.
    const auto stride = static_cast<png_int_32>(image.bytesPerRow);
    const uint8_t* pixels = image.bytes->data();
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels, stride, nullptr))
        return std::nullopt;
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, pixels, stride, nullptr))
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

std::optional<std::string> encodeBitmapWebP(const platform::BitmapImage& image, double quality) {
    if (!encodable(image) || image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
        return std::nullopt;
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeBGRA(
        image.bytes->data(), static_cast<int>(image.width), static_cast<int>(image.height),
        static_cast<int>(image.bytesPerRow), static_cast<float>(percent(quality)), &out);
    if (size == 0 || out == nullptr) {
        WebPFree(out);
        return std::nullopt;
    }
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return bytes;
}

platform::BitmapImage cropBitmap(const platform::BitmapImage& image, int64_t x, int64_t y,
                                 int64_t w, int64_t h) {
    auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w * h * 4));
    for (int64_t row = 0; row < h; ++row)
        std::memcpy(
            bytes->data() + static_cast<size_t>(row * w * 4),
            image.bytes->data() + static_cast<size_t>((y + row) * image.bytesPerRow + x * 4),
            static_cast<size_t>(w * 4));
    platform::BitmapImage out;
    out.width = w;
    out.height = h;
    out.bytesPerRow = w * 4;
    out.bytes = std::move(bytes);
    return out;
}

}  // namespace trel::perception
