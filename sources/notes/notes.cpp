#include "sources/notes/notes.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

#include "platform/services.h"
#include "sources/automation/automation.h"
#include "sources/frame/dates.h"
#include "sources/frame/readers.h"
#include "sources/scripts/script_runner.h"

namespace trel::sources {
namespace {

using nlohmann::json;

constexpr std::string_view KEY = "notes";
constexpr int64_t QUERY_MAX = 200;
constexpr int64_t ID_MAX = 400;
constexpr int64_t TITLE_MAX = 300;
constexpr int64_t TEXT_MAX = 50000;
constexpr int64_t FOLDER_MAX = 200;
constexpr int64_t LIMIT_FALLBACK = 10;
constexpr IntRange LIMIT_RANGE{1, 20};
constexpr int64_t SNIPPET_MAX = 240;
constexpr int64_t BODY_MAX = 20000;
// 0001-01-01T00:00:00Z: a hit whose date is not a number sorts last.
constexpr double DISTANT_PAST = -62135596800.0;

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

int64_t decimalOrZero(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t n = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return 0;
    return n;
}

double now() {
    return platform::systemSettings().currentDate();
}

json isoOfDelta(const LocalCalendar& cal, std::string_view text) {
    return cal.iso(w3DeltaDate(text, now()));
}

// Gate, then one script; the output, or the reply that ends the op.
struct Ran {
    std::optional<std::string> output;
    Reply failure;
    std::string errorText;
};

Ran run(const std::string& script) {
    ScriptOutcome o = w3Script(KEY, script, NOTES_SCRIPT_TIMEOUT);
    return {std::move(o.output), std::move(o.failure), std::move(o.errorText)};
}

// notes_read and notes_append tell the script's own not-found error from other failures.
Reply failureOf(const Ran& r, bool idLookup) {
    if (idLookup && w3ErrorNumberIs(r.errorText, NOTES_NOT_FOUND_NUMBER) &&
        r.failure.value("error", "") == "failed")
        return lsFail("not_found", "no note with that id");
    return r.failure;
}

const char* const TELL = "tell application \"Notes\"\n";
const char* const END_TELL = "end tell\n";
const char* const NOTE_BY_ID_TAIL = "\non error\nerror \"not_found\" number 9001\nend try\n";

}  // namespace

std::string w3NotesHTML(const std::optional<std::string>& title, std::string_view body) {
    std::string html;
    if (title) html += "<h1>" + escaped(*title) + "</h1>";
    std::string text;
    for (char c : body)
        if (c != '\r') text += c;
    size_t at = 0;
    for (;;) {
        size_t end = text.find('\n', at);
        std::string_view line = std::string_view(text).substr(
            at, end == std::string::npos ? std::string::npos : end - at);
        html += line.empty() ? std::string("<div><br></div>") : "<div>" + escaped(line) + "</div>";
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return html;
}

std::string notesListFoldersScript() {
    return std::string(TELL) +
           "set out to \"\"\n"
           "repeat with a in accounts\n"
           "repeat with f in folders of a\n"
           "set out to out & (name of f) & US & (name of a) & US & ((count of notes of f) as "
           "text) & RS\n"
           "end repeat\n"
           "end repeat\n"
           "return out\n" +
           END_TELL;
}

std::string notesSearchScript(std::string_view query) {
    const std::string q = asQ(query);
    return std::string(TELL) + "try\nset theNotes to every note whose name contains " + q +
           " or plaintext contains " + q +
           "\non error\nset theNotes to every note whose name contains " + q +
           "\nend try\n"
           "if (count of theNotes) is 0 then return \"\"\n"
           "set out to \"\"\n"
           "set i to 0\n"
           "repeat with n in theNotes\n"
           "set i to i + 1\n"
           "if i > 300 then exit repeat\n"
           "set out to out & (id of n) & US & (name of n) & US & (((modification date of n) - "
           "(current date)) as text) & RS\n"
           "end repeat\n"
           "return out\n" +
           END_TELL;
}

std::string notesDetailsScript(const std::vector<std::string>& ids) {
    std::string list;
    for (size_t i = 0; i < ids.size(); ++i) list += (i ? ", " : "") + asQ(ids[i]);
    return std::string(TELL) + "set out to \"\"\nrepeat with theRef in {" + list +
           "}\n"
           "try\n"
           "set n to note id theRef\n"
           "set p to plaintext of n\n"
           "if (length of p) > 240 then set p to text 1 thru 240 of p\n"
           "set out to out & theRef & US & (name of container of n) & US & p & RS\n"
           "on error\n"
           "set out to out & theRef & US & \"\" & US & \"\" & RS\n"
           "end try\n"
           "end repeat\n"
           "return out\n" +
           END_TELL;
}

std::string notesReadScript(std::string_view id) {
    return std::string(TELL) + "try\nset n to note id " + asQ(id) + NOTE_BY_ID_TAIL +
           "set p to plaintext of n\n"
           "if (length of p) > 20000 then set p to text 1 thru 20000 of p\n"
           "return (name of n) & US & (name of container of n) & US & (((modification date of n) "
           "- (current date)) as text) & US & (((creation date of n) - (current date)) as text) "
           "& US & p\n" +
           END_TELL;
}

std::string notesCreateScript(std::string_view html, const std::optional<std::string>& folder) {
    std::string location = folder ? "at (first folder whose name is " + asQ(*folder) + ")" : "";
    return std::string(TELL) + "set n to make new note " + location +
           " with properties {body: " + asQ(html) +
           "}\n"
           "return (id of n) & US & (name of n) & US & (name of container of n)\n" +
           END_TELL;
}

std::string notesAppendScript(std::string_view id, std::string_view html) {
    return std::string(TELL) + "try\nset n to note id " + asQ(id) + NOTE_BY_ID_TAIL +
           "set body of n to (body of n) & " + asQ(html) +
           "\n"
           "return (name of n) & US & (name of container of n)\n" +
           END_TELL;
}

Reply w3NotesListFolders() {
    if (auto refused = w3Gate(KEY)) return *refused;
    Ran r = run(notesListFoldersScript());
    if (!r.output) return failureOf(r, false);
    json folders = json::array();
    for (const auto& row : w3Rows(*r.output)) {
        if (row.size() < 3) continue;
        folders.push_back(
            {{"name", row[0]}, {"account", row[1]}, {"notes", decimalOrZero(row[2])}});
    }
    return {{"ok", true}, {"folders", std::move(folders)}};
}

Reply w3NotesSearch(const Args& args) {
    if (auto refused = w3Gate(KEY)) return *refused;
    auto query = lsString(args, "query", QUERY_MAX);
    if (!query) return lsFail("bad_input", "query is required");
    const int64_t limit = lsInt(args, "limit", LIMIT_FALLBACK, LIMIT_RANGE);
    Ran first = run(notesSearchScript(*query));
    if (!first.output) return failureOf(first, false);

    struct Hit {
        std::string id, name;
        double modified;
    };
    std::vector<Hit> hits;
    const double at = now();
    for (auto& row : w3Rows(*first.output)) {
        if (row.size() < 3) continue;
        hits.push_back({row[0], row[1], w3DeltaDate(row[2], at).value_or(DISTANT_PAST)});
    }
    const size_t total = hits.size();
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.modified > b.modified; });
    if (hits.size() > static_cast<size_t>(limit)) hits.resize(static_cast<size_t>(limit));
    if (hits.empty())
        return {{"ok", true}, {"notes", json::array()}, {"total", 0}, {"truncated", false}};

    std::vector<std::string> ids;
    for (const auto& h : hits) ids.push_back(h.id);
    Ran second = run(notesDetailsScript(ids));
    if (!second.output) return failureOf(second, false);
    std::map<std::string, std::pair<std::string, std::string>> details;
    for (auto& row : w3Rows(*second.output))
        if (row.size() >= 3) details[row[0]] = {row[1], row[2]};

    const LocalCalendar cal = LocalCalendar::current();
    json notes = json::array();
    for (const auto& h : hits) {
        auto it = details.find(h.id);
        json snippet = nullptr;
        std::string folder;
        if (it != details.end()) {
            folder = it->second.first;
            std::string text = it->second.second;
            std::replace(text.begin(), text.end(), '\n', ' ');
            snippet = lsClip(text, SNIPPET_MAX);
        }
        notes.push_back({{"id", h.id},
                         {"name", h.name},
                         {"folder", folder},
                         {"modified", cal.iso(h.modified)},
                         {"snippet", snippet}});
    }
    return {{"ok", true},
            {"notes", std::move(notes)},
            {"total", total},
            {"truncated", hits.size() < total}};
}

Reply w3NotesRead(const Args& args) {
    if (auto refused = w3Gate(KEY)) return *refused;
    auto id = lsString(args, "id", ID_MAX);
    if (!id) return lsFail("bad_input", "id is required");
    Ran r = run(notesReadScript(*id));
    if (!r.output) return failureOf(r, true);
    auto fields = w3Fields(*r.output);
    if (fields.size() < 5) return lsFail("not_found", "no note with that id");
    std::string body = fields[4];
    for (size_t i = 5; i < fields.size(); ++i) body += std::string(W3_US) + fields[i];
    const bool truncated = lsPrefix(fields[4], BODY_MAX - 1) != fields[4];
    const LocalCalendar cal = LocalCalendar::current();
    return {{"ok", true},
            {"note",
             {{"id", *id},
              {"name", fields[0]},
              {"folder", fields[1]},
              {"modified", isoOfDelta(cal, fields[2])},
              {"created", isoOfDelta(cal, fields[3])},
              {"body", body},
              {"truncated", truncated}}}};
}

Reply w3NotesCreate(const Args& args) {
    if (auto refused = w3Gate(KEY)) return *refused;
    auto title = lsString(args, "title", TITLE_MAX);
    if (!title) return lsFail("bad_input", "title is required");
    auto body = lsString(args, "body", TEXT_MAX);
    auto folder = lsString(args, "folder", FOLDER_MAX);
    Ran r = run(notesCreateScript(w3NotesHTML(title, body.value_or("")), folder));
    if (!r.output) return failureOf(r, false);
    auto fields = w3Fields(*r.output);
    if (fields.size() < 3) return lsFail("failed", "Notes did not return the new note");
    return {{"ok", true},
            {"created", {{"id", fields[0]}, {"name", fields[1]}, {"folder", fields[2]}}}};
}

Reply w3NotesAppend(const Args& args) {
    if (auto refused = w3Gate(KEY)) return *refused;
    auto id = lsString(args, "id", ID_MAX);
    if (!id) return lsFail("bad_input", "id is required");
    auto text = lsString(args, "text", TEXT_MAX);
    if (!text) return lsFail("bad_input", "text is required");
    Ran r = run(notesAppendScript(*id, w3NotesHTML(std::nullopt, *text)));
    if (!r.output) return failureOf(r, true);
    auto fields = w3Fields(*r.output);
    return {{"ok", true},
            {"appended",
             {{"id", *id}, {"name", fields[0]}, {"folder", fields.size() > 1 ? fields[1] : ""}}}};
}

}  // namespace trel::sources
