#pragma once
// Displays as the window subcommands, the screen streams and the desk see them, and the
// `displays` subcommand. Display ids are the display services' 32-bit ids; rectangles are global
// points with the origin at the top left of the main display. None of these fails: what the
// display services cannot answer is left out. Main thread (the subcommands) or any thread.

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::windows {

struct ActiveDisplay {
    uint32_t id = 0;
    platform::AXRect bounds;
};

// The active displays with their bounds, in the display services' order; [] when the list cannot
// be read or is empty. Two exchanges for the list, one per display for its bounds.
std::vector<ActiveDisplay> activeDisplays();
// The online displays (active, mirrored and sleeping); [] when the list cannot be read or is empty.
std::vector<uint32_t> onlineDisplayIDs();
// The main display's id (0 when the display services give none).
uint32_t mainDisplayID();
// One row per online display, in the online list's order: id, main, active, builtin, mirrorOf,
// vendor, model, serial, unit, x, y, w, h, uuid, visible, name, scale.
std::vector<nlohmann::json> displayRows();
// The first of `displays` whose bounds hold the centre of `rect` (minimum edges in, maximum edges
// out); the main display's id when none does.
uint32_t displayIDFor(const platform::AXRect& rect, const std::vector<ActiveDisplay>& displays);

// `displays`: {"ok": true, "main", "displays"} on stdout.
void runDisplays();

}  // namespace trel::windows
