#pragma once
// What a walk reports: its rows against the previous walk's, as the complete set or as the rows
// added, changed and removed, and how far a cached walk disagrees with a live dump of the same
// application. Rows are the dump's own objects, passed through untouched (the dump already keeps
// secure and secret-named values out of them) with their "id" added.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "dump/collect/collect.h"

namespace trel::perception {

// Below this many changes an event is never full; above half the rows it always is.
inline constexpr size_t EYES_DIFF_FULL_MIN = 64;

using EyesRowsById = std::unordered_map<std::string, nlohmann::json>;

// The id base of a row: pid, kind ("c" or "t"), then identity and parent identity, or "p:" and
// the path when the element has no identity.
std::string eyesRowIdBase(pid_t pid, const std::string& kind, uint64_t identity,
                          uint64_t parentIdentity, const std::string& path);

// Whether the changes are too many to report as a diff: strictly more than max(64, rows / 2).
bool eyesDiffTooLarge(size_t changes, size_t rowCount);

struct EyesDiff {
    std::vector<nlohmann::json> rows;  // every row with its "id", in dump order
    EyesRowsById byId;
    std::vector<nlohmann::json> added, changed;
    std::vector<std::string> removed;
    bool full = false;
};

// `forceFull`: the application changed or a full walk was asked for; an empty `previous` is
// full too.
EyesDiff eyesDiff(const dump::DumpCollection& dump, const EyesRowsById& previous, bool forceFull);

struct EyesCacheComparison {
    int64_t mismatch = 0;
    int64_t volatileRows = 0;
    bool sameIds = false;
    bool partial = false;
};

// Rows compared by position up to the shorter dump; a pair differing only in keys that change on
// their own (label, text version, character count, value) is volatile, any other difference a
// mismatch.
EyesCacheComparison eyesCompareDumps(const dump::DumpCollection& cached,
                                     const dump::DumpCollection& live);

// The pending notice, the refusal form and the cache check, as payloads for the emitter.
nlohmann::json eyesPendingPayload(pid_t pid, const std::string& trigger);
nlohmann::json eyesRefusalDiffPayload(pid_t pid, const std::string& app,
                                      const dump::DumpCollection& dump, const std::string& trigger,
                                      int64_t walkStartedAt);
nlohmann::json eyesCacheCheckPayload(pid_t pid, const dump::DumpCollection& cached,
                                     const dump::DumpCollection& live, int64_t ms);

// Milliseconds kept to two decimals, halves away from zero.
double eyesTwoDecimals(double v);

}  // namespace trel::perception
