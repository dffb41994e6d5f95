#include "sources/calendar/calendar.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ax/text.h"
#include "platform/services.h"
#include "sources/frame/dates.h"
#include "sources/frame/permissions.h"
#include "sources/frame/readers.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using platform::EntityType;

constexpr int64_t LS_LOCATION_CLIP = 300;
constexpr int64_t LS_NOTES_CLIP = 1000;
constexpr int64_t LS_CALENDAR_NAME_MAX = 200;
constexpr int64_t LS_QUERY_MAX = 200;
constexpr int64_t LS_NOTES_MAX = 10000;
constexpr int64_t LS_LIMIT_FALLBACK = 50;
constexpr IntRange LS_LIMIT_RANGE{1, 200};

// EKEventStatus and EKParticipantStatus values the rows name.
constexpr int64_t EK_EVENT_STATUS_CANCELED = 3;

const char* participantWord(int64_t status) {
    switch (status) {
        case 1:
            return "pending";
        case 2:
            return "accepted";
        case 3:
            return "declined";
        case 4:
            return "tentative";
        default:
            return nullptr;
    }
}

const char* availabilityWord(int64_t availability) {
    switch (availability) {
        case 0:
            return "busy";
        case 1:
            return "free";
        case 2:
            return "tentative";
        case 3:
            return "unavailable";
        default:
            return nullptr;
    }
}

std::string eventId(const std::optional<std::string>& eventIdentifier,
                    const std::string& itemIdentifier) {
    return eventIdentifier ? *eventIdentifier : itemIdentifier;
}

json eventDate(const LocalCalendar& cal, std::optional<double> at, bool allDay) {
    if (allDay && at) return cal.day(*at);
    return cal.iso(at);
}

json eventRow(const LocalCalendar& cal, const platform::EKEventInfo& e) {
    json row = {{"id", eventId(e.eventIdentifier, e.calendarItemIdentifier)},
                {"title", e.title.value_or("")},
                {"start", eventDate(cal, e.startDate, e.allDay)},
                {"end", eventDate(cal, e.endDate, e.allDay)},
                {"all_day", e.allDay},
                {"calendar", e.calendarTitle.value_or("")},
                {"location", lsClip(e.location, LS_LOCATION_CLIP)},
                {"notes", lsClip(e.notes, LS_NOTES_CLIP)},
                {"recurring", e.hasRecurrenceRules}};
    if (e.url) row["url"] = *e.url;
    if (!e.attendees.empty()) {
        json names = json::array();
        for (size_t i = 0; i < e.attendees.size() && i < LS_MAX_ATTENDEES; ++i) {
            const std::string name = e.attendees[i].name.value_or("");
            if (!name.empty()) names.push_back(name);
        }
        row["attendees"] = std::move(names);
    }
    // Every attendee, not only those listed: the user may be the last of many.
    for (const auto& a : e.attendees) {
        if (!a.isCurrentUser) continue;
        if (const char* w = participantWord(a.status)) row["my_status"] = w;
        break;
    }
    if (const char* w = availabilityWord(e.availability)) row["availability"] = w;
    if (e.status == EK_EVENT_STATUS_CANCELED) row["status"] = "canceled";
    return row;
}

Reply calendarNotFound(const std::string& name) {
    return lsFail("not_found", "no calendar named " + lsPrefix(name, LS_NAME_QUOTE));
}

}  // namespace

std::optional<platform::EKCalendarInfo> lsFindCalendar(const std::string& name, EntityType type) {
    const auto calendars = platform::eventStore().calendars(type);
    for (const auto& c : calendars)
        if (c.identifier == name) return c;
    const std::string wanted = ax::lowercased(name);
    for (const auto& c : calendars)
        if (ax::lowercased(c.title) == wanted) return c;
    return std::nullopt;
}

Reply lsCalendarRow(const platform::EKCalendarInfo& c, const char* kind) {
    return {{"id", c.identifier},
            {"title", c.title},
            {"kind", kind},
            {"account", c.sourceTitle.value_or("")},
            {"writable", c.allowsContentModifications}};
}

Reply lsListCalendars() {
    if (lsEventStatus(EntityType::Event) != "granted") return lsFail("calendar_off");
    json rows = json::array();
    for (const auto& c : platform::eventStore().calendars(EntityType::Event))
        rows.push_back(lsCalendarRow(c, "calendar"));
    Reply reply = {{"ok", true}};
    if (lsEventStatus(EntityType::Reminder) == "granted") {
        for (const auto& c : platform::eventStore().calendars(EntityType::Reminder))
            rows.push_back(lsCalendarRow(c, "reminders"));
    } else {
        reply["reminders"] = "off";
    }
    reply["calendars"] = std::move(rows);
    return reply;
}

Reply lsListEvents(const Args& args) {
    if (lsEventStatus(EntityType::Event) != "granted") return lsFail("calendar_off");
    const LocalCalendar cal = LocalCalendar::current();
    const double now = platform::systemSettings().currentDate();
    double start = now;
    if (args.contains("start")) {
        auto parsed = cal.parse(&args["start"]);
        if (!parsed) return lsFail("bad_input", "start is not a date");
        start = parsed->at;
    }
    double end = start + LS_DEFAULT_RANGE_SECONDS;
    if (args.contains("end")) {
        auto parsed = cal.parse(&args["end"]);
        if (!parsed) return lsFail("bad_input", "end is not a date");
        // The whole of that day: up to the next local midnight, 23 or 25 hours on the days the
        // clocks change.
        end = parsed->dateOnly ? cal.nextMidnight(parsed->at) : parsed->at;
    }
    if (!(end > start)) return lsFail("bad_input", "end is before start");
    if (end - start > LS_MAX_RANGE_SECONDS)
        return lsFail("bad_input", "the range is longer than 366 days");

    std::optional<std::vector<std::string>> calendarIds;
    const json* names = args.contains("calendars") ? &args["calendars"] : nullptr;
    if (names && names->is_array() && !names->empty()) {
        calendarIds.emplace();
        for (const auto& n : *names) {
            if (!n.is_string()) continue;
            auto found = lsFindCalendar(n.get<std::string>(), EntityType::Event);
            if (!found) return calendarNotFound(n.get<std::string>());
            calendarIds->push_back(found->identifier);
        }
    }
    std::optional<std::string> query;
    if (auto q = lsString(args, "query", LS_QUERY_MAX)) query = ax::lowercased(*q);
    const int64_t limit = lsInt(args, "limit", LS_LIMIT_FALLBACK, LS_LIMIT_RANGE);

    auto events = platform::eventStore().events(start, end, calendarIds);
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        constexpr double NONE = -std::numeric_limits<double>::infinity();
        return a.startDate.value_or(NONE) < b.startDate.value_or(NONE);
    });
    if (query) {
        auto contains = [&](const std::optional<std::string>& field) {
            return ax::lowercased(field.value_or("")).find(*query) != std::string::npos;
        };
        std::erase_if(events, [&](const auto& e) {
            return !contains(e.title) && !contains(e.location) && !contains(e.notes);
        });
    }
    json rows = json::array();
    for (size_t i = 0; i < events.size() && static_cast<int64_t>(i) < limit; ++i)
        rows.push_back(eventRow(cal, events[i]));
    const size_t made = rows.size();
    return {{"ok", true},
            {"range", {{"start", cal.iso(start)}, {"end", cal.iso(end)}}},
            {"events", std::move(rows)},
            {"total", events.size()},
            {"truncated", made < events.size()}};
}

Reply lsCreateEvent(const Args& args) {
    const std::string status = lsEventStatus(EntityType::Event);
    if (status != "granted" && status != "write-only") return lsFail("calendar_off");
    auto title = lsString(args, "title");
    if (!title) return lsFail("bad_input", "title is required");
    const LocalCalendar cal = LocalCalendar::current();
    auto start = cal.parse(args.contains("start") ? &args["start"] : nullptr);
    if (!start) return lsFail("bad_input", "start is not a date");
    const bool allDay = lsBool(args, "all_day").value_or(start->dateOnly);
    double end = allDay ? start->at : start->at + LS_DEFAULT_EVENT_SECONDS;
    if (args.contains("end")) {
        auto parsed = cal.parse(&args["end"]);
        if (!parsed) return lsFail("bad_input", "end is not a date");
        end = parsed->at;
    }
    if (end < start->at) return lsFail("bad_input", "end is before start");

    std::optional<platform::EKCalendarInfo> calendar;
    if (auto name = lsString(args, "calendar", LS_CALENDAR_NAME_MAX)) {
        calendar = lsFindCalendar(*name, EntityType::Event);
        if (!calendar) return calendarNotFound(*name);
    } else {
        calendar = platform::eventStore().defaultCalendar(EntityType::Event);
        if (!calendar) return lsFail("not_found", "there is no default calendar");
    }
    if (!calendar->allowsContentModifications) return lsFail("read_only", calendar->title);

    platform::NewEvent event;
    event.title = *title;
    event.startDate = start->at;
    event.endDate = end;
    event.allDay = allDay;
    event.calendarId = calendar->identifier;
    event.location = lsString(args, "location");
    event.notes = lsString(args, "notes", LS_NOTES_MAX);
    auto saved = platform::eventStore().saveEvent(event);
    if (!saved) return lsFail("failed", saved.error().message);
    return {{"ok", true},
            {"created",
             {{"id", eventId(saved->eventIdentifier, saved->calendarItemIdentifier)},
              {"title", *title},
              {"calendar", calendar->title},
              {"start", eventDate(cal, start->at, allDay)},
              {"end", eventDate(cal, end, allDay)},
              {"all_day", allDay}}}};
}

}  // namespace trel::sources
