#pragma once
// The simulated Mac's I/O registry ("registry" in the world file; sim/README.md, "I/O registry
// and HID devices"): services by class with their properties, matching that can fail per class,
// HID devices created and opened from a service (each step able to fail), and the input reports
// a test pushes to the opened devices of a service. A plain model, guarded by the Simulator's
// lock.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::sim {

class World;

class RegistryWorld {
  public:
    static Result<RegistryWorld> parse(const nlohmann::json& j, const std::string& path);
    // The registry ops of the wire protocol; nothing for other ops.
    std::optional<nlohmann::json> answer(World& w, std::string_view op, const nlohmann::json& r,
                                         pid_t peer);

  private:
    struct Service {
        uint32_t id = 0;
        std::string className;
        nlohmann::json properties = nlohmann::json::object();
        bool createFails = false;
        int32_t openResult = 0;
    };
    struct Device {
        uint32_t service = 0;
        bool open = false;
        std::deque<std::pair<double, std::string>> reports;  // due time (world seconds), bytes
    };

    nlohmann::json push(World& w, const nlohmann::json& r);

    std::map<uint32_t, Service> services_;
    std::set<std::string> matchingFails_;
    std::map<int64_t, Device> devices_;
    int64_t nextDevice_ = 1;
};

}  // namespace trel::sim
