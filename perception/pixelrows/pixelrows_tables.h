#pragma once
// Pixel rows: target and crop widths, the fast level's density and the homoglyph table.

#include "cli/lookup.h"

namespace trel::perception {

// Cyrillic and Greek letters -> the Latin letters they look like, by code point (sorted).
inline constexpr cli::ConstMap<char32_t, char32_t, 39> PIXEL_ROWS_HOMOGLYPHS{{
    {U'\u0391', U'A'}, {U'\u0392', U'B'}, {U'\u0395', U'E'}, {U'\u0396', U'Z'}, {U'\u0397', U'H'},
    {U'\u0399', U'I'}, {U'\u039A', U'K'}, {U'\u039C', U'M'}, {U'\u039D', U'N'}, {U'\u039F', U'O'},
    {U'\u03A1', U'P'}, {U'\u03A4', U'T'}, {U'\u03A5', U'Y'}, {U'\u03A7', U'X'}, {U'\u03BF', U'o'},
    {U'\u0405', U'S'}, {U'\u0406', U'I'}, {U'\u0408', U'J'}, {U'\u0410', U'A'}, {U'\u0412', U'B'},
    {U'\u0415', U'E'}, {U'\u041A', U'K'}, {U'\u041C', U'M'}, {U'\u041D', U'H'}, {U'\u041E', U'O'},
    {U'\u0420', U'P'}, {U'\u0421', U'C'}, {U'\u0422', U'T'}, {U'\u0425', U'X'}, {U'\u0430', U'a'},
    {U'\u0435', U'e'}, {U'\u043E', U'o'}, {U'\u0440', U'p'}, {U'\u0441', U'c'}, {U'\u0443', U'y'},
    {U'\u0445', U'x'}, {U'\u0455', U's'}, {U'\u0456', U'i'}, {U'\u0458', U'j'},
}};
static_assert(cli::sortedByKey(PIXEL_ROWS_HOMOGLYPHS));

}  // namespace trel::perception
