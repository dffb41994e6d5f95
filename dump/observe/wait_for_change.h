#pragma once
// The "wait_for_change" observation: waits, up to its time-out, until a fresh snapshot of the
// application differs from the version the client has; a snapshot is taken when the change
// generation moves and every WAIT_POLL_S regardless. Runs the main run loop in short slices, so
// observer and event-tap callbacks run meanwhile (other requests do not). Main thread only.

#include <cstdint>

#include <nlohmann/json.hpp>

namespace trel::dump {

inline constexpr int64_t WAIT_DEFAULT_TIMEOUT_MS = 5000;
inline constexpr int64_t WAIT_MIN_TIMEOUT_MS = 100;
inline constexpr int64_t WAIT_MAX_TIMEOUT_MS = 15000;
inline constexpr double WAIT_SLICE_S = 0.15;
inline constexpr double WAIT_POLL_S = 0.6;
// The longest a notification registration of the wait may take (the server's own time-out).
inline constexpr double WAIT_REGISTRATION_TIMEOUT_S = 1.0;

// The request's time-out: the integer value of a number "timeoutMs" clamped to 100 … 15000, 5000
// without one. Pure.
int64_t waitTimeoutMs(const nlohmann::json& request);

}  // namespace trel::dump
