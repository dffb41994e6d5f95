#pragma once
// Stable element handles: short strings ("sh_<pid>_<hash>_<slot>") that daemon clients keep to name
// an element across requests. Asking twice for the same element of one process gives the same
// handle until it is evicted; the table keeps at most `maxEntries` handles and evicts the one
// issued longest ago first, however recently it was used. Slots are never reused, so no two
// handles one table has issued are equal. Every operation is atomic under the table's lock; the
// hash is computed before the lock is taken. Any thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/ax.h"

namespace trel::backends {

template <class T>
struct StableHandleOps {
    std::function<uint64_t(const T&)> hashOf;
    std::function<bool(const T&, const T&)> equal;
};

// The hash part of a handle: lower-case hexadecimal without leading zeros ("0" for 0).
std::string stableHandleHashText(uint64_t hash);

template <class T>
class GenericStableHandleTable {
  public:
    // Fewer than 2 entries keeps 1.
    GenericStableHandleTable(StableHandleOps<T> ops, int64_t maxEntries)
        : ops_(std::move(ops)), maxEntries_(maxEntries >= 2 ? maxEntries : 1) {}

    std::string handleId(int32_t pid, const T& element) {
        const uint64_t hash = ops_.hashOf(element);
        std::lock_guard<std::mutex> guard(lock_);
        ++seq_;
        if (auto perPid = buckets_.find(pid); perPid != buckets_.end()) {
            if (auto list = perPid->second.find(hash); list != perPid->second.end()) {
                for (Entry& entry : list->second) {
                    if (!ops_.equal(entry.element, element)) continue;
                    entry.lastSeenSeq = seq_;
                    byId_.at(compositeKey(pid, entry.stableId)).lastSeenSeq = seq_;
                    return entry.stableId;
                }
            }
        }
        const uint64_t slot = nextSlot_++;
        Entry entry{pid, hash,
                    "sh_" + std::to_string(pid) + "_" + stableHandleHashText(hash) + "_" +
                        std::to_string(slot),
                    element, seq_};
        const std::string key = compositeKey(pid, entry.stableId);
        byId_.emplace(key, entry);
        buckets_[pid][hash].push_back(entry);
        insertionOrder_.push_back(key);
        evictIfNeededLocked();
        return entry.stableId;
    }

    // The element of a handle issued for that same process; the handle's text is not parsed.
    std::optional<T> resolve(int32_t pid, const std::string& stableId) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = byId_.find(compositeKey(pid, stableId));
        if (it == byId_.end()) return std::nullopt;
        ++seq_;
        it->second.lastSeenSeq = seq_;
        return it->second.element;
    }

    void invalidate(int32_t pid) {
        std::lock_guard<std::mutex> guard(lock_);
        auto perPid = buckets_.find(pid);
        if (perPid == buckets_.end()) return;
        std::unordered_set<std::string> gone;
        for (const auto& [hash, list] : perPid->second) {
            for (const Entry& entry : list) {
                const std::string key = compositeKey(entry.pid, entry.stableId);
                byId_.erase(key);
                gone.insert(key);
            }
        }
        buckets_.erase(perPid);
        if (gone.empty()) return;
        std::deque<std::string> kept;
        for (std::string& key : insertionOrder_)
            if (!gone.count(key)) kept.push_back(std::move(key));
        insertionOrder_ = std::move(kept);
    }

    // Live handles of the whole table, or of one process.
    int64_t count(std::optional<int32_t> pid = std::nullopt) const {
        std::lock_guard<std::mutex> guard(lock_);
        if (!pid) return static_cast<int64_t>(byId_.size());
        auto perPid = buckets_.find(*pid);
        if (perPid == buckets_.end()) return 0;
        int64_t n = 0;
        for (const auto& [hash, list] : perPid->second) n += static_cast<int64_t>(list.size());
        return n;
    }

  private:
    struct Entry {
        int32_t pid = 0;
        uint64_t hash = 0;
        std::string stableId;
        T element;
        uint64_t lastSeenSeq = 0;
    };

    static std::string compositeKey(int32_t pid, const std::string& stableId) {
        return std::to_string(pid) + ":" + stableId;
    }

    void evictIfNeededLocked() {
        while (static_cast<int64_t>(byId_.size()) > maxEntries_) {
            if (insertionOrder_.empty()) return;
            const std::string key = std::move(insertionOrder_.front());
            insertionOrder_.pop_front();
            auto it = byId_.find(key);
            if (it == byId_.end()) continue;
            const Entry removed = std::move(it->second);
            byId_.erase(it);
            auto perPid = buckets_.find(removed.pid);
            if (perPid == buckets_.end()) continue;
            auto list = perPid->second.find(removed.hash);
            if (list != perPid->second.end()) {
                std::erase_if(list->second,
                              [&](const Entry& e) { return e.stableId == removed.stableId; });
                if (list->second.empty()) perPid->second.erase(list);
            }
            if (perPid->second.empty()) buckets_.erase(perPid);
        }
    }

    mutable std::mutex lock_;
    const StableHandleOps<T> ops_;
    const int64_t maxEntries_;
    uint64_t seq_ = 0;
    uint64_t nextSlot_ = 1;
    std::unordered_map<std::string, Entry> byId_;
    std::unordered_map<int32_t, std::unordered_map<uint64_t, std::vector<Entry>>> buckets_;
    std::deque<std::string> insertionOrder_;
};

// The handles of accessibility elements, compared as the platform compares element references.
class StableHandlesRegistry {
  public:
    static constexpr int64_t DEFAULT_MAX_ENTRIES = 4096;
    explicit StableHandlesRegistry(int64_t maxEntries = DEFAULT_MAX_ENTRIES);
    // The process-wide registry (4096 handles), made on first use.
    static StableHandlesRegistry& shared();

    std::string handleId(int32_t pid, const platform::AXElement& element) {
        return table_.handleId(pid, element);
    }
    std::optional<platform::AXElement> resolve(int32_t pid, const std::string& stableId) {
        return table_.resolve(pid, stableId);
    }
    void invalidate(int32_t pid) { table_.invalidate(pid); }
    int64_t count(std::optional<int32_t> pid = std::nullopt) const { return table_.count(pid); }

  private:
    GenericStableHandleTable<platform::AXElement> table_;
};

}  // namespace trel::backends
