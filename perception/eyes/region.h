#pragma once
// The target region (the front application's windows) and the mask (overlay windows of the
// excluded applications) that decide which screen changes matter. Free functions without state;
// the frame sink calls them on its frames queue.

#include <sys/types.h>

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/ax.h"

namespace trel::perception {

using Rect = platform::AXRect;

// An excluded window covering at least this share of the display is not masked.
inline constexpr double EYES_OVERLAY_COVERAGE = 0.5;
// The window-list options asked: on-screen only, desktop elements excluded.
inline constexpr uint32_t EYES_WINDOW_LIST_OPTIONS = 17;

struct EyesWindowInfo {
    pid_t pid = 0;
    int64_t layer = 0;
    Rect bounds;
    double alpha = 1;
};

struct EyesRegion {
    std::optional<std::vector<Rect>> region;
    std::vector<Rect> mask;
};

// Reads the on-screen window list (one exchange) and computes both; no region and an empty mask
// when the list cannot be read.
EyesRegion eyesComputeRegion(pid_t pid, const std::set<pid_t>& excluded,
                             const std::optional<Rect>& display);
// The window rows of a window list that belong to `pid` or to `excluded`; malformed rows skipped.
std::vector<EyesWindowInfo> eyesWindowInfos(const platform::AXValue& list, pid_t pid,
                                            const std::set<pid_t>& excluded);
std::optional<std::vector<Rect>> eyesTargetRegion(const std::vector<EyesWindowInfo>& windows,
                                                  pid_t pid);
std::vector<Rect> eyesMask(const std::vector<EyesWindowInfo>& windows,
                           const std::set<pid_t>& excluded, const std::optional<Rect>& display);
// The rectangles of positive size outside the mask (with a 1-point margin) that meet the region
// (all of them without a region), kept whole, in order.
std::vector<Rect> eyesRelevant(const std::vector<Rect>& rects,
                               const std::optional<std::vector<Rect>>& region,
                               const std::vector<Rect>& mask);
// The region's bounding box; nothing for no region or a box narrower or lower than 8 points.
std::optional<Rect> eyesRegionBox(const std::optional<std::vector<Rect>>& region);

}  // namespace trel::perception
