#pragma once
// Key combination texts such as cmd+shift+s: the typing grammar (a virtual key code and event
// flags to post) and the menu grammar (the parts a menu item's shortcut is matched against), and
// the matching of a menu item's shortcut. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "act/keyboard/key_tables.h"

namespace trel::act {

inline constexpr uint64_t EVENT_FLAG_COMMAND = 0x100000;
inline constexpr uint64_t EVENT_FLAG_SHIFT = 0x20000;
inline constexpr uint64_t EVENT_FLAG_OPTION = 0x80000;
inline constexpr uint64_t EVENT_FLAG_CONTROL = 0x40000;

// Bits of a menu item's AXMenuItemCmdModifiers.
inline constexpr int64_t MENU_MOD_SHIFT = 1;
inline constexpr int64_t MENU_MOD_OPTION = 2;
inline constexpr int64_t MENU_MOD_CONTROL = 4;
inline constexpr int64_t MENU_MOD_NO_COMMAND = 8;

struct ComboParts {
    bool command = false, shift = false, option = false, control = false;
    std::optional<std::string> character;  // a one-character key
    std::optional<std::string> named;      // a longer key name
};

// (virtual key code, event flags), or nothing.
std::optional<std::pair<uint16_t, uint64_t>> parseKeyCombo(
    std::string_view combo, const std::optional<act::KeyboardLayoutMap>& map,
    const std::optional<act::KeyboardLayoutMap>& commandMap);

std::optional<ComboParts> menuComboParts(std::string_view combo);

int64_t menuModifierMask(bool shift, bool option, bool control);

bool menuShortcutMatches(const std::optional<std::string>& itemChar,
                         std::optional<int64_t> itemModifiers,
                         std::optional<int64_t> itemVirtualKey, const ComboParts& combo,
                         std::optional<int64_t> comboVirtualKey);

std::optional<std::string> menuItemKeys(const std::optional<std::string>& character,
                                        const std::optional<std::string>& named,
                                        std::optional<int64_t> modifiers);

}  // namespace trel::act
