#pragma once
// Observation results: one request of the observe server turned into a status word, the data,
// its version and, on failure, a reason word. Most kinds read through a child trel-ax (windows,
// terminaltext, browsertabs, apptabs, dump). Main thread only (the server's requests).

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace trel::dump {

// The child dump of a snapshot: a 700 ms pass budget, 900 ms in all, no switching on of lazy
// accessibility trees.
inline constexpr int64_t SNAPSHOT_BUDGET_MS = 700;
inline constexpr int64_t SNAPSHOT_TOTAL_MS = 900;

// The result of one observation request ({"status", "data", "version"} or {"status", "reason"}).
nlohmann::json observationResult(const nlohmann::json& request);

struct ObservationSnapshot {
    nlohmann::json data;  // the dump object, with an elementId on every row
    std::string version;  // of the dump object before the ids were added
    int32_t pid = 0;
};
// A tree dump of one process (the frontmost application without one); nothing when there is no
// process or the child gives no JSON object. Refreshes the process's change subscriptions.
std::optional<ObservationSnapshot> observationSnapshot(std::optional<int32_t> pid);
// "<pid>:<index>:<version>" added to each row object of `elements` (the row's integer "index",
// else its position). Pure.
void addElementIds(nlohmann::json& dump, int32_t pid, const std::string& version);

// {"status": status, "reason": reason}
nlohmann::json observationFailure(const char* status, const std::string& reason);

// The kinds answered beside the snapshot (element_observation.cpp, ocr_observation.cpp,
// wait_for_change.cpp). `pid` is the request's scope after the common checks; `scoped` tells
// whether the request named a process at all.
nlohmann::json elementObservation(const nlohmann::json& request, std::optional<int32_t> pid);
nlohmann::json ocrObservation(const nlohmann::json& request, bool scoped);
nlohmann::json waitForChangeObservation(const nlohmann::json& request, std::optional<int32_t> pid);

}  // namespace trel::dump
