#pragma once
// Menus: limits of the menu model and the menu subcommand, the glyph and key tables of menu
// shortcuts, the JavaScript-permission item, and the menu-shortcut routing cache (main thread
// only).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/lookup.h"
#include "platform/ax.h"

namespace trel::act {

inline constexpr int64_t MENU_MAX_ITEMS = 2000;
inline constexpr double MENU_LIST_BUDGET_S = 0.6;
inline constexpr int64_t MENU_MAX_DEPTH = 8;
inline constexpr float MENU_PRESS_TIMEOUT_S = 3.0f;

// Menu-item command glyph number -> key name.
inline constexpr cli::ConstMap<int64_t, std::string_view, 39> MENU_KEY_GLYPHS{{
    {2, "tab"},     {3, "tab"},     {4, "enter"},   {9, "space"},   {10, "forwarddelete"},
    {11, "return"}, {12, "return"}, {13, "return"}, {23, "delete"}, {27, "escape"},
    {28, "clear"},  {98, "pageup"}, {100, "left"},  {101, "right"}, {102, "home"},
    {103, "help"},  {104, "up"},    {105, "end"},   {106, "down"},  {107, "pagedown"},
    {111, "f1"},    {112, "f2"},    {113, "f3"},    {114, "f4"},    {115, "f5"},
    {116, "f6"},    {117, "f7"},    {118, "f8"},    {119, "f9"},    {120, "f10"},
    {121, "f11"},   {122, "f12"},   {135, "f13"},   {136, "f14"},   {137, "f15"},
    {143, "f16"},   {144, "f17"},   {145, "f18"},   {146, "f19"},
}};
static_assert(cli::sortedByKey(MENU_KEY_GLYPHS));

// Menu-item virtual key code -> key name. A different code space from the glyphs: 98 is f7 here.
inline constexpr cli::ConstMap<int64_t, std::string_view, 37> MENU_VIRTUAL_KEYS{{
    {36, "return"}, {48, "tab"},   {49, "space"},   {51, "delete"},
    {53, "escape"}, {64, "f17"},   {71, "clear"},   {76, "enter"},
    {79, "f18"},    {80, "f19"},   {90, "f20"},     {96, "f5"},
    {97, "f6"},     {98, "f7"},    {99, "f3"},      {100, "f8"},
    {101, "f9"},    {103, "f11"},  {105, "f13"},    {106, "f16"},
    {107, "f14"},   {109, "f10"},  {111, "f12"},    {113, "f15"},
    {114, "help"},  {115, "home"}, {116, "pageup"}, {117, "forwarddelete"},
    {118, "f4"},    {119, "end"},  {120, "f2"},     {121, "pagedown"},
    {122, "f1"},    {123, "left"}, {124, "right"},  {125, "down"},
    {126, "up"},
}};
static_assert(cli::sortedByKey(MENU_VIRTUAL_KEYS));
inline constexpr std::string_view JSA_LEAF = "Allow JavaScript from Apple Events";
inline constexpr double MENU_WALK_DEADLINE = 0.4;
struct MenuShortcutEntry {
    platform::AXElement element;
    std::vector<std::string> path;
    std::optional<std::string> keys;
    double at = 0;  // monotonic seconds
};

// Key: decimal pid, U+001F, the combo text as given.
extern std::unordered_map<std::string, MenuShortcutEntry> menuShortcutCache;
extern bool menuWalkTimedOut;

}  // namespace trel::act
