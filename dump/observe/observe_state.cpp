#include "dump/observe/observe_state.h"

namespace trel::dump {

std::unordered_map<int32_t, std::shared_ptr<platform::AXObserver>> observationObservers;
std::unordered_map<int32_t, int64_t> observationGenerations;
std::unordered_map<int32_t, ObservationCacheEntry> observationCache;
std::unordered_map<int32_t, std::vector<platform::AXElement>> observationElements;
std::unordered_set<int32_t> observationUnanswered;
ObservationCallback observationAXCallback = nullptr;

std::unordered_set<int32_t> interventionPids;
std::shared_ptr<platform::EventTap> interventionTap;
std::shared_ptr<platform::RunLoopSource> interventionTapSource;
std::unordered_map<int32_t, double> interventionLastEmit;
std::unordered_map<int32_t, InterventionHold> interventionHeld;
ax::EventTapCallback interventionCallback = nullptr;

}  // namespace trel::dump
