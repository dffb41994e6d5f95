// Fuzz target: what `textbounds` and `watchbounds` take from outside. The first byte chooses: 0,
// a textbounds request; 1, a watchbounds request; otherwise the rest, split at its first NUL, is
// a text and a needle for the occurrence search.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "perception/locate/text_geometry.h"
#include "perception/locate/textbounds.h"
#include "perception/locate/watchbounds.h"

using namespace trel::perception;

namespace {

bool usable(const trel::platform::AXRect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height) && r.size.width > 0 && r.size.height > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 3 == 0) {
        if (auto r = textBoundsRequest(rest)) {
            const int64_t units = utf16Length(r->text);
            if (r->pid <= 0 || units < 1 || units > TEXT_BOUNDS_NEEDLE_MAX) std::abort();
            if ((r->region && !usable(*r->region)) || (r->imageBounds && !usable(*r->imageBounds)))
                std::abort();
        }
        return 0;
    }
    if (data[0] % 3 == 1) {
        if (auto r = watchBoundsRequest(rest))
            if (r->pid <= 0 || !usable(r->rect)) std::abort();
        return 0;
    }
    const size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return 0;
    const std::string_view text = rest.substr(0, nul), needle = rest.substr(nul + 1);
    const int64_t length = utf16Length(text);
    int64_t after = 0;
    const auto ranges = textRanges(text, needle);
    if (ranges.size() > TEXT_RANGES_MAX) std::abort();
    for (const auto& range : ranges) {
        if (range.location < after || range.length <= 0 || range.location + range.length > length)
            std::abort();
        after = range.location + range.length;
        (void)utf16Slice(text, range);
    }
    return 0;
}
