#include "daemon/chain/backend.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"

namespace trel::daemon {

BackendResult BackendResult::success(nlohmann::json data) {
    if (!data.is_object()) data = nlohmann::json::object();
    if (!data.contains("ok")) data["ok"] = true;
    return BackendResult{true, std::move(data), std::nullopt, std::nullopt};
}

BackendResult BackendResult::failure(std::string reason, std::string message,
                                     nlohmann::json extra) {
    if (!extra.is_object()) extra = nlohmann::json::object();
    extra["ok"] = false;
    if (!extra.contains("error")) extra["error"] = reason;
    return BackendResult{false, std::move(extra), std::move(reason), std::move(message)};
}

bool DaemonCancelToken::isCancelled() const {
    std::lock_guard<std::mutex> lock(lock_);
    return cancelled_;
}

void DaemonCancelToken::cancel() {
    bool was;
    {
        std::lock_guard<std::mutex> lock(lock_);
        was = cancelled_;
        cancelled_ = true;
    }
    // Every waiter wakes, not only the first: two operations sharing a token both stop promptly.
    if (!was) woken_.notify_all();
}

bool DaemonCancelToken::wait(int64_t ms) {
    std::unique_lock<std::mutex> lock(lock_);
    if (ms < 1 || cancelled_) return cancelled_;
    // Bounded so that the deadline arithmetic cannot overflow; no caller waits this long.
    constexpr int64_t LONGEST_WAIT_MS = int64_t{1} << 40;
    woken_.wait_for(lock, std::chrono::milliseconds(std::min(ms, LONGEST_WAIT_MS)),
                    [this] { return cancelled_; });
    return cancelled_;
}

void DaemonCancelToken::setDeadline(double at) {
    std::lock_guard<std::mutex> lock(lock_);
    deadline_ = at;
}

std::optional<double> DaemonCancelToken::deadline() const {
    std::lock_guard<std::mutex> lock(lock_);
    return deadline_;
}

bool DaemonCancelToken::expired() const {
    const std::optional<double> at = deadline();
    return at && platform::clock().now() >= *at;
}

}  // namespace trel::daemon
