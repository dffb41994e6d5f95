#include "perception/image/raster.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace trel::perception {
namespace {

// A 4 × 2 test card: red, green, blue, white over black, grey 128, black, half-transparent red.
const uint8_t CARD[8][4] = {{255, 0, 0, 255},     {0, 255, 0, 255}, {0, 0, 255, 255},
                            {255, 255, 255, 255}, {0, 0, 0, 255},   {128, 128, 128, 255},
                            {0, 0, 0, 255},       {255, 0, 0, 128}};

std::string writePNG(png_uint_32 format, const void* pixels, png_uint_32 w = 4, png_uint_32 h = 2,
                     const void* colormap = nullptr, png_uint_32 colormapEntries = 0) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = w;
    png.height = h;
    png.format = format;
    png.colormap_entries = colormapEntries;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, pixels, 0, colormap));
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&png, out.data(), &size, 0, pixels, 0, colormap));
    out.resize(size);
    return out;
}

std::string writeJPEG(int components, J_COLOR_SPACE space, const std::vector<uint8_t>& pixels,
                      unsigned w = 4, unsigned h = 2) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = w;
    info.image_height = h;
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < h) {
        JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + info.next_scanline * w * components;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

void expectPixel(const Raster& r, int i, std::array<int, 4> want, int tolerance) {
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(r.rgba[i * 4 + c], want[c], tolerance) << "pixel " << i << " channel " << c;
}

TEST(DecodeImage, EveryPngColourTypeAndDepthBecomesRgba) {
    std::vector<uint8_t> rgba(&CARD[0][0], &CARD[0][0] + 32), rgb, grey, greyAlpha, index;
    std::vector<uint16_t> rgba16, grey16;
    for (const auto& p : CARD) {
        rgb.insert(rgb.end(), {p[0], p[1], p[2]});
        grey.push_back(p[1]);
        greyAlpha.insert(greyAlpha.end(), {p[1], p[3]});
        for (int c = 0; c < 4; ++c) rgba16.push_back(static_cast<uint16_t>(p[c] * 257));
        grey16.push_back(static_cast<uint16_t>(p[0] == p[1] ? p[0] * 257 : 0));
    }
    for (uint8_t i = 0; i < 8; ++i) index.push_back(i);
    struct Case {
        const char* name;
        std::string bytes;
        int tolerance;
    } cases[] = {
        {"rgba8", writePNG(PNG_FORMAT_RGBA, rgba.data()), 0},
        {"rgb8", writePNG(PNG_FORMAT_RGB, rgb.data()), 0},
        {"palette", writePNG(PNG_FORMAT_RGBA_COLORMAP, index.data(), 4, 2, rgba.data(), 8), 0},
        {"rgba16", writePNG(PNG_FORMAT_LINEAR_RGB_ALPHA, rgba16.data()), 2}};
    for (const auto& c : cases) {
        auto r = decodeImage(c.bytes);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().describe();
        EXPECT_EQ(r->width, 4u);
        EXPECT_EQ(r->height, 2u);
        // Linear 16-bit values come back through the sRGB curve: only the extremes are exact.
        for (int i : {0, 1, 2, 3, 4, 6})
            expectPixel(*r, i, {CARD[i][0], CARD[i][1], CARD[i][2], CARD[i][3]}, c.tolerance);
    }
    auto g = decodeImage(writePNG(PNG_FORMAT_GRAY, grey.data()));
    ASSERT_TRUE(g.ok());
    expectPixel(*g, 5, {128, 128, 128, 255}, 0);
    expectPixel(*g, 1, {255, 255, 255, 255}, 0);
    auto ga = decodeImage(writePNG(PNG_FORMAT_GA, greyAlpha.data()));
    ASSERT_TRUE(ga.ok());
    expectPixel(*ga, 7, {0, 0, 0, 128}, 0);
    auto g16 = decodeImage(writePNG(PNG_FORMAT_LINEAR_Y, grey16.data()));
    ASSERT_TRUE(g16.ok());
    expectPixel(*g16, 3, {255, 255, 255, 255}, 0);
    expectPixel(*g16, 4, {0, 0, 0, 255}, 0);
}

TEST(DecodeImage, ColourGreyAndCmykJpegsBecomeRgba) {
    std::vector<uint8_t> rgb, grey, cmyk;
    for (const auto& p : CARD) {
        rgb.insert(rgb.end(), {p[0], p[1], p[2]});
        grey.push_back(p[1]);
        // Adobe's inverted inks, as libjpeg's Adobe marker says: 255 is no ink.
        const uint8_t k = static_cast<uint8_t>(std::max({p[0], p[1], p[2]}));
        cmyk.insert(cmyk.end(),
                    {static_cast<uint8_t>(k == 0 ? 255 : 255 - (k - p[0]) * 255 / k),
                     static_cast<uint8_t>(k == 0 ? 255 : 255 - (k - p[1]) * 255 / k),
                     static_cast<uint8_t>(k == 0 ? 255 : 255 - (k - p[2]) * 255 / k), k});
    }
    auto colour = decodeImage(writeJPEG(3, JCS_RGB, rgb));
    ASSERT_TRUE(colour.ok()) << colour.error().describe();
    // Four by two pixels of pure colours bleed into each other through chroma subsampling.
    expectPixel(*colour, 3, {255, 255, 255, 255}, 60);
    auto g = decodeImage(writeJPEG(1, JCS_GRAYSCALE, grey));
    ASSERT_TRUE(g.ok());
    expectPixel(*g, 5, {128, 128, 128, 255}, 3);
    expectPixel(*g, 1, {255, 255, 255, 255}, 3);
    auto c = decodeImage(writeJPEG(4, JCS_CMYK, cmyk));
    ASSERT_TRUE(c.ok()) << c.error().describe();
    expectPixel(*c, 0, {255, 0, 0, 255}, 12);
    expectPixel(*c, 5, {128, 128, 128, 255}, 12);
    expectPixel(*c, 4, {0, 0, 0, 255}, 12);
}

// A PNG whose header claims another size (its checksum kept right).
std::string withPngSize(std::string png, uint32_t w, uint32_t h) {
    for (int k = 0; k < 4; ++k) {
        png[16 + k] = static_cast<char>((w >> (24 - 8 * k)) & 0xff);
        png[20 + k] = static_cast<char>((h >> (24 - 8 * k)) & 0xff);
    }
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
    for (int k = 0; k < 4; ++k) png[29 + k] = static_cast<char>((crc >> (24 - 8 * k)) & 0xff);
    return png;
}

// A JPEG whose frame header claims another size.
std::string withJpegSize(std::string jpeg, uint16_t w, uint16_t h) {
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (static_cast<uint8_t>(jpeg[i]) == 0xff && static_cast<uint8_t>(jpeg[i + 1]) == 0xc0) {
            jpeg[i + 5] = static_cast<char>(h >> 8);
            jpeg[i + 6] = static_cast<char>(h & 0xff);
            jpeg[i + 7] = static_cast<char>(w >> 8);
            jpeg[i + 8] = static_cast<char>(w & 0xff);
            break;
        }
    return jpeg;
}

TEST(DecodeImage, HugeTruncatedAndForeignImagesAreErrors) {
    std::vector<uint8_t> rgb(4 * 2 * 3, 200);
    const std::string png = writePNG(PNG_FORMAT_RGB, rgb.data());
    const std::string jpeg = writeJPEG(3, JCS_RGB, rgb);
    ASSERT_TRUE(decodeImage(withPngSize(png, 4, 2)).ok());
    for (const std::string& bad :
         {withPngSize(png, 32769, 2), withPngSize(png, 2, 40000), withPngSize(png, 20000, 20000),
          withJpegSize(jpeg, 40000, 2), withJpegSize(jpeg, 20000, 20000),
          png.substr(0, png.size() / 2), jpeg.substr(0, 40), std::string("GIF89a"), std::string()})
        EXPECT_FALSE(decodeImage(bad).ok()) << bad.size();
    // The largest accepted side on its own is no error of size.
    EXPECT_NE(decodeImage(withPngSize(png, 32768, 1)).error().message, "image too large");
    // What is no image at all is told apart from an image that does not decode.
    for (const std::string& big :
         {withPngSize(png, 32769, 2), withPngSize(png, 20000, 20000), withJpegSize(jpeg, 40000, 2)})
        EXPECT_EQ(decodeImage(big).error().code, IMAGE_TOO_LARGE);
    for (const std::string& foreign : {std::string("GIF89a"), std::string()})
        EXPECT_EQ(decodeImage(foreign).error().code, IMAGE_UNKNOWN_FORMAT);
    for (const std::string& cut : {png.substr(0, png.size() / 2), jpeg.substr(0, 40)}) {
        const int64_t code = decodeImage(cut).error().code;
        EXPECT_NE(code, IMAGE_TOO_LARGE);
        EXPECT_NE(code, IMAGE_UNKNOWN_FORMAT);
    }
}

TEST(DecodeImageFile, OnlyRegularFilesAreRead) {
    EXPECT_FALSE(decodeImageFile("/dev/null").ok());
    EXPECT_FALSE(decodeImageFile("/").ok());
    EXPECT_FALSE(decodeImageFile("/nonexistent/image.png").ok());
    char path[] = "/tmp/trel-raster-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> rgb(4 * 2 * 3, 10);
    const std::string png = writePNG(PNG_FORMAT_RGB, rgb.data());
    ASSERT_EQ(write(fd, png.data(), png.size()), static_cast<ssize_t>(png.size()));
    close(fd);
    auto r = decodeImageFile(path);
    unlink(path);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->origin.source);
    EXPECT_EQ(*r->origin.source, png);
}

TEST(Raster, CropsCarryThePartOfTheSourceTheyShow) {
    Raster r;
    r.width = 4;
    r.height = 2;
    r.rgba.assign(&CARD[0][0], &CARD[0][0] + 32);
    Raster c = cropRaster(r, 1, 1, 2, 1);
    EXPECT_EQ(c.width, 2u);
    expectPixel(c, 0, {128, 128, 128, 255}, 0);
    EXPECT_DOUBLE_EQ(c.origin.x, 0.25);
    EXPECT_DOUBLE_EQ(c.origin.y, 0.5);
    EXPECT_DOUBLE_EQ(c.origin.width, 0.5);
    EXPECT_DOUBLE_EQ(c.origin.height, 0.5);
    Raster cc = cropRaster(c, 1, 0, 1, 1);
    EXPECT_DOUBLE_EQ(cc.origin.x, 0.5);
    EXPECT_DOUBLE_EQ(cc.origin.width, 0.25);
    auto scaled = scaleLanczos(c, 8, 4);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width, 8u);
    EXPECT_EQ(scaled->height, 4u);
    EXPECT_DOUBLE_EQ(scaled->origin.x, 0.25);
    EXPECT_FALSE(scaleLanczos(c, 0, 4));
    auto encoded = encodePNG(c);
    ASSERT_TRUE(encoded.ok());
    auto back = decodeImage(encoded->png);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->rgba, c.rgba);
    EXPECT_DOUBLE_EQ(encoded->origin.x, 0.25);
}

TEST(Raster, LanczosKeepsAFlatImageFlat) {
    Raster r;
    r.width = 300;
    r.height = 100;
    r.rgba.assign(300 * 100 * 4, 0);
    for (size_t i = 0; i < r.rgba.size(); i += 4) r.rgba[i] = r.rgba[i + 3] = 200;
    auto s = scaleLanczos(r, 150, 50);
    ASSERT_TRUE(s);
    expectPixel(*s, 75 * 25 + 10, {200, 0, 0, 200}, 1);
}

}  // namespace
}  // namespace trel::perception
