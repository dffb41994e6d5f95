#include "sources/access/access.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/services.h"
#include "sources/automation/automation.h"
#include "sources/frame/completion_box.h"
#include "sources/frame/permissions.h"
#include "sources/frame/readers.h"
#include "sources/messages/history.h"
#include "sources/vaults/vaults.h"

namespace trel::sources {

using nlohmann::json;

Reply w3AccessReply() {
    std::vector<std::string> bundles;
    for (const auto& app : W3_APPS) bundles.emplace_back(app.bundle);
    const auto statuses = w3AutomationStatuses(bundles, W3_PROBE_BUDGET);
    Reply r = json::object();
    for (const auto& app : W3_APPS) {
        auto it = statuses.find(std::string(app.bundle));
        r[std::string(app.key)] = it == statuses.end() ? std::string(W3_UNKNOWN) : it->second;
    }
    r["messages_db"] = w3MessagesDBReadable() ? "granted" : "denied";
    r["maps"] = "granted";
    r["obsidian"] = w3ObsidianVaults().empty() ? "denied" : "granted";
    return r;
}

Reply lsAccessReply() {
    Reply r = {{"ok", true},
               {"calendar", lsEventStatus(platform::EntityType::Event)},
               {"reminders", lsEventStatus(platform::EntityType::Reminder)},
               {"contacts", lsContactsStatus()}};
    const Reply apps = w3AccessReply();
    for (const auto& [key, value] : apps.items()) r[key] = value;
    return r;
}

Reply lsAccess(const Args&) {
    return lsAccessReply();
}

void lsRequestContacts() {
    // Shared: the handler may run after this wait has given up.
    auto box = std::make_shared<CompletionBox<bool>>(LS_REQUEST_WAIT_SECONDS);
    platform::contactStore().requestAccess([box] { box->deliver(true); });
    (void)box->wait();
}

Reply lsRequest(const Args& args) {
    const auto source = lsString(args, "source", ACCESS_SOURCE_MAX);
    static constexpr std::string_view SOURCES[] = {"calendar", "events",  "contacts", "notes",
                                                   "messages", "mail",    "music",    "spotify",
                                                   "maps",     "obsidian"};
    bool known = false;
    for (auto s : SOURCES)
        if (source && *source == s) known = true;
    if (!known) return lsFail("bad_input", ACCESS_SOURCES_DETAIL);
    const std::string& s = *source;
    // Only a status nobody has decided is asked for; the rest is only reported.
    auto askEvents = [](platform::EntityType type) {
        if (lsEventStatus(type) == "not-determined") lsRequestEvents(type);
    };
    if (s == "calendar") {
        askEvents(platform::EntityType::Event);
        askEvents(platform::EntityType::Reminder);
    } else if (s == "events") {
        askEvents(platform::EntityType::Event);
    } else if (s == "contacts") {
        if (lsContactsStatus() == "not-determined") lsRequestContacts();
    } else if (s == "music") {
        w3RequestAutomation("music");
        w3RequestAutomation("spotify");
    } else if (s != "maps" && s != "obsidian") {
        w3RequestAutomation(s);
    }
    return lsAccessReply();
}

}  // namespace trel::sources
