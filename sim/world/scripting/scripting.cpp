#include "sim/world/scripting/scripting.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "sim/world/scripting/applescript_text.h"
#include "sim/world/scripting/world_keys.h"
#include "sim/world/world_internal.h"

namespace trel::sim {
namespace {

using nlohmann::json;
using scripted::containsFolded;
using scripted::folded;
using scripted::onlyKeys;
using scripted::text;

constexpr int64_t NOT_FOUND_NUMBER = 9001;
constexpr int64_t CANT_GET = -1728;
constexpr int64_t CANT_UNDERSTAND = -2741;
constexpr size_t SNIPPET_CHARS = 240;
constexpr size_t BODY_CHARS = 20000;
constexpr size_t SEARCH_MAX = 300;
constexpr std::string_view US = "\x1f";
constexpr std::string_view RS = "\x1e";

Result<double> milliseconds(const json& j, const char* key, const std::string& path) {
    if (!j.contains(key)) return 0.0;
    if (!j[key].is_number() || j[key].get<double>() < 0)
        return loadError(path + "." + key, "milliseconds, not negative");
    return j[key].get<double>();
}

Result<json> dateOffset(const json& j, const char* key, const std::string& path) {
    if (!j.contains(key)) return json(0);
    if (!j[key].is_number() && !j[key].is_string())
        return loadError(path + "." + key, "seconds from now, or a text");
    return j[key];
}

std::string firstLine(std::string_view text) {
    size_t end = text.find('\n');
    return std::string(text.substr(0, end));
}

// How AppleScript writes the difference of two dates (a whole number of seconds) or a text.
std::string offsetText(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

std::string unescaped(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.substr(i, 4) == "&lt;") {
            out += '<';
            i += 3;
        } else if (s.substr(i, 4) == "&gt;") {
            out += '>';
            i += 3;
        } else if (s.substr(i, 5) == "&amp;") {
            out += '&';
            i += 4;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

ScriptAnswer scriptError(std::string_view message, int64_t number) {
    ScriptAnswer a;
    a.status = 1;
    a.err = "0:0: execution error: " + std::string(message) + " (" + std::to_string(number) + ")\n";
    return a;
}

std::string firstCharacters(std::string_view text, size_t n) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return std::string(text);
    it->setText(u);
    int32_t end = it->first();
    for (size_t i = 0; i < n; ++i) {
        int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) return std::string(text);
        end = next;
    }
    std::string out;
    u.tempSubStringBetween(0, end).toUTF8String(out);
    return out;
}

std::string notesPlaintext(std::string_view html) {
    std::string out;
    size_t at = 0;
    bool first = true;
    auto line = [&](std::string_view l) {
        if (!first) out += '\n';
        first = false;
        out += unescaped(l);
    };
    while (at < html.size()) {
        size_t open = html.find('<', at);
        if (open == std::string_view::npos) {
            line(html.substr(at));
            break;
        }
        if (open > at) line(html.substr(at, open - at));
        size_t close = html.find('>', open);
        if (close == std::string_view::npos) break;
        std::string tag(html.substr(open + 1, close - open - 1));
        if (tag == "h1" || tag == "div") {
            std::string end = "</" + tag + ">";
            size_t stop = html.find(end, close + 1);
            if (stop == std::string_view::npos) stop = html.size();
            std::string_view inner = html.substr(close + 1, stop - close - 1);
            line(inner == "<br>" ? std::string_view() : inner);
            at = stop == html.size() ? stop : stop + end.size();
        } else {
            at = close + 1;
        }
    }
    return out;
}

Result<ScriptingWorld> ScriptingWorld::parse(const json& world) {
    ScriptingWorld s;
    if (world.contains("automation")) {
        const json& a = world["automation"];
        if (!a.is_object()) return loadError("automation", "expected an object of bundle ids");
        for (const auto& [bundle, r] : a.items()) {
            if (!bundle.empty() && bundle[0] == '#') continue;
            const std::string path = "automation." + bundle;
            TREL_TRY_VOID(onlyKeys(r, path, {"probe", "probeDelayMs", "consent"}));
            AutomationRule rule;
            if (r.contains("probe")) {
                if (!r["probe"].is_number_integer())
                    return loadError(path + ".probe", "expected an integer status code");
                rule.probe = r["probe"].get<int64_t>();
            }
            rule.probeDelayMs = TREL_TRY(milliseconds(r, "probeDelayMs", path));
            rule.consent = TREL_TRY(text(r, "consent", path));
            if (!rule.consent.empty() && rule.consent != "grant" && rule.consent != "refuse")
                return loadError(path + ".consent", "\"grant\" or \"refuse\"");
            s.rules_[bundle] = rule;
        }
    }
    if (world.contains("messages")) {
        const json& m = world["messages"];
        TREL_TRY_VOID(onlyKeys(m, "messages", {"accounts", "delayMs"}));
        s.messages_.delayMs = TREL_TRY(milliseconds(m, "delayMs", "messages"));
        const json& accounts = m.value("accounts", json::array());
        if (!accounts.is_array()) return loadError("messages.accounts", "expected an array");
        for (size_t i = 0; i < accounts.size(); ++i) {
            const std::string ap = "messages.accounts[" + std::to_string(i) + "]";
            TREL_TRY_VOID(onlyKeys(accounts[i], ap, {"service", "enabled"}));
            MessagesAccount account;
            account.service = TREL_TRY(text(accounts[i], "service", ap));
            if (account.service != "iMessage" && account.service != "SMS")
                return loadError(ap + ".service", "\"iMessage\" or \"SMS\"");
            if (accounts[i].contains("enabled")) {
                if (!accounts[i]["enabled"].is_boolean())
                    return loadError(ap + ".enabled", "expected true or false");
                account.enabled = accounts[i]["enabled"].get<bool>();
            }
            s.messages_.accounts.push_back(account);
        }
    }
    if (world.contains("mail")) s.mail_ = TREL_TRY(parseMailWorld(world["mail"]));
    if (world.contains("notes")) {
        const json& n = world["notes"];
        TREL_TRY_VOID(onlyKeys(n, "notes", {"accounts", "plaintextSearchFails", "delayMs"}));
        if (n.contains("plaintextSearchFails")) {
            if (!n["plaintextSearchFails"].is_boolean())
                return loadError("notes.plaintextSearchFails", "expected true or false");
            s.notes_.plaintextSearchFails = n["plaintextSearchFails"].get<bool>();
        }
        s.notes_.delayMs = TREL_TRY(milliseconds(n, "delayMs", "notes"));
        const json& accounts = n.value("accounts", json::array());
        if (!accounts.is_array()) return loadError("notes.accounts", "expected an array");
        for (size_t i = 0; i < accounts.size(); ++i) {
            const std::string ap = "notes.accounts[" + std::to_string(i) + "]";
            TREL_TRY_VOID(onlyKeys(accounts[i], ap, {"name", "folders"}));
            SimAccount account{TREL_TRY(text(accounts[i], "name", ap, "iCloud")), {}};
            const json& folders = accounts[i].value("folders", json::array());
            if (!folders.is_array()) return loadError(ap + ".folders", "expected an array");
            for (size_t f = 0; f < folders.size(); ++f) {
                const std::string fp = ap + ".folders[" + std::to_string(f) + "]";
                TREL_TRY_VOID(onlyKeys(folders[f], fp, {"name", "notes"}));
                SimFolder folder{TREL_TRY(text(folders[f], "name", fp, "Notes")), {}};
                const json& notes = folders[f].value("notes", json::array());
                if (!notes.is_array()) return loadError(fp + ".notes", "expected an array");
                for (size_t k = 0; k < notes.size(); ++k) {
                    const std::string np = fp + ".notes[" + std::to_string(k) + "]";
                    const json& nj = notes[k];
                    TREL_TRY_VOID(onlyKeys(
                        nj, np, {"id", "name", "body", "plaintext", "modified", "created"}));
                    SimNote note;
                    note.id = TREL_TRY(text(nj, "id", np));
                    if (note.id.empty()) return loadError(np + ".id", "every note has an id");
                    note.body = TREL_TRY(text(nj, "body", np));
                    note.plaintext = TREL_TRY(text(nj, "plaintext", np, notesPlaintext(note.body)));
                    note.name = TREL_TRY(text(nj, "name", np, firstLine(note.plaintext)));
                    note.modified = TREL_TRY(dateOffset(nj, "modified", np));
                    note.created = TREL_TRY(dateOffset(nj, "created", np));
                    folder.notes.push_back(std::move(note));
                }
                account.folders.push_back(std::move(folder));
            }
            s.notes_.accounts.push_back(std::move(account));
        }
    }
    return s;
}

ScriptAnswer ScriptingWorld::runMessages(std::string_view script) {
    auto text = textAfter(script, "set msg to ");
    auto who = textAfter(script, "set who to ");
    ScriptAnswer a;
    json values = json::object();
    if (!text || !who || !scriptHas(script, "send msg to participant who of acct")) {
        a = scriptError("The script could not be understood.", CANT_UNDERSTAND);
    } else {
        values = {{"to", who->value}, {"text", text->value}};
        // iMessage first; SMS when no iMessage account is enabled; else the iMessage error.
        auto enabled = [&](std::string_view service) {
            for (const auto& account : messages_.accounts)
                if (account.enabled && account.service == service) return true;
            return false;
        };
        std::optional<std::string> service;
        if (enabled("iMessage"))
            service = "iMessage";
        else if (scriptHas(script, "service type is SMS") && enabled("SMS"))
            service = "SMS";
        if (service) {
            a.out = *service + "\n";
            values["service"] = *service;
        } else {
            a = scriptError(
                "Messages got an error: Can’t get account 1 whose service type = "
                "iMessage and enabled = true.",
                CANT_GET);
        }
    }
    a.delayMs = messages_.delayMs;
    a.journal = {{"kind", "script"},
                 {"app", "com.apple.MobileSMS"},
                 {"script", "messages.send"},
                 {"values", std::move(values)},
                 {"status", a.status}};
    return a;
}

ScriptAnswer ScriptingWorld::runNotes(std::string_view script) {
    ScriptAnswer a;
    auto finish = [&](ScriptAnswer answer, const char* kind, json values) {
        answer.delayMs = notes_.delayMs;
        answer.journal = {{"kind", "script"},
                          {"app", "com.apple.Notes"},
                          {"script", kind},
                          {"values", std::move(values)},
                          {"status", answer.status}};
        return answer;
    };
    struct Found {
        SimNote* note;
        SimFolder* folder;
    };
    auto byId = [&](const std::string& id) -> std::optional<Found> {
        for (auto& account : notes_.accounts)
            for (auto& folder : account.folders)
                for (auto& note : folder.notes)
                    if (note.id == id) return Found{&note, &folder};
        return std::nullopt;
    };

    if (scriptHas(script, "repeat with f in folders of a")) {
        for (const auto& account : notes_.accounts)
            for (const auto& folder : account.folders)
                a.out += folder.name + std::string(US) + account.name + std::string(US) +
                         std::to_string(folder.notes.size()) + std::string(RS);
        a.out += "\n";
        return finish(a, "notes.folders", json::object());
    }
    if (auto query = textAfter(script, "every note whose name contains ")) {
        // The literal must come back whole in the body test and in the fall-back.
        auto again = parseTextExpression(
            script, query->end + std::string_view(" or plaintext contains ").size());
        if (script.substr(query->end, 23) != " or plaintext contains " || !again ||
            again->value != query->value)
            return finish(scriptError("The script could not be understood.", CANT_UNDERSTAND),
                          "notes.search", json::object());
        bool byName = notes_.plaintextSearchFails;
        size_t count = 0;
        for (const auto& account : notes_.accounts)
            for (const auto& folder : account.folders)
                for (const auto& note : folder.notes) {
                    bool hit = containsFolded(note.name, query->value) ||
                               (!byName && containsFolded(note.plaintext, query->value));
                    if (!hit || ++count > SEARCH_MAX) continue;
                    a.out += note.id + std::string(US) + note.name + std::string(US) +
                             offsetText(note.modified) + std::string(RS);
                }
        a.out += "\n";
        return finish(a, "notes.search", {{"query", query->value}, {"byNameOnly", byName}});
    }
    if (auto ids = textListAfter(script, "repeat with theRef in {")) {
        for (const auto& id : *ids) {
            auto found = byId(id);
            if (found)
                a.out += id + std::string(US) + found->folder->name + std::string(US) +
                         firstCharacters(found->note->plaintext, SNIPPET_CHARS) + std::string(RS);
            else
                a.out += id + std::string(US) + std::string(US) + std::string(RS);
        }
        a.out += "\n";
        return finish(a, "notes.details", {{"ids", *ids}});
    }
    if (scriptHas(script, "make new note ")) {
        auto html = textAfter(script, " with properties {body: ");
        if (!html)
            return finish(scriptError("The script could not be understood.", CANT_UNDERSTAND),
                          "notes.create", json::object());
        json values = {{"body", html->value}};
        SimFolder* into = nullptr;
        if (auto folder = textAfter(script, "at (first folder whose name is ")) {
            values["folder"] = folder->value;
            for (auto& account : notes_.accounts)
                for (auto& f : account.folders)
                    if (!into && f.name == folder->value) into = &f;
            if (!into)
                return finish(scriptError("Notes got an error: Can’t get folder 1 whose name = \"" +
                                              folder->value + "\".",
                                          CANT_GET),
                              "notes.create", values);
        } else if (!notes_.accounts.empty() && !notes_.accounts[0].folders.empty()) {
            into = &notes_.accounts[0].folders[0];
        } else {
            if (notes_.accounts.empty()) notes_.accounts.push_back({"iCloud", {}});
            notes_.accounts[0].folders.push_back({"Notes", {}});
            into = &notes_.accounts[0].folders[0];
        }
        SimNote note;
        note.id = "x-coredata://sim/ICNote/p" + std::to_string(notes_.nextId++);
        note.body = html->value;
        note.plaintext = notesPlaintext(note.body);
        note.name = firstLine(note.plaintext);
        a.out = note.id + std::string(US) + note.name + std::string(US) + into->name + "\n";
        values["id"] = note.id;
        into->notes.insert(into->notes.begin(), std::move(note));
        return finish(a, "notes.create", values);
    }
    if (auto id = textAfter(script, "set n to note id ")) {
        bool append = scriptHas(script, "set body of n to (body of n) & ");
        const char* kind = append ? "notes.append" : "notes.read";
        json values = {{"id", id->value}};
        auto found = byId(id->value);
        if (!found) return finish(scriptError("not_found", NOT_FOUND_NUMBER), kind, values);
        SimNote& note = *found->note;
        if (append) {
            auto html = textAfter(script, "set body of n to (body of n) & ");
            if (!html)
                return finish(scriptError("The script could not be understood.", CANT_UNDERSTAND),
                              kind, values);
            values["html"] = html->value;
            note.body += html->value;
            note.plaintext = notesPlaintext(note.body);
            a.out = note.name + std::string(US) + found->folder->name + "\n";
            return finish(a, kind, values);
        }
        a.out = note.name + std::string(US) + found->folder->name + std::string(US) +
                offsetText(note.modified) + std::string(US) + offsetText(note.created) +
                std::string(US) + firstCharacters(note.plaintext, BODY_CHARS) + "\n";
        return finish(a, kind, values);
    }
    return finish(scriptError("The script could not be understood.", CANT_UNDERSTAND),
                  "notes.unknown", json::object());
}

}  // namespace trel::sim
