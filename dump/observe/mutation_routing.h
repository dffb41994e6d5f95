#pragma once
// The observe server's mutation kinds and the intervention watch. "window-inspect", "mutate",
// "menu-shortcut" and "background-probe" are answered by the mutation engine; "control-watch"
// sets which applications are watched for the user's own input, reported as unsolicited
// "intervention" lines, at most one per application every INTERVENTION_THROTTLE seconds.
// Main thread only.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/events.h"

namespace trel::dump {

// The event-field numbers the watch reads, with the platform's values.
inline constexpr uint32_t EVENT_FIELD_SOURCE_UNIX_PROCESS_ID = 41;
inline constexpr uint32_t EVENT_FIELD_WINDOW_UNDER_POINTER = 91;

// Whether a kind is one of the five answered by handleMutationLine.
bool isMutationKind(std::string_view kind);
// Routes one validated request and writes {"id","result","source"} with the handler's object.
void handleMutationLine(const nlohmann::json& id, const nlohmann::json& request);
// The "control-watch" kind: replaces the watched set ("pids") and creates or removes the tap.
nlohmann::json controlWatch(const nlohmann::json& request);
// The tap's callback; listen-only, so the event always passes unchanged.
void interventionEvent(platform::EventType type, const platform::Event& event);
// Records the time and writes one intervention line.
void emitIntervention(int32_t pid, uint32_t windowId, const std::string& input);

// The request in hand, from its line to its reply. Main-queue work can run inside a request's
// waits; a held intervention that comes due then waits for the reply, and end writes it.
void beginObservationRequest();
void endObservationRequest();
bool observationRequestInHand();

}  // namespace trel::dump
