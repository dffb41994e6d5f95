#include "voice/knock/knock_state.h"

namespace trel::voice {

std::vector<std::pair<uint32_t, std::optional<int32_t>>> knockWokenDrivers;
std::vector<std::shared_ptr<platform::HIDDevice>> knockDevices;
std::vector<std::vector<uint8_t>> knockBuffers;
std::shared_ptr<voice::KnockDetector> knockDetector;
bool knockReady = false;
std::mutex knockRestoreLock;

}  // namespace trel::voice
