#include "perception/eyes/tile_hashes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "dump/walker/geometry.h"
#include "perception/pixelrows/records.h"

namespace trel::perception {

uint64_t eyesHashRow(uint64_t h, const uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word = 0;
        // Little-endian by definition, whatever the host; on a little-endian host one load (the
        // byte loop is not always merged into one once inlined in the tile loop).
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&word, p + i, sizeof word);
        } else {
            for (size_t b = 0; b < 8; ++b) word |= static_cast<uint64_t>(p[i + b]) << (8 * b);
        }
        h ^= word;
        h *= EYES_FNV_PRIME;
    }
    for (; i < n; ++i) {
        h ^= p[i];
        h *= EYES_FNV_PRIME;
    }
    return h;
}

EyesTileHashes::EyesTileHashes(int64_t tile) : tile_(std::max<int64_t>(tile, 8)) {}

void EyesTileHashes::reset() {
    width_ = height_ = cols_ = 0;
    hashes_.clear();
    known_.clear();
    memo_.clear();
    memoTouched_.clear();
}

std::vector<bool> EyesTileHashes::changed(const std::vector<platform::AXRect>& rects,
                                          const uint8_t* base, int64_t width, int64_t height,
                                          int64_t bytesPerRow, int64_t bytesPerPixel) {
    std::vector<bool> flags(rects.size(), true);
    if (!(width > 0 && height > 0 && bytesPerRow >= width * bytesPerPixel) || base == nullptr ||
        bytesPerPixel <= 0)
        return flags;
    if (width != width_ || height != height_) {
        width_ = width;
        height_ = height;
        cols_ = (width + tile_ - 1) / tile_;
        const size_t tiles = static_cast<size_t>(cols_ * rows());
        hashes_.assign(tiles, 0);
        known_.assign(tiles, false);
        memo_.assign(tiles, -1);
        memoTouched_.clear();
    }
    for (size_t i : memoTouched_) memo_[i] = -1;
    memoTouched_.clear();

    const platform::AXRect frame{{0, 0}, {static_cast<double>(width), static_cast<double>(height)}};
    for (size_t k = 0; k < rects.size(); ++k) {
        const platform::AXRect r = dump::intersection(rectIntegral(rects[k]), frame);
        if (dump::isNull(r) || r.size.width < 1 || r.size.height < 1) continue;
        const auto minX = static_cast<int64_t>(r.origin.x), minY = static_cast<int64_t>(r.origin.y);
        const auto maxX = static_cast<int64_t>(r.origin.x + r.size.width);
        const auto maxY = static_cast<int64_t>(r.origin.y + r.size.height);
        const int64_t c0 = minX / tile_, c1 = (maxX - 1) / tile_;
        const int64_t r0 = minY / tile_, r1 = (maxY - 1) / tile_;
        bool any = false;
        for (int64_t row = r0; row <= r1; ++row) {
            // The tiles of a band are hashed together, a pixel row at a time, so memory is read
            // in order rather than a tile's column at a stride; each tile's hash is the same.
            band_.clear();
            for (int64_t col = c0; col <= c1; ++col)
                if (memo_[static_cast<size_t>(col + row * cols_)] < 0)
                    band_.push_back({col, EYES_FNV_OFFSET});
            const int64_t y0 = row * tile_, y1 = std::min(y0 + tile_, height_);
            for (int64_t y = y0; y < y1; ++y)
                for (auto& [col, h] : band_) {
                    const int64_t x0 = col * tile_, x1 = std::min(x0 + tile_, width_);
                    h = eyesHashRow(h, base + y * bytesPerRow + x0 * bytesPerPixel,
                                    static_cast<size_t>((x1 - x0) * bytesPerPixel));
                }
            for (const auto& [col, h] : band_) {
                const auto i = static_cast<size_t>(col + row * cols_);
                const bool verdict = !known_[i] || hashes_[i] != h;
                hashes_[i] = h;
                known_[i] = true;
                memo_[i] = verdict ? 1 : 0;
                memoTouched_.push_back(i);
            }
            for (int64_t col = c0; col <= c1; ++col)
                any = any || memo_[static_cast<size_t>(col + row * cols_)] == 1;
        }
        flags[k] = any;
    }
    return flags;
}

}  // namespace trel::perception
