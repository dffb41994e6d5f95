#pragma once
// What changing an application's tree announces to accessibility observers besides the elements
// created and destroyed themselves (sim/world/accessibility/ax_notifications.cpp).

#include <cstdint>
#include <optional>
#include <string>

#include "sim/world/world.h"

namespace trel::sim {

// A subtree was added: its root created (a window, a sheet, an opened menu, any other element),
// and a table's or outline's row count when the root is one of its rows.
void announceAddedSubtree(World& w, App& app, uint64_t root);
// A subtree was removed (its elements already announced destroyed): a closed menu, a row count.
void announceRemovedSubtree(World& w, App& app, const std::string& role,
                            std::optional<uint64_t> parent);

}  // namespace trel::sim
