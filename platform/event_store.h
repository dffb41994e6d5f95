#pragma once
// The calendar and reminder store (EventKit's event store), answered by the simulated Mac. Each
// call is one exchange; the asynchronous ones deliver on a queue of the platform's own, or never
// (a request the user leaves unanswered, a fetch that does not come back). Nothing throws; a store
// that cannot be asked reads as empty, with every status 0. Any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace trel::platform {

enum class EntityType : int64_t { Event = 0, Reminder = 1 };

// EKAuthorizationStatus, as the platform numbers it.
inline constexpr int64_t EK_STATUS_NOT_DETERMINED = 0;
inline constexpr int64_t EK_STATUS_RESTRICTED = 1;
inline constexpr int64_t EK_STATUS_DENIED = 2;
inline constexpr int64_t EK_STATUS_FULL_ACCESS = 3;
inline constexpr int64_t EK_STATUS_WRITE_ONLY = 4;

// Which request call asks: the full-access calls of macOS 14, or the older per-type call.
enum class AccessRequest { Legacy, FullAccess };

struct EKCalendarInfo {
    std::string identifier;
    std::string title;
    std::optional<std::string> sourceTitle;  // none: the calendar has no source
    bool allowsContentModifications = false;
};

struct EKParticipantInfo {
    std::optional<std::string> name;
    int64_t status = 0;  // EKParticipantStatus
    bool isCurrentUser = false;
};

struct EKEventInfo {
    std::optional<std::string> eventIdentifier;
    std::string calendarItemIdentifier;
    std::optional<std::string> title;
    std::optional<double> startDate, endDate;  // seconds since the Unix epoch
    bool allDay = false;
    std::optional<std::string> calendarTitle;  // none: the event has no calendar
    std::optional<std::string> location, notes, url;
    bool hasRecurrenceRules = false;
    std::vector<EKParticipantInfo> attendees;
    int64_t availability = -1;  // EKEventAvailability; -1 not supported
    int64_t status = 0;         // EKEventStatus; 3 cancelled
};

// NSDateComponents as reminders carry them: absent fields are undefined.
struct DateParts {
    std::optional<int64_t> year, month, day, hour, minute, second;
};

struct EKReminderInfo {
    std::string calendarItemIdentifier;
    std::optional<std::string> title;
    std::optional<std::string> calendarTitle;
    std::optional<DateParts> dueDateComponents;
    std::optional<std::string> notes;
    int64_t priority = 0;
    bool completed = false;
    std::optional<double> completionDate;
};

// predicateForRemindersInCalendars: (all of them) or predicateForIncompleteReminders… with no
// due-date bounds. No calendars: every reminder list.
struct ReminderQuery {
    std::optional<std::vector<std::string>> calendarIds;
    bool incompleteOnly = true;
};

struct NewEvent {
    std::string title;
    double startDate = 0, endDate = 0;
    bool allDay = false;
    std::string calendarId;
    std::optional<std::string> location, notes;
};

struct NewReminder {
    std::string title;
    std::string calendarId;
    std::optional<std::string> notes;
    int64_t priority = 0;
    std::optional<DateParts> dueDateComponents;
    std::vector<double> alarms;  // absolute alarm times
};

struct SavedItem {
    std::optional<std::string> eventIdentifier;
    std::string calendarItemIdentifier;
};

class EventStore {
  public:
    virtual ~EventStore() = default;
    // authorizationStatusForEntityType: the raw number (values outside 0-4 are possible).
    virtual int64_t authorizationStatus(EntityType type) = 0;
    // Asks the user; `done` runs once on another thread when the request is answered, or never.
    virtual void requestAccess(EntityType type, AccessRequest kind, std::function<void()> done) = 0;
    // calendarsForEntityType:, in the store's order.
    virtual std::vector<EKCalendarInfo> calendars(EntityType type) = 0;
    // defaultCalendarForNewEvents / defaultCalendarForNewReminders; none when there is none.
    virtual std::optional<EKCalendarInfo> defaultCalendar(EntityType type) = 0;
    // eventsMatchingPredicate: for predicateForEventsWithStartDate:endDate:calendars:; no
    // calendar list: every calendar.
    virtual std::vector<EKEventInfo> events(
        double start, double end, const std::optional<std::vector<std::string>>& calendarIds) = 0;
    // fetchRemindersMatchingPredicate:completion:; `done` runs once on another thread, or never.
    virtual void fetchReminders(const ReminderQuery& query,
                                std::function<void(std::vector<EKReminderInfo>)> done) = 0;
    // saveEvent:span:commit:error: (this event only, committed) and saveReminder:commit:error:. An
    // error's message is its localized description.
    virtual Result<SavedItem> saveEvent(const NewEvent& event) = 0;
    virtual Result<SavedItem> saveReminder(const NewReminder& reminder) = 0;
};

}  // namespace trel::platform
