#pragma once
// The bounds an element gives for a range of its text ("AXBoundsForRange") when it declares a
// `textLayout`. See sim/README.md, "Text layout and bounds for a range".

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "sim/world/world.h"

namespace trel::sim {

// "textLayout": {"advance": points, "lineHeight": points}, both above 0.
Result<TextLayout> parseTextLayout(const nlohmann::json& j, const std::string& path);

// The box of [location, location + length) of `text` (UTF-8; positions in UTF-16 units) laid out
// from `origin`: the union of the cells of its units, rows broken after each "\n". Nothing for a
// range that is empty or does not lie inside the text. Pure.
std::optional<platform::AXRect> textLayoutBounds(const TextLayout& layout,
                                                 const platform::AXPoint& origin,
                                                 std::string_view text, int64_t location,
                                                 int64_t length);

}  // namespace trel::sim
