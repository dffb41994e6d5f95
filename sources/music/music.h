#pragma once
// The Music and Spotify ops: what the player is doing, play, pause, skip and volume, and playing
// a playlist or a track of the Music library found by name. Every op goes through the automation
// gate, runs its scripts one after the other and ends by reading the player's state with the
// now-playing script. Main thread; each returns the op's one reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/frame/local_source.h"

namespace trel::sources {

inline constexpr double PLAYER_SCRIPT_TIMEOUT = 12;
inline constexpr double PLAYER_PLAY_TIMEOUT = 20;

// "Spotify" for the key "spotify", "Music" for any other.
std::string_view w3PlayerName(std::string_view key);
// The now-playing script of a player: state, volume and, with a current track, its six fields.
std::string w3PlayerScript(std::string_view key);
// The reply built from the now-playing script's output, with `extra`'s keys set over it.
Reply w3PlayerReply(std::string_view key, std::string_view output,
                    const nlohmann::json& extra = nlohmann::json::object());
// A field read as a number in the C locale, its fraction dropped; nothing when the whole text is
// not a number, or when it is infinite, not a number at all or beyond 64-bit integers.
std::optional<int64_t> w3WholeNumber(std::string_view text);

// The control script's commands for an action and a volume, or the bad_input reply.
struct PlayerCommands {
    std::vector<std::string> commands;
    std::optional<Reply> refused;
};
PlayerCommands w3PlayerCommands(const Args& args);
std::string w3ControlScript(std::string_view key, const std::vector<std::string>& commands);
std::string w3PlayScript(std::string_view query);

Reply w3MusicNowPlaying(std::string_view key);
Reply w3MusicControl(std::string_view key, const Args& args);
Reply w3MusicPlay(const Args& args);

}  // namespace trel::sources
