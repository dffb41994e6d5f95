#include "dump/walker/walker.h"
#include "platform/services.h"

namespace trel::dump {

std::vector<Rect> currentScreenRects() {
    std::vector<Rect> rects;
    if (platform::services().displays == nullptr) return rects;
    const std::vector<platform::Screen> screens = platform::displays().screens();
    if (screens.empty()) return rects;
    // Screen frames grow upwards from the first screen's bottom; the walker's frames grow down.
    const double top = maxY(screens.front().frame);
    for (const platform::Screen& s : screens) {
        Rect f = standardized(s.frame);
        rects.push_back(rectMake(f.origin.x, top - maxY(f), f.size.width, f.size.height));
    }
    return rects;
}

}  // namespace trel::dump
