#pragma once
// `ptt-monitor`: the push-to-talk key monitor. A listen-only tap on flags-changed events feeds
// the hold machines (voice/ptt/hold_machines.h); a heartbeat line every PTT_HEARTBEAT_SECONDS
// reports the counters; a watch on a global queue reports a main run loop that stopped beating.
// Everything but the stall watch runs on the main run loop.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/events.h"

namespace trel::voice {

// Exit status of a start-up refusal (not trusted, no tap).
inline constexpr int PTT_EXIT_REFUSED = 1;

// Runs the monitor; returns only when it cannot start, and then ends the process with status 1.
// The main run loop runs for the life of the process: its parent's death or a signal ends it.
[[noreturn]] void runPttMonitor(const std::optional<std::string>& trigger);

// Start-up up to and including the ready line, without running the main run loop: 0 when the
// monitor runs, else the exit status after the refusal lines were written.
int pttMonitorStart(const std::optional<std::string>& trigger);

// The tap's callback: every event, and the notices that the system switched the tap off.
void pttTapCallback(platform::EventType type, const platform::Event& event);
// One heartbeat: stamps the main beat, checks the tap, prints the "alive" line.
void pttHeartbeat();
void pttStampMainBeat();
// One run of the stall watch at monotonic uptime `nowNs`: the stall line when the main beat is
// older than PTT_HEARTBEAT_SECONDS × 1.5 and this stall was not reported yet.
void pttStallWatchTick(uint64_t nowNs);
// Monotonic uptime in nanoseconds, from the platform clock.
uint64_t pttUptimeNanoseconds();

// Drops the tap and the timers and puts every counter, flag and hold back to its start value.
// Tests only; main thread.
void pttResetMonitorState();

}  // namespace trel::voice
