#pragma once
// Which menu item a key combination would press in a background application, found by a short
// bounded walk of its menu bar and remembered for a few seconds. Main thread only: the cache and
// the walk's time-out flag (act::menuShortcutCache, act::menuWalkTimedOut) are not locked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "act/menus/menu_tables.h"
#include "platform/ax.h"

namespace trel::act {

struct FoundMenuItem {
    platform::AXElement element;
    std::vector<std::string> path;  // menu-bar entry title down to the item's own title
    std::optional<std::string> keys;
};

// Combos for this process go through menu items: it is not in front and not Chromium/Electron.
bool menuRouteApplies(int32_t pid);
// A new walk within MENU_WALK_DEADLINE; sets act::menuWalkTimedOut.
std::optional<FoundMenuItem> menuShortcutItem(int32_t pid, std::string_view combo);
// From the cache when its entry is younger than 5 s, enabled and keeps its title; else a walk.
std::optional<FoundMenuItem> cachedMenuShortcutItem(int32_t pid, std::string_view combo);

// The "menu-shortcut" request kind ("pid", "keys"); returns {"status":"ok","items":[...]} or a
// refusal.
nlohmann::json menuShortcut(const nlohmann::json& request);

}  // namespace trel::act
