#pragma once
// Small pieces of simulated accessibility trees shared by the in-process tests.

#include <nlohmann/json.hpp>

#include <string>

namespace trel::tests::support {

// `inner` under `levels` groups, ids "level1" (the outermost) to "level<levels>": as a window's
// child, `inner` lies at depth levels + 1 below the window.
inline nlohmann::json nested(nlohmann::json inner, int levels) {
    for (int i = levels; i > 0; --i)
        inner = {{"id", "level" + std::to_string(i)},
                 {"role", "AXGroup"},
                 {"children", nlohmann::json::array({inner})}};
    return inner;
}

}  // namespace trel::tests::support
