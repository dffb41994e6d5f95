#include "act/menus/menu_tables.h"

namespace trel::act {

std::unordered_map<std::string, MenuShortcutEntry> menuShortcutCache;
bool menuWalkTimedOut = false;

}  // namespace trel::act
