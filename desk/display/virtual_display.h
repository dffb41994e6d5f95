#pragma once
// The desk's private virtual display (the strip), how desk displays are recognised, and the power
// state of the online displays. Every call reads the system afresh; none reports a reason for a
// failure. Main thread (the desk) unless said otherwise.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/virtual_display.h"

namespace trel::desk {

// The label of the serial queue the display's termination handler runs on.
inline constexpr std::string_view DESK_DISPLAY_QUEUE_LABEL = "trel-desk.display";
inline constexpr std::string_view DESK_DISPLAY_NAME = "Trel Desk";
// The physical size given to the display: this many pixels per inch.
inline constexpr double DESK_DISPLAY_PPI = 110.0;
inline constexpr double DESK_DISPLAY_REFRESH_HZ = 60.0;

// The live strip: dropping `display` removes it.
struct DeskDisplay {
    std::unique_ptr<platform::VirtualDisplay> display;
    uint32_t id = 0;
};

// Whether the four private classes resolve (false when private symbols are hidden, without asking).
bool deskVirtualDisplayClassesPresent();

// The descriptor the strip is created with (pure).
platform::VirtualDisplayDescriptor deskDisplayDescriptor(uint32_t width, uint32_t height,
                                                         uint32_t serial,
                                                         std::function<void()> onTerminate);

// Creates the strip of `width` × `height` pixels. Nothing when private symbols are hidden, a class
// or the message-send entry point is missing, the descriptor or settings class is no NSObject, an
// init answers nil, the settings are refused or the display id is missing, no number or 0; what
// was created up to then is released. `onTerminate` runs on the display's own queue when the
// system ends it.
std::optional<DeskDisplay> deskCreateVirtualDisplay(int64_t width, int64_t height, uint32_t serial,
                                                    std::function<void()> onTerminate);

// Whether the display carries the desk's vendor and product ids (the running strip, or one an
// earlier desk left behind). The product is asked only when the vendor matches.
bool deskIsVirtual(uint32_t displayID);

// One {"id", "asleep", "active", "desk"} row per online display, in the online list's order; []
// when the list is empty or cannot be read.
nlohmann::json deskDisplayPower();

// Whether the user's displays count as asleep, from a fresh `display-power` child (at most about
// 2.5 s), else read in this process. Rows of desk displays and of `excluding` do not count; none
// left, any asleep, or none active: asleep.
bool deskUserDisplaysAsleep(uint32_t excluding);
// The same decision over a child's output: its rows when it is {"displays": [objects…]}, else the
// displays read in this process.
bool deskUserDisplaysAsleepFrom(const std::optional<nlohmann::json>& child, uint32_t excluding);
// The same decision over given rows (pure).
bool deskRowsAsleep(const nlohmann::json& rows, uint32_t excluding);

// The `display-power` subcommand: {"displays": [...]} on stdout.
void runDisplayPower();

}  // namespace trel::desk
