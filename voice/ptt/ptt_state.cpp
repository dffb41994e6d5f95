#include "voice/ptt/ptt_state.h"

namespace trel::voice {

voice::PttTrigger pttTrigger{};
double pttPressAt = 0;
bool pttPressInProgress = false;
uint32_t pttPressBaseline = 0;
bool pttPressDirty = false;
bool pttPressOpen = false;
bool pttFnComboHeld = false;
bool pttFnDirty = false;
bool pttFnPending = false;
uint32_t pttFnBaseline = 0;
uint32_t pttFnKeyAllowance = 1;
bool pttDebug = false;
int64_t pttFlagEvents = 0;
bool pttFnMaskSeen = false;
bool pttFnKeySeen = false;
int64_t pttHolds = 0;
int64_t pttRejects = 0;
int64_t pttLongPresses = 0;
int64_t pttResyncs = 0;
std::shared_ptr<platform::EventTap> pttTap;
int64_t pttTapDisables = 0;
int64_t pttBeats = 0;
std::mutex pttMainBeatLock;
uint64_t pttMainBeatUptime = 0;
std::shared_ptr<platform::TimerSource> pttStallTimer;
std::shared_ptr<platform::ActivityToken> pttActivity;
std::shared_ptr<platform::TimerSource> pttHoldResyncTimer;
bool pttHoldResyncTrusted = false;
int64_t pttHoldResyncMisses = 0;
int64_t pttLostUps = 0;
PttFnBaseParts pttFnBaseParts;
bool pttMicEnabled = false;
double pttMicLingerMs = 5000.0;
double pttMicTapMs = 350.0;
std::string pttLastModsLine;

}  // namespace trel::voice
