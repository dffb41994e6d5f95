#pragma once
// Tables of the Firefox window control.

#include <array>
#include <string_view>

namespace trel::windows::firefox {

inline constexpr std::array<std::string_view, 14> FF_ROW_ROLES{
    "AXLink",     "AXButton",   "AXTextField",          "AXTextArea",    "AXSearchField",
    "AXComboBox", "AXCheckBox", "AXRadioButton",        "AXPopUpButton", "AXMenuButton",
    "AXMenuItem", "AXSlider",   "AXDisclosureTriangle", "AXIncrementor",
};
inline constexpr double FF_PROOF_WAIT = 1.0;

}  // namespace trel::windows::firefox
