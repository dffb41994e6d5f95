#pragma once
// Bringing the element of an application's focused (or main) window whose title, value or
// description best matches a text into view with AXScrollToVisible: no activation, no input
// posted. Main thread of a short-lived process; the wait after the action runs the main run loop.

#include <string>
#include <string_view>
#include <vector>

#include "platform/ax.h"

namespace trel::act {

inline constexpr int64_t SCROLL_TO_TEXT_MAX = 200;
inline constexpr int64_t SCROLL_TO_ATTRIBUTE_TEXT_MAX = 2000;
inline constexpr int64_t SCROLL_TO_VISIT_MAX = 6000;
inline constexpr double SCROLL_TO_BUDGET_S = 1.0;
inline constexpr double SCROLL_TO_MARGIN = 2;
inline constexpr double SCROLL_TO_SETTLE_S = 0.3;
inline constexpr double SCROLL_TO_POLL_S = 0.03;

// 2 when both texts are equal once lower-cased with their spaces, tabs and line feeds collapsed, 1
// when the candidate contains the query so, 0 otherwise or when either is empty. Pure.
int scrollToRank(std::string_view candidate, std::string_view query);
// The element frame has an area and lies inside the window frame grown by 2 points. Pure.
bool scrollToInside(const platform::AXRect& element, const platform::AXRect& window);

// Prints one JSON object (printJSON) and returns; every refusal is in that object.
void runScrollTo(const std::vector<std::string>& flags);

}  // namespace trel::act
