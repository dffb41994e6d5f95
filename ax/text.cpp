#include "ax/text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

namespace trel::ax {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Calls f(start, end, codePoint) for each code point of a UTF-8 text; an ill-formed sequence comes
// as a negative code point over its bytes.
template <class F>
void forEachCodePoint(std::string_view text, F&& f) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        f(start, i, c);
    }
}

bool isWhiteSpace(UChar32 c) {
    return c >= 0 && u_isUWhiteSpace(c);
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The grapheme iterator is costly to create and not shareable across threads: one per thread.
icu::BreakIterator* characterIterator(std::string_view text, UText* holder) {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    if (!iterator) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(holder, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return nullptr;
    iterator->setText(holder, status);
    if (U_FAILURE(status)) return nullptr;
    return iterator.get();
}

struct UTextCloser {
    UText* text;
    ~UTextCloser() { utext_close(text); }
};

const icu::Normalizer2* decomposition() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    return U_SUCCESS(status) ? nfd : nullptr;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
    for (auto w : words) {
        if (text.find(w) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

std::string axCollapseWhitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    int32_t pieceStart = -1;
    auto flush = [&](int32_t end) {
        if (pieceStart < 0) return;
        if (!out.empty()) out += ' ';
        out.append(text.substr(pieceStart, end - pieceStart));
        pieceStart = -1;
    };
    forEachCodePoint(text, [&](int32_t start, int32_t, UChar32 c) {
        if (isWhiteSpace(c)) {
            flush(start);
        } else if (pieceStart < 0) {
            pieceStart = start;
        }
    });
    flush(static_cast<int32_t>(text.size()));
    return out;
}

std::string trimmedWhitespace(std::string_view text) {
    int32_t first = -1, last = 0;
    forEachCodePoint(text, [&](int32_t start, int32_t end, UChar32 c) {
        if (isWhiteSpace(c)) return;
        if (first < 0) first = start;
        last = end;
    });
    if (first < 0) return {};
    return std::string(text.substr(first, last - first));
}

std::string firstCharacters(std::string_view text, int64_t n) {
    if (n <= 0) return {};
    // Every character takes at least one byte.
    if (static_cast<int64_t>(text.size()) <= n) return std::string(text);
    UText holder = UTEXT_INITIALIZER;
    UTextCloser closer{&holder};
    icu::BreakIterator* it = characterIterator(text, &holder);
    if (it == nullptr) return std::string(text);
    int32_t end = it->first();
    for (int64_t i = 0; i < n; ++i) {
        const int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) return std::string(text);
        end = next;
    }
    return std::string(text.substr(0, end));
}

std::string lastCharacters(std::string_view text, int64_t n) {
    if (n <= 0) return {};
    if (static_cast<int64_t>(text.size()) <= n) return std::string(text);
    UText holder = UTEXT_INITIALIZER;
    UTextCloser closer{&holder};
    icu::BreakIterator* it = characterIterator(text, &holder);
    if (it == nullptr) return std::string(text);
    int32_t start = it->last();
    for (int64_t i = 0; i < n; ++i) {
        const int32_t previous = it->previous();
        if (previous == icu::BreakIterator::DONE) return std::string(text);
        start = previous;
    }
    return std::string(text.substr(start));
}

int64_t characterCount(std::string_view text) {
    if (text.empty()) return 0;
    UText holder = UTEXT_INITIALIZER;
    UTextCloser closer{&holder};
    icu::BreakIterator* it = characterIterator(text, &holder);
    if (it == nullptr) return utf16Length(text);
    int64_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

int64_t utf16Length(std::string_view text) {
    int64_t units = 0;
    forEachCodePoint(text, [&](int32_t, int32_t, UChar32 c) { units += c > 0xFFFF ? 2 : 1; });
    return units;
}

std::string repairedUtf8(std::string_view text) {
    bool wellFormed = true;
    forEachCodePoint(text, [&](int32_t, int32_t, UChar32 c) { wellFormed = wellFormed && c >= 0; });
    if (wellFormed) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    forEachCodePoint(text, [&](int32_t start, int32_t end, UChar32 c) {
        if (c < 0) {
            out.append(REPLACEMENT_CHARACTER);
        } else {
            out.append(text.substr(start, end - start));
        }
    });
    return out;
}

std::string lowercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

SearchableText::SearchableText(std::string_view text) {
    const icu::UnicodeString original = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::Normalizer2* nfd = decomposition();
    const int32_t length = original.length();
    int32_t i = 0;
    while (i < length) {
        // A chunk runs from one normalisation boundary to the next: it decomposes on its own.
        const int32_t start = i;
        const UChar32 first = original.char32At(i);
        i += U16_LENGTH(first);
        while (i < length) {
            const UChar32 c = original.char32At(i);
            if (nfd == nullptr || nfd->hasBoundaryBefore(c)) break;
            i += U16_LENGTH(c);
        }
        boundaries_.emplace_back(decomposed_.length(), start);
        if (nfd == nullptr || (i - start == U16_LENGTH(first) && nfd->isInert(first))) {
            decomposed_.append(original, start, i - start);
        } else {
            UErrorCode status = U_ZERO_ERROR;
            const icu::UnicodeString chunk(original, start, i - start);
            nfd->normalizeSecondAndAppend(decomposed_, chunk, status);
            if (U_FAILURE(status)) decomposed_.append(chunk);
        }
    }
    boundaries_.emplace_back(decomposed_.length(), length);
}

std::optional<platform::AXRange> SearchableText::find(std::string_view needle, int64_t from) const {
    icu::UnicodeString pattern = icu::UnicodeString::fromUTF8(
        icu::StringPiece(needle.data(), static_cast<int32_t>(needle.size())));
    if (const icu::Normalizer2* nfd = decomposition()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString normalized = nfd->normalize(pattern, status);
        if (U_SUCCESS(status)) pattern = std::move(normalized);
    }
    if (pattern.isEmpty()) return std::nullopt;
    auto byOriginal = std::lower_bound(
        boundaries_.begin(), boundaries_.end(), from,
        [](const std::pair<int32_t, int32_t>& b, int64_t offset) { return b.second < offset; });
    if (byOriginal == boundaries_.end()) return std::nullopt;
    auto boundaryAt = [this](int32_t decomposedOffset) -> const std::pair<int32_t, int32_t>* {
        auto it = std::lower_bound(
            boundaries_.begin(), boundaries_.end(), decomposedOffset,
            [](const std::pair<int32_t, int32_t>& b, int32_t offset) { return b.first < offset; });
        if (it == boundaries_.end() || it->first != decomposedOffset) return nullptr;
        return &*it;
    };
    int32_t position = byOriginal->first;
    while (true) {
        const int32_t hit = decomposed_.indexOf(pattern, position);
        if (hit < 0) return std::nullopt;
        const auto* start = boundaryAt(hit);
        const auto* end = start ? boundaryAt(hit + pattern.length()) : nullptr;
        if (start && end) return platform::AXRange{start->second, end->second - start->second};
        position = hit + 1;
    }
}

bool axIsSecureField(std::string_view role, const std::optional<std::string>& subrole) {
    auto mentionsSecret = [](std::string_view text) {
        return containsAny(lowercased(text), {"secure", "password"});
    };
    return mentionsSecret(role) || mentionsSecret(subrole.value_or(""));
}

bool axLabelNamesSecret(std::string_view label, bool textRole) {
    const std::string lower = lowercased(label);
    if (containsAny(lower, {"password", "passwd", "passcode", "passphrase"})) return true;
    if (!textRole) return false;
    bool found = false;
    int32_t wordStart = -1;
    auto endWord = [&](int32_t end) {
        if (wordStart >= 0 && std::string_view(lower).substr(wordStart, end - wordStart) == "pin") {
            found = true;
        }
        wordStart = -1;
    };
    forEachCodePoint(lower, [&](int32_t start, int32_t, UChar32 c) {
        const bool wordCharacter = c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
        if (!wordCharacter) {
            endWord(start);
        } else if (wordStart < 0) {
            wordStart = start;
        }
    });
    endWord(static_cast<int32_t>(lower.size()));
    return found;
}

std::string boundedTextVersion(std::string_view text) {
    uint64_t hash = 0x14650FB0739D0383ULL;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ULL;
    }
    std::array<char, 16> digits{};
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), hash, 16);
    (void)ec;  // 16 hexadecimal digits always fit
    return std::string(digits.data(), end);
}

}  // namespace trel::ax
