#pragma once
// The attributes window inspection reads for each row.

#include <array>
#include <string_view>

namespace trel::act {

inline constexpr std::array<std::string_view, 13> INSPECT_ATTRS{
    "AXRole",           "AXSubrole", "AXTitle",    "AXDescription",
    "AXIdentifier",     "AXValue",   "AXHelp",     "AXPlaceholderValue",
    "AXTitleUIElement", "AXEnabled", "AXPosition", "AXSize",
    "AXChildren",
};

}  // namespace trel::act
