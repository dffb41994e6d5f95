// Makes the screenshots of real text that the pixel-row tests and benchmark read: black text in
// DejaVu Sans on white, drawn with FreeType, written as PNG (libpng) or JPEG (libjpeg).
//   render_text OUT.png|OUT.jpg WIDTH HEIGHT "X,Y,SIZE:text" ...
// X, Y: the pen position of the line's baseline in pixels; SIZE: the font's pixel height.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The code points of UTF-8 text (valid input assumed: the texts are ours).
std::vector<unsigned> codePoints(const std::string& s) {
    std::vector<unsigned> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        unsigned cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: render_text OUT WIDTH HEIGHT \"X,Y,SIZE:text\"...\n");
        return 2;
    }
    const std::string out = argv[1];
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    std::vector<unsigned char> grey(static_cast<size_t>(w) * h, 255);
    FT_Library ft;
    FT_Face face;
    if (FT_Init_FreeType(&ft) != 0 || FT_New_Face(ft, FONT, 0, &face) != 0) return 1;
    for (int a = 4; a < argc; ++a) {
        std::string line = argv[a];
        const size_t colon = line.find(':');
        int x = 0, y = 0, size = 16;
        std::sscanf(line.substr(0, colon).c_str(), "%d,%d,%d", &x, &y, &size);
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
        for (unsigned cp : codePoints(line.substr(colon + 1))) {
            if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face->glyph;
            for (unsigned r = 0; r < g->bitmap.rows; ++r)
                for (unsigned c = 0; c < g->bitmap.width; ++c) {
                    const int px = x + g->bitmap_left + static_cast<int>(c);
                    const int py = y - g->bitmap_top + static_cast<int>(r);
                    if (px < 0 || py < 0 || px >= w || py >= h) continue;
                    const unsigned ink = g->bitmap.buffer[r * g->bitmap.pitch + c];
                    unsigned char& p = grey[static_cast<size_t>(py) * w + px];
                    p = static_cast<unsigned char>(p * (255 - ink) / 255);
                }
            x += static_cast<int>(g->advance.x >> 6);
        }
    }
    // Screens are colour: the grey goes into RGB.
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < grey.size(); ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = grey[i];
    if (out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0) {
        png_image png;
        std::memset(&png, 0, sizeof png);
        png.version = PNG_IMAGE_VERSION;
        png.width = static_cast<png_uint_32>(w);
        png.height = static_cast<png_uint_32>(h);
        png.format = PNG_FORMAT_RGB;
        return png_image_write_to_file(&png, out.c_str(), 0, rgb.data(), 0, nullptr) ? 0 : 1;
    }
    FILE* f = std::fopen(out.c_str(), "wb");
    if (f == nullptr) return 1;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = rgb.data() + static_cast<size_t>(info.next_scanline) * w * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
    return 0;
}
