#pragma once
// The simulated Mac's displays and screen objects, and the answers of the display services and
// of the application framework's screen list. A plain model, guarded by the Simulator's lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax.h"
#include "platform/result.h"

namespace trel::sim {

struct SimDisplay {
    uint32_t id = 0;
    platform::AXRect bounds;  // global points, top-left origin of the main display
    bool online = true;
    bool asleep = false;
    std::optional<bool> active;  // default: online, awake and mirroring none
    bool builtin = false;
    uint32_t mirrorOf = 0;
    uint32_t vendor = 0, model = 0, serial = 0, unit = 0;
    std::optional<std::string> uuid;
    // The screen object: whether there is one, its usable area (global points) and its facts.
    bool screen = true;
    std::optional<platform::AXRect> visible;
    std::string name;
    double scale = 1;
    // The current mode's pixel size: the bounds at the scale unless given; none ("mode": null)
    // for a display without a mode.
    std::optional<platform::AXSize> modePixels;
    bool modeDeclared = false;
    // The device description's "NSScreenNumber": the id unless given; null leaves the key out.
    nlohmann::json screenNumber;
    bool isMain = false;
};

// A timed change of the display list: the keys of a display ("online", "asleep", "active",
// "bounds", "vendor", "model") applied to display `id`, `at` seconds after the world's first
// request (or the control op's moment).
struct DisplayChange {
    double at = 0;
    uint32_t id = 0;
    nlohmann::json set;
};

// The window server's private virtual-display classes and what creating one answers.
struct VirtualDisplayFactory {
    bool declared = false;
    std::vector<std::string> classes;    // the class names that resolve
    std::vector<std::string> notObject;  // resolving ones that do not descend from NSObject
    bool init = true;                    // "initWithDescriptor:" answers an object
    bool mode = true;                    // "initWithWidth:height:refreshRate:" answers an object
    bool apply = true;                   // "applySettings:" answers YES
    nlohmann::json displayId;            // what "displayID" reads; null: a fresh id
    bool idMissing = false;              // "displayID" has no value
    std::optional<double> onlineAfter = 0.0;  // none: never comes online
    std::optional<platform::AXPoint> origin;  // default: right of the other displays
};

// How display-configuration transactions go: a step that fails with a display error code, where
// the arrangement puts a display against the origin asked for, and how long a completed move
// takes to show in the display's bounds.
struct DisplayConfiguration {
    int32_t failBegin = 0, failOrigin = 0, failComplete = 0, failCancel = 0;
    platform::AXPoint adjust;  // added to every origin asked for
    double settle = 0;         // seconds
};

// One display-reconfiguration notice: the display and its change-summary flags.
struct DisplayNotice {
    uint32_t id = 0;
    uint32_t flags = 0;
};

// One display object a caller created.
struct LiveVirtualDisplay {
    int64_t handle = 0;
    nlohmann::json descriptor;
    uint32_t id = 0;  // listed under this id once applied (0: not listed)
    bool released = false;
};

class DisplayWorld {
  public:
    // "displays": an array of displays, or {"list": [...], "fail": {"active": code, "online":
    // code}}.
    static Result<DisplayWorld> parse(const nlohmann::json& j, const std::string& path);

    // The display ops of the wire protocol (platform/sim/protocol.h); nothing for other ops.
    std::optional<nlohmann::json> answer(std::string_view op, const nlohmann::json& request) const;

    uint32_t mainDisplayID() const;
    bool isActive(const SimDisplay& d) const;
    // Whether the world declares any display.
    bool declared() const { return !displays_.empty(); }
    // Whether a display of that id is online (plugged in, possibly asleep or mirroring).
    bool isOnline(uint32_t id) const { return find(id) != nullptr; }
    // The active displays' ids and bounds, in the world's order.
    std::vector<std::pair<uint32_t, platform::AXRect>> activeDisplays() const {
        std::vector<std::pair<uint32_t, platform::AXRect>> out;
        for (const SimDisplay& d : displays_)
            if (isActive(d)) out.emplace_back(d.id, d.bounds);
        return out;
    }
    // The bounds of the active displays, in the world's order.
    std::vector<platform::AXRect> activeBounds() const {
        std::vector<platform::AXRect> out;
        for (const SimDisplay& d : displays_)
            if (isActive(d)) out.push_back(d.bounds);
        return out;
    }

    // The pixel size of an active display's current mode; nothing for another id or a display
    // without a mode.
    std::optional<platform::AXSize> modePixelSize(uint32_t id) const;

    // Brings timed changes and virtual displays coming online up to `now`.
    void advanceTo(double now);
    // The virtual-display ops of the wire protocol; the journal entry of what the caller did
    // goes to `journal` (null: nothing to record). Nothing for other ops.
    std::optional<nlohmann::json> virtualOp(std::string_view op, const nlohmann::json& request,
                                            double now, nlohmann::json& journal);
    // The display-configuration ops of the wire protocol; the journal entry goes to `journal`.
    std::optional<nlohmann::json> configurationOp(std::string_view op,
                                                  const nlohmann::json& request, double now,
                                                  nlohmann::json& journal);
    // Reconfiguration notices since the last call, in order.
    std::vector<DisplayNotice> takeNotices() { return std::exchange(notices_, {}); }
    // Whether the screens woke (a display stopped sleeping, or the control op said so) since the
    // last call.
    bool takeScreensWoke() { return std::exchange(screensWoke_, false); }

    // The control op "world.displays": {"change": {id, keys…}, "after": s}, {"terminate":
    // handle} ("terminate": true ends every live one), {"reconfigure": {"id", "flags"}} (one
    // notice as the system sends it) or {"screensWake": true} (the workspace's wake notice alone).
    // The handles ended go to `terminated`.
    Result<void> control(const nlohmann::json& request, double now,
                         std::vector<int64_t>& terminated);

  private:
    const SimDisplay* find(uint32_t id) const;
    Result<void> applyChange(uint32_t id, const nlohmann::json& set, const std::string& path);
    void removeDisplay(uint32_t id);
    // A change as the system announces it: a begin notice, then the summary.
    void notify(uint32_t id, uint32_t flags);
    void moveDisplay(uint32_t id, platform::AXPoint origin);
    nlohmann::json displayList(bool active, int64_t max) const;
    nlohmann::json screens() const;

    std::vector<SimDisplay> displays_;
    int32_t activeFailure_ = 0, onlineFailure_ = 0;
    std::optional<double> epoch_;
    std::vector<DisplayChange> changes_;  // not yet applied, in declared order
    VirtualDisplayFactory factory_;
    std::vector<LiveVirtualDisplay> live_;
    std::vector<std::pair<double, uint32_t>> comingOnline_;
    int64_t nextHandle_ = 1;
    DisplayConfiguration configuration_;
    std::map<int64_t, std::vector<std::pair<uint32_t, platform::AXPoint>>> transactions_;
    int64_t nextTransaction_ = 1;
    struct PendingMove {
        double at = 0;
        uint32_t id = 0;
        platform::AXPoint origin;
    };
    std::vector<PendingMove> pendingMoves_;
    std::vector<DisplayNotice> notices_;
    bool screensWoke_ = false;
};

}  // namespace trel::sim
