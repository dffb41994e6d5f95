#include "dump/observe/wait_for_change.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "dump/observe/observations.h"
#include "dump/observe/subscriptions.h"
#include "platform/clock.h"
#include "platform/runloop.h"
#include "platform/services.h"

namespace trel::dump {

using nlohmann::json;

int64_t waitTimeoutMs(const json& request) {
    auto it = request.find("timeoutMs");
    if (it == request.end() || !it->is_number()) return WAIT_DEFAULT_TIMEOUT_MS;
    double ms = it->get<double>();
    if (std::isnan(ms)) return WAIT_DEFAULT_TIMEOUT_MS;
    ms = std::trunc(std::clamp(ms, static_cast<double>(WAIT_MIN_TIMEOUT_MS),
                               static_cast<double>(WAIT_MAX_TIMEOUT_MS)));
    return static_cast<int64_t>(ms);
}

json waitForChangeObservation(const json& request, std::optional<int32_t> pid) {
    auto since = request.find("sinceVersion");
    if (since == request.end() || !since->is_string() || since->get<std::string>().empty())
        return observationFailure("unavailable", "version-required");
    const std::string sinceVersion = since->get<std::string>();
    const double deadline = platform::clock().now() + waitTimeoutMs(request) / 1000.0;

    // A pid that names no process is no request to watch the front application.
    if ((pid && *pid < 1) || (!pid && request.contains("pid")))
        return observationFailure("unavailable", "snapshot-failed");
    int32_t target = 0;
    if (pid) {
        target = *pid;
    } else if (auto front = platform::workspace().frontmostApplication()) {
        target = front->pid;
    }
    // A registration that cannot be answered waits no longer than the request may.
    const float registrationTimeout = static_cast<float>(
        std::clamp(deadline - platform::clock().now(), 0.05, WAIT_REGISTRATION_TIMEOUT_S));
    const bool observed =
        target >= 1 && ensureObservationNotifications(target, registrationTimeout);
    // Without a process at the start, each snapshot takes the application frontmost then.
    const std::optional<int32_t> snapshotPid =
        target >= 1 ? std::optional<int32_t>(target) : std::nullopt;

    int64_t lastGeneration = observationGeneration(target);
    double lastSnapshotAt = -std::numeric_limits<double>::infinity();
    for (;;) {
        platform::RunLoop::main().runFor(WAIT_SLICE_S);
        const int64_t generation = observationGeneration(target);
        const double now = platform::clock().now();
        const char* mechanism = nullptr;
        if (generation != lastGeneration)
            mechanism = "ax-notification";
        else if (now - lastSnapshotAt >= WAIT_POLL_S)
            mechanism = "poll";
        if (mechanism) {
            lastGeneration = generation;
            lastSnapshotAt = now;
            auto snapshot = observationSnapshot(snapshotPid);
            if (!snapshot) return observationFailure("unavailable", "snapshot-failed");
            if (snapshot->version != sinceVersion) {
                json data = snapshot->data.is_object() ? std::move(snapshot->data) : json::object();
                data["changed"] = true;
                data["mechanism"] = mechanism;
                return {{"status", "changed"},
                        {"data", std::move(data)},
                        {"version", snapshot->version}};
            }
        }
        if (platform::clock().now() >= deadline) break;
    }
    return {
        {"status", "unchanged"},
        {"data",
         {{"changed", false}, {"mechanism", observed ? "ax-notification+poll-fallback" : "poll"}}},
        {"version", sinceVersion}};
}

}  // namespace trel::dump
