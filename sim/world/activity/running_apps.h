#pragma once
// The workspace's record of a running application, as its listing (`ws.apps`) and its read of
// one pid (`ws.app`, and the compact wire's app op) give it: both are made here, field for field
// the same.

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "platform/ax.h"
#include "sim/world/world.h"

namespace trel::sim {

// The first running application of `pid` in launch order (the one the listing names first).
const App* runningApp(const World& w, pid_t pid);

// The listing's entry for a running application.
nlohmann::json runningAppJSON(const World& w, const App& a);
// The same record as a dictionary, for the compact wire.
platform::AXValue runningAppValue(const World& w, const App& a);

}  // namespace trel::sim
