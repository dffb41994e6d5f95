#pragma once
// Text functions shared by the readers and by every subsystem that shows, compares or hides text.
// Texts are UTF-8; "characters" are user-perceived characters (grapheme clusters) and lengths that
// go to peers count UTF-16 code units. Pure functions, any thread; none fails (bytes that are not
// UTF-8 count as one U+FFFD each).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "platform/ax.h"

namespace trel::ax {

// Every run of white space (the Unicode White_Space characters: spaces, tabs, line breaks, …)
// becomes one space; leading and trailing white space goes. "" for a text of only white space.
std::string axCollapseWhitespace(std::string_view text);
// Leading and trailing white space and line breaks removed.
std::string trimmedWhitespace(std::string_view text);

// The first (or last) n characters, never splitting a character.
std::string firstCharacters(std::string_view text, int64_t n);
std::string lastCharacters(std::string_view text, int64_t n);
int64_t characterCount(std::string_view text);
int64_t utf16Length(std::string_view text);
// The text with every byte sequence that is not UTF-8 replaced by U+FFFD, as the platform decodes
// arguments; valid text is returned unchanged.
std::string repairedUtf8(std::string_view text);
// Unicode lower case, locale-independent.
std::string lowercased(std::string_view text);

// A text prepared for searching as the platform's default (non-literal) comparison searches:
// case-sensitive, no locale, canonically equivalent forms match (a precomposed letter matches its
// decomposed form), and a match covers whole characters of the text, never part of one.
class SearchableText {
  public:
    explicit SearchableText(std::string_view text);
    // The first occurrence starting at or after the UTF-16 offset `from`, as a UTF-16 range of the
    // original text. An empty needle is never found.
    std::optional<platform::AXRange> find(std::string_view needle, int64_t from = 0) const;

  private:
    icu::UnicodeString decomposed_;
    // Normalisation boundaries: (offset in decomposed_, offset in the original), ascending in both,
    // ending with the two lengths.
    std::vector<std::pair<int32_t, int32_t>> boundaries_;
};

// Whether an element is a secure text field: its role or subrole mentions "secure" or "password",
// in any letter case. A missing subrole counts as "".
bool axIsSecureField(std::string_view role, const std::optional<std::string>& subrole);
// Whether a label names a secret: "password", "passwd", "passcode" or "passphrase" anywhere, or,
// for an element with a text role, the word "pin" (words split at anything but letters and
// numbers).
bool axLabelNamesSecret(std::string_view label, bool textRole);

// The version of a text: 64-bit FNV-1a over its UTF-8 bytes from a start value of our own, in
// lower-case hexadecimal without leading zeros. Callers bound the text first.
std::string boundedTextVersion(std::string_view text);

}  // namespace trel::ax
