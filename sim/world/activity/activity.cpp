#include "sim/world/activity/activity.h"

#include "sim/world/world_internal.h"

namespace trel::sim {

using nlohmann::json;

Result<WorkspaceBehaviour> parseWorkspaceBehaviour(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "expected an object");
    WorkspaceBehaviour b;
    for (const auto& [key, value] : j.items()) {
        if (!key.empty() && key[0] == '#') continue;
        if (key == "refuseActivation" || key == "openFails" || key == "launchTakesFront" ||
            key == "launchNeverAppears" || key == "refusesQuit" || key == "forceQuitFails" ||
            key == "singleInstance") {
            if (!value.is_boolean()) return loadError(path + "." + key, "expected true or false");
            (key == "openFails"            ? b.openFails
             : key == "launchTakesFront"   ? b.launchTakesFront
             : key == "launchNeverAppears" ? b.launchNeverAppears
             : key == "refusesQuit"        ? b.refusesQuit
             : key == "forceQuitFails"     ? b.forceQuitFails
             : key == "singleInstance"     ? b.singleInstance
                                           : b.refuseActivation) = value.get<bool>();
        } else if (key == "openLatencyMs" || key == "quitAfterMs") {
            if (!value.is_number() || value.get<double>() < 0)
                return loadError(path + "." + key, "milliseconds, not negative");
            (key == "openLatencyMs" ? b.openLatencyMs : b.quitAfterMs) = value.get<double>();
        } else {
            return loadError(path, "unknown key \"" + key + "\"");
        }
    }
    return b;
}

void ActivityFeed::push(json entry, double now) {
    entry["seq"] = next_++;
    entry["t"] = now;
    entries_.push_back(std::move(entry));
    while (entries_.size() > MAX_ENTRIES) entries_.pop_front();
}

json ActivityFeed::since(uint64_t after) const {
    json out = json::array();
    for (const auto& e : entries_)
        if (e["seq"].get<uint64_t>() > after) out.push_back(e);
    return out;
}

void ActivityFeed::noteInput(int64_t type, double at) {
    auto [it, added] = lastInput_.emplace(type, at);
    if (!added) it->second = std::max(it->second, at);
}

std::optional<double> ActivityFeed::lastInputAt(int64_t type) const {
    auto it = lastInput_.find(type);
    if (it == lastInput_.end()) return std::nullopt;
    return it->second;
}

}  // namespace trel::sim
