#include "act/focus/focus_recovery_state.h"

#include "platform/environment.h"

namespace trel::act {

std::string focusRecoveryPath;

void initFocusRecovery() {
    focusRecoveryPath = platform::temporaryDirectory() + "trel-ax-focus-recovery.json";
}

}  // namespace trel::act
