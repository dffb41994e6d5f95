#pragma once
// Key codes, key combos and the cached keyboard layout maps.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cli/lookup.h"

namespace trel::platform {
class ObserverToken;
}  // namespace trel::platform

namespace trel::act {

inline constexpr cli::ConstMap<std::string_view, uint16_t, 14> KEY_CODES{{
    {"return", 36},
    {"tab", 48},
    {"space", 49},
    {"delete", 51},
    {"escape", 53},
    {"left", 123},
    {"right", 124},
    {"down", 125},
    {"up", 126},
    {"home", 115},
    {"end", 119},
    {"pageup", 116},
    {"pagedown", 121},
    {"forwarddelete", 117},
}};

// The US layout's codes, for when no layout map is available.
inline constexpr cli::ConstMap<std::string_view, uint16_t, 7> KEY_CODES_US_FALLBACK{{
    {"a", 0},
    {"c", 8},
    {"v", 9},
    {"x", 7},
    {"z", 6},
    {"s", 1},
    {"n", 45},
}};
inline constexpr std::array<std::string_view, 6> KEY_COMBO_CHARACTERS{"a", "c", "v", "x", "z", "s"};
inline constexpr uint32_t KEY_MAP_COMMAND_STATE = 1;

// A lower-case character -> virtual key code of the current layout.
using KeyboardLayoutMap = std::unordered_map<std::string, uint16_t>;

// Either map may be absent (no layout information for that layer).
struct KeyboardLayoutMaps {
    std::optional<KeyboardLayoutMap> plain;
    std::optional<KeyboardLayoutMap> command;
};
extern std::mutex keyboardLayoutLock;  // guards the two below
extern std::optional<KeyboardLayoutMaps> keyboardLayoutMapCache;
extern std::shared_ptr<platform::ObserverToken> keyboardLayoutObserver;

}  // namespace trel::act
