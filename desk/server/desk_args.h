#pragma once
// The `desk` command line. No usage error exists: unusable values keep their defaults, unknown
// arguments are ignored, and of each flag only the first argument carrying its prefix counts.
// Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trel::desk {

inline constexpr int64_t DESK_SIZE_MIN = 640;
inline constexpr int64_t DESK_SIZE_MAX = 3840;
inline constexpr double DESK_WAKE_TIMEOUT_DEFAULT_S = 120.0;
inline constexpr double DESK_WAKE_TIMEOUT_MIN_S = 1.0;
inline constexpr double DESK_WAKE_TIMEOUT_MAX_S = 3600.0;

struct DeskArgs {
    std::optional<std::string> ledgerPath;
    int64_t width = 0;
    int64_t height = 0;
    bool fallback = false;
    double wakeTimeout = DESK_WAKE_TIMEOUT_DEFAULT_S;
};

DeskArgs readDeskArgs(const std::vector<std::string>& args);

}  // namespace trel::desk
