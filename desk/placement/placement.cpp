#include "desk/placement/placement.h"

#include <algorithm>
#include <cmath>

#include "platform/display_arrangement.h"
#include "platform/services.h"

namespace trel::desk {

namespace {

double maxX(const platform::AXRect& r) {
    return r.origin.x + r.size.width;
}
double maxY(const platform::AXRect& r) {
    return r.origin.y + r.size.height;
}

int32_t truncated(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

}  // namespace

int deskEdgeContacts(const platform::AXRect& r, const std::vector<platform::AXRect>& displays) {
    int count = 0;
    for (const platform::AXRect& d : displays) {
        const double xOverlap = std::min(maxX(r), maxX(d)) - std::max(r.origin.x, d.origin.x);
        const double yOverlap = std::min(maxY(r), maxY(d)) - std::max(r.origin.y, d.origin.y);
        const bool overlap = xOverlap > 0 && yOverlap > 0;
        const bool vertical = (maxX(r) == d.origin.x || r.origin.x == maxX(d)) && yOverlap > 0;
        const bool horizontal = (maxY(r) == d.origin.y || r.origin.y == maxY(d)) && xOverlap > 0;
        if (overlap || vertical || horizontal) ++count;
    }
    return count;
}

std::optional<platform::AXPoint> deskCornerOrigin(const platform::AXSize& size,
                                                  const std::vector<platform::AXRect>& displays,
                                                  const platform::AXRect& main) {
    std::vector<platform::AXRect> candidates{main};
    for (const platform::AXRect& d : displays)
        if (!(d == main)) candidates.push_back(d);
    const double w = size.width, h = size.height;
    for (const platform::AXRect& c : candidates) {
        const platform::AXPoint corners[4] = {{maxX(c), maxY(c)},
                                              {c.origin.x - w, maxY(c)},
                                              {maxX(c), c.origin.y - h},
                                              {c.origin.x - w, c.origin.y - h}};
        for (const platform::AXPoint& origin : corners) {
            if (displays.empty()) return origin;
            if (deskEdgeContacts({origin, size}, displays) == 0) return origin;
        }
    }
    return std::nullopt;
}

bool deskMoveDisplay(uint32_t displayID, const platform::AXPoint& origin) {
    platform::DisplayArrangement& d = platform::displayArrangement();
    platform::DisplayConfigRef config = 0;
    if (d.beginConfiguration(config) != platform::CGError::Success) return false;
    if (d.configureDisplayOrigin(config, displayID, truncated(origin.x), truncated(origin.y)) !=
            platform::CGError::Success ||
        d.completeConfiguration(config, platform::ConfigureOption::ForAppOnly) !=
            platform::CGError::Success) {
        (void)d.cancelConfiguration(config);
        return false;
    }
    return true;
}

}  // namespace trel::desk
