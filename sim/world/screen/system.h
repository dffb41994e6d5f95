#pragma once
// Kernel state the simulated Mac answers by name ("sysctl" in the world file).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::sim {

class SystemWorld {
  public:
    // "sysctl": {name: integer}.
    static Result<SystemWorld> parse(const nlohmann::json& j, const std::string& path);
    // The kernel ops of the wire protocol; nothing for other ops.
    std::optional<nlohmann::json> answer(std::string_view op, const nlohmann::json& request) const;

  private:
    std::map<std::string, int64_t, std::less<>> sysctl_;
};

}  // namespace trel::sim
