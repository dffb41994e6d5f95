#pragma once
// Role and attribute tables of the tag reader and the node reader.

#include <array>
#include <string_view>

#include "cli/lookup.h"

namespace trel::ax {

inline constexpr cli::ConstMap<std::string_view, std::string_view, 26> ROLE_TAGS{{
    {"AXButton", "button"},
    {"AXToolbarButton", "button"},
    {"AXLink", "link"},
    {"AXTextField", "textfield"},
    {"AXSearchField", "textfield"},
    {"AXTextArea", "textarea"},
    {"AXPopUpButton", "combobox"},
    {"AXComboBox", "combobox"},
    {"AXMenuButton", "menu"},
    {"AXMenu", "menu"},
    {"AXMenuItem", "menuitem"},
    {"AXMenuBarItem", "menubar"},
    {"AXCheckBox", "checkbox"},
    {"AXRadioButton", "radio"},
    {"AXSlider", "slider"},
    {"AXTab", "tab"},
    {"AXStepper", "stepper"},
    {"AXIncrementor", "stepper"},
    {"AXDisclosureTriangle", "disclosure"},
    {"AXSegmentedControl", "segment"},
    {"AXRow", "row"},
    {"AXOutlineRow", "row"},
    {"AXCell", "cell"},
    {"AXList", "list"},
    {"AXTable", "list"},
    {"AXOutline", "list"},
}};

// The order of the one multiple-attribute read per node.
inline constexpr std::array<std::string_view, 15> NODE_ATTRS{
    "AXRole",     "AXEnabled",          "AXTitle",          "AXDescription", "AXValue",
    "AXHelp",     "AXPlaceholderValue", "AXTitleUIElement", "AXPosition",    "AXSize",
    "AXChildren", "AXSelected",         "AXIdentifier",     "AXExpanded",    "AXSubrole",
};
inline constexpr std::array<std::string_view, 4> TEXT_VALUE_ROLES{"AXTextField", "AXTextArea",
                                                                  "AXSearchField", "AXComboBox"};

}  // namespace trel::ax
