#pragma once
// Limits of the menu chrome a dump walks.

#include <cstdint>

namespace trel::dump {

inline constexpr int64_t MENU_WINDOW_LAYER = 101;
inline constexpr int64_t MAX_OPEN_MENUS = 6;

}  // namespace trel::dump
