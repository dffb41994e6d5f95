#pragma once
// Screen bitmaps (blue-green-red-alpha pixels, as captures deliver them) encoded as JPEG
// (libjpeg-turbo), PNG (libpng) or WebP (libwebp), cropped, and resampled with the Lanczos filter
// (libswscale). Every function reads the pixels in place, without a colour-order pass. Pure; any
// thread.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/image.h"

namespace trel::perception {

// `quality` runs from 0 to 1. Nothing when the bitmap is unusable or the library refuses.
std::optional<std::string> encodeBitmapJPEG(const platform::BitmapImage& image, double quality);
std::optional<std::string> encodeBitmapPNG(const platform::BitmapImage& image);
std::optional<std::string> encodeBitmapWebP(const platform::BitmapImage& image, double quality);

// The pixels of (x, y, w, h), which must lie inside the bitmap; rows without padding.
platform::BitmapImage cropBitmap(const platform::BitmapImage& image, int64_t x, int64_t y,
                                 int64_t w, int64_t h);

// The bitmap resampled to w × h; nothing when the scaler refuses the sizes or is missing.
std::optional<platform::BitmapImage> scaleBitmapLanczos(const platform::BitmapImage& image,
                                                        int64_t w, int64_t h);

}  // namespace trel::perception
