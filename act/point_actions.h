#pragma once
// Acting on whatever accessibility element lies under a screen point, through accessibility calls
// alone (no events posted, no pointer move, no activation): press, type (set the value) and the
// semantic operations. Each tries the element hit at the point, then up to five ancestors, and
// stops at the first that accepts. A point over this process's parent (the desktop application)
// is refused with "own-window". Main thread of a short-lived process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ax.h"

namespace trel::act {

// Candidates tried per command: the hit element and up to five ancestors.
inline constexpr int64_t POINT_CANDIDATE_MAX = 6;

// Each prints one JSON object (printJSON) and returns; every failure is reported in that object.
void runPress(double x, double y);
void runType(double x, double y, const std::string& text);
void runAXSemantic(double x, double y, const std::string& op,
                   const std::optional<std::string>& value);

struct FocusedFieldMatch {
    std::string verdict;                 // "contains", "absent" or "unreadable"
    std::optional<int64_t> occurrences;  // absent for "unreadable"
};
// Whether the focused text field (anywhere on the system) holds a text, and how often, comparing
// both with white space collapsed. Secure fields and unreadable values give "unreadable". Sets the
// system-wide messaging time-out to 0.25 s (the process-wide default from then on). Any thread.
FocusedFieldMatch focusedFieldMatch(const std::string& text);
inline constexpr float FOCUSED_FIELD_TIMEOUT_S = 0.25f;

// Non-overlapping occurrences of a needle, as the platform's default comparison finds them
// (case-sensitive, canonically equivalent forms match). An empty needle occurs 0 times. Pure.
int64_t countOccurrences(std::string_view needle, std::string_view haystack);

// Whether the element's AXValue can be set: one uncounted accessibility message. Any thread.
bool isValueSettable(const platform::AXElement& element);

}  // namespace trel::act
