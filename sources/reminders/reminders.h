#pragma once
// The reminder ops of `localsource`: listing reminders in their fixed order and creating one.
// Each answers with one reply (sources/frame/local_source.h). Main thread.

#include <string>

#include "platform/event_store.h"
#include "sources/frame/dates.h"
#include "sources/frame/local_source.h"

namespace trel::sources {

// How long the reminder fetch may take.
inline constexpr double LS_FETCH_WAIT_SECONDS = 10;

// "high" (1-4), "medium" (5), "low" (6-9), else "none".
std::string lsPriority(int64_t priority);

// Incomplete first; then those with a due date, earliest first; then by title (scalar values
// after canonical composition). Stable: equal ones keep the fetch order.
void lsSortReminders(std::vector<platform::EKReminderInfo>& reminders, const LocalCalendar& cal);

Reply lsListReminders(const Args& args);
Reply lsCreateReminder(const Args& args);

}  // namespace trel::sources
