#pragma once
// Where the focus-recovery note lives and how long it counts. `initFocusRecovery` runs on the main
// thread at start.

#include <string>

namespace trel::act {

// The temporary directory + "trel-ax-focus-recovery.json"; set at start-up.
extern std::string focusRecoveryPath;
inline constexpr double FOCUS_RECOVERY_MAX_AGE = 30.0;

// Sets focusRecoveryPath in the per-user temporary directory. Main thread at start.
void initFocusRecovery();
}  // namespace trel::act
