#pragma once
// The desk's single-instance lock: "trel-desk.lock" in the user's private state directory, held
// under an exclusive advisory lock for the life of the desk process.

#include <optional>
#include <string>

namespace trel::desk {

inline constexpr std::string_view DESK_LOCK_NAME = "trel-desk.lock";

// Takes the lock for the rest of the process (the descriptor is never closed); false when the
// file cannot be opened or another process holds it.
bool deskTakeLock();
// Whether another process holds the lock now (a free lock is let go again at once).
bool deskLockHeld();

}  // namespace trel::desk
