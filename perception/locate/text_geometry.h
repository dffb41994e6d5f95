#pragma once
// Rectangles and text occurrences shared by `watchbounds` and `textbounds`: the {"x", "y", "w",
// "h"} rectangle objects of their requests and answers, and the case-insensitive search that finds
// a needle in an element's text or a recognised string. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::perception {

// Most occurrences taken from one text.
inline constexpr size_t TEXT_RANGES_MAX = 8;

// A request rectangle: an object whose "x", "y", "w", "h" are all finite numbers, "w" and "h"
// above 0 (other members ignored); nothing otherwise.
std::optional<platform::AXRect> textRect(const nlohmann::json& value);
// The answer form, unrounded.
nlohmann::json textRectJSON(const platform::AXRect& rect);

// Up to TEXT_RANGES_MAX non-overlapping occurrences of `needle` in `text` (both UTF-8), in UTF-16
// units, found left to right ignoring case (full Unicode case folding: "STRASSE" finds "straße";
// diacritics, widths, spaces and line breaks must match as they stand). The search goes on after
// the end of each hit and stops at the first miss.
std::vector<platform::AXRange> textRanges(std::string_view text, std::string_view needle);

// UTF-16 helpers for ranges found above: the length of a UTF-8 text, and the UTF-8 of the units
// [location, location + length) (empty when the range does not fit).
int64_t utf16Length(std::string_view text);
std::string utf16Slice(std::string_view text, const platform::AXRange& range);

}  // namespace trel::perception
