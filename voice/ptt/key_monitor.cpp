#include "voice/ptt/key_monitor.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "cli/globals.h"
#include "cli/watchdog.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/process_activity.h"
#include "platform/runloop.h"
#include "platform/services.h"
#include "voice/ptt/hold_machines.h"
#include "voice/ptt/ptt_mic.h"
#include "voice/ptt/ptt_output.h"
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
    return keycode == cli::PTT_KEY_FN || cli::contains(cli::PTT_KEYS_CONTROL, keycode) ||
           keycode == KEY_LEFT_OPTION || keycode == KEY_RIGHT_OPTION;
}

void installStallWatch() {
    pttStampMainBeat();
    if (cli::pttStallTimer) cli::pttStallTimer->cancel();
    cli::pttStallTimer = platform::TimerSource::create(
        platform::globalQueue(platform::QoS::UserInitiated), cli::PTT_HEARTBEAT_SECONDS,
        cli::PTT_HEARTBEAT_SECONDS * 0.5, [] { pttStallWatchTick(pttUptimeNanoseconds()); });
}

}  // namespace

uint64_t pttUptimeNanoseconds() {
    const double now = platform::clock().now();
    return now > 0 ? static_cast<uint64_t>(std::llround(now * 1e9)) : 0;
}

void pttStampMainBeat() {
    const uint64_t now = pttUptimeNanoseconds();
    std::lock_guard<std::mutex> lock(cli::pttMainBeatLock);
    cli::pttMainBeatUptime = now;
}

void pttStallWatchTick(uint64_t nowNs) {
    uint64_t beat;
    {
        std::lock_guard<std::mutex> lock(cli::pttMainBeatLock);
        beat = cli::pttMainBeatUptime;
    }
    const uint64_t ageMs = nowNs > beat ? (nowNs - beat) / 1000000 : 0;
    if (static_cast<double>(ageMs) > cli::PTT_HEARTBEAT_SECONDS * 1500) {
        if (pttStallReported.exchange(true)) return;
        pttWarn("ptt-monitor-stall: main=" + std::to_string(ageMs));
        return;
    }
    pttStallReported = false;
}

void pttTapCallback(EventType type, const platform::Event& event) {
    if (type == EventType::TapDisabledByTimeout || type == EventType::TapDisabledByUserInput) {
        ++cli::pttTapDisables;
        if (cli::pttTapDisables <= cli::PTT_MAX_DISABLE_WARNINGS) {
            const char* by = type == EventType::TapDisabledByTimeout ? "timeout" : "user-input";
            pttWarn(std::string(PTT_WARN_PREFIX) + "tap disabled by " + by + " (#" +
                    std::to_string(cli::pttTapDisables) + ") — re-arming");
            if (cli::pttTapDisables == cli::PTT_MAX_DISABLE_WARNINGS)
                pttWarn(std::string(PTT_WARN_PREFIX) +
                        "further tap disables will only be counted (see `disables=` on the "
                        "heartbeat)");
        }
        if (cli::pttTap) cli::pttTap->enable(true);
        return;
    }
    const uint64_t raw = event.flags;
    const auto keycode = static_cast<int64_t>(event.keyCode);
    ++cli::pttFlagEvents;
    if (cli::pttDebug)
        pttDebugLine(pttFormat("flagsChanged kc=%lld raw=0x%08llX", static_cast<long long>(keycode),
                               static_cast<unsigned long long>(raw)));
    const bool fn = (raw & FLAG_SECONDARY_FN) != 0;
    if (fn) {
        cli::pttFnMaskSeen = true;
        if (keycode == cli::PTT_KEY_FN) cli::pttFnKeySeen = true;
    }
    if (!cli::contains(cli::PTT_MODIFIER_KEYCODES, keycode)) {
        ++cli::pttResyncs;
        if (cli::pttDebug)
            pttDebugLine(pttFormat("ignoring modifier resync kc=%lld raw=0x%08llX",
                                   static_cast<long long>(keycode),
                                   static_cast<unsigned long long>(raw)));
        return;
    }
    const bool shift = (raw & FLAG_SHIFT) != 0, control = (raw & FLAG_CONTROL) != 0;
    const bool option = (raw & FLAG_OPTION) != 0, command = (raw & FLAG_COMMAND) != 0;
    const bool otherModifiers =
        (raw & cli::PTT_MASK_LEFT_COMMAND) != 0 || fn || option || control || shift;
    if (pttWatchesRightCommand(cli::pttTrigger))
        pttFoldRightCommandFlags(keycode, raw, otherModifiers);
    if (pttWatchesFnControl(cli::pttTrigger)) {
        const bool stray = fn ? (shift || option || command) : (shift || command);
        pttHandleFnControl(fn || option, control, stray, onFnOrControlKey(keycode), option && !fn);
    }
}

void pttHeartbeat() {
    pttStampMainBeat();
    ++cli::pttBeats;
    int tap = 0;
    if (cli::pttTap) {
        if (cli::pttTap->enabled()) {
            tap = 1;
        } else {
            pttWarn(std::string(PTT_WARN_PREFIX) + "tap found DISABLED at heartbeat — re-arming");
            cli::pttTap->enable(true);
        }
    }
    const int secure = bit(platform::events().secureEventInputEnabled());
    pttPrint(
        "alive " + std::to_string(cli::pttBeats) + " tap=" + std::to_string(tap) +
        " secure=" + std::to_string(secure) + " disables=" + std::to_string(cli::pttTapDisables) +
        " fn=" + std::to_string(bit(cli::pttFnMaskSeen)) + " fnkey=" +
        std::to_string(bit(cli::pttFnKeySeen)) + " flags=" + std::to_string(cli::pttFlagEvents) +
        " holds=" + std::to_string(cli::pttHolds) + " cancels=" + std::to_string(cli::pttRejects) +
        " longs=" + std::to_string(cli::pttLongPresses) + " resyncs=" +
        std::to_string(cli::pttResyncs) + " lostups=" + std::to_string(cli::pttLostUps));
}

int pttMonitorStart(const std::optional<std::string>& trigger) {
    cli::installParentDeathWatchdog();
    if (trigger) {
        if (auto t = pttTriggerFromRawValue(*trigger))
            cli::pttTrigger = *t;
        else
            pttWarn(std::string(PTT_WARN_PREFIX) + "unknown --trigger=" + *trigger + "; using " +
                    std::string(pttTriggerRawValue(cli::pttTrigger)));
    }
    cli::pttDebug = platform::environmentValue("TREL_PTT_DEBUG") == "1";

    const bool trusted = platform::ax().isProcessTrusted();
    if (!trusted) {
        pttWarn("ptt-monitor-reason: not-trusted");
        pttWarn(
            "trel-ax: ptt-monitor requires Accessibility — not trusted (grant Trel Desktop in "
            "System Settings › Privacy & Security › Accessibility)");
        return PTT_EXIT_REFUSED;
    }
    cli::pttActivity =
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
    cli::pttTap = platform::events().createListenOnlyTap(
        platform::eventMaskBit(EventType::FlagsChanged), pttTapCallback);
    if (!cli::pttTap) {
        pttWarn(std::string("ptt-monitor-reason: ") +
                (listen ? "tap-create-failed" : "input-monitoring-denied"));
        pttWarn(std::string(PTT_WARN_PREFIX) +
                "flagsChanged tap creation failed (Accessibility trusted=" + word(trusted) +
                ", input-monitoring=" + word(listen) + ")");
        return PTT_EXIT_REFUSED;
    }
    cli::pttTap->enable(true);

    pttHeartbeatTimer =
        platform::TimerSource::create(platform::RunLoop::main().queue(), cli::PTT_HEARTBEAT_SECONDS,
                                      cli::PTT_HEARTBEAT_SECONDS, [] { pttHeartbeat(); });
    installStallWatch();
    pttPrint(pttFormat("ready hb=%lld tapmax=%lld trigger=%s",
                       static_cast<long long>(cli::PTT_HEARTBEAT_SECONDS),
                       static_cast<long long>(cli::PTT_TAP_MAX_MS),
                       std::string(pttTriggerRawValue(cli::pttTrigger)).c_str()));
    // After the ready line: a refused start prints nothing on standard output.
    if (cli::pttMicEnabled) {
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
    if (cli::pttStallTimer) cli::pttStallTimer->cancel();
    cli::pttStallTimer.reset();
    cli::pttTap.reset();
    cli::pttActivity.reset();
    pttStallReported = false;
    cli::pttTrigger = PttTrigger::fnControl;
    cli::pttDebug = false;
    cli::pttFlagEvents = cli::pttHolds = cli::pttRejects = cli::pttLongPresses = 0;
    cli::pttResyncs = cli::pttTapDisables = cli::pttBeats = cli::pttLostUps = 0;
    cli::pttFnMaskSeen = cli::pttFnKeySeen = false;
    cli::pttPressAt = 0;
    cli::pttPressInProgress = cli::pttPressDirty = cli::pttPressOpen = false;
    cli::pttPressBaseline = 0;
    cli::pttFnComboHeld = cli::pttFnDirty = cli::pttFnPending = false;
    cli::pttFnBaseline = 0;
    cli::pttFnKeyAllowance = 1;
    cli::pttFnBaseParts = {};
    cli::pttLastModsLine.clear();
    cli::pttHoldResyncTrusted = false;
    cli::pttHoldResyncMisses = 0;
    {
        std::lock_guard<std::mutex> lock(cli::pttMainBeatLock);
        cli::pttMainBeatUptime = 0;
    }
}

}  // namespace trel::voice
