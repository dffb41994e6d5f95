#include "sim/world/scripting/players.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <unicode/unistr.h>

#include "sim/world/scripting/applescript_text.h"
#include "sim/world/scripting/world_keys.h"
#include "sim/world/world_internal.h"

namespace trel::sim {
namespace {

using nlohmann::json;
using scripted::containsFolded;
using scripted::folded;
using scripted::text;

constexpr int64_t CANT_UNDERSTAND = -2741;
constexpr std::string_view US = "\x1f";

Result<void> onlyKeys(const json& j, const std::string& path,
                      std::initializer_list<std::string_view> keys) {
    if (!j.is_object()) return loadError(path, "expected an object");
    for (const auto& [key, value] : j.items()) {
        if (!key.empty() && key[0] == '#') continue;
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            return loadError(path + "." + key, "unknown key");
    }
    return success();
}

Result<json> numberOrText(const json& j, const char* key, const std::string& path, json fallback) {
    if (!j.contains(key)) return fallback;
    if (!j[key].is_number() && !j[key].is_string())
        return loadError(path + "." + key, "a number, or a text printed as it is");
    return j[key];
}

Result<SimTrack> parseTrack(const json& j, const std::string& path) {
    TREL_TRY_VOID(onlyKeys(j, path, {"name", "artist", "album", "duration", "url"}));
    SimTrack t;
    t.name = TREL_TRY(text(j, "name", path));
    t.artist = TREL_TRY(text(j, "artist", path));
    t.album = TREL_TRY(text(j, "album", path));
    t.url = TREL_TRY(text(j, "url", path));
    t.duration = TREL_TRY(numberOrText(j, "duration", path, 0));
    return t;
}

Result<std::vector<SimTrack>> parseTracks(const json& j, const std::string& path) {
    if (!j.is_array()) return loadError(path, "expected an array of tracks");
    std::vector<SimTrack> out;
    for (size_t i = 0; i < j.size(); ++i)
        out.push_back(TREL_TRY(parseTrack(j[i], path + "[" + std::to_string(i) + "]")));
    return out;
}

// How AppleScript writes a number as text: integers as they are, reals with at least one decimal
// and an exponent from 1e15 on ("215.0", "12.9", "1.0E+20").
std::string asText(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return v.dump();
    const double d = v.get<double>();
    char buffer[64];
    if (std::fabs(d) >= 1e15) {
        std::snprintf(buffer, sizeof buffer, "%.16G", d);
        std::string s = buffer;
        size_t e = s.find('E');
        std::string mantissa = s.substr(0, e), exponent = e == std::string::npos ? "" : s.substr(e);
        if (mantissa.find('.') == std::string::npos) mantissa += ".0";
        return mantissa + exponent;
    }
    std::snprintf(buffer, sizeof buffer, "%.15g", d);
    std::string s = buffer;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

json dividedBy1000(const json& v) {
    if (!v.is_number()) return v;
    return v.get<double>() / 1000.0;
}

ScriptAnswer answered(std::string out) {
    ScriptAnswer a;
    a.out = std::move(out) + "\n";
    return a;
}

}  // namespace

Result<PlayersWorld> PlayersWorld::parse(const json& world) {
    PlayersWorld w;
    if (!world.contains("players")) return w;
    const json& p = world["players"];
    if (!p.is_object()) return loadError("players", "expected an object of bundle ids");
    for (const auto& [bundle, j] : p.items()) {
        if (!bundle.empty() && bundle[0] == '#') continue;
        const std::string path = "players." + bundle;
        TREL_TRY_VOID(onlyKeys(
            j, path,
            {"state", "volume", "position", "current", "playlists", "library", "delayMs"}));
        PlayerModel m;
        if (j.contains("state")) m.state = TREL_TRY(text(j, "state", path));
        m.volume = TREL_TRY(numberOrText(j, "volume", path, 50));
        m.position = TREL_TRY(numberOrText(j, "position", path, 0));
        if (j.contains("current") && !j["current"].is_null())
            m.current = TREL_TRY(parseTrack(j["current"], path + ".current"));
        if (j.contains("library"))
            m.library = TREL_TRY(parseTracks(j["library"], path + ".library"));
        if (j.contains("playlists")) {
            const json& lists = j["playlists"];
            if (!lists.is_array()) return loadError(path + ".playlists", "expected an array");
            for (size_t i = 0; i < lists.size(); ++i) {
                const std::string at = path + ".playlists[" + std::to_string(i) + "]";
                TREL_TRY_VOID(onlyKeys(lists[i], at, {"name", "tracks"}));
                SimPlaylist list;
                list.name = TREL_TRY(text(lists[i], "name", at));
                if (lists[i].contains("tracks"))
                    list.tracks = TREL_TRY(parseTracks(lists[i]["tracks"], at + ".tracks"));
                m.playlists.push_back(std::move(list));
            }
        }
        if (j.contains("delayMs")) {
            if (!j["delayMs"].is_number() || j["delayMs"].get<double>() < 0)
                return loadError(path + ".delayMs", "milliseconds, not negative");
            m.delayMs = j["delayMs"].get<double>();
        }
        w.players_[bundle] = std::move(m);
    }
    return w;
}

ScriptAnswer PlayersWorld::run(const std::string& bundle, std::string_view script) {
    PlayerModel& m = players_[bundle];
    ScriptAnswer a;
    std::string kind;
    json values = json::object();
    if (scriptHas(script, "set vol to sound volume")) {
        kind = "player.state";
        std::string st = m.state == "playing" || m.state == "paused" ? m.state : "stopped";
        std::string out = st + std::string(US) + asText(m.volume);
        if (st != "stopped" && m.current) {
            const SimTrack& t = *m.current;
            // The script says how the duration is written: as the player has it, or divided.
            const json duration = scriptHas(script, "((duration of t) / 1000)")
                                      ? dividedBy1000(t.duration)
                                      : t.duration;
            const std::string link = scriptHas(script, "(spotify url of t)") ? t.url : "";
            out += std::string(US) + t.name + std::string(US) + t.artist + std::string(US) +
                   t.album + std::string(US) + asText(m.position) + std::string(US) +
                   asText(duration) + std::string(US) + link;
        }
        a = answered(out);
    } else if (scriptHas(script, "search library playlist 1 for ")) {
        kind = "player.play";
        auto exact = textAfter(script, "whose name is ");
        auto query = textAfter(script, "search library playlist 1 for ");
        values = {{"query", query ? query->value : ""}};
        const SimPlaylist* list = nullptr;
        if (exact)
            for (const auto& p : m.playlists)
                if (!list && folded(p.name) == folded(exact->value)) list = &p;
        if (auto part = textAfter(script, "whose name contains "); !list && part)
            for (const auto& p : m.playlists)
                if (!list && containsFolded(p.name, part->value)) list = &p;
        if (list) {
            m.state = "playing";
            if (!list->tracks.empty()) m.current = list->tracks.front();
            m.position = 0;
            values["playlist"] = list->name;
            a = answered("playlist" + std::string(US) + list->name + std::string(US) +
                         std::string(US));
        } else {
            const SimTrack* hit = nullptr;
            for (const auto& t : m.library)
                if (!hit && query &&
                    (containsFolded(t.name, query->value) ||
                     containsFolded(t.artist, query->value) ||
                     containsFolded(t.album, query->value)))
                    hit = &t;
            if (hit) {
                m.state = "playing";
                m.current = *hit;
                m.position = 0;
                values["track"] = hit->name;
                a = answered("track" + std::string(US) + hit->name + std::string(US) + hit->artist +
                             std::string(US) + hit->album);
            } else {
                a = answered("none");
            }
        }
    } else if (scriptHas(script, "\ndelay 0.3")) {
        kind = "player.control";
        json commands = json::array();
        // The commands are the lines indented by four spaces inside the tell.
        size_t at = 0;
        const std::string s(script);
        while ((at = s.find("\n    ", at)) != std::string::npos) {
            at += 5;
            const std::string line = s.substr(at, s.find('\n', at) - at);
            commands.push_back(line);
            auto index = [&]() -> std::optional<size_t> {
                for (size_t i = 0; m.current && i < m.library.size(); ++i)
                    if (m.library[i].name == m.current->name) return i;
                return std::nullopt;
            };
            if (line == "play") {
                if (!m.current && !m.library.empty()) m.current = m.library.front();
                m.state = "playing";
            } else if (line == "pause") {
                m.state = "paused";
            } else if (line == "next track" || line == "previous track") {
                if (auto i = index()) {
                    size_t next = line == "next track" ? std::min(*i + 1, m.library.size() - 1)
                                                       : (*i == 0 ? 0 : *i - 1);
                    m.current = m.library[next];
                    m.position = 0;
                }
            } else if (line.rfind("set sound volume to ", 0) == 0) {
                const std::string n = line.substr(20);
                try {
                    m.volume = std::clamp<int64_t>(std::stoll(n), 0, 100);
                } catch (...) {
                    return scriptError("The script could not be understood.", CANT_UNDERSTAND);
                }
            }
        }
        values = {{"commands", commands}};
        a = answered("");
    } else {
        a = scriptError("The script could not be understood.", CANT_UNDERSTAND);
    }
    a.delayMs = m.delayMs;
    a.journal = {{"kind", "script"},
                 {"app", bundle},
                 {"script", kind},
                 {"values", std::move(values)},
                 {"status", a.status}};
    return a;
}

}  // namespace trel::sim
