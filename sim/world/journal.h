#pragma once
// The journal of what callers did to the simulated Mac (actions performed, values set, events
// posted, permissions requested, …): JSON entries numbered from 1, each with "seq", "t" (the
// world's time), "pid" (the caller) and "kind".

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace trel::sim {

// Whether every key of `pattern` is in `entry` with a matching value: objects match by the
// same rule, recursively; anything else must be equal.
bool journalMatches(const nlohmann::json& entry, const nlohmann::json& pattern);

class Journal {
  public:
    // Keeps the latest entries only; sequence numbers go on counting.
    static constexpr size_t MAX_ENTRIES = 100000;

    uint64_t append(nlohmann::json entry);
    // Entries after sequence number `after`, oldest first.
    std::vector<nlohmann::json> since(uint64_t after) const;
    // The first entry after `after` matching `pattern`.
    std::optional<nlohmann::json> find(const nlohmann::json& pattern, uint64_t after) const;
    uint64_t lastSeq() const { return next_ - 1; }

  private:
    std::deque<nlohmann::json> entries_;
    uint64_t next_ = 1;
};

}  // namespace trel::sim
