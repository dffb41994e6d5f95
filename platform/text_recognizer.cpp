#include "platform/text_recognizer.h"

#include <algorithm>
#include <vector>

namespace trel::platform {

namespace {

// The UTF-16 offsets at which a character of a UTF-8 text starts, and the text's length after
// them.
std::vector<int64_t> characterStarts(std::string_view text) {
    std::vector<int64_t> starts;
    int64_t units = 0;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        starts.push_back(units);
        units += bytes == 4 ? 2 : 1;
        i += bytes;
    }
    starts.push_back(units);
    return starts;
}

}  // namespace

std::optional<AXRect> RecognizedText::boundingBox(AXRange range) const {
    const std::vector<int64_t> starts = characterStarts(string);
    const int64_t length = starts.back();
    if (range.location < 0 || range.length <= 0 || range.location > length ||
        range.length > length - range.location)
        return std::nullopt;
    const int64_t end = range.location + range.length;
    if (!std::binary_search(starts.begin(), starts.end(), range.location) ||
        !std::binary_search(starts.begin(), starts.end(), end))
        return std::nullopt;
    std::optional<AXRect> out;
    for (const RangeBox& part : rangeBoxes) {
        const int64_t partEnd = part.range.location + part.range.length;
        if (part.range.length <= 0 || partEnd <= range.location || part.range.location >= end)
            continue;
        if (!out) {
            out = part.box;
            continue;
        }
        const double minX = std::min(out->origin.x, part.box.origin.x);
        const double minY = std::min(out->origin.y, part.box.origin.y);
        const double maxX =
            std::max(out->origin.x + out->size.width, part.box.origin.x + part.box.size.width);
        const double maxY =
            std::max(out->origin.y + out->size.height, part.box.origin.y + part.box.size.height);
        out = AXRect{{minX, minY}, {maxX - minX, maxY - minY}};
    }
    return out;
}

}  // namespace trel::platform
