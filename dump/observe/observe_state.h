#pragma once
// Module state of the observe server: element observations and the intervention watch. Main
// thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ax/event_tap_callback.h"
#include "platform/ax.h"

namespace trel::platform {
class EventTap;
class RunLoopSource;
}  // namespace trel::platform
namespace trel::dump {

struct ObservationCacheEntry {
    std::string data;
    std::string version;
    int64_t generation = 0;
};

// An accessibility-notification callback: (element the notification is about, its name).
using ObservationCallback = void (*)(const platform::AXElement& element,
                                     const std::string& notification);
extern std::unordered_map<int32_t, std::shared_ptr<platform::AXObserver>> observationObservers;
extern std::unordered_map<int32_t, int64_t> observationGenerations;
extern std::unordered_map<int32_t, ObservationCacheEntry> observationCache;
extern std::unordered_map<int32_t, std::vector<platform::AXElement>> observationElements;

// Processes whose notification registration timed out (-25204): never asked again while they run.
extern std::unordered_set<int32_t> observationUnanswered;
inline constexpr int64_t MAX_OBSERVED_PIDS = 24;

// Installed by the observe server before it creates its first observer.
extern ObservationCallback observationAXCallback;
struct InterventionHold {
    uint32_t windowId = 0;
    std::string input;
};
inline constexpr double INTERVENTION_THROTTLE = 0.25;
extern std::unordered_set<int32_t> interventionPids;
extern std::shared_ptr<platform::EventTap> interventionTap;
extern std::shared_ptr<platform::RunLoopSource> interventionTapSource;
extern std::unordered_map<int32_t, double> interventionLastEmit;
extern std::unordered_map<int32_t, InterventionHold> interventionHeld;

// Installed by the intervention watch before it creates its tap.
extern ax::EventTapCallback interventionCallback;

}  // namespace trel::dump
