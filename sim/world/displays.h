#pragma once
// The simulated Mac's displays and screen objects, and the answers of the display services and
// of the application framework's screen list. A plain model, guarded by the Simulator's lock.

#include <cstdint>
#include <optional>
#include <string>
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

  private:
    const SimDisplay* find(uint32_t id) const;
    nlohmann::json displayList(bool active, int64_t max) const;
    nlohmann::json screens() const;

    std::vector<SimDisplay> displays_;
    int32_t activeFailure_ = 0, onlineFailure_ = 0;
};

}  // namespace trel::sim
