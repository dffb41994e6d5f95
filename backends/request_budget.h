#pragma once
// A daemon request's bound as the accessibility readers take it: the request's deadline (the
// earlier one, when the operation has its own) and its token, asked before every request.

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>

#include "ax/call_budget.h"
#include "daemon/chain/backend.h"
#include "platform/clock.h"

namespace trel::backends {

inline ax::CallBudget requestBudget(const daemon::CancelToken& cancel,
                                    std::optional<double> ownDeadline = std::nullopt) {
    if (!cancel) return ax::CallBudget(ownDeadline);
    return ax::CallBudget(cancel->deadline(), [cancel] { return cancel->isCancelled(); })
        .within(ownDeadline);
}

// The token's deadline has passed.
inline bool requestExpired(const daemon::CancelToken& cancel) {
    return cancel && cancel->expired();
}

// `ms` cut to what is left of the token's deadline (0 once it has passed).
inline int64_t msWithin(int64_t ms, const daemon::CancelToken& cancel) {
    const std::optional<double> at = cancel ? cancel->deadline() : std::nullopt;
    if (!at) return ms;
    const double left = (*at - platform::clock().now()) * 1000.0;
    if (!(left > 0)) return 0;
    return left < static_cast<double>(ms) ? static_cast<int64_t>(std::ceil(left)) : ms;
}

}  // namespace trel::backends
