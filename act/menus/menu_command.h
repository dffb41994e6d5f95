#pragma once
// `trel-ax menu`: list a running application's menu items with their state and shortcuts, or
// press one item named by its path of titles and report what the press did (delivery, the front
// application and dialog counts before and after a short settle). One JSON object on stdin, one
// line on stdout; every failure is reported in that line. Main thread of a short-lived process.

#include <nlohmann/json.hpp>

namespace trel::act {

// Reads stdin to its end and prints one object (printJSON).
void runMenu();

// The request already read, as runMenu serves it; `start` is the command's start (clock time).
// Exposed for the unit tests.
nlohmann::json menuCommand(const nlohmann::json& request, double start);

inline constexpr float MENU_AX_TIMEOUT_S = 1.0f;
inline constexpr double MENU_PRESS_SETTLE_S = 0.25;
inline constexpr double MENU_PRESS_SETTLE_SLICE_S = 0.04;

}  // namespace trel::act
