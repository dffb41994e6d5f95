#pragma once
// What this process has for acting on a window in the background, and whether the named window
// can be proved. Main thread only; acts on nothing.

#include <nlohmann/json.hpp>

namespace trel::act {

// Request keys "pid" and "windowId". Refuses only "accessibility-denied" and "invalid-request";
// a failed window proof is reported in "window".
nlohmann::json backgroundProbe(const nlohmann::json& request);

}  // namespace trel::act
