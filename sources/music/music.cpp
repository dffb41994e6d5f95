#include "sources/music/music.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "sources/automation/automation.h"
#include "sources/frame/readers.h"
#include "sources/scripts/script_runner.h"

namespace trel::sources {
namespace {

using nlohmann::json;

constexpr int64_t ACTION_MAX = 20;
constexpr int64_t QUERY_MAX = 200;
constexpr int64_t QUERY_QUOTE = 80;
constexpr double VOLUME_MIN = 0, VOLUME_MAX = 100;
// 2^63: the first double that no signed 64-bit integer holds.
constexpr double INT64_BOUND = 9223372036854775808.0;

struct Action {
    std::string_view word, command;
};
constexpr Action ACTIONS[] = {
    {"play", "play"}, {"pause", "pause"}, {"next", "next track"}, {"previous", "previous track"}};

std::string tellLine(std::string_view key) {
    return "tell application \"" + std::string(w3PlayerName(key)) + "\"\n";
}

}  // namespace

std::string_view w3PlayerName(std::string_view key) {
    return key == "spotify" ? "Spotify" : "Music";
}

std::optional<int64_t> w3WholeNumber(std::string_view text) {
    std::string_view digits = text;
    // One plus sign may lead, as the C library's reader takes it; no sign may follow it.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
            return std::nullopt;
    }
    if (digits.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (!std::isfinite(v)) return std::nullopt;
    v = std::trunc(v);
    if (v >= INT64_BOUND || v < -INT64_BOUND) return std::nullopt;
    return static_cast<int64_t>(v);
}

std::string w3PlayerScript(std::string_view key) {
    const bool spotify = key == "spotify";
    const std::string duration = spotify ? "((duration of t) / 1000)" : "(duration of t)";
    const std::string link = spotify ? "(spotify url of t)" : "\"\"";
    return tellLine(key) +
           "set st to \"stopped\"\n"
           "if player state is playing then set st to \"playing\"\n"
           "if player state is paused then set st to \"paused\"\n"
           "set vol to sound volume\n"
           "if st is \"stopped\" then return st & US & (vol as text)\n"
           "try\n"
           "set t to current track\n"
           "return st & US & (vol as text) & US & (name of t) & US & (artist of t) & US & "
           "(album of t) & US & ((player position) as text) & US & (" +
           duration + " as text) & US & " + link +
           "\n"
           "on error\n"
           "return st & US & (vol as text)\n"
           "end try\n"
           "end tell\n";
}

Reply w3PlayerReply(std::string_view key, std::string_view output, const json& extra) {
    const std::vector<std::string> f = w3Fields(output);
    Reply r = {{"ok", true}, {"app", w3PlayerName(key)}, {"state", f[0]}};
    r["volume"] = f.size() >= 2 ? w3WholeNumber(f[1]).value_or(-1) : -1;
    if (f.size() >= 7) {
        json track = {{"name", f[2]},
                      {"artist", f[3]},
                      {"album", f[4]},
                      {"position_s", w3WholeNumber(f[5]).value_or(0)},
                      {"duration_s", w3WholeNumber(f[6]).value_or(0)}};
        if (f.size() >= 8 && !f[7].empty()) track["url"] = f[7];
        r["track"] = std::move(track);
    }
    if (extra.is_object())
        for (const auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

PlayerCommands w3PlayerCommands(const Args& args) {
    PlayerCommands out;
    auto refuse = [&](std::string_view detail) {
        out.commands.clear();
        out.refused = lsFail("bad_input", detail);
        return out;
    };
    // An absent or empty action, or one that is not text, means no action.
    if (auto word = lsString(args, "action", ACTION_MAX)) {
        const Action* found = nullptr;
        for (const auto& a : ACTIONS)
            if (a.word == *word) found = &a;
        if (!found) return refuse("action must be play, pause, next or previous");
        out.commands.emplace_back(found->command);
    }
    auto volume = args.find("volume");
    if (volume != args.end()) {
        double v = 0;
        if (volume->is_boolean())
            v = volume->get<bool>() ? 1 : 0;
        else if (volume->is_number())
            v = volume->get<double>();
        else
            return refuse("volume must be a number");
        // Truncated and clamped while a double: 1e300 never reaches an integer conversion.
        v = std::isnan(v) ? VOLUME_MIN : std::clamp(std::trunc(v), VOLUME_MIN, VOLUME_MAX);
        out.commands.push_back("set sound volume to " + std::to_string(static_cast<int>(v)));
    }
    if (out.commands.empty()) return refuse("an action or a volume is required");
    return out;
}

std::string w3ControlScript(std::string_view key, const std::vector<std::string>& commands) {
    std::string script = tellLine(key);
    for (const auto& c : commands) script += "    " + c + "\n";
    return script + "end tell\ndelay 0.3\n";
}

std::string w3PlayScript(std::string_view query) {
    const std::string q = asQ(query);
    return tellLine("music") + "set found to (every user playlist whose name is " + q +
           ")\n"
           "if (count of found) is 0 then set found to (every user playlist whose name contains " +
           q +
           ")\n"
           "if (count of found) > 0 then\n"
           "set p to item 1 of found\n"
           "play p\n"
           "return \"playlist\" & US & (name of p) & US & \"\" & US & \"\"\n"
           "end if\n"
           "set hits to (search library playlist 1 for " +
           q +
           ")\n"
           "if (count of hits) is 0 then return \"none\"\n"
           "set t to item 1 of hits\n"
           "play t\n"
           "return \"track\" & US & (name of t) & US & (artist of t) & US & (album of t)\n"
           "end tell\n";
}

Reply w3MusicNowPlaying(std::string_view key) {
    if (auto refused = w3Gate(key)) return *refused;
    ScriptOutcome state = w3Script(key, w3PlayerScript(key), PLAYER_SCRIPT_TIMEOUT);
    if (!state.output) return state.failure;
    return w3PlayerReply(key, *state.output);
}

Reply w3MusicControl(std::string_view key, const Args& args) {
    if (auto refused = w3Gate(key)) return *refused;
    PlayerCommands c = w3PlayerCommands(args);
    if (c.refused) return *c.refused;
    ScriptOutcome control = w3Script(key, w3ControlScript(key, c.commands), PLAYER_SCRIPT_TIMEOUT);
    if (!control.output) return control.failure;
    ScriptOutcome state = w3Script(key, w3PlayerScript(key), PLAYER_SCRIPT_TIMEOUT);
    if (!state.output) return state.failure;
    return w3PlayerReply(key, *state.output, {{"did", c.commands}});
}

Reply w3MusicPlay(const Args& args) {
    constexpr std::string_view KEY = "music";
    if (auto refused = w3Gate(KEY)) return *refused;
    auto query = lsString(args, "query", QUERY_MAX);
    if (!query) return lsFail("bad_input", "query is required");
    ScriptOutcome play = w3Script(KEY, w3PlayScript(*query), PLAYER_PLAY_TIMEOUT);
    if (!play.output) return play.failure;
    const std::vector<std::string> f = w3Fields(*play.output);
    if (f.size() < 4)
        return lsFail("not_found",
                      "nothing in the library matches " + lsPrefix(*query, QUERY_QUOTE));
    ScriptOutcome state = w3Script(KEY, w3PlayerScript(KEY), PLAYER_SCRIPT_TIMEOUT);
    if (!state.output) return state.failure;
    return w3PlayerReply(
        KEY, *state.output,
        {{"played", {{"kind", f[0]}, {"name", f[1]}, {"artist", f[2]}, {"album", f[3]}}}});
}

}  // namespace trel::sources
