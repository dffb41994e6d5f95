// Tile hashes: the tile grid, the word-wise FNV-1a, the per-call memo and which rectangles count
// as changed.
#include "perception/eyes/tile_hashes.h"

#include <gtest/gtest.h>

namespace trel::perception {
namespace {

using platform::AXRect;

AXRect r(double x, double y, double w, double h) {
    return AXRect{{x, y}, {w, h}};
}

struct Frame {
    int64_t w, h, stride;
    std::vector<uint8_t> bytes;
    Frame(int64_t w_, int64_t h_, uint8_t fill = 0x11)
        : w(w_), h(h_), stride(w_ * 4), bytes(static_cast<size_t>(w_ * h_ * 4), fill) {}
    std::vector<bool> check(EyesTileHashes& t, const std::vector<AXRect>& rects) {
        return t.changed(rects, bytes.data(), w, h, stride, 4);
    }
};

TEST(EyesTileHashes, AStreamFrameHasTwentyFiveColumnsAndFourteenRows) {
    EyesTileHashes t;
    Frame f(1568, 882);
    f.check(t, {r(0, 0, 1, 1)});
    EXPECT_EQ(t.cols(), 25);
    EXPECT_EQ(t.rows(), 14);
}

TEST(EyesTileHashes, TheSamePixelsHashedTwiceAreUnchangedTheSecondTime) {
    EyesTileHashes t;
    Frame f(200, 100);
    EXPECT_EQ(f.check(t, {r(0, 0, 200, 100), r(70, 10, 5, 5)}), (std::vector<bool>{true, true}));
    EXPECT_EQ(f.check(t, {r(0, 0, 200, 100), r(70, 10, 5, 5)}), (std::vector<bool>{false, false}));
    t.reset();
    EXPECT_EQ(f.check(t, {r(70, 10, 5, 5)}), (std::vector<bool>{true}));
}

TEST(EyesTileHashes, OnePixelChangedMakesEveryRectangleOverItsTileChange) {
    EyesTileHashes t;
    Frame f(200, 100);
    f.check(t, {r(0, 0, 200, 100)});
    f.bytes[static_cast<size_t>((70 * 200 + 130) * 4 + 2)] ^= 1;  // tile (2, 1)
    EXPECT_EQ(f.check(t, {r(129, 65, 1, 1), r(190, 99, 1, 1), r(0, 0, 10, 10), r(120, 60, 20, 20)}),
              (std::vector<bool>{true, true, false, true}));
}

TEST(EyesTileHashes, ARectangleReachesExactlyTheTilesItsLastPixelLiesIn) {
    EyesTileHashes t;
    Frame f(128, 128);
    f.check(t, {r(0, 0, 128, 128)});
    f.bytes[static_cast<size_t>((64 * 128 + 64) * 4)] ^= 1;  // pixel (64, 64): tile (1, 1) only
    EXPECT_EQ(f.check(t, {r(64, 64, 1, 1), r(0, 0, 64, 64), r(63, 63, 2, 2), r(0, 0, 65, 64),
                          r(0, 0, 64, 65)}),
              (std::vector<bool>{true, false, true, false, false}));
}

TEST(EyesTileHashes, ASecondRectangleOverTheSameTileGetsTheFirstVerdict) {
    EyesTileHashes t;
    Frame f(64, 64);
    EXPECT_EQ(f.check(t, {r(0, 0, 4, 4), r(10, 10, 4, 4)}), (std::vector<bool>{true, true}));
}

TEST(EyesTileHashes, RectanglesOutsideTheFrameAndUnusableBuffersCountAsChanged) {
    EyesTileHashes t;
    Frame f(64, 64);
    f.check(t, {r(0, 0, 64, 64)});
    EXPECT_EQ(f.check(t, {r(100, 100, 5, 5), r(-10, -10, 5, 5), r(10, 10, 0.2, 0.2)}),
              (std::vector<bool>{true, true, false}));
    EXPECT_EQ(t.changed({r(0, 0, 4, 4)}, f.bytes.data(), 64, 64, 255, 4),
              (std::vector<bool>{true}));
    EXPECT_EQ(t.changed({r(0, 0, 4, 4)}, f.bytes.data(), 0, 64, 256, 4), (std::vector<bool>{true}));
    EXPECT_EQ(t.changed({r(0, 0, 4, 4)}, nullptr, 64, 64, 256, 4), (std::vector<bool>{true}));
}

TEST(EyesTileHashes, ANewFrameSizeForgetsEveryTile) {
    EyesTileHashes t;
    Frame a(64, 64), b(65, 64);
    a.check(t, {r(0, 0, 64, 64)});
    EXPECT_EQ(b.check(t, {r(0, 0, 1, 1)}), (std::vector<bool>{true}));
}

TEST(EyesTileHashes, TheEdgeIsAtLeastEight) {
    EXPECT_EQ(EyesTileHashes(3).tile(), 8);
    EXPECT_EQ(EyesTileHashes(64).tile(), 64);
}

TEST(EyesTileHash, RowsAreHashedAsLittleEndianWordsThenSingleBytes) {
    // 12 bytes: one word and four single bytes.
    std::vector<uint8_t> row = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint64_t want = EYES_FNV_OFFSET;
    want ^= 0x0807060504030201ull;
    want *= EYES_FNV_PRIME;
    for (uint8_t b : {9, 10, 11, 12}) {
        want ^= b;
        want *= EYES_FNV_PRIME;
    }
    EXPECT_EQ(eyesHashRow(EYES_FNV_OFFSET, row.data(), row.size()), want);
    uint64_t bytewise = EYES_FNV_OFFSET;
    for (uint8_t b : row) {
        bytewise ^= b;
        bytewise *= EYES_FNV_PRIME;
    }
    EXPECT_NE(eyesHashRow(EYES_FNV_OFFSET, row.data(), row.size()), bytewise);
}

TEST(EyesTileHashes, ANarrowLastTileIsHashedByItsOwnBytesOnly) {
    // 67 pixels wide: the last tile is 3 pixels (12 bytes a row); padding beyond the width and
    // bytes past the row do not count.
    EyesTileHashes t;
    const int64_t w = 67, h = 2, stride = 67 * 4 + 16;
    std::vector<uint8_t> bytes(static_cast<size_t>(stride * h), 7);
    t.changed({r(0, 0, 67, 2)}, bytes.data(), w, h, stride, 4);
    bytes[static_cast<size_t>(stride - 1)] = 99;  // row padding
    EXPECT_EQ(t.changed({r(64, 0, 3, 2)}, bytes.data(), w, h, stride, 4),
              (std::vector<bool>{false}));
    bytes[static_cast<size_t>(stride + 66 * 4)] = 99;  // the last pixel of the second row
    EXPECT_EQ(t.changed({r(64, 0, 3, 2)}, bytes.data(), w, h, stride, 4),
              (std::vector<bool>{true}));
}

}  // namespace
}  // namespace trel::perception
