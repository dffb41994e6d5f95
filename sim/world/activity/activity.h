#pragma once
// What the simulated Mac announces to whoever listens: applications becoming active, distributed
// notifications, and the input events that an event tap sees (the hardware's, and those posted
// into the event stream, sim/world/events/event_fields.h). Listeners read the feed from a sequence
// number on (the platform client polls it and delivers on the main run loop), so nothing is lost
// between two reads and the order of events is the order they happened.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::sim {

// How an application takes workspace requests ("workspace" of an app in a world file).
struct WorkspaceBehaviour {
    bool refuseActivation = false;    // activate(options:) answers false
    double openLatencyMs = 0;         // an open request completes this much later
    bool openFails = false;           // an open request completes with an error
    bool launchTakesFront = false;    // once launched it comes to the front, asked to or not
    bool launchNeverAppears = false;  // an open request of it never gets it running
    double quitAfterMs = 0;           // a polite quit request ends it this much later
    bool refusesQuit = false;         // a polite quit request leaves it running
    bool forceQuitFails = false;      // ending it by force answers false and leaves it running
    bool singleInstance = false;      // opened as a new instance while running, it is reused
};
Result<WorkspaceBehaviour> parseWorkspaceBehaviour(const nlohmann::json& j,
                                                   const std::string& path);

class ActivityFeed {
  public:
    static constexpr size_t MAX_ENTRIES = 10000;

    // Adds an entry ({"kind", …}); gives it the next sequence number and the time.
    void push(nlohmann::json entry, double now);
    // Entries after sequence number `after`, oldest first.
    nlohmann::json since(uint64_t after) const;
    uint64_t last() const { return next_ - 1; }

    // The hardware's last event of a type (the platform's type numbers).
    void noteInput(int64_t type, double at);
    std::optional<double> lastInputAt(int64_t type) const;

  private:
    std::deque<nlohmann::json> entries_;
    uint64_t next_ = 1;
    std::map<int64_t, double> lastInput_;
};

}  // namespace trel::sim
