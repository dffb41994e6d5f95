#pragma once
// The focus-recovery file: a note, shared by every trel-ax process of the user, of a window that
// was given synthetic focus (and of the key window to put back), so that the next observe server
// can undo a change that a process which died left behind. It lives in the per-user state
// directory (0700), is written 0600 by atomic replace, and is read without following links, as a
// regular file of ours, with its values checked before anything is posted. File errors are never
// reported. Main thread only.

#include <cstdint>
#include <optional>
#include <string>

#include "act/focus/focus_recovery_state.h"

namespace trel::act {

// "trel-ax-focus-recovery.json" in the per-user state directory; nothing when that directory
// cannot be made safe.
std::optional<std::string> focusRecoveryFile();

void noteFocusRecovery(int32_t pid, uint32_t windowId, std::optional<uint32_t> restoreKey);
void clearFocusRecovery();
// Whether a note `age` seconds old is still to be replayed: 0 <= age <= maxAge.
bool focusRecoveryApplies(double age, double maxAge = act::FOCUS_RECOVERY_MAX_AGE);
// Replays a note left by a process that is gone (unfocus, then the saved key window), and
// removes it; a note of a live process is left alone. Runs before the observe server starts.
void recoverAbandonedFocus();

}  // namespace trel::act
