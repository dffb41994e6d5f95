#pragma once
// The knock detector's constants and module state.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace trel::platform {
class HIDDevice;
}  // namespace trel::platform
namespace trel::voice {
class KnockDetector;
}  // namespace trel::voice

namespace trel::voice {

inline constexpr int64_t KNOCK_HP_WINDOW = 40;
inline constexpr double KNOCK_BIN_S = 0.01;
inline constexpr double KNOCK_ONSET_G = 0.115;
inline constexpr double KNOCK_ONSET_RATIO = 2.0;
inline constexpr int64_t KNOCK_FLOOR_BINS = 5;
inline constexpr int64_t KNOCK_REFRACTORY_BINS = 15;
inline constexpr double KNOCK_PATTERN_GAP_S = 0.6;
inline constexpr double KNOCK_INPUT_GUARD_S = 0.5;
inline constexpr double KNOCK_MOVE_TAU_S = 0.25;
inline constexpr int64_t KNOCK_MOVE_LOOKBACK_BINS = 50;
inline constexpr double KNOCK_MOVE_G = 0.03;
inline constexpr double KNOCK_MOVE_HOLD_S = 1.0;
inline constexpr double KNOCK_CARRY_S = 1.5;
inline constexpr double KNOCK_SETTLE_S = 8.0;
inline constexpr double KNOCK_OWN_RING_S = 0.8;
inline constexpr uint32_t KNOCK_IO_PORT = 0;  // the default I/O port
extern std::vector<std::pair<uint32_t, std::optional<int32_t>>> knockWokenDrivers;
extern std::vector<std::shared_ptr<platform::HIDDevice>> knockDevices;
extern std::vector<std::vector<uint8_t>> knockBuffers;

// Empty until the knock subsystem installs its detector.
extern std::shared_ptr<voice::KnockDetector> knockDetector;
extern bool knockReady;
extern std::mutex knockRestoreLock;

}  // namespace trel::voice
