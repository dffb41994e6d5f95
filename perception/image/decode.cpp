// PNG and JPEG decoding to RGBA through the system's libpng and libjpeg-turbo. Both libraries
// report errors to us and never end the process: libpng's simplified interface returns them, and
// libjpeg's error manager below jumps back here instead of exiting.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <png.h>

#include "perception/image/raster.h"

namespace trel::perception {
namespace {

Error decodeError(std::string call, std::string message, int64_t code = -1) {
    return Error(ErrorDomain::Platform, code, std::move(call), std::move(message));
}

Result<void> checkSize(uint64_t w, uint64_t h) {
    if (w == 0 || h == 0) return decodeError("decode", "image without pixels");
    if (w > IMAGE_MAX_SIDE || h > IMAGE_MAX_SIDE || w * h > IMAGE_MAX_PIXELS)
        return decodeError("decode", "image too large", IMAGE_TOO_LARGE);
    return success();
}

Result<Raster> decodePNG(std::string_view bytes) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        return decodeError("png_image_begin_read_from_memory", png.message);
    struct Free {
        png_image* p;
        ~Free() { png_image_free(p); }
    } free{&png};
    TREL_TRY_VOID(checkSize(png.width, png.height));
    png.format = PNG_FORMAT_RGBA;
    Raster out;
    out.width = png.width;
    out.height = png.height;
    out.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr))
        return decodeError("png_image_finish_read", png.message);
    return out;
}

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpegErrorExit(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void jpegQuiet(j_common_ptr) {}

// Everything the decoder touches lives here, so a jump back from libjpeg leaves nothing
// half-made in the frame that called setjmp.
struct JpegState {
    jpeg_decompress_struct info;
    JpegErrors errors;
    bool created = false;
    Raster out;
    std::vector<uint8_t> row;
    ~JpegState() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

Result<Raster> decodeJPEG(std::string_view bytes) {
    auto state = std::make_unique<JpegState>();
    JpegState* s = state.get();
    s->info.err = jpeg_std_error(&s->errors.manager);
    s->errors.manager.error_exit = jpegErrorExit;
    s->errors.manager.output_message = jpegQuiet;
    s->errors.message[0] = '\0';
    if (setjmp(s->errors.jump) != 0) return decodeError("libjpeg", s->errors.message);
    jpeg_create_decompress(&s->info);
    s->created = true;
    jpeg_mem_src(&s->info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&s->info, TRUE);
    if (auto size = checkSize(s->info.image_width, s->info.image_height); !size)
        return size.error();
    const bool cmyk = s->info.jpeg_color_space == JCS_CMYK || s->info.jpeg_color_space == JCS_YCCK;
    s->info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&s->info);
    const uint32_t w = s->info.output_width, h = s->info.output_height;
    if (auto size = checkSize(w, h); !size) return size.error();
    s->out.width = w;
    s->out.height = h;
    s->out.rgba.resize(uint64_t{w} * h * 4);
    s->row.resize(uint64_t{w} * 4);
    // Adobe's CMYK files store the inks inverted, as nearly all CMYK JPEGs in use do.
    const bool inverted = s->info.saw_Adobe_marker;
    while (s->info.output_scanline < h) {
        uint8_t* dest = s->out.rgba.data() + uint64_t{s->info.output_scanline} * w * 4;
        JSAMPROW rows[1] = {cmyk ? s->row.data() : dest};
        if (jpeg_read_scanlines(&s->info, rows, 1) != 1) break;
        if (!cmyk) continue;
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = s->row.data() + x * 4;
            const unsigned k = inverted ? p[3] : 255 - p[3];
            for (int c = 0; c < 3; ++c) {
                const unsigned ink = inverted ? p[c] : 255 - p[c];
                dest[x * 4 + c] = static_cast<uint8_t>((ink * k + 127) / 255);
            }
            dest[x * 4 + 3] = 255;
        }
    }
    jpeg_finish_decompress(&s->info);
    if (s->info.output_scanline < h) return decodeError("jpeg_read_scanlines", "truncated image");
    return std::move(s->out);
}

}  // namespace

Result<Raster> decodeImage(std::string_view bytes) {
    static constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), PNG_SIGNATURE, 8) == 0)
        return decodePNG(bytes);
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xff &&
        static_cast<unsigned char>(bytes[1]) == 0xd8 &&
        static_cast<unsigned char>(bytes[2]) == 0xff)
        return decodeJPEG(bytes);
    return decodeError("decode", "not a PNG or JPEG image", IMAGE_UNKNOWN_FORMAT);
}

Result<std::shared_ptr<const std::string>> readImageFile(const std::string& path) {
    // Non-blocking, so that opening a fifo cannot hang before it is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Error::posix(errno, "open");
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return Error::posix(errno, "fstat");
    if (!S_ISREG(st.st_mode)) return decodeError("open", "not a regular file");
    if (static_cast<uint64_t>(st.st_size) > IMAGE_MAX_FILE_BYTES)
        return decodeError("read", "file too large");
    auto bytes = std::make_shared<std::string>();
    bytes->reserve(static_cast<size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::posix(errno, "read");
        if (n == 0) break;
        if (bytes->size() + static_cast<size_t>(n) > IMAGE_MAX_FILE_BYTES)
            return decodeError("read", "file too large");
        bytes->append(buffer, static_cast<size_t>(n));
    }
    return std::shared_ptr<const std::string>(std::move(bytes));
}

Result<Raster> decodeImageFile(const std::string& path) {
    std::shared_ptr<const std::string> bytes = TREL_TRY(readImageFile(path));
    Raster out = TREL_TRY(decodeImage(*bytes));
    out.origin.source = std::move(bytes);
    return out;
}

}  // namespace trel::perception
