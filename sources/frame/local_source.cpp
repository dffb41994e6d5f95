#include "sources/frame/local_source.h"

#include <array>

#include "cli/lines.h"
#include "cli/output.h"
#include "sources/access/access.h"
#include "sources/calendar/calendar.h"
#include "sources/contacts/contacts.h"
#include "sources/frame/readers.h"
#include "sources/mail/mail.h"
#include "sources/maps/maps.h"
#include "sources/messages/history.h"
#include "sources/messages/messages.h"
#include "sources/music/music.h"
#include "sources/notes/notes.h"
#include "sources/reminders/reminders.h"
#include "sources/vaults/vaults.h"

namespace trel::sources {
namespace {

using nlohmann::json;

using Handler = Reply (*)(const Args& args);

struct LocalSourceOp {
    std::string_view name;
    Handler handler;  // nullptr: its source has not landed
};

// Compared in this order, exactly. The scripted-app and file ops sit between the contacts and
// the mail ops.
const std::array<LocalSourceOp, 31> LOCAL_SOURCE_OPS = {{
    {"access", lsAccess},
    {"request", lsRequest},
    {"calendar_list_calendars", [](const Args&) { return lsListCalendars(); }},
    {"calendar_list_events", lsListEvents},
    {"reminders_list", lsListReminders},
    {"calendar_create_event", lsCreateEvent},
    {"reminders_create", lsCreateReminder},
    {"contacts_search", lsSearchContacts},
    {"notes_list_folders", [](const Args&) { return w3NotesListFolders(); }},
    {"notes_search", w3NotesSearch},
    {"notes_read", w3NotesRead},
    {"notes_create", w3NotesCreate},
    {"notes_append", w3NotesAppend},
    {"messages_list_recent", w3MessagesListRecent},
    {"messages_send", w3MessagesSend},
    {"music_now_playing", [](const Args&) { return w3MusicNowPlaying("music"); }},
    {"music_control", [](const Args& a) { return w3MusicControl("music", a); }},
    {"music_play", w3MusicPlay},
    {"spotify_now_playing", [](const Args&) { return w3MusicNowPlaying("spotify"); }},
    {"spotify_control", [](const Args& a) { return w3MusicControl("spotify", a); }},
    {"maps_search", w3MapsSearch},
    {"maps_open", w3MapsOpen},
    {"obsidian_vaults", [](const Args&) { return w3ObsidianVaultsOp(); }},
    {"obsidian_search", w3ObsidianSearch},
    {"obsidian_read", w3ObsidianRead},
    {"obsidian_create", w3ObsidianCreate},
    {"obsidian_append", w3ObsidianAppend},
    {"mail_list_mailboxes", [](const Args&) { return mlListMailboxes(); }},
    {"mail_search", mlSearch},
    {"mail_read", mlRead},
    {"mail_create_draft", mlCreateDraft},
}};

}  // namespace

std::optional<Args> lsInput(std::string_view input) {
    if (input.empty()) return json::object();
    if (input.size() > LS_STDIN_LIMIT) return std::nullopt;
    json parsed = json::parse(input, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

Reply lsFail(std::string_view code, std::optional<std::string_view> detail) {
    Reply r = {{"ok", false}, {"error", code}};
    if (detail) r["detail"] = lsPrefix(*detail, LS_DETAIL_MAX);
    return r;
}

Reply localSourceReply(std::string_view op, std::string_view input) {
    auto args = lsInput(input);
    if (!args) return lsFail("bad_input", LS_NOT_AN_OBJECT);
    for (const auto& entry : LOCAL_SOURCE_OPS) {
        if (entry.name != op) continue;
        if (!entry.handler) return {{"ok", false}, {"error", "not-built"}};
        return entry.handler(*args);
    }
    return lsFail("bad_input", "unknown op " + lsPrefix(op, LS_UNKNOWN_OP_QUOTE));
}

void runLocalSource(const std::string& op) {
    // At most one byte past the limit: enough to tell an oversized input, never waiting for the
    // end of one that goes on.
    const std::string input = cli::readStandardInput(LS_STDIN_LIMIT + 1, /*untilFull=*/true);
    cli::printJSON(localSourceReply(op, input));
    cli::flushOutput();
}

}  // namespace trel::sources
