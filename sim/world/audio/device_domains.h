#pragma once
// The device domains of the simulated Mac that live beside its World: the audio output, the
// I/O registry, the music players, places, and what captures. A world file's load parses them; the
// Simulator that takes the world adopts them, and its ops reach them through devicesOf. Guarded by
// the Simulator's world lock.

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "sim/world/audio/audio_output.h"
#include "sim/world/media/media_world.h"
#include "sim/world/places/places_world.h"
#include "sim/world/registry/registry_world.h"
#include "sim/world/scripting/players.h"

namespace trel::sim {

class Simulator;

struct DeviceDomains {
    AudioOutputWorld audio;
    RegistryWorld registry;
    // Domains added since, kept here so that the World itself need not change for them.
    PlayersWorld players;
    PlacesWorld places;
    MediaWorld media;

    // From a whole world file ("audio", "registry", "players", "places", "media").
    static Result<DeviceDomains> parse(const nlohmann::json& world);
};

// Keeps the domains of the world just loaded on this thread, for the simulator that takes it.
void stashLoadedDevices(DeviceDomains domains);
// Makes the domains stashed on this thread (or empty ones) those of `simulator`.
void adoptLoadedDevices(const Simulator* simulator);
DeviceDomains& devicesOf(const Simulator* simulator);

}  // namespace trel::sim
