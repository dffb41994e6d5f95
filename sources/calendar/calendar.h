#pragma once
// The calendar ops of `localsource`: listing calendars and reminder lists, listing the events of
// a range, creating an event; and the calendar lookup the reminder ops share. Each op answers
// with one reply (sources/frame/local_source.h). Main thread.

#include <optional>
#include <string>

#include "platform/event_store.h"
#include "sources/frame/local_source.h"

namespace trel::sources {

// The longest range of calendar_list_events: 366 days.
inline constexpr double LS_MAX_RANGE_SECONDS = 31622400;
inline constexpr double LS_DEFAULT_RANGE_SECONDS = 604800;
inline constexpr double LS_DEFAULT_EVENT_SECONDS = 3600;
inline constexpr size_t LS_MAX_ATTENDEES = 20;
inline constexpr int64_t LS_NAME_QUOTE = 80;

// The calendar of the entity type whose identifier is `name`, else the first whose title equals
// it ignoring case.
std::optional<platform::EKCalendarInfo> lsFindCalendar(const std::string& name,
                                                       platform::EntityType type);
Reply lsCalendarRow(const platform::EKCalendarInfo& calendar, const char* kind);

Reply lsListCalendars();
Reply lsListEvents(const Args& args);
Reply lsCreateEvent(const Args& args);

}  // namespace trel::sources
