#pragma once
// What captures on the simulated Mac ("media" in the world file; sim/README.md, "Microphones and
// cameras in use"): the audio processes with their input flag, process id and bundle id, the
// audio devices with input streams and whether they run somewhere, and the cameras. Every
// property can be made unreadable or absent. Guarded by the Simulator's world lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::sim {

class MediaWorld {
  public:
    static Result<MediaWorld> parse(const nlohmann::json& world);
    // The audio property ops about processes and devices, and the camera ops; nothing for any
    // other op, object or selector.
    std::optional<nlohmann::json> answer(std::string_view op, const nlohmann::json& request) const;

  private:
    struct Entry {
        uint32_t id = 0;
        nlohmann::json fields;  // as the world gives them
    };
    const Entry* find(const std::vector<Entry>& list, uint32_t id) const;

    std::vector<Entry> processes_, devices_, cameras_;
    bool processListFails_ = false, deviceListFails_ = false;
    bool cameraListFails_ = false, cameraIdsFail_ = false;
};

}  // namespace trel::sim
