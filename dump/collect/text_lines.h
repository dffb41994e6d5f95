#pragma once
// Shaping a walk's text into what a reader sees: the text cells of one table row become one line,
// and fragments that sit on one visual line are joined. Pure, any thread.

#include <cstdint>
#include <functional>
#include <vector>

#include "dump/walker/elem.h"

namespace trel::dump {

inline constexpr double TABLE_CELL_GAP = 24.0;
inline constexpr int64_t TABLE_ROW_MAX_CHARS = 400;
inline constexpr double LINE_Y_TOLERANCE = 4.0;
inline constexpr double LINE_H_TOLERANCE = 6.0;
inline constexpr double LINE_X_GAP = 24.0;
inline constexpr int64_t LINE_MAX_CHARS = 400;

// Folds the text cells of each table row (elements sharing a non-zero `row`) into one element at
// the place of the row's first cell; cells joined left to right, " | " across wide gaps.
std::vector<Elem> mergeTableRows(const std::vector<Elem>& elems, double maxGap = TABLE_CELL_GAP,
                                 int64_t maxChars = TABLE_ROW_MAX_CHARS);
// Orders fragments top to bottom, then left to right within a line, and joins neighbours on one
// line with the same tag and height that nearly touch.
std::vector<Elem> coalesceTextLines(const std::vector<Elem>& elems);

// A stable sort that stays well defined for orderings that are not strict weak orderings (the
// line order above is not transitive): runs are found and extended by insertion, then merged.
void stableSortAnyOrder(std::vector<Elem>& v,
                        const std::function<bool(const Elem&, const Elem&)>& less);

}  // namespace trel::dump
