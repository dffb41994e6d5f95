#pragma once
// The walker's tables and limits, and its record of processes whose bulk prefetch failed.

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_set>

namespace trel::dump {

inline constexpr std::array<std::string_view, 19> ACTIONABLE_ROLES{
    "AXButton",
    "AXTextField",
    "AXTextArea",
    "AXPopUpButton",
    "AXMenuButton",
    "AXMenuItem",
    "AXMenuBarItem",
    "AXCheckBox",
    "AXRadioButton",
    "AXLink",
    "AXComboBox",
    "AXSlider",
    "AXTab",
    "AXToolbarButton",
    "AXSearchField",
    "AXStepper",
    "AXIncrementor",
    "AXDisclosureTriangle",
    "AXSegmentedControl",
};
inline constexpr std::array<std::string_view, 3> TEXTUAL_NOISE_ROLES{"AXStaticText", "AXHeading",
                                                                     "AXImage"};
inline constexpr std::array<std::string_view, 2> TEXT_ROLES{"AXStaticText", "AXHeading"};
inline constexpr std::array<std::string_view, 3> LABELED_ROLES{"AXRow", "AXCell", "AXOutlineRow"};
inline constexpr std::array<std::string_view, 4> GATE_FIELD_ROLES{"AXTextField", "AXTextArea",
                                                                  "AXComboBox", "AXSearchField"};

// Processes whose prefetch failed; only grows. The walker's thread only.
extern std::unordered_set<int32_t> axHierarchyRefused;
inline constexpr float AX_HIERARCHY_TIMEOUT_S = 0.35f;
inline constexpr int64_t AX_HIERARCHY_MIN_CHILDREN = 40;
inline constexpr double AX_PRUNE_MARGIN = 400.0;
inline constexpr std::array<std::string_view, 12> VALUE_ROLES{
    "AXTextField",   "AXTextArea", "AXSearchField", "AXComboBox", "AXPopUpButton", "AXCheckBox",
    "AXRadioButton", "AXSwitch",   "AXToggle",      "AXSlider",   "AXStepper",     "AXIncrementor",
};
inline constexpr std::array<std::string_view, 7> NUMERIC_VALUE_ROLES{
    "AXCheckBox", "AXRadioButton", "AXSwitch", "AXToggle", "AXSlider", "AXStepper", "AXIncrementor",
};
inline constexpr int64_t ROW_VALUE_MAX = 80;

}  // namespace trel::dump
