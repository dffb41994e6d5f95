#pragma once
// Scrolling the view under a screen point of another application without moving the pointer or
// activating it: the scroll bar's value, a page action, increments on the bar, and last scroll-
// wheel events posted to the owning process. Each means is verified by reading something back.
// Main thread of a short-lived process: every wait runs the main run loop in short slices.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ax.h"

namespace trel::act {

// Fields of a pixel-unit scroll-wheel event (CGEventCreateScrollWheelEvent2 with
// kCGScrollEventUnitPixel), with the platform's numbers: wheel 1 and wheel 2 in points.
inline constexpr uint32_t SCROLL_FIELD_IS_CONTINUOUS = 88;
inline constexpr uint32_t SCROLL_FIELD_POINT_DELTA_AXIS_1 = 96;
inline constexpr uint32_t SCROLL_FIELD_POINT_DELTA_AXIS_2 = 97;

inline constexpr int64_t SCROLL_AREA_CLIMB_MAX = 30;
inline constexpr int64_t SCROLL_PAGE_CLIMB_MAX = 12;
inline constexpr double SCROLL_POINTS_PER_STEP = 30;
inline constexpr double SCROLL_WHEEL_SPACING_S = 0.008;
inline constexpr double SCROLL_SETTLE_S = 0.3;
inline constexpr double SCROLL_POLL_S = 0.03;
inline constexpr int64_t SCROLL_AMOUNT_DEFAULT = 3;
inline constexpr int64_t SCROLL_AMOUNT_MAX = 30;

// The --amount= value: a number clamped to 1…30, then rounded half away from zero; text that is no
// finite number gives the default. Pure.
int64_t scrollAmountFor(const std::optional<std::string>& text);

// The nearest AXScrollArea among the element and up to 29 ancestors whose frame holds the point;
// the climb stops at a window or the application.
std::optional<platform::AXElement> enclosingScrollArea(const platform::AXElement& element,
                                                       platform::AXPoint point);
// The content's length along the axis: AXContents, else the children that are no scroll bars.
std::optional<double> scrollContentExtent(const platform::AXElement& area, bool vertical);
// The attribute as a number (one counted read), or nothing.
std::optional<double> axNumber(const platform::AXElement& element, std::string_view attribute);
// "x,y|value" of the hit element's position and the bar's value ("-" for a part not read);
// nothing when neither part can be read.
std::optional<std::string> scrollProbe(const platform::AXElement& hit,
                                       const std::optional<platform::AXElement>& bar);

// Prints one JSON object (printJSON) and returns; every refusal is in that object.
void runPidScroll(double x, double y, const std::vector<std::string>& flags);

}  // namespace trel::act
