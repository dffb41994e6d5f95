#pragma once
// The method table: one request's method and params become exactly one call on the backend chain,
// or a refusal when required parameters are missing. Synchronous; runs on the request's lane
// thread; keeps no state. The methods answered from the server's own state (ping, cancel,
// cancel_queued, spans, watch_start, watch_stop) are not in this table.

#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/chain/backend.h"

namespace trel::daemon {

// A name outside the table is refused as "Unknown method: <name>".
BackendResult dispatchBackendMethod(const TrelBackend& backend, std::string_view method,
                                    const nlohmann::json& params, const CancelToken& cancel);

}  // namespace trel::daemon
