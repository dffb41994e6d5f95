// JPEG encoding of RGBA rasters through libjpeg-turbo. As for decoding, libjpeg's errors jump
// back here instead of ending the process.

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <jpeglib.h>

#include "perception/image/raster.h"

namespace trel::perception {
namespace {

struct JpegEncodeErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void encodeErrorExit(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegEncodeErrors*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void encodeQuiet(j_common_ptr) {}

// Everything the encoder touches, so that a jump back leaves nothing half-made on the stack.
struct JpegEncodeState {
    jpeg_compress_struct info;
    JpegEncodeErrors errors;
    bool created = false;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ~JpegEncodeState() {
        if (created) jpeg_destroy_compress(&info);
        std::free(buffer);
    }
};

}  // namespace

Result<std::string> encodeJPEG(const Raster& image, int quality) {
    if (image.empty() || image.rgba.size() < uint64_t{image.width} * image.height * 4)
        return Error(ErrorDomain::Platform, -1, "jpeg_start_compress", "no pixels");
    auto state = std::make_unique<JpegEncodeState>();
    JpegEncodeState* s = state.get();
    s->info.err = jpeg_std_error(&s->errors.manager);
    s->errors.manager.error_exit = encodeErrorExit;
    s->errors.manager.output_message = encodeQuiet;
    s->errors.message[0] = '\0';
    if (setjmp(s->errors.jump) != 0)
        return Error(ErrorDomain::Platform, -1, "libjpeg", s->errors.message);
    jpeg_create_compress(&s->info);
    s->created = true;
    jpeg_mem_dest(&s->info, &s->buffer, &s->size);
    s->info.image_width = image.width;
    s->info.image_height = image.height;
    s->info.input_components = 4;
    s->info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&s->info);
    jpeg_set_quality(&s->info, quality, TRUE);
    jpeg_start_compress(&s->info, TRUE);
    while (s->info.next_scanline < s->info.image_height) {
        JSAMPROW rows[1] = {const_cast<JSAMPLE*>(
            image.rgba.data() + uint64_t{s->info.next_scanline} * image.width * 4)};
        jpeg_write_scanlines(&s->info, rows, 1);
    }
    jpeg_finish_compress(&s->info);
    return std::string(reinterpret_cast<const char*>(s->buffer), s->size);
}

}  // namespace trel::perception
