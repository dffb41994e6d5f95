// Music and Spotify as whole trel-ax processes against trel-sim (players.json): every script goes
// through the script tool's stand-in to the simulated players, which answer as the applications
// print and change their state as the commands say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/harness.h"
#include "tests/support/sim_test.h"

namespace {

using nlohmann::json;
namespace support = trel::tests::support;

json worldFile() {
    return support::worldFromFile(std::string(TREL_SOURCES_WORLDS) + "/players.json");
}

class PlayersE2E : public support::SharedSimTest<PlayersE2E> {
  public:
    static json world() { return worldFile(); }

  protected:
    // The world file with `patch` merged into one player.
    void loadWith(const char* bundle, const json& patch) {
        json w = worldFile();
        w["players"][bundle].merge_patch(patch);
        load(w);
    }
};

TEST_F(PlayersE2E, MusicNowPlayingHasNoLink) {
    EXPECT_EQ(op("music_now_playing"), json({{"ok", true},
                                             {"app", "Music"},
                                             {"state", "paused"},
                                             {"volume", 55},
                                             {"track",
                                              {{"name", "Blue in Green"},
                                               {"artist", "Miles Davis"},
                                               {"album", "Kind of Blue"},
                                               {"position_s", 12},
                                               {"duration_s", 337}}}}));
}

TEST_F(PlayersE2E, SpotifyDurationInMillisecondsAndItsLink) {
    json reply = op("spotify_now_playing");
    EXPECT_EQ(reply["app"], "Spotify");
    EXPECT_EQ(reply["state"], "playing");
    EXPECT_EQ(reply["track"]["duration_s"], 215);
    EXPECT_EQ(reply["track"]["position_s"], 3);
    EXPECT_EQ(reply["track"]["url"], "spotify:track:42");
}

struct StateCase {
    const char* name;
    json patch;
    json reply;
};

class PlayersStateE2E : public PlayersE2E, public ::testing::WithParamInterface<StateCase> {};

TEST_P(PlayersStateE2E, Reply) {
    loadWith("com.apple.Music", GetParam().patch);
    EXPECT_EQ(op("music_now_playing"), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlayersStateE2E,
    ::testing::Values(
        StateCase{"stopped_without_track",
                  {{"state", "stopped"}},
                  {{"ok", true}, {"app", "Music"}, {"state", "stopped"}, {"volume", 55}}},
        StateCase{"other_player_state_reads_stopped",
                  {{"state", "fast forwarding"}},
                  {{"ok", true}, {"app", "Music"}, {"state", "stopped"}, {"volume", 55}}},
        StateCase{"playing_without_current_track",
                  {{"state", "playing"}, {"current", nullptr}},
                  {{"ok", true}, {"app", "Music"}, {"state", "playing"}, {"volume", 55}}},
        StateCase{"fields_that_are_not_numbers",
                  {{"volume", "missing value"},
                   {"position", "1.0E+20"},
                   {"current", {{"duration", "inf"}}}},
                  {{"ok", true},
                   {"app", "Music"},
                   {"state", "paused"},
                   {"volume", -1},
                   {"track",
                    {{"name", "Blue in Green"},
                     {"artist", "Miles Davis"},
                     {"album", "Kind of Blue"},
                     {"position_s", 0},
                     {"duration_s", 0}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayersE2E, NextAndVolumeBothDone) {
    json reply = op("spotify_control", {{"action", "next"}, {"volume", 40}});
    EXPECT_EQ(reply["did"], json({"next track", "set sound volume to 40"}));
    EXPECT_EQ(reply["volume"], 40);
    auto control = scripts("player.control");
    ASSERT_EQ(control.size(), 1u);
    EXPECT_EQ(control[0]["app"], "com.spotify.client");
    EXPECT_EQ(control[0]["values"]["commands"], json({"next track", "set sound volume to 40"}));
    EXPECT_EQ(scripts("player.state").size(), 1u);
}

struct VolumeCase {
    json volume;
    int set;
};

class PlayersVolumeE2E : public PlayersE2E, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(PlayersVolumeE2E, ClampedAndTruncated) {
    json reply = op("music_control", {{"volume", GetParam().volume}});
    EXPECT_EQ(reply["did"], json({"set sound volume to " + std::to_string(GetParam().set)}));
    EXPECT_EQ(reply["volume"], GetParam().set);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlayersVolumeE2E,
                         ::testing::Values(VolumeCase{150, 100}, VolumeCase{-5, 0},
                                           VolumeCase{55.7, 55}));

TEST_F(PlayersE2E, PlayAndPauseChangeTheState) {
    EXPECT_EQ(op("music_control", {{"action", "play"}})["state"], "playing");
    EXPECT_EQ(op("music_control", {{"action", "pause"}})["state"], "paused");
    EXPECT_EQ(op("music_control", {{"action", "next"}})["track"]["name"], "Naima");
    EXPECT_EQ(op("music_control", {{"action", "previous"}})["track"]["name"], "Blue in Green");
}

TEST_F(PlayersE2E, RefusedArgumentsRunNoScript) {
    EXPECT_EQ(op("music_control", {{"action", "Play"}}),
              json({{"ok", false},
                    {"error", "bad_input"},
                    {"detail", "action must be play, pause, next or previous"}}));
    EXPECT_EQ(op("spotify_control", {{"volume", "40"}}),
              json({{"ok", false}, {"error", "bad_input"}, {"detail", "volume must be a number"}}));
    EXPECT_TRUE(scripts("player.control").empty());
    EXPECT_TRUE(scripts("player.state").empty());
}

struct PlayCase {
    const char* name;
    std::string query;
    json played;
    std::string playing;  // the current track afterwards
};

class PlayersPlayE2E : public PlayersE2E, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PlayersPlayE2E, Plays) {
    json reply = op("music_play", {{"query", GetParam().query}});
    EXPECT_EQ(reply["played"], GetParam().played) << reply.dump();
    EXPECT_EQ(reply["state"], "playing");
    EXPECT_EQ(reply["track"]["name"], GetParam().playing);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlayersPlayE2E,
    ::testing::Values(
        // The exact name wins over an earlier playlist that contains it.
        PlayCase{"exact_playlist",
                 "Road Trip",
                 {{"kind", "playlist"}, {"name", "Road Trip"}, {"artist", ""}, {"album", ""}},
                 "Drive"},
        PlayCase{"playlist_containing",
                 "road",
                 {{"kind", "playlist"}, {"name", "Road Trip Mix"}, {"artist", ""}, {"album", ""}},
                 "Highway Star"},
        PlayCase{"library_track",
                 "coltrane",
                 {{"kind", "track"},
                  {"name", "Naima"},
                  {"artist", "John Coltrane"},
                  {"album", "Giant Steps"}},
                 "Naima"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayersE2E, PlayWithNothingMatching) {
    EXPECT_EQ(op("music_play", {{"query", "Zappa"}}),
              json({{"ok", false},
                    {"error", "not_found"},
                    {"detail", "nothing in the library matches Zappa"}}));
    EXPECT_EQ(scripts("player.play").size(), 1u);
    EXPECT_TRUE(scripts("player.state").empty());
}

}  // namespace
