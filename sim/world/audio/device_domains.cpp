#include "sim/world/audio/device_domains.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace trel::sim {

namespace {

std::mutex tableLock;
std::map<const Simulator*, DeviceDomains>& table() {
    static auto* t = new std::map<const Simulator*, DeviceDomains>();
    return *t;
}
thread_local std::optional<DeviceDomains> stashed;

}  // namespace

Result<DeviceDomains> DeviceDomains::parse(const nlohmann::json& world) {
    DeviceDomains d;
    if (world.contains("audio")) TREL_TRY_VOID(d.audio.apply(world["audio"], "audio"));
    if (world.contains("registry"))
        d.registry = TREL_TRY(RegistryWorld::parse(world["registry"], "registry"));
    d.players = TREL_TRY(PlayersWorld::parse(world));
    d.places = TREL_TRY(PlacesWorld::parse(world));
    d.media = TREL_TRY(MediaWorld::parse(world));
    return d;
}

void stashLoadedDevices(DeviceDomains domains) {
    stashed = std::move(domains);
}

void adoptLoadedDevices(const Simulator* simulator) {
    std::lock_guard<std::mutex> lock(tableLock);
    table()[simulator] = stashed ? std::move(*stashed) : DeviceDomains{};
    stashed.reset();
}

DeviceDomains& devicesOf(const Simulator* simulator) {
    std::lock_guard<std::mutex> lock(tableLock);
    // std::map keeps its entries in place: the reference stays good after the lock.
    return table()[simulator];
}

}  // namespace trel::sim
