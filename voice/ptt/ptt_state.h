#pragma once
// The push-to-talk key monitor's and microphone's constants and module state (main thread unless
// a lock is named).

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runloop.h"

namespace trel::platform {
class EventTap;
class ActivityToken;
}  // namespace trel::platform
namespace trel::voice {
// fnControl must be the enumerator of value 0: the trigger starts as fn-control.
enum class PttTrigger : uint8_t;
}  // namespace trel::voice

namespace trel::voice {

extern voice::PttTrigger pttTrigger;
inline constexpr int64_t PTT_KEY_RIGHT_COMMAND = 54;
inline constexpr int64_t PTT_KEY_FN = 63;
inline constexpr std::array<int64_t, 2> PTT_KEYS_CONTROL{59, 62};
inline constexpr uint64_t PTT_MASK_RIGHT_COMMAND = 0x10;
inline constexpr uint64_t PTT_MASK_LEFT_COMMAND = 0x08;
inline constexpr std::array<int64_t, 10> PTT_MODIFIER_KEYCODES{54, 55, 56, 57, 58,
                                                               59, 60, 61, 62, 63};
inline constexpr int64_t PTT_KEY_CAPS_LOCK = 57;
inline constexpr double PTT_TAP_MAX_MS = 600.0;
inline constexpr double PTT_TAP_MIN_MS = 25.0;

// Monotonic seconds of the right-Command press; meaningful only while pttPressInProgress.
extern double pttPressAt;
extern bool pttPressInProgress;
extern uint32_t pttPressBaseline;
extern bool pttPressDirty;
extern bool pttPressOpen;
extern bool pttFnComboHeld;
extern bool pttFnDirty;
extern bool pttFnPending;
extern uint32_t pttFnBaseline;
extern uint32_t pttFnKeyAllowance;
extern bool pttDebug;
extern int64_t pttFlagEvents;
extern bool pttFnMaskSeen;
extern bool pttFnKeySeen;
extern int64_t pttHolds;
extern int64_t pttRejects;
extern int64_t pttLongPresses;
extern int64_t pttResyncs;
extern std::shared_ptr<platform::EventTap> pttTap;
extern int64_t pttTapDisables;
extern int64_t pttBeats;
inline constexpr double PTT_HEARTBEAT_SECONDS = 10.0;
extern std::mutex pttMainBeatLock;
extern uint64_t pttMainBeatUptime;  // guarded by pttMainBeatLock
extern std::shared_ptr<platform::TimerSource> pttStallTimer;
extern std::shared_ptr<platform::ActivityToken> pttActivity;
extern std::shared_ptr<platform::TimerSource> pttHoldResyncTimer;
extern bool pttHoldResyncTrusted;
extern int64_t pttHoldResyncMisses;
extern int64_t pttLostUps;
inline constexpr double PTT_HOLD_RESYNC_SECONDS = 0.25;
inline constexpr int64_t PTT_MAX_DISABLE_WARNINGS = 10;
struct PttFnBaseParts {
    uint32_t key = 0;
    uint32_t lmb = 0;
    uint32_t rmb = 0;
    uint32_t omb = 0;
};
extern PttFnBaseParts pttFnBaseParts;

// The command line may change the first three before the monitor starts.
extern bool pttMicEnabled;
extern double pttMicLingerMs;
extern double pttMicTapMs;
inline constexpr double PTT_MIC_RATE = 24000.0;
inline constexpr int64_t PTT_MIC_QUANTUM = 2048;
inline constexpr double PTT_MIC_RING_MS = 2000.0;
inline constexpr double PTT_MIC_PREWARM_RETRY_S = 30.0;
inline constexpr int64_t PTT_MIC_WRITE_BACKLOG = 120;
extern std::string pttLastModsLine;

}  // namespace trel::voice
