#pragma once
// Kernel state read by name (sysctlbyname). One exchange per call; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace trel::platform {

class Sysctl {
  public:
    virtual ~Sysctl() = default;
    // A 32-bit value; nothing when the name is unknown or its value has another size.
    virtual std::optional<int32_t> int32ByName(std::string_view name) = 0;
};

}  // namespace trel::platform
