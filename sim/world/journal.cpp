#include "sim/world/journal.h"

namespace trel::sim {

bool journalMatches(const nlohmann::json& entry, const nlohmann::json& pattern) {
    if (!pattern.is_object()) return entry == pattern;
    if (!entry.is_object()) return false;
    for (const auto& [key, want] : pattern.items()) {
        auto it = entry.find(key);
        if (it == entry.end() || !journalMatches(*it, want)) return false;
    }
    return true;
}

uint64_t Journal::append(nlohmann::json entry) {
    uint64_t seq = next_++;
    entry["seq"] = seq;
    entries_.push_back(std::move(entry));
    if (entries_.size() > MAX_ENTRIES) entries_.pop_front();
    return seq;
}

std::vector<nlohmann::json> Journal::since(uint64_t after) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : entries_)
        if (e["seq"].get<uint64_t>() > after) out.push_back(e);
    return out;
}

std::optional<nlohmann::json> Journal::find(const nlohmann::json& pattern, uint64_t after) const {
    for (const auto& e : entries_)
        if (e["seq"].get<uint64_t>() > after && journalMatches(e, pattern)) return e;
    return std::nullopt;
}

}  // namespace trel::sim
