#pragma once
// In-process worlds for the accessibility tests: load a world, find its elements by their world
// names, and watch the health counters move.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "ax/ax_health.h"
#include "cli/startup.h"
#include "platform/testing/in_process_mac.h"

namespace trel::testing {

struct Counters {
    int64_t messages = 0, streak = 0, cannotComplete = 0;
    static Counters now() {
        return {ax::axMessageCount.load(), ax::axErrorStreak.load(),
                ax::axCannotCompleteCount.load()};
    }
    friend bool operator==(const Counters&, const Counters&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Counters& c) {
        return os << "{messages " << c.messages << ", streak " << c.streak << ", cannotComplete "
                  << c.cannotComplete << "}";
    }
};

inline void resetCounters() {
    ax::axMessageCount = 0;
    ax::axErrorStreak = 0;
    ax::axCannotCompleteCount = 0;
}

class World {
  public:
    // Loads the world and resolves the private functions against it, as start-up does.
    explicit World(std::string_view json, platform::testing::ManualClock* clock = nullptr) {
        auto mac = platform::testing::InProcessMac::fromJSON(json, {clock});
        if (!mac) {
            ADD_FAILURE() << "world: " << mac.error().describe();
            return;
        }
        mac_ = std::move(*mac);
        cli::initModuleGlobals({"trel-ax", "test"});
        resetCounters();
    }
    ~World() {
        mac_.reset();
        cli::initModuleGlobals({"trel-ax", "test"});  // nothing installed: every slot empty
    }

    platform::AXElement element(std::string_view name) {
        auto e = mac_->withWorld([&](sim::World& w) { return w.elementNamed(name); });
        if (!e) ADD_FAILURE() << "no element " << name;
        return e.value_or(platform::AXElement());
    }
    platform::testing::InProcessMac& mac() { return *mac_; }
    bool loaded() const { return mac_ != nullptr; }

  private:
    std::unique_ptr<platform::testing::InProcessMac> mac_;
};

}  // namespace trel::testing
