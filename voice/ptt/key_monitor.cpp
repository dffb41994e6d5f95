#include "voice/ptt/key_monitor.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "cli/lookup.h"
#include "cli/watchdog.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/process_activity.h"
#include "platform/runloop.h"
#include "platform/services.h"
#include "voice/ptt/hold_machines.h"
#include "voice/ptt/ptt_mic.h"
#include "voice/ptt/ptt_output.h"
#include "voice/ptt/ptt_state.h"
#include "voice/ptt/trigger.h"

namespace trel::voice {
namespace {

using platform::EventType;

constexpr uint64_t FLAG_SHIFT = platform::EVENT_FLAG_MASK_SHIFT;
constexpr uint64_t FLAG_CONTROL = platform::EVENT_FLAG_MASK_CONTROL;
constexpr uint64_t FLAG_OPTION = platform::EVENT_FLAG_MASK_ALTERNATE;
constexpr uint64_t FLAG_COMMAND = platform::EVENT_FLAG_MASK_COMMAND;
constexpr uint64_t FLAG_SECONDARY_FN = platform::EVENT_FLAG_MASK_SECONDARY_FN;

constexpr int64_t KEY_LEFT_OPTION = 58;
constexpr int64_t KEY_RIGHT_OPTION = 61;

// The heartbeat timer lives as long as the process.
std::shared_ptr<platform::TimerSource> pttHeartbeatTimer;
// Touched only by the stall watch's handler (one global-queue timer, never two at once).
std::atomic<bool> pttStallReported{false};

std::string word(bool b) {
    return b ? "true" : "false";
}

int bit(bool b) {
    return b ? 1 : 0;
}

bool onFnOrControlKey(int64_t keycode) {
    return keycode == voice::PTT_KEY_FN || cli::contains(voice::PTT_KEYS_CONTROL, keycode) ||
           keycode == KEY_LEFT_OPTION || keycode == KEY_RIGHT_OPTION;
}

void installStallWatch() {
    pttStampMainBeat();
    if (voice::pttStallTimer) voice::pttStallTimer->cancel();
    voice::pttStallTimer = platform::TimerSource::create(
        platform::globalQueue(platform::QoS::UserInitiated), voice::PTT_HEARTBEAT_SECONDS,
        voice::PTT_HEARTBEAT_SECONDS * 0.5, [] { pttStallWatchTick(pttUptimeNanoseconds()); });
}

}  // namespace

uint64_t pttUptimeNanoseconds() {
    const double now = platform::clock().now();
    return now > 0 ? static_cast<uint64_t>(std::llround(now * 1e9)) : 0;
}

void pttStampMainBeat() {
    const uint64_t now = pttUptimeNanoseconds();
    std::lock_guard<std::mutex> lock(voice::pttMainBeatLock);
    voice::pttMainBeatUptime = now;
}

void pttStallWatchTick(uint64_t nowNs) {
    uint64_t beat;
    {
        std::lock_guard<std::mutex> lock(voice::pttMainBeatLock);
        beat = voice::pttMainBeatUptime;
    }
    const uint64_t ageMs = nowNs > beat ? (nowNs - beat) / 1000000 : 0;
    if (static_cast<double>(ageMs) > voice::PTT_HEARTBEAT_SECONDS * 1500) {
        if (pttStallReported.exchange(true)) return;
        pttWarn("ptt-monitor-stall: main=" + std::to_string(ageMs));
        return;
    }
    pttStallReported = false;
}

void pttTapCallback(EventType type, const platform::Event& event) {
    if (type == EventType::TapDisabledByTimeout || type == EventType::TapDisabledByUserInput) {
        ++voice::pttTapDisables;
        if (voice::pttTapDisables <= voice::PTT_MAX_DISABLE_WARNINGS) {
            const char* by = type == EventType::TapDisabledByTimeout ? "timeout" : "user-input";
            pttWarn(std::string(PTT_WARN_PREFIX) + "tap disabled by " + by + " (#" +
                    std::to_string(voice::pttTapDisables) + ") — re-arming");
            if (voice::pttTapDisables == voice::PTT_MAX_DISABLE_WARNINGS)
                pttWarn(std::string(PTT_WARN_PREFIX) +
                        "further tap disables will only be counted (see `disables=` on the "
                        "heartbeat)");
        }
        if (voice::pttTap) voice::pttTap->enable(true);
        return;
    }
    const uint64_t raw = event.flags;
    const auto keycode = static_cast<int64_t>(event.keyCode);
    ++voice::pttFlagEvents;
    if (voice::pttDebug)
        pttDebugLine(pttFormat("flagsChanged kc=%lld raw=0x%08llX", static_cast<long long>(keycode),
                               static_cast<unsigned long long>(raw)));
    const bool fn = (raw & FLAG_SECONDARY_FN) != 0;
    if (fn) {
        voice::pttFnMaskSeen = true;
        if (keycode == voice::PTT_KEY_FN) voice::pttFnKeySeen = true;
    }
    if (!cli::contains(voice::PTT_MODIFIER_KEYCODES, keycode)) {
        ++voice::pttResyncs;
        if (voice::pttDebug)
            pttDebugLine(pttFormat("ignoring modifier resync kc=%lld raw=0x%08llX",
                                   static_cast<long long>(keycode),
                                   static_cast<unsigned long long>(raw)));
        return;
    }
    const bool shift = (raw & FLAG_SHIFT) != 0, control = (raw & FLAG_CONTROL) != 0;
    const bool option = (raw & FLAG_OPTION) != 0, command = (raw & FLAG_COMMAND) != 0;
    const bool otherModifiers =
        (raw & voice::PTT_MASK_LEFT_COMMAND) != 0 || fn || option || control || shift;
    if (pttWatchesRightCommand(voice::pttTrigger))
        pttFoldRightCommandFlags(keycode, raw, otherModifiers);
    if (pttWatchesFnControl(voice::pttTrigger)) {
        const bool stray = fn ? (shift || option || command) : (shift || command);
        pttHandleFnControl(fn || option, control, stray, onFnOrControlKey(keycode), option && !fn);
    }
}

void pttHeartbeat() {
    pttStampMainBeat();
    ++voice::pttBeats;
    int tap = 0;
    if (voice::pttTap) {
        if (voice::pttTap->enabled()) {
            tap = 1;
        } else {
            pttWarn(std::string(PTT_WARN_PREFIX) + "tap found DISABLED at heartbeat — re-arming");
            voice::pttTap->enable(true);
        }
    }
    const int secure = bit(platform::events().secureEventInputEnabled());
    pttPrint("alive " + std::to_string(voice::pttBeats) + " tap=" + std::to_string(tap) +
             " secure=" + std::to_string(secure) +
             " disables=" + std::to_string(voice::pttTapDisables) +
             " fn=" + std::to_string(bit(voice::pttFnMaskSeen)) +
             " fnkey=" + std::to_string(bit(voice::pttFnKeySeen)) + " flags=" +
             std::to_string(voice::pttFlagEvents) + " holds=" + std::to_string(voice::pttHolds) +
             " cancels=" + std::to_string(voice::pttRejects) +
             " longs=" + std::to_string(voice::pttLongPresses) + " resyncs=" +
             std::to_string(voice::pttResyncs) + " lostups=" + std::to_string(voice::pttLostUps));
}

int pttMonitorStart(const std::optional<std::string>& trigger) {
    cli::installParentDeathWatchdog();
    if (trigger) {
        if (auto t = pttTriggerFromRawValue(*trigger))
            voice::pttTrigger = *t;
        else
            pttWarn(std::string(PTT_WARN_PREFIX) + "unknown --trigger=" + *trigger + "; using " +
                    std::string(pttTriggerRawValue(voice::pttTrigger)));
    }
    voice::pttDebug = platform::environmentValue("TREL_PTT_DEBUG") == "1";

    const bool trusted = platform::ax().isProcessTrusted();
    if (!trusted) {
        pttWarn("ptt-monitor-reason: not-trusted");
        pttWarn(
            "trel-ax: ptt-monitor requires Accessibility — not trusted (grant Trel Desktop in "
            "System Settings › Privacy & Security › Accessibility)");
        return PTT_EXIT_REFUSED;
    }
    voice::pttActivity =
        platform::beginActivity(platform::ACTIVITY_USER_INITIATED_ALLOWING_IDLE_SYSTEM_SLEEP |
                                    platform::ACTIVITY_LATENCY_CRITICAL,
                                "Trel push-to-talk key monitor");

    const bool listen = platform::permissions().preflightListenEventAccess();
    if (!listen) {
        pttWarn("ptt-monitor-reason: input-monitoring-denied");
        pttWarn(std::string(PTT_WARN_PREFIX) +
                "Input Monitoring is NOT granted (System Settings › Privacy & Security › Input "
                "Monitoring). Arming the tap anyway; on some macOS versions the Accessibility "
                "grant covers it.");
    }
    voice::pttTap = platform::events().createListenOnlyTap(
        platform::eventMaskBit(EventType::FlagsChanged), pttTapCallback);
    if (!voice::pttTap) {
        pttWarn(std::string("ptt-monitor-reason: ") +
                (listen ? "tap-create-failed" : "input-monitoring-denied"));
        pttWarn(std::string(PTT_WARN_PREFIX) +
                "flagsChanged tap creation failed (Accessibility trusted=" + word(trusted) +
                ", input-monitoring=" + word(listen) + ")");
        return PTT_EXIT_REFUSED;
    }
    voice::pttTap->enable(true);

    pttHeartbeatTimer = platform::TimerSource::create(
        platform::RunLoop::main().queue(), voice::PTT_HEARTBEAT_SECONDS,
        voice::PTT_HEARTBEAT_SECONDS, [] { pttHeartbeat(); });
    installStallWatch();
    pttPrint(pttFormat("ready hb=%lld tapmax=%lld trigger=%s",
                       static_cast<long long>(voice::PTT_HEARTBEAT_SECONDS),
                       static_cast<long long>(voice::PTT_TAP_MAX_MS),
                       std::string(pttTriggerRawValue(voice::pttTrigger)).c_str()));
    // After the ready line: a refused start prints nothing on standard output.
    if (voice::pttMicEnabled) {
        pttMicReadCommands();
        PttMic::shared().prewarm("launch");
    }
    return 0;
}

void runPttMonitor(const std::optional<std::string>& trigger) {
    // Each line must reach the application as it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (int status = pttMonitorStart(trigger); status != 0) {
        std::fflush(stdout);
        ::_exit(status);
    }
    platform::RunLoop::main().run();
    // The main run loop stops only when the process is ending.
    std::fflush(stdout);
    ::_exit(0);
}

void pttResetMonitorState() {
    pttStopHoldResync();
    if (pttHeartbeatTimer) pttHeartbeatTimer->cancel();
    pttHeartbeatTimer.reset();
    if (voice::pttStallTimer) voice::pttStallTimer->cancel();
    voice::pttStallTimer.reset();
    voice::pttTap.reset();
    voice::pttActivity.reset();
    pttStallReported = false;
    voice::pttTrigger = PttTrigger::fnControl;
    voice::pttDebug = false;
    voice::pttFlagEvents = voice::pttHolds = voice::pttRejects = voice::pttLongPresses = 0;
    voice::pttResyncs = voice::pttTapDisables = voice::pttBeats = voice::pttLostUps = 0;
    voice::pttFnMaskSeen = voice::pttFnKeySeen = false;
    voice::pttPressAt = 0;
    voice::pttPressInProgress = voice::pttPressDirty = voice::pttPressOpen = false;
    voice::pttPressBaseline = 0;
    voice::pttFnComboHeld = voice::pttFnDirty = voice::pttFnPending = false;
    voice::pttFnBaseline = 0;
    voice::pttFnKeyAllowance = 1;
    voice::pttFnBaseParts = {};
    voice::pttLastModsLine.clear();
    voice::pttHoldResyncTrusted = false;
    voice::pttHoldResyncMisses = 0;
    {
        std::lock_guard<std::mutex> lock(voice::pttMainBeatLock);
        voice::pttMainBeatUptime = 0;
    }
}

}  // namespace trel::voice
