#pragma once
// Change subscriptions of the observe server: one accessibility observer per observed process
// with application-wide notifications, and up to OBSERVE_MAX_SUBSCRIBED of its controls and text
// elements subscribed to value, selection and destruction notifications. Every notification
// raises the process's change generation (dump::observationGenerations). Main thread only.

#include <cstdint>

#include "dump/observe/observe_state.h"
#include "platform/ax.h"

namespace trel::dump {

inline constexpr int64_t OBSERVE_SUBSCRIPTION_MAX_VISITED = 600;
inline constexpr int64_t OBSERVE_MAX_SUBSCRIBED = 128;
inline constexpr double OBSERVE_SUBSCRIPTION_BUDGET_S = 0.35;

// Makes sure the process has an observer with the application-level notifications (evicting one
// observed process first when MAX_OBSERVED_PIDS are observed); false when it has none afterwards
// (not trusted, observer refused, no notification accepted, a registration timed out). With
// `registrationTimeout` above 0, no registration waits longer than that.
bool ensureObservationNotifications(int32_t pid, float registrationTimeout = 0);
// Replaces the process's element-level subscriptions by a fresh set; nothing without an observer.
// Bounded by 600 visited elements, 128 subscriptions, 0.35 s and the AX health limit.
void refreshObservationSubscriptions(int32_t pid);
// Drops the process from the observer, generation and element tables (its observer goes with it).
void removeObservedProcess(int32_t pid);
// Removes every observed process whose application no longer runs.
void pruneDeadObservedProcesses();
// The observers' callback: raises the generation of the element's process.
void observationNotified(const platform::AXElement& element, const std::string& notification);
// The generation of a process; 0 when it has none.
int64_t observationGeneration(int32_t pid);

}  // namespace trel::dump
