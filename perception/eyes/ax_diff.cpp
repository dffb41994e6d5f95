#include "perception/eyes/ax_diff.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace trel::perception {

using nlohmann::json;

std::string eyesRowIdBase(pid_t pid, const std::string& kind, uint64_t identity,
                          uint64_t parentIdentity, const std::string& path) {
    std::string base = std::to_string(pid) + ":" + kind + ":";
    if (identity != 0)
        return base + std::to_string(identity) + ":" + std::to_string(parentIdentity);
    return base + "p:" + path;
}

bool eyesDiffTooLarge(size_t changes, size_t rowCount) {
    return changes > std::max(EYES_DIFF_FULL_MIN, rowCount / 2);
}

EyesDiff eyesDiff(const dump::DumpCollection& dump, const EyesRowsById& previous, bool forceFull) {
    EyesDiff d;
    d.rows.reserve(dump.rows.size());
    for (size_t i = 0; i < dump.rows.size(); ++i) {
        json row = dump.rows[i];
        const std::string id = i < dump.ids.size() ? dump.ids[i] : std::string();
        row["id"] = id;
        d.byId[id] = row;
        d.rows.push_back(std::move(row));
    }
    for (const json& row : d.rows) {
        auto was = previous.find(row["id"].get<std::string>());
        if (was == previous.end()) {
            d.added.push_back(row);
        } else if (was->second != row) {
            d.changed.push_back(row);
        }
    }
    for (const auto& [id, row] : previous)
        if (!d.byId.count(id)) d.removed.push_back(id);
    const size_t changes = d.added.size() + d.changed.size() + d.removed.size();
    d.full = forceFull || previous.empty() || eyesDiffTooLarge(changes, d.rows.size());
    return d;
}

namespace {

bool volatileKey(const std::string& key) {
    return key == "label" || key == "textVersion" || key == "numberOfCharacters" || key == "value";
}

}  // namespace

EyesCacheComparison eyesCompareDumps(const dump::DumpCollection& cached,
                                     const dump::DumpCollection& live) {
    EyesCacheComparison c;
    const size_t n = std::min(cached.rows.size(), live.rows.size());
    for (size_t i = 0; i < n; ++i) {
        const json& a = cached.rows[i];
        const json& b = live.rows[i];
        if (a == b) continue;
        std::set<std::string> keys;
        if (a.is_object())
            for (const auto& [k, v] : a.items()) keys.insert(k);
        if (b.is_object())
            for (const auto& [k, v] : b.items()) keys.insert(k);
        bool onlyVolatile = true;
        for (const std::string& k : keys) {
            const bool inA = a.is_object() && a.contains(k), inB = b.is_object() && b.contains(k);
            const bool differs = !inA || !inB || a[k] != b[k];
            if (differs && !volatileKey(k)) onlyVolatile = false;
        }
        if (onlyVolatile) {
            ++c.volatileRows;
        } else {
            ++c.mismatch;
        }
    }
    c.sameIds = cached.ids == live.ids;
    c.partial = cached.partial || live.partial;
    return c;
}

json eyesPendingPayload(pid_t pid, const std::string& trigger) {
    return {{"pid", pid}, {"pending", true}, {"trigger", trigger}};
}

json eyesRefusalDiffPayload(pid_t pid, const std::string& app, const dump::DumpCollection& dump,
                            const std::string& trigger, int64_t walkStartedAt) {
    return {{"pid", pid},
            {"app", app},
            {"window", ""},
            {"url", ""},
            {"full", true},
            {"rows", json::array()},
            {"partial", true},
            {"visited", 0},
            {"ms", dump.ms},
            {"diffMs", 0},
            {"reason", dump.refusal.value_or("")},
            {"trigger", trigger},
            {"mode", "live"},
            {"walkStartedAt", walkStartedAt}};
}

json eyesCacheCheckPayload(pid_t pid, const dump::DumpCollection& cached,
                           const dump::DumpCollection& live, int64_t ms) {
    const EyesCacheComparison c = eyesCompareDumps(cached, live);
    return {{"pid", pid},
            {"rows", cached.rows.size()},
            {"liveRows", live.rows.size()},
            {"mismatch", c.mismatch},
            {"volatile", c.volatileRows},
            {"sameIds", c.sameIds},
            {"partial", c.partial},
            {"ms", ms}};
}

double eyesTwoDecimals(double v) {
    return std::round(v * 100.0) / 100.0;
}

}  // namespace trel::perception
