#pragma once
// The "element" observation: one row of an earlier snapshot, named by its element id, proved
// current by a fresh snapshot, found again live, with its text selection and, on request, a
// stretch of its text. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::dump {

inline constexpr double ELEMENT_SEARCH_BUDGET_S = 0.8;
inline constexpr int64_t ELEMENT_SEARCH_MAX_QUEUE = 2500;
inline constexpr int ELEMENT_HIT_ANCESTORS = 6;
inline constexpr double ELEMENT_HIT_TOLERANCE = 2.0;
inline constexpr int64_t ELEMENT_TEXT_MAX = 16000;

struct ElementId {
    int32_t pid = 0;
    int64_t row = 0;
    std::string version;
};
// "<pid>:<row>:<version>" split at colons (empty parts dropped, the version keeps any further
// colons); nothing unless there are three parts and both numbers parse. Pure.
std::optional<ElementId> parseElementId(std::string_view text);

// The live element behind a snapshot row: by its identifier (a bounded breadth-first search of
// the application's windows) when the row has one, else by a hit test at the row's centre that
// must land on the row's frame and label within six ancestors. Nothing when not found.
std::optional<platform::AXElement> resolveFreshObservedElement(const nlohmann::json& row,
                                                               int32_t pid);
// selectedText, selectedTextRange and numberOfCharacters, each when it reads with its type.
nlohmann::json selectedTextState(const platform::AXElement& element);

}  // namespace trel::dump
