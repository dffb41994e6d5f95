#pragma once
// Single-attribute readers and the process-wide accessibility health counters.
//
// Each reader makes exactly one counted request (one exchange with the target application, bounded
// by the messaging time-out in force), applies the health rule to its error code and never reports
// the error: a failed read and an absent attribute give the same result, and only the counters
// (ax::axMessageCount, ax::axErrorStreak, ax::axCannotCompleteCount) tell them apart. Values of
// an unexpected kind count as absent. Under a call budget (ax/call_budget.h) the time-out is cut
// to the time left, and once the budget is spent a reader asks nothing and gives the absent
// result, uncounted. Any thread; the counters are shared by the whole process.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ax/ax_health.h"
#include "platform/ax.h"

namespace trel::ax {

// The health rule, once after every counted request: one more message; success resets the streak;
// invalid-element and cannot-complete lengthen it (cannot-complete is also counted on its own);
// any other error leaves the streak as it is.
void noteAXResult(platform::AXError error);
// The streak has reached AX_ERROR_STREAK_LIMIT: the target's tree is not answering sanely.
bool axTreeUnhealthy();

// The raw value; None when the read failed or succeeded without a value.
platform::AXValue copyAttr(const platform::AXElement& element, std::string_view attribute);
// See stringOf (ax/values.h).
std::optional<std::string> axString(const platform::AXElement& element, std::string_view attribute);
std::optional<bool> axBool(const platform::AXElement& element, std::string_view attribute);
// "AXRole" as given (untrimmed); "" otherwise.
std::string axRole(const platform::AXElement& element);
std::vector<platform::AXElement> axChildren(const platform::AXElement& element);
std::optional<platform::AXElement> axParent(const platform::AXElement& element);
// Global screen points.
std::optional<platform::AXPoint> axPoint(const platform::AXElement& element,
                                         std::string_view attribute);
std::optional<platform::AXSize> axSize(const platform::AXElement& element,
                                       std::string_view attribute);
// The action names (one counted request); empty unless the answer is a list of texts.
std::vector<std::string> axActions(const platform::AXElement& element);
bool supportsPress(const platform::AXElement& element);
// "AXEnabled"; true when unreadable.
bool axEnabled(const platform::AXElement& element);

// The names an element goes by, never its value.
struct AXNames {
    std::optional<std::string> title, description, help, placeholder;
};
// Whether an element keeps its value, and so the value's length and hash, to itself: a secure
// field, or one of its names (title, description, help, placeholder, caption) names a secret on
// its own ("pin" counts for text-entry roles). Nothing derived from the value takes part.
// `caption` is asked only when nothing else decides.
bool axValueHidden(std::string_view role, const std::optional<std::string>& subrole,
                   const AXNames& names,
                   const std::function<std::optional<std::string>()>& caption);
// The same, read live: role, subrole, the four names, then the caption (up to nine counted
// requests).
bool axValueHidden(const platform::AXElement& element);
// Whether an element is a secret field: a secure field, or a text-entry role whose names mark
// it secret (as axValueHidden). Up to nine counted requests.
bool axIsSecretField(const platform::AXElement& element);
// The same over what the caller read already; `caption` is asked only when nothing else decides.
bool axIsSecretField(std::string_view role, const std::optional<std::string>& subrole,
                     const AXNames& names,
                     const std::function<std::optional<std::string>()>& caption);
// The caption: the title element's title, else its value (first 80 characters). Up to two
// counted requests.
std::optional<std::string> axCaption(const platform::AXElement& titleElement);

// The visible label, read live: title, description, value (first 80 characters) unless the value
// is hidden, help, placeholder, then the caption; "" when none. Up to ten counted requests.
std::string axLabel(const platform::AXElement& element);
// A short lower-case tag for a role: ROLE_TAGS, else the role without its "AX" prefix, lower-cased;
// "element" when nothing is left. Pure.
std::string tagFor(std::string_view role);

// The window-server number of a window element through the private function; nothing when the
// function is absent or hidden, fails, or gives 0. Not counted.
std::optional<uint32_t> axWindowNumber(const platform::AXElement& element);

// Characters of a value kept by the label readers.
inline constexpr int64_t LABEL_VALUE_MAX = 80;

}  // namespace trel::ax
