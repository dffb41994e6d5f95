#pragma once
// What the user does with the hardware, as far as the event system reports it back: the time of
// the last key-down and the pointer location. Tests change it through the "world.input" control op.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ax.h"
#include "platform/result.h"

namespace trel::sim {

struct UserInput {
    std::optional<double> lastKeyDown;  // world time of the last hardware key-down
    platform::AXPoint pointer;
};

// {"pointer":[x,y]} in a world file; a control op also takes "keyDown": true (now),
// "keyDownAgoMs": n and "noKeys": true. Only the keys given change.
Result<void> applyUserInput(UserInput& input, const nlohmann::json& j, double now,
                            const std::string& path, bool control);

// Seconds since the last hardware key-down; a very large number when there has been none.
double secondsSinceKeyDown(const UserInput& input, double now);

}  // namespace trel::sim
