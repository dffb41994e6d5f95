#pragma once
// Tables and limits of the UI map scan and the tooltip probe.

#include <array>
#include <cstdint>
#include <string_view>

namespace trel::act {

inline constexpr std::array<std::string_view, 15> UIMAP_CONTENT_ROLES{
    "AXList",     "AXTable",     "AXOutline",  "AXBrowser",     "AXGrid",
    "AXTextArea", "AXTextField", "AXWebArea",  "AXRow",         "AXCell",
    "AXColumn",   "AXDocument",  "AXComboBox", "AXSearchField", "AXLayoutArea",
};
inline constexpr std::array<std::string_view, 10> UIMAP_CONTROL_ROLES{
    "AXButton",      "AXRadioButton",      "AXCheckBox",
    "AXPopUpButton", "AXMenuButton",       "AXDisclosureTriangle",
    "AXIncrementor", "AXSegmentedControl", "AXToolbarButton",
    "AXTab",
};
inline constexpr std::array<std::string_view, 3> UIMAP_TOOLBAR_FIELD_ROLES{
    "AXTextField", "AXSearchField", "AXComboBox"};
inline constexpr std::array<std::string_view, 3> UIMAP_GROUP_ROLES{"AXToolbar", "AXTabGroup",
                                                                   "AXRadioGroup"};
inline constexpr std::array<std::string_view, 5> UIMAP_NAMED_GROUP_ROLES{
    "AXGroup", "AXSplitGroup", "AXScrollArea", "AXDrawer", "AXPopover"};
inline constexpr int64_t UIMAP_SCAN_MAX_NODES = 2500;
inline constexpr int64_t UIMAP_SCAN_MAX_ROWS = 300;
inline constexpr double UIMAP_SCAN_BUDGET_S = 0.9;
inline constexpr int64_t UIMAP_TOOLTIP_MAX_POINTS = 24;
inline constexpr int64_t UIMAP_TOOLTIP_MAX_PER_MS = 2500;
inline constexpr int64_t UIMAP_TOOLTIP_MAX_TOTAL_MS = 20000;
inline constexpr double UIMAP_TOOLTIP_POLL_S = 0.05;
inline constexpr double UIMAP_CURSOR_TOLERANCE = 2.0;
inline constexpr int64_t UIMAP_TOOLTIP_TEXT_MAX = 120;
inline constexpr std::array<std::string_view, 5> UIMAP_WINDOW_BUTTON_SUBROLES{
    "AXCloseButton", "AXMinimizeButton", "AXZoomButton", "AXFullScreenButton", "AXToolbarButton"};
inline constexpr int64_t UIMAP_MOVE_STEPS = 6;
inline constexpr double UIMAP_MOVE_STEP_S = 0.012;
inline constexpr double UIMAP_RESET_S = 0.4;
inline constexpr int64_t UIMAP_OCR_SETTLE_MS = 120;
inline constexpr int64_t UIMAP_OCR_TRIES = 2;

}  // namespace trel::act
