#pragma once
// A 64-bit hash of every tile of the frames seen, so that dirty rectangles whose pixels did not
// change can be dropped. Used on the frames queue only; no lock.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/ax.h"

namespace trel::perception {

// FNV-1a over 8-byte little-endian words, single bytes only for the tail of each row.
inline constexpr uint64_t EYES_FNV_OFFSET = 0xcbf29ce484222325ull;
inline constexpr uint64_t EYES_FNV_PRIME = 0x100000001b3ull;

// Continues `h` over `n` bytes at `p`: 8-byte words first, then the remaining bytes.
uint64_t eyesHashRow(uint64_t h, const uint8_t* p, size_t n);

class EyesTileHashes {
  public:
    // Tile edges of 8 or less become 8.
    explicit EyesTileHashes(int64_t tile = 64);

    void reset();
    // One flag per rectangle (frame pixels): true when some pixel under it may have changed since
    // it was last hashed. Every rectangle counts as changed when the buffer's shape is unusable.
    std::vector<bool> changed(const std::vector<platform::AXRect>& rects, const uint8_t* base,
                              int64_t width, int64_t height, int64_t bytesPerRow,
                              int64_t bytesPerPixel);

    int64_t tile() const { return tile_; }
    int64_t cols() const { return cols_; }
    int64_t rows() const { return tile_ > 0 && height_ > 0 ? (height_ + tile_ - 1) / tile_ : 0; }

  private:
    const int64_t tile_;
    int64_t width_ = 0, height_ = 0, cols_ = 0;
    std::vector<uint64_t> hashes_;
    std::vector<bool> known_;
    // The verdicts of one call, by tile index; kept between calls to spare allocations.
    std::vector<int8_t> memo_;
    std::vector<std::pair<int64_t, uint64_t>> band_;  // column, running hash
    std::vector<size_t> memoTouched_;
};

}  // namespace trel::perception
