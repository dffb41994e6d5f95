#pragma once
// The simulated Music and Spotify ("players" in the world file, by bundle id; sim/README.md,
// "Scripted applications"): the player's state, volume and position, the current track, the user
// playlists and the library, answering the now-playing, control and play scripts as the
// applications would print them. Guarded by the Simulator's world lock.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "sim/world/scripting/scripting.h"

namespace trel::sim {

struct SimTrack {
    std::string name, artist, album, url;
    nlohmann::json duration = 0;  // seconds (Music) or milliseconds (Spotify), or a text
};
struct SimPlaylist {
    std::string name;
    std::vector<SimTrack> tracks;
};
struct PlayerModel {
    std::string state = "stopped";    // "playing", "paused", "stopped" or another of the player's
    nlohmann::json volume = 50;       // a number, or a text printed as it is
    nlohmann::json position = 0;      // seconds, or a text
    std::optional<SimTrack> current;  // none: the current track cannot be taken
    std::vector<SimPlaylist> playlists;
    std::vector<SimTrack> library;
    double delayMs = 0;  // every script of this player takes this long
};

class PlayersWorld {
  public:
    // The "players" key of a world object.
    static Result<PlayersWorld> parse(const nlohmann::json& world);
    // A script told to the player of `bundle` (installed, running and allowed).
    ScriptAnswer run(const std::string& bundle, std::string_view script);
    PlayerModel& player(const std::string& bundle) { return players_[bundle]; }

  private:
    std::map<std::string, PlayerModel> players_;
};

}  // namespace trel::sim
