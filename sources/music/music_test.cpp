#include "sources/music/music.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "sources/frame/local_source_test_world.h"
#include "sources/scripts/script_runner.h"
#include "sources/scripts/script_tool_test_support.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using testing::fail;
using testing::LocalSourceWorld;
using testing::ScriptHome;

const std::string US(W3_US);

std::string fields(std::initializer_list<std::string> parts) {
    std::string out;
    bool first = true;
    for (const auto& p : parts) {
        out += (first ? "" : US) + p;
        first = false;
    }
    return out;
}

struct NumberCase {
    const char* name;
    std::string text;
    std::optional<int64_t> value;
};

class PlayerNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(PlayerNumberTest, Reads) {
    EXPECT_EQ(w3WholeNumber(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlayerNumberTest,
    ::testing::Values(
        NumberCase{"integer", "55", 55}, NumberCase{"fraction", "12.9", 12},
        NumberCase{"negative_toward_zero", "-3.7", -3}, NumberCase{"plus_sign", "+7", 7},
        NumberCase{"exponent", "2.15E+2", 215}, NumberCase{"empty", "", std::nullopt},
        NumberCase{"word", "missing value", std::nullopt},
        NumberCase{"trailing_text", "5x", std::nullopt},
        NumberCase{"leading_space", " 5", std::nullopt},
        NumberCase{"two_signs", "+-5", std::nullopt},
        NumberCase{"comma_decimal", "12,5", std::nullopt},
        NumberCase{"infinite", "inf", std::nullopt},
        NumberCase{"not_a_number", "nan", std::nullopt},
        NumberCase{"beyond_64_bits", "1.0E+20", std::nullopt},
        NumberCase{"two_to_the_63", "9223372036854775808", std::nullopt},
        NumberCase{"below_64_bits", "-1.0E+19", std::nullopt},
        NumberCase{"largest_below_bound", "9.2233720368547748E+18", int64_t{9223372036854774784}},
        NumberCase{"lowest", "-9223372036854775808", std::numeric_limits<int64_t>::min()}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplyCase {
    const char* name;
    const char* key;
    std::string output;
    json extra;
    json reply;
};

class PlayerReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(PlayerReplyTest, Builds) {
    EXPECT_EQ(w3PlayerReply(GetParam().key, GetParam().output, GetParam().extra), GetParam().reply);
}

json track(const char* name, int position, int duration) {
    return {{"name", name},
            {"artist", "Artist"},
            {"album", "Album"},
            {"position_s", position},
            {"duration_s", duration}};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlayerReplyTest,
    ::testing::Values(
        ReplyCase{"stopped", "music", fields({"stopped", "40"}), json::object(),
                  {{"ok", true}, {"app", "Music"}, {"state", "stopped"}, {"volume", 40}}},
        ReplyCase{"playing_without_track", "spotify", fields({"playing", "70"}), json::object(),
                  {{"ok", true}, {"app", "Spotify"}, {"state", "playing"}, {"volume", 70}}},
        ReplyCase{"volume_not_a_number", "music", fields({"paused", "missing value"}),
                  json::object(),
                  {{"ok", true}, {"app", "Music"}, {"state", "paused"}, {"volume", -1}}},
        ReplyCase{"volume_infinite", "music", fields({"paused", "inf"}), json::object(),
                  {{"ok", true}, {"app", "Music"}, {"state", "paused"}, {"volume", -1}}},
        ReplyCase{"no_volume_field", "music", "stopped", json::object(),
                  {{"ok", true}, {"app", "Music"}, {"state", "stopped"}, {"volume", -1}}},
        ReplyCase{"empty_output", "music", "", json::object(),
                  {{"ok", true}, {"app", "Music"}, {"state", ""}, {"volume", -1}}},
        ReplyCase{"six_fields_no_track", "music",
                  fields({"playing", "5", "N", "A", "B", "1"}), json::object(),
                  {{"ok", true}, {"app", "Music"}, {"state", "playing"}, {"volume", 5}}},
        ReplyCase{"music_track_has_no_url", "music",
                  fields({"playing", "55.7", "Song", "Artist", "Album", "12.9", "215.3", ""}),
                  json::object(),
                  {{"ok", true},
                   {"app", "Music"},
                   {"state", "playing"},
                   {"volume", 55},
                   {"track", track("Song", 12, 215)}}},
        ReplyCase{"seven_fields_track", "music",
                  fields({"paused", "1", "Song", "Artist", "Album", "x", "1.0E+20"}),
                  json::object(),
                  {{"ok", true},
                   {"app", "Music"},
                   {"state", "paused"},
                   {"volume", 1},
                   {"track", track("Song", 0, 0)}}},
        ReplyCase{"spotify_track_has_url", "spotify",
                  fields({"playing", "80", "Song", "Artist", "Album", "3.5", "215.0",
                          "spotify:track:1"}),
                  json::object(),
                  {{"ok", true},
                   {"app", "Spotify"},
                   {"state", "playing"},
                   {"volume", 80},
                   {"track", [] {
                        json t = track("Song", 3, 215);
                        t["url"] = "spotify:track:1";
                        return t;
                    }()}}},
        ReplyCase{"extra_keys_added", "music", fields({"stopped", "10"}),
                  {{"did", {"play"}}},
                  {{"ok", true},
                   {"app", "Music"},
                   {"state", "stopped"},
                   {"volume", 10},
                   {"did", {"play"}}}},
        ReplyCase{"extra_key_of_same_name_wins", "music", fields({"stopped", "10"}),
                  {{"state", "replaced"}},
                  {{"ok", true}, {"app", "Music"}, {"state", "replaced"}, {"volume", 10}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CommandCase {
    const char* name;
    json args;
    std::vector<std::string> commands;
    json refused;  // null: accepted
};

class PlayerCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(PlayerCommandTest, Commands) {
    PlayerCommands c = w3PlayerCommands(GetParam().args);
    EXPECT_EQ(c.commands, GetParam().commands);
    EXPECT_EQ(c.refused ? *c.refused : json(), GetParam().refused);
}

const json BAD_ACTION = fail("bad_input", "action must be play, pause, next or previous");
const json BAD_VOLUME = fail("bad_input", "volume must be a number");
const json NOTHING = fail("bad_input", "an action or a volume is required");

INSTANTIATE_TEST_SUITE_P(
    Rows, PlayerCommandTest,
    ::testing::Values(
        CommandCase{"play", {{"action", "play"}}, {"play"}, nullptr},
        CommandCase{"pause", {{"action", "pause"}}, {"pause"}, nullptr},
        CommandCase{"next", {{"action", "next"}}, {"next track"}, nullptr},
        CommandCase{"previous", {{"action", "previous"}}, {"previous track"}, nullptr},
        CommandCase{"capital_refused", {{"action", "Play"}}, {}, BAD_ACTION},
        CommandCase{"other_word_refused", {{"action", "stop"}}, {}, BAD_ACTION},
        CommandCase{
            "bad_action_before_bad_volume", {{"action", "skip"}, {"volume", "x"}}, {}, BAD_ACTION},
        CommandCase{"next_and_volume",
                    {{"action", "next"}, {"volume", 40}},
                    {"next track", "set sound volume to 40"},
                    nullptr},
        CommandCase{"volume_above", {{"volume", 150}}, {"set sound volume to 100"}, nullptr},
        CommandCase{"volume_below", {{"volume", -5}}, {"set sound volume to 0"}, nullptr},
        CommandCase{"volume_fraction", {{"volume", 55.7}}, {"set sound volume to 55"}, nullptr},
        CommandCase{"volume_huge", {{"volume", 1e300}}, {"set sound volume to 100"}, nullptr},
        CommandCase{
            "volume_negative_fraction", {{"volume", -0.5}}, {"set sound volume to 0"}, nullptr},
        CommandCase{"volume_boolean", {{"volume", true}}, {"set sound volume to 1"}, nullptr},
        CommandCase{"volume_text", {{"volume", "40"}}, {}, BAD_VOLUME},
        CommandCase{"volume_null", {{"volume", nullptr}}, {}, BAD_VOLUME},
        CommandCase{"volume_list", {{"volume", {40}}}, {}, BAD_VOLUME},
        CommandCase{"empty_action_is_none", {{"action", ""}}, {}, NOTHING},
        CommandCase{"blank_action_is_none",
                    {{"action", "  "}, {"volume", 3}},
                    {"set sound volume to 3"},
                    nullptr},
        CommandCase{"action_not_text_is_none", {{"action", 5}}, {}, NOTHING},
        CommandCase{"nothing", json::object(), {}, NOTHING}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlayerScripts, AskWhatEachPlayerHas) {
    const std::string music = w3PlayerScript("music"), spotify = w3PlayerScript("spotify");
    EXPECT_EQ(music.rfind("tell application \"Music\"\n", 0), 0u);
    EXPECT_EQ(spotify.rfind("tell application \"Spotify\"\n", 0), 0u);
    EXPECT_NE(music.find("((duration of t) as text) & US & \"\""), std::string::npos);
    EXPECT_NE(spotify.find("(((duration of t) / 1000) as text) & US & (spotify url of t)"),
              std::string::npos);
    EXPECT_EQ(w3ControlScript("spotify", {"next track", "set sound volume to 40"}),
              "tell application \"Spotify\"\n    next track\n    set sound volume to 40\nend "
              "tell\ndelay 0.3\n");
    const std::string play = w3PlayScript("Road \"Trip\"");
    EXPECT_NE(play.find("whose name is \"Road \\\"Trip\\\"\""), std::string::npos);
    EXPECT_NE(play.find("whose name contains \"Road \\\"Trip\\\"\""), std::string::npos);
    EXPECT_NE(play.find("search library playlist 1 for \"Road \\\"Trip\\\"\""), std::string::npos);
}

// Music and Spotify running and allowed; the script tool answers each script from a canned file
// by its kind ("state", "control", "play"; with a ".err" file: that error and exit status 1).
class PlayerOpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        json apps = json::array(
            {{{"pid", 30}, {"bundleId", "com.apple.Music"}, {"name", "Music"}, {"running", true}},
             {{"pid", 31},
              {"bundleId", "com.spotify.client"},
              {"name", "Spotify"},
              {"running", true}}});
        json world = testing::worldWith(
            {{"apps", apps},
             {"automation",
              {{"com.apple.Music", {{"probe", 0}}}, {"com.spotify.client", {{"probe", 0}}}}}});
        world_ = std::make_unique<LocalSourceWorld>(world);
        ASSERT_TRUE(world_->ready());
        home_.tool(
            "n=$(ls \"$HOME\" | grep -c '^script\\.'); cat > \"$HOME/script.$n\"\n"
            "if grep -q 'delay 0.3' \"$HOME/script.$n\"; then f=control;\n"
            "elif grep -q 'search library playlist' \"$HOME/script.$n\"; then f=play;\n"
            "else f=state; fi\n"
            "if [ -f \"$HOME/$f.hang\" ]; then touch \"$HOME/hanging\"; exec sleep 60; fi\n"
            "cat \"$HOME/$f\" 2>/dev/null\n"
            "if [ -f \"$HOME/$f.err\" ]; then cat \"$HOME/$f.err\" >&2; exit 1; fi");
    }
    void answer(const std::string& which, const std::string& out) {
        home_.write(which, out + "\n");
    }
    std::vector<std::string> scripts() { return home_.scripts(); }
    json run(std::string_view op, const json& args = json::object()) {
        return world_->run(op, args);
    }

    ScriptHome home_;
    std::unique_ptr<LocalSourceWorld> world_;
};

TEST_F(PlayerOpTest, NowPlayingReadsTheState) {
    answer("state", fields({"playing", "64", "Song", "Artist", "Album", "12.9", "215.0",
                            "spotify:track:9"}));
    json reply = run("spotify_now_playing");
    EXPECT_EQ(reply["app"], "Spotify");
    EXPECT_EQ(reply["track"]["position_s"], 12);
    EXPECT_EQ(reply["track"]["url"], "spotify:track:9");
    ASSERT_EQ(scripts().size(), 1u);
    EXPECT_EQ(scripts()[0].find(W3_PRELUDE), 0u);
}

TEST_F(PlayerOpTest, ControlRunsTheCommandsThenReadsTheState) {
    answer("control", "");
    answer("state", fields({"playing", "40"}));
    json reply = run("music_control", {{"action", "next"}, {"volume", 40}});
    EXPECT_EQ(reply, json({{"ok", true},
                           {"app", "Music"},
                           {"state", "playing"},
                           {"volume", 40},
                           {"did", {"next track", "set sound volume to 40"}}}));
    auto sent = scripts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("    next track\n    set sound volume to 40\nend tell\ndelay 0.3"),
              std::string::npos);
    EXPECT_NE(sent[1].find("set vol to sound volume"), std::string::npos);
}

TEST_F(PlayerOpTest, RefusedArgumentsRunNoScript) {
    EXPECT_EQ(run("spotify_control", {{"action", "Play"}}),
              fail("bad_input", "action must be play, pause, next or previous"));
    EXPECT_EQ(run("music_control", json::object()),
              fail("bad_input", "an action or a volume is required"));
    EXPECT_EQ(run("music_play", {{"query", "   "}}), fail("bad_input", "query is required"));
    EXPECT_TRUE(scripts().empty());
}

TEST_F(PlayerOpTest, AFailedControlScriptEndsTheOpBeforeTheState) {
    home_.write("control.err", "0:0: execution error: Music got an error: nope (-1708)\n");
    answer("state", fields({"playing", "40"}));
    json reply = run("music_control", {{"action", "pause"}});
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "failed");
    EXPECT_EQ(scripts().size(), 1u);
}

TEST_F(PlayerOpTest, PlayReportsWhatPlays) {
    answer("play", fields({"track", "Song", "Artist", "Album"}));
    answer("state", fields({"playing", "30", "Song", "Artist", "Album", "0", "200", ""}));
    json reply = run("music_play", {{"query", "song"}});
    EXPECT_EQ(
        reply["played"],
        json({{"kind", "track"}, {"name", "Song"}, {"artist", "Artist"}, {"album", "Album"}}));
    EXPECT_EQ(reply["track"]["duration_s"], 200);
    EXPECT_FALSE(reply["track"].contains("url"));
}

TEST_F(PlayerOpTest, PlayWithNothingFoundQuotesTheQuery) {
    answer("play", "none");
    const std::string query(250, 'q');
    EXPECT_EQ(run("music_play", {{"query", query}}),
              fail("not_found", "nothing in the library matches " + std::string(80, 'q')));
    ASSERT_EQ(scripts().size(), 1u);
    // The query is cut to 200 characters before it reaches the script.
    EXPECT_NE(scripts()[0].find("whose name is \"" + std::string(200, 'q') + "\""),
              std::string::npos);
}

// The clock stands still until the hanging script has started, so it measures that script's wait.
struct TimeoutCase {
    const char* name;
    const char* op;
    json args;
    const char* hangs;  // the script kind that never answers
    double seconds;
    size_t scriptsRun;
};

class PlayerTimeoutTest : public PlayerOpTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(PlayerTimeoutTest, AScriptPastItsTimeOutEndsTheOp) {
    const auto& c = GetParam();
    answer("control", "");
    answer("play", fields({"track", "Song", "Artist", "Album"}));
    answer("state", fields({"playing", "40"}));
    home_.write(std::string(c.hangs) + ".hang", "");
    const double before = world_->clock.now();
    json reply;
    {
        testing::Ticker ticker(world_->clock, [this] { return !home_.read("hanging"); });
        reply = run(c.op, c.args);
    }
    EXPECT_EQ(reply, fail("failed", "timed out"));
    const double waited = world_->clock.now() - before;
    EXPECT_GE(waited, c.seconds);
    EXPECT_LT(waited, c.seconds + 3);
    EXPECT_EQ(scripts().size(), c.scriptsRun);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlayerTimeoutTest,
    ::testing::Values(
        TimeoutCase{"now_playing_state", "music_now_playing", json::object(), "state", 12, 1},
        TimeoutCase{"control_script", "spotify_control", {{"action", "play"}}, "control", 12, 1},
        TimeoutCase{"state_after_control", "music_control", {{"volume", 3}}, "state", 12, 2},
        TimeoutCase{"play_script", "music_play", {{"query", "song"}}, "play", 20, 1},
        TimeoutCase{"state_after_play", "music_play", {{"query", "song"}}, "state", 12, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trel::sources
