#pragma once
// The pixel-row engine's records: recognised lines, recognition failures, the row objects with
// their "px:" ids, and the pure steps of a pass (regions, acceptance, placement, rows). Rectangles
// are in global points with the origin at the top left unless said otherwise. Pure, any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax.h"
#include "platform/result.h"

namespace trel::perception {

using Rect = platform::AXRect;

struct PixelTextLine {
    std::string text;  // folded and trimmed
    double confidence = 0;
    Rect rect;
};

// Why a recognition failed.
struct PixelRowsFailure {
    std::string kind = "recognition-failed";
    std::optional<std::string> domain;  // at most 160 characters
    std::optional<int64_t> code;

    // From the recognizer's error: its domain name (cut to 160 characters) and code.
    static PixelRowsFailure fromError(const Error& error);
    // {"error": kind, "errorDomain"?, "errorCode"?}.
    nlohmann::json fields() const;
};

// Multiplies by 10^decimals, rounds halves away from zero, divides again.
double pixelRowsRound(double value, int decimals);

// Trimmed of white space and line breaks (Unicode White_Space) at both ends.
std::string pixelRowsTrim(std::string_view text);
// User-perceived characters (grapheme clusters).
size_t pixelRowsCharacterCount(std::string_view text);

// "px:" and the hex FNV-1a hash of the text and the grid cell of the rectangle's origin.
std::string pixelRowsId(std::string_view text, const Rect& rect, double grid = 8);

bool pixelRowsAccept(std::string_view text, double confidence, const Rect& rect,
                     double minConfidence = 0.3, double minSide = 2, size_t maxChars = 200);

// A normalised box (origin bottom left) of a crop (image pixels) to global points; the null
// rectangle when the scale or the crop has no size.
Rect pixelRowsGlobalRect(const Rect& box, const Rect& crop, const Rect& bounds,
                         double pixelsPerPoint);

// Sorted top to bottom (then left to right), one row per id, at most maxRows.
std::vector<nlohmann::json> pixelRowsRows(const std::vector<PixelTextLine>& lines, size_t maxRows);

// The regions to read for these dirty rectangles: padded, clipped, merged; the whole frame when
// there are none, too many, or they cover too much of it.
std::vector<Rect> pixelRowsRegions(const std::vector<Rect>& dirty, const Rect& frame,
                                   size_t maxRegions, double wholeFrameCoverage = 0.6,
                                   double pad = 8);

// Rectangle arithmetic as the platform's geometry functions do it.
Rect rectUnion(const Rect& a, const Rect& b);
Rect rectIntegral(const Rect& r);

}  // namespace trel::perception
