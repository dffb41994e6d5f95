#pragma once
// Where the strip sits among the user's displays: it may touch them at one corner point at most
// and never share an edge with one, so windows dragged off a display edge never land on it.
// Rectangles are global points (origin at the top left of the main display, y downward). Pure
// unless said otherwise.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ax.h"

namespace trel::desk {

// How long the strip may take to show where it was moved, and how often that is looked at.
inline constexpr double DESK_SETTLE_S = 1.0;
inline constexpr double DESK_SETTLE_STEP_S = 0.02;
inline constexpr double DESK_CURSOR_GUARD_S = 0.05;

// How many of `displays` the rectangle overlaps or shares an edge segment with; meeting at a
// single corner point, or a zero-length stretch of an edge line, does not count. Exact compares.
int deskEdgeContacts(const platform::AXRect& rect, const std::vector<platform::AXRect>& displays);

// The first corner origin at which a rectangle of `size` touches none of `displays`: the main
// display's four corners first (bottom-right, bottom-left, top-right, top-left), then those of
// every other display in list order. With no displays, the main display's bottom-right corner.
std::optional<platform::AXPoint> deskCornerOrigin(const platform::AXSize& size,
                                                  const std::vector<platform::AXRect>& displays,
                                                  const platform::AXRect& main);

// Moves the display to `origin` (truncated to whole points) for as long as this process runs;
// a failing step leaves it where it was. Whether the move was completed.
bool deskMoveDisplay(uint32_t displayID, const platform::AXPoint& origin);

}  // namespace trel::desk
