#pragma once
// The two hold machines of the push-to-talk key monitor: right Command alone, and fn or Option
// together with Control ("act" and "guide"). Each "down" or "guide-down" is followed by exactly
// one "up" (send) or "cancel" (discard). A poll of the system's key state while a hold is open
// ends holds whose release the tap missed. All main thread: the tap callback and the poll's
// run-loop timer call in; the microphone hooks hand their work to the microphone's queue.

#include <cstdint>
#include <optional>
#include <string>

namespace trel::voice {

// Input activity: the combined session's counts of key-downs and left, right and other mouse
// button presses. Sums and differences wrap around.
struct PttInputActivity {
    uint32_t key = 0, lmb = 0, rmb = 0, omb = 0;
};
PttInputActivity pttInputActivityParts();
uint32_t pttInputActivityCount();

// Right Command is down: the Command bit with the right-side device bit, or without the
// left-side one (keyboards that report no side).
bool pttRightCommandDown(uint64_t raw);

// Every modifier event, when the trigger watches right Command.
void pttFoldRightCommandFlags(int64_t keycode, uint64_t raw, bool otherModifiers);
void pttHandleRightCommand(bool down, bool otherModifiers);
// Every modifier event, when the trigger watches fn/Option+Control.
void pttHandleFnControl(bool fnDown, bool ctrlDown, bool stray, bool onFnOrControlKey, bool guide);

void pttEmitDown(const std::string& reason, bool guide);
void pttEmitUp(const std::string& reason);
void pttEmitCancel(const std::string& reason);
void pttEmitMods(bool fn, bool ctrl);

// The hold poll: one timer, every PTT_HOLD_RESYNC_SECONDS while a hold is open.
void pttStartHoldResync();
void pttStopHoldResync();
void pttHoldResyncTick();
void pttResyncRelease(const std::string& reason);
// Whether the system's key state shows the open hold's trigger held; none with no hold open.
std::optional<bool> pttTriggerHeldPerKeyState();

}  // namespace trel::voice
