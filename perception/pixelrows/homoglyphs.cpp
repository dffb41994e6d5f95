#include "perception/pixelrows/homoglyphs.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <cctype>
#include <memory>

namespace trel::perception {

const PixelRowsHomoglyph PIXEL_ROWS_HOMOGLYPHS[39] = {
    {U'\u0410', U'A'}, {U'\u0412', U'B'}, {U'\u0415', U'E'}, {U'\u041A', U'K'}, {U'\u041C', U'M'},
    {U'\u041D', U'H'}, {U'\u041E', U'O'}, {U'\u0420', U'P'}, {U'\u0421', U'C'}, {U'\u0422', U'T'},
    {U'\u0425', U'X'}, {U'\u0406', U'I'}, {U'\u0408', U'J'}, {U'\u0405', U'S'}, {U'\u0430', U'a'},
    {U'\u0435', U'e'}, {U'\u043E', U'o'}, {U'\u0440', U'p'}, {U'\u0441', U'c'}, {U'\u0443', U'y'},
    {U'\u0445', U'x'}, {U'\u0456', U'i'}, {U'\u0458', U'j'}, {U'\u0455', U's'}, {U'\u0391', U'A'},
    {U'\u0392', U'B'}, {U'\u0395', U'E'}, {U'\u0396', U'Z'}, {U'\u0397', U'H'}, {U'\u0399', U'I'},
    {U'\u039A', U'K'}, {U'\u039C', U'M'}, {U'\u039D', U'N'}, {U'\u039F', U'O'}, {U'\u03A1', U'P'},
    {U'\u03A4', U'T'}, {U'\u03A5', U'Y'}, {U'\u03A7', U'X'}, {U'\u03BF', U'o'},
};

namespace {

constexpr std::array<std::string_view, 8> NATIVE_LANGUAGE_PREFIXES{"ru", "uk", "bg", "sr",
                                                                   "mk", "be", "kk", "el"};

bool writtenInTheseScripts(const std::vector<std::string>& languages) {
    for (const std::string& tag : languages) {
        std::string lower(tag);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (std::string_view prefix : NATIVE_LANGUAGE_PREFIXES)
            if (lower.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

bool hasGreekOrCyrillic(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0x370 && c <= 0x4FF) return true;
    }
    return false;
}

}  // namespace

std::string pixelRowsFoldHomoglyphs(std::string_view text,
                                    const std::vector<std::string>& languages) {
    if (writtenInTheseScripts(languages) || !hasGreekOrCyrillic(text)) return std::string(text);
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return std::string(text);
    it->setText(u);
    icu::UnicodeString out;
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        const icu::UnicodeString cluster = u.tempSubString(start, end - start);
        // Only a character that is the letter alone: an accented or combined form stays.
        if (cluster.countChar32() == 1) {
            const UChar32 c = cluster.char32At(0);
            bool replaced = false;
            for (const auto& h : PIXEL_ROWS_HOMOGLYPHS)
                if (static_cast<UChar32>(h.from) == c) {
                    out.append(static_cast<UChar32>(h.to));
                    replaced = true;
                    break;
                }
            if (replaced) continue;
        }
        out.append(cluster);
    }
    std::string result;
    out.toUTF8String(result);
    return result;
}

}  // namespace trel::perception
