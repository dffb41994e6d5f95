#pragma once
// Rounding and the JSON forms of a rectangle (global display points, origin at the top left of the
// main display). Pure, any thread.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::ax {

// Rounded to one decimal, halves away from zero.
double round1(double x);
// Rounded to a whole number, halves away from zero; nothing when not finite or beyond what a
// double holds exactly (2^53), so no value is ever cast out of an integer's range.
std::optional<int64_t> roundedWhole(double x);
// {"x","y","width","height"} of the standardised rectangle (minimum corner, non-negative size).
nlohmann::json rectJSON(const platform::AXRect& rect);
// The same with "w" and "h".
nlohmann::json textRectJSON(const platform::AXRect& rect);
// An object with numbers "x", "y", "width" and "height", all finite; nothing otherwise.
std::optional<platform::AXRect> rectFromJSON(const nlohmann::json& value);

}  // namespace trel::ax
