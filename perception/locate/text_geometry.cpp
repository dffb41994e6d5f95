#include "perception/locate/text_geometry.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace trel::perception {

using nlohmann::json;

std::optional<platform::AXRect> textRect(const json& value) {
    if (!value.is_object()) return std::nullopt;
    double v[4];
    const char* keys[4] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
        auto it = value.find(keys[i]);
        if (it == value.end() || !it->is_number()) return std::nullopt;
        v[i] = it->get<double>();
        if (!std::isfinite(v[i])) return std::nullopt;
    }
    if (!(v[2] > 0) || !(v[3] > 0)) return std::nullopt;
    return platform::AXRect{{v[0], v[1]}, {v[2], v[3]}};
}

json textRectJSON(const platform::AXRect& rect) {
    return {{"x", rect.origin.x},
            {"y", rect.origin.y},
            {"w", rect.size.width},
            {"h", rect.size.height}};
}

namespace {

// A text folded one character at a time, with where each folded unit came from.
struct Folded {
    std::u16string units;
    std::vector<int32_t> from;     // the source offset of the character a unit folds
    std::vector<int32_t> fromEnd;  // the source offset after that character
    std::vector<bool> starts;      // the unit begins a character's folding
};

Folded fold(const icu::UnicodeString& source) {
    Folded out;
    const int32_t length = source.length();
    const UChar* s = source.getBuffer();
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U16_NEXT(s, i, length, c);
        UChar folded[8];
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = u_strFoldCase(folded, 8, s + start, i - start, U_FOLD_CASE_DEFAULT, &status);
        if (U_FAILURE(status) || n <= 0) {
            n = i - start;
            std::copy(s + start, s + i, folded);
        }
        for (int32_t k = 0; k < n; ++k) {
            out.units.push_back(static_cast<char16_t>(folded[k]));
            out.from.push_back(start);
            out.fromEnd.push_back(i);
            out.starts.push_back(k == 0);
        }
    }
    return out;
}

}  // namespace

std::vector<platform::AXRange> textRanges(std::string_view text, std::string_view needle) {
    std::vector<platform::AXRange> out;
    if (needle.empty() || text.empty()) return out;
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString wanted = icu::UnicodeString::fromUTF8(
        icu::StringPiece(needle.data(), static_cast<int32_t>(needle.size())));
    const Folded hay = fold(source);
    const std::u16string pattern = fold(wanted).units;
    if (pattern.empty() || pattern.size() > hay.units.size()) return out;
    const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
    auto from = hay.units.begin();
    while (out.size() < TEXT_RANGES_MAX) {
        auto hit = std::search(from, hay.units.end(), searcher);
        if (hit == hay.units.end()) break;
        const auto k = static_cast<size_t>(hit - hay.units.begin());
        const size_t end = k + pattern.size();
        // A hit must cover whole characters of the source: "ss" finds "ß", not half of it.
        if (!hay.starts[k] || (end < hay.units.size() && !hay.starts[end])) {
            from = hit + 1;
            continue;
        }
        out.push_back({hay.from[k], hay.fromEnd[end - 1] - hay.from[k]});
        from = hay.units.begin() + static_cast<std::ptrdiff_t>(end);
    }
    return out;
}

int64_t utf16Length(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
               icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .length();
}

std::string utf16Slice(std::string_view text, const platform::AXRange& range) {
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (range.location < 0 || range.length <= 0 || range.location > source.length() ||
        range.length > source.length() - range.location)
        return {};
    std::string out;
    source.tempSubString(static_cast<int32_t>(range.location), static_cast<int32_t>(range.length))
        .toUTF8String(out);
    return out;
}

}  // namespace trel::perception
