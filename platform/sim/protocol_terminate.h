#pragma once
// The workspace request that asks a running application to quit, shared by the platform client
// and the simulator (kept beside protocol.h so that adding it rebuilt neither side whole).
// "pid" -> {"v":bool}: whether a running application took the request.

#include <string_view>

namespace trel::platform::sim {

inline constexpr std::string_view OP_WS_TERMINATE = "ws.terminate";

}  // namespace trel::platform::sim
