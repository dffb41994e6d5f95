#include "voice/ptt/hold_machines.h"

#include "platform/clock.h"
#include "platform/runloop.h"
#include "platform/services.h"
#include "voice/ptt/ptt_mic.h"
#include "voice/ptt/ptt_output.h"
#include "voice/ptt/ptt_state.h"

namespace trel::voice {
namespace {

using platform::EventSourceState;
using platform::EventType;

constexpr uint64_t FLAG_COMMAND = platform::EVENT_FLAG_MASK_COMMAND;
constexpr uint64_t FLAG_CONTROL = platform::EVENT_FLAG_MASK_CONTROL;
constexpr uint64_t FLAG_OPTION = platform::EVENT_FLAG_MASK_ALTERNATE;
constexpr uint64_t FLAG_SECONDARY_FN = platform::EVENT_FLAG_MASK_SECONDARY_FN;
// Consecutive released polls that end a trusted hold.
constexpr int64_t RESYNC_MISSES_TO_RELEASE = 2;

uint32_t counter(EventType type) {
    return platform::events().counterForEventType(EventSourceState::CombinedSession, type);
}

const char* yesNo(bool b) {
    return b ? "yes" : "no";
}

}  // namespace

PttInputActivity pttInputActivityParts() {
    return {counter(EventType::KeyDown), counter(EventType::LeftMouseDown),
            counter(EventType::RightMouseDown), counter(EventType::OtherMouseDown)};
}

uint32_t pttInputActivityCount() {
    PttInputActivity p = pttInputActivityParts();
    return p.key + p.lmb + p.rmb + p.omb;
}

bool pttRightCommandDown(uint64_t raw) {
    return (raw & FLAG_COMMAND) != 0 && ((raw & voice::PTT_MASK_RIGHT_COMMAND) != 0 ||
                                         (raw & voice::PTT_MASK_LEFT_COMMAND) == 0);
}

void pttFoldRightCommandFlags(int64_t keycode, uint64_t raw, bool otherModifiers) {
    const bool down = pttRightCommandDown(raw);
    if (keycode == voice::PTT_KEY_RIGHT_COMMAND) return pttHandleRightCommand(down, otherModifiers);
    if (!voice::pttPressInProgress) return;
    if (!down) {
        // The release of right Command came without its own event.
        if (voice::pttPressOpen) {
            ++voice::pttLostUps;
            pttWarn(std::string(PTT_WARN_PREFIX) +
                    "release recovered from a modifier event (right ⌘ no longer down)");
        }
        return pttHandleRightCommand(false, false);
    }
    // Caps Lock is a state, not a chord.
    if (keycode != voice::PTT_KEY_CAPS_LOCK) voice::pttPressDirty = true;
}

void pttHandleRightCommand(bool down, bool otherModifiers) {
    if (down) {
        if (voice::pttPressInProgress) {
            if (!otherModifiers || voice::pttPressDirty) return;
            voice::pttPressDirty = true;
            if (voice::pttPressOpen) {
                voice::pttPressOpen = false;
                pttEmitCancel("another modifier joined the right ⌘ hold");
            }
            return;
        }
        voice::pttPressInProgress = true;
        voice::pttPressAt = platform::clock().now();
        voice::pttPressBaseline = pttInputActivityCount();
        voice::pttPressDirty = otherModifiers;
        if (otherModifiers) return;
        voice::pttPressOpen = true;
        return pttEmitDown("right ⌘", false);
    }
    if (!voice::pttPressInProgress) return;
    const double held = (platform::clock().now() - voice::pttPressAt) * 1000.0;
    const uint32_t count = pttInputActivityCount();
    const bool dirty = voice::pttPressDirty, open = voice::pttPressOpen;
    voice::pttPressInProgress = false;
    voice::pttPressAt = 0;
    voice::pttPressDirty = false;
    voice::pttPressOpen = false;
    if (!open) return;
    const bool clean = count == voice::pttPressBaseline;
    if (clean && !dirty) {
        if (held < voice::PTT_TAP_MIN_MS)
            return pttEmitCancel(pttFormat("right ⌘ released after only %.0fms", held));
        return pttEmitUp(pttFormat("right ⌘, %.0fms", held));
    }
    pttEmitCancel(pttFormat("right ⌘ after %.0fms (chord: modifiers=%s otherInput=%s)", held,
                            yesNo(dirty), yesNo(!clean)));
}

void pttHandleFnControl(bool fnDown, bool ctrlDown, bool stray, bool onFnOrControlKey, bool guide) {
    pttEmitMods(fnDown, ctrlDown);
    if (fnDown && ctrlDown) {
        if (voice::pttFnComboHeld) {
            if (!stray) return;
            voice::pttFnDirty = true;
            if (voice::pttFnPending) {
                voice::pttFnPending = false;
                pttEmitCancel("another modifier joined the hold");
            }
            return;
        }
        voice::pttFnComboHeld = true;
        voice::pttFnBaseline = pttInputActivityCount();
        voice::pttFnKeyAllowance = guide ? 0 : 1;
        if (voice::pttDebug) {
            PttInputActivity p = pttInputActivityParts();
            voice::pttFnBaseParts = {p.key, p.lmb, p.rmb, p.omb};
        }
        if (onFnOrControlKey && !stray) {
            voice::pttFnPending = true;
            return pttEmitDown(guide ? "option+control (guide)" : "fn+control (act)", guide);
        }
        voice::pttFnDirty = true;
        return;
    }
    if (voice::pttFnPending) {
        voice::pttFnPending = false;
        const uint32_t count = pttInputActivityCount();
        if (onFnOrControlKey) {
            const uint32_t delta = count - voice::pttFnBaseline;
            const bool otherInput = voice::pttFnKeyAllowance < delta;
            if (voice::pttFnDirty || otherInput) {
                if (voice::pttDebug) {
                    PttInputActivity p = pttInputActivityParts();
                    const voice::PttFnBaseParts& b = voice::pttFnBaseParts;
                    pttDebugLine(pttFormat("counter deltas key=%u lmb=%u rmb=%u omb=%u",
                                           p.key - b.key, p.lmb - b.lmb, p.rmb - b.rmb,
                                           p.omb - b.omb));
                }
                pttEmitCancel(std::string("chord=") + yesNo(voice::pttFnDirty) +
                              " otherInput=" + yesNo(otherInput));
            } else {
                pttEmitUp("fn+control");
            }
        } else {
            pttEmitCancel("release never observed");
        }
    }
    if (fnDown || ctrlDown) {
        if (stray) voice::pttFnDirty = true;
        return;
    }
    // Both released: the next combination may open a hold.
    voice::pttFnComboHeld = false;
    voice::pttFnDirty = false;
}

void pttEmitDown(const std::string& reason, bool guide) {
    ++voice::pttHolds;
    pttPrint(guide ? "guide-down" : "down");
    PttMic::shared().press();
    pttStartHoldResync();
    pttDebugLine("hold OPENED (" + reason + ")");
}

void pttEmitUp(const std::string& reason) {
    pttStopHoldResync();
    pttPrint("up");
    PttMic::shared().release();
    pttDebugLine("hold RELEASED, sending (" + reason + ")");
}

void pttEmitCancel(const std::string& reason) {
    pttStopHoldResync();
    ++voice::pttRejects;
    pttPrint("cancel");
    PttMic::shared().cancel("cancel");
    pttDebugLine("hold CANCELLED (" + reason + ")");
}

void pttEmitMods(bool fn, bool ctrl) {
    std::string line = std::string("mods fn=") + (fn ? "1" : "0") + " ctrl=" + (ctrl ? "1" : "0");
    if (line == voice::pttLastModsLine) return;
    pttPrint(line);
    voice::pttLastModsLine = std::move(line);
}

std::optional<bool> pttTriggerHeldPerKeyState() {
    if (!voice::pttPressOpen && !voice::pttFnPending) return std::nullopt;
    const uint64_t flags = platform::events().flagsState(EventSourceState::CombinedSession);
    if (voice::pttPressOpen) return (flags & FLAG_COMMAND) != 0;
    return (flags & (FLAG_SECONDARY_FN | FLAG_OPTION)) != 0 && (flags & FLAG_CONTROL) != 0;
}

void pttStartHoldResync() {
    if (voice::pttHoldResyncTimer) voice::pttHoldResyncTimer->cancel();
    voice::pttHoldResyncMisses = 0;
    voice::pttHoldResyncTrusted = pttTriggerHeldPerKeyState().value_or(false);
    voice::pttHoldResyncTimer = platform::TimerSource::create(
        platform::RunLoop::main().queue(), voice::PTT_HOLD_RESYNC_SECONDS,
        voice::PTT_HOLD_RESYNC_SECONDS, [] { pttHoldResyncTick(); });
}

void pttStopHoldResync() {
    if (voice::pttHoldResyncTimer) voice::pttHoldResyncTimer->cancel();
    voice::pttHoldResyncTimer.reset();
    voice::pttHoldResyncMisses = 0;
}

void pttHoldResyncTick() {
    if (!voice::pttPressOpen && !voice::pttFnPending) return pttStopHoldResync();
    if (platform::events().secureEventInputEnabled())
        return pttResyncRelease("Secure Event Input switched on mid-hold");
    // A poll that never saw the trigger held cannot tell a release from a key state it cannot
    // read.
    if (!voice::pttHoldResyncTrusted) return;
    if (pttTriggerHeldPerKeyState().value_or(false)) {
        voice::pttHoldResyncMisses = 0;
        return;
    }
    if (++voice::pttHoldResyncMisses >= RESYNC_MISSES_TO_RELEASE)
        pttResyncRelease("key state shows the trigger released");
}

void pttResyncRelease(const std::string& reason) {
    pttStopHoldResync();
    ++voice::pttLostUps;
    pttWarn(std::string(PTT_WARN_PREFIX) + "release recovered from key state (" + reason + ")");
    if (voice::pttPressOpen) return pttHandleRightCommand(false, false);
    if (voice::pttFnPending) pttHandleFnControl(false, false, false, true, false);
}

}  // namespace trel::voice
