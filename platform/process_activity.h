#pragma once
// Process activities (NSProcessInfo beginActivity): a declaration that the process does work the
// user waits for, so the system neither naps nor throttles it. Local; any thread.

#include <cstdint>
#include <memory>
#include <string>

namespace trel::platform {

// Activity options, with the platform's values.
inline constexpr uint64_t ACTIVITY_IDLE_SYSTEM_SLEEP_DISABLED = 1ull << 20;
inline constexpr uint64_t ACTIVITY_USER_INITIATED =
    0x00FFFFFFull | ACTIVITY_IDLE_SYSTEM_SLEEP_DISABLED;
inline constexpr uint64_t ACTIVITY_USER_INITIATED_ALLOWING_IDLE_SYSTEM_SLEEP =
    ACTIVITY_USER_INITIATED & ~ACTIVITY_IDLE_SYSTEM_SLEEP_DISABLED;
inline constexpr uint64_t ACTIVITY_LATENCY_CRITICAL = 0xFF00000000ull;

// The activity lasts while a reference to its token is held.
class ActivityToken {
  public:
    virtual ~ActivityToken() = default;
    virtual uint64_t options() const = 0;
    virtual const std::string& reason() const = 0;
};

// Begins an activity. Never fails. Linux has no app nap or timer coalescing to hold off, so here
// the token only records what was asked.
std::shared_ptr<ActivityToken> beginActivity(uint64_t options, std::string reason);

}  // namespace trel::platform
