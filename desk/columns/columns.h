#pragma once
// Task columns on the strip: the geometry of columns and of the windows stacked in one, the rule
// for task keys, the two accessibility setters every desk move goes through, and the
// `desk-layout` subcommand. Column rectangles are strip-local points (origin at the strip's top
// left). Pure unless said otherwise.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::desk {

// One rectangle per task, in task order; tasks beyond the last position that fits share its
// rectangle. None for a count of 0 or less, or an empty size.
std::vector<platform::AXRect> deskColumnRects(int64_t count, const platform::AXSize& size);
// `count` rectangles stacked top to bottom inside `rect`, the column gap between them; each at
// least one point high however many share the column.
std::vector<platform::AXRect> deskStackRects(const platform::AXRect& rect, int64_t count);
// The value itself when it is a text of 1 to 96 ASCII letters, digits, ".", "_", ":" or "-".
std::optional<std::string> deskColumnKey(const nlohmann::json* value);

// "AXPosition" and "AXSize" set on the element; the call's error, or the general failure when
// the value cannot be made (a coordinate that is not finite).
platform::AXError deskSetPosition(const platform::AXElement& element, const platform::AXPoint& p);
platform::AXError deskSetSize(const platform::AXElement& element, const platform::AXSize& s);

// The cascade offset of parking slot `slot`: eight places 28 points apart from 24 inside.
double deskCascadeOffset(int64_t slot);

// `desk-layout [--count=N] [--width=W] [--height=H]`: the geometry for that strip, one line.
nlohmann::json deskLayout(const std::vector<std::string>& args);
void runDeskLayout(const std::vector<std::string>& args);

}  // namespace trel::desk
