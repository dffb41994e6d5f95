#pragma once
// Acting on whatever accessibility element lies under a screen point, through accessibility calls
// alone (no events posted, no pointer move, no activation): press, type (set the value) and the
// semantic operations. Each tries the element hit at the point, then up to five ancestors, and
// stops at the first that accepts. A point over this process's parent (the desktop application)
// is refused with "own-window". Main thread of a short-lived process.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::act {

// Candidates tried per command: the hit element and up to five ancestors.
inline constexpr int64_t POINT_CANDIDATE_MAX = 6;

// The semantic operations, and the longest text (UTF-16 units) "select_text" looks for.
inline constexpr std::array<std::string_view, 5> SEMANTIC_OPERATIONS{
    "increment", "decrement", "set_selected", "set_expanded", "select_text"};
inline constexpr int64_t SELECT_TEXT_MAX_UTF16 = 512;

// One semantic operation offered to the candidates under a point, one at a time: accepts() does
// it to a candidate that takes it. A secure field met by "select_text" ends the climb (accepts()
// is true) with `secret` set, so a guess at its text is answered the same, right or wrong. The
// counts are for the diagnostic of a failure.
struct SemanticCandidates {
    SemanticCandidates(std::string_view operation, bool flag, std::string text)
        : operation(operation), flag(flag), text(std::move(text)) {}

    std::string_view operation;  // one of SEMANTIC_OPERATIONS, already checked
    bool flag = false;           // the value "set_selected" and "set_expanded" set
    std::string text;            // what "select_text" selects, repaired
    bool secret = false;
    int64_t textCandidates = 0;  // candidates with a readable text
    int64_t matches = 0;         // of those, ones holding `text`
    std::optional<platform::AXError> lastSetError;

    bool accepts(const platform::AXElement& candidate);
    // The "select_text" counts, appended to a failure's message and diagnostic.
    void describeTextSearch(std::string& message, nlohmann::json& diagnostic) const;
};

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
