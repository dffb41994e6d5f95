#pragma once
// Folding of Cyrillic and Greek letters that look like Latin ones into those Latin letters, so
// that rows read from mixed-script glyphs carry the Latin text. Pure, any thread.

#include <string>
#include <string_view>
#include <vector>

namespace trel::perception {

// The look-alike letters and their Latin letters (code points).
struct PixelRowsHomoglyph {
    char32_t from, to;
};
extern const PixelRowsHomoglyph PIXEL_ROWS_HOMOGLYPHS[39];

// The text with every look-alike letter that stands alone as a character replaced; unchanged
// when a language tag (lower-cased) begins with the code of a language written in these scripts,
// or when the text has no Greek or Cyrillic letter.
std::string pixelRowsFoldHomoglyphs(std::string_view text,
                                    const std::vector<std::string>& languages);

}  // namespace trel::perception
