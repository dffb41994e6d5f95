#pragma once
// The desk's constants (the virtual display, the strip, the columns, the quit wait) and its module
// state. Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/runloop.h"

namespace trel::desk {

inline constexpr uint32_t DESK_VENDOR_ID = 0x7A71;
inline constexpr uint32_t DESK_PRODUCT_ID = 0x4453;
inline constexpr double DESK_QUIT_WAIT = 5.0;
inline constexpr int64_t DESK_STRIP_WIDTH = 2880;
inline constexpr int64_t DESK_STRIP_HEIGHT = 900;
inline constexpr double DESK_COLUMN_GAP = 16.0;
inline constexpr double DESK_COLUMN_TOP = 32.0;
inline constexpr int64_t DESK_COLUMNS_STANDARD = 4;
inline constexpr double DESK_COLUMN_MIN_WIDTH = 320.0;
extern std::vector<std::shared_ptr<platform::SignalSource>> deskSignalSources;
extern std::shared_ptr<platform::TimerSource> deskParentTimer;

}  // namespace trel::desk
