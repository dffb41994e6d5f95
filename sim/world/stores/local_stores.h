#pragma once
// The simulated Mac's personal data: the event store (calendars, reminder lists, events,
// reminders, access requests, fetch and save behaviour), the contacts store, and the clock, time
// zone and system version the calendar code reads ("eventStore", "contacts", "clock" in the world
// file; sim/README.md).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::sim {

// How an access request or a reminder fetch answers: at once, after a delay, or never.
struct Answering {
    double after = 0;
    bool never = false;
};

struct AccessRequestRule {
    Answering answering;
    std::optional<int64_t> status;  // the status once answered; none: unchanged
};

struct StoreCalendar {
    std::string id, title;
    bool reminders = false;  // a reminder list, else an event calendar
    std::optional<std::string> source;
    bool writable = true;
};

class LocalStores {
  public:
    // The "clock", "eventStore" and "contacts" keys of a world object (others are ignored here).
    static Result<LocalStores> parse(const nlohmann::json& world);
    // Replaces the parts present in `j` (world.stores).
    Result<void> replace(const nlohmann::json& j);

    // The answer to one wire op; nothing for ops of other domains. `delay` receives how long the
    // answer takes (a slow request or fetch); `record` receives journal entries.
    std::optional<nlohmann::json> answer(std::string_view op, const nlohmann::json& request,
                                         double& delay, std::vector<nlohmann::json>& record);

  private:
    Result<void> parseClock(const nlohmann::json& j);
    Result<void> parseEventStore(const nlohmann::json& j);
    Result<void> parseContacts(const nlohmann::json& j);
    const StoreCalendar* calendar(const std::string& id) const;
    nlohmann::json calendarJSON(const StoreCalendar& c) const;
    nlohmann::json eventAnswer(const nlohmann::json& e) const;
    nlohmann::json reminderAnswer(const nlohmann::json& r) const;
    nlohmann::json fetchContacts(const std::string& predicate, const std::string& text) const;

    // clock
    std::optional<double> now_;
    std::string timeZone_ = "UTC";
    std::vector<int64_t> os_{14, 0, 0};
    // event store
    int64_t eventStatus_ = 0, reminderStatus_ = 0;
    AccessRequestRule eventRequest_, reminderRequest_;
    std::vector<StoreCalendar> calendars_;
    std::optional<std::string> defaultCalendar_, defaultList_;
    std::vector<nlohmann::json> events_;     // wire form, with "calendarId"
    std::vector<nlohmann::json> reminders_;  // wire form, with "listId"
    Answering fetch_;
    std::optional<std::string> eventSaveError_, reminderSaveError_;
    uint64_t saved_ = 0;
    // contacts
    int64_t contactStatus_ = 0;
    AccessRequestRule contactRequest_;
    std::optional<std::string> fetchError_;
    std::map<std::string, std::string> labels_;
    std::vector<nlohmann::json> people_;  // wire form, with the names the predicates match
};

}  // namespace trel::sim
