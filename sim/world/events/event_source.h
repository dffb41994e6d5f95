#pragma once
// The event system's own state of the user's hardware input ("eventSource" in the world file, the
// "world.eventSource" control op): the modifier flags the combined session holds now, how many
// events of each type it has seen, whether some process has Secure Event Input on, whether
// a listen-only event tap can be created, and whether event sources and events of a type can be
// created.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::sim {

// What creating a listen-only tap does: follow the input-monitoring permission (the default),
// fail whatever the permission says, or succeed without it (the accessibility grant covers it on
// some systems).
enum class TapCreation { Permission, Fails, Succeeds };

class EventSourceWorld {
  public:
    // {"flags": n, "counters": {"<type>": n}, "secureEventInput": bool, "tapCreation":
    // "permission" | "fails" | "succeeds", "sourceCreation": "succeeds" | "fails",
    // "failingEventTypes": [type, ...]}; only the keys given change. Counters are 32-bit.
    Result<void> apply(const nlohmann::json& j, const std::string& path);

    // A hardware event of `type` (the platform's type numbers) happened: it is counted, and a
    // flags-changed event leaves its flags as the state's.
    void noteHardwareEvent(int64_t type, uint64_t flags);

    uint64_t flags() const { return flags_; }
    // The count of `type`, wrapping at 2^32; kCGAnyInputEventType (0xFFFFFFFF) sums every type.
    uint32_t counter(int64_t type) const;
    bool secureEventInput() const { return secureEventInput_; }
    // Whether a tap can be created, given the input-monitoring permission's state.
    bool tapCreatable(bool inputPermission) const;
    // A new event source's number (from 1), or nothing when sources cannot be created now.
    std::optional<uint64_t> createSource();
    // The event types that cannot be created from a source made now.
    std::vector<int64_t> failingEventTypes() const {
        return {failingEventTypes_.begin(), failingEventTypes_.end()};
    }

  private:
    uint64_t flags_ = 0;
    std::map<int64_t, uint32_t> counters_;
    bool secureEventInput_ = false;
    TapCreation tapCreation_ = TapCreation::Permission;
    bool sourcesFail_ = false;
    std::set<int64_t> failingEventTypes_;
    uint64_t sourcesCreated_ = 0;
};

}  // namespace trel::sim
