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
// The running application of the element a read answered (runningApp of its pid); null for a
// value that is no element.
const App* runningAppOf(const World& w, const platform::AXValue& value);

}  // namespace trel::sim
