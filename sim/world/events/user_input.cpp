#include "sim/world/events/user_input.h"

#include <algorithm>

#include "sim/world/world_internal.h"

namespace trel::sim {
namespace {

using nlohmann::json;

// What the event system answers when the user has not typed since it started.
constexpr double NEVER_SECONDS = 1.0e9;

}  // namespace

Result<void> applyUserInput(UserInput& input, const json& j, double now, const std::string& path,
                            bool control) {
    if (!j.is_object()) return loadError(path, "expected an object");
    UserInput next = input;
    for (const auto& [key, value] : j.items()) {
        if (!key.empty() && key[0] == '#') continue;
        if (key == "pointer") {
            if (!value.is_array() || value.size() != 2 || !value[0].is_number() ||
                !value[1].is_number())
                return loadError(path + ".pointer", "expected [x, y]");
            next.pointer = {value[0].get<double>(), value[1].get<double>()};
        } else if (control && key == "keyDown") {
            if (!value.is_boolean()) return loadError(path + ".keyDown", "expected true or false");
            if (value.get<bool>()) next.lastKeyDown = now;
        } else if (control && key == "keyDownAgoMs") {
            if (!value.is_number() || value.get<double>() < 0)
                return loadError(path + ".keyDownAgoMs", "milliseconds, not negative");
            next.lastKeyDown = now - value.get<double>() / 1000.0;
        } else if (control && key == "noKeys") {
            if (!value.is_boolean()) return loadError(path + ".noKeys", "expected true or false");
            if (value.get<bool>()) next.lastKeyDown.reset();
        } else {
            return loadError(path, "unknown key \"" + key + "\"");
        }
    }
    input = next;
    return success();
}

double secondsSinceKeyDown(const UserInput& input, double now) {
    if (!input.lastKeyDown) return NEVER_SECONDS;
    return std::max(0.0, now - *input.lastKeyDown);
}

}  // namespace trel::sim
