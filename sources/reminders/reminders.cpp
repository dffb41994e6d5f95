#include "sources/reminders/reminders.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "platform/services.h"
#include "sources/calendar/calendar.h"
#include "sources/frame/completion_box.h"
#include "sources/frame/permissions.h"
#include "sources/frame/readers.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using platform::EntityType;

constexpr int64_t LS_NOTES_CLIP = 1000;
constexpr int64_t LS_LIST_NAME_MAX = 200;
constexpr int64_t LS_NOTES_MAX = 10000;
constexpr int64_t LS_PRIORITY_MAX = 10;
constexpr int64_t LS_LIMIT_FALLBACK = 50;
constexpr IntRange LS_LIMIT_RANGE{1, 200};
// The platform's priority numbers for the three words.
constexpr int64_t PRIORITY_HIGH = 1, PRIORITY_MEDIUM = 5, PRIORITY_LOW = 9, PRIORITY_NONE = 0;

std::string composed(const std::optional<std::string>& text) {
    const std::string s = text.value_or("");
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return s;
    icu::UnicodeString out = nfc->normalize(icu::UnicodeString::fromUTF8(s), status);
    if (U_FAILURE(status)) return s;
    std::string bytes;
    out.toUTF8String(bytes);
    return bytes;
}

std::optional<double> dueOf(const platform::EKReminderInfo& r, const LocalCalendar& cal) {
    if (!r.dueDateComponents) return std::nullopt;
    return cal.dateOf(*r.dueDateComponents);
}

json dueJSON(const platform::EKReminderInfo& r, const LocalCalendar& cal) {
    auto due = dueOf(r, cal);
    if (!due) return nullptr;
    if (!r.dueDateComponents->hour) return cal.day(*due);
    return cal.iso(due);
}

json reminderRow(const platform::EKReminderInfo& r, const LocalCalendar& cal) {
    return {{"id", r.calendarItemIdentifier},
            {"title", r.title.value_or("")},
            {"list", r.calendarTitle.value_or("")},
            {"due", dueJSON(r, cal)},
            {"notes", lsClip(r.notes, LS_NOTES_CLIP)},
            {"priority", lsPriority(r.priority)},
            {"completed", r.completed},
            {"completed_at", cal.iso(r.completionDate)}};
}

Reply listNotFound(const std::string& name) {
    return lsFail("not_found", "no reminder list named " + lsPrefix(name, LS_NAME_QUOTE));
}

// The fetched reminders, or nothing when they did not come within the wait.
std::optional<std::vector<platform::EKReminderInfo>> lsFetchReminders(
    const platform::ReminderQuery& query) {
    // Shared: a late delivery may come after this function gave up.
    auto box = std::make_shared<CompletionBox<std::vector<platform::EKReminderInfo>>>(
        LS_FETCH_WAIT_SECONDS);
    platform::eventStore().fetchReminders(query, [box](std::vector<platform::EKReminderInfo> list) {
        box->deliver(std::move(list));
    });
    return box->wait();
}

}  // namespace

std::string lsPriority(int64_t priority) {
    if (priority >= 1 && priority <= 4) return "high";
    if (priority == 5) return "medium";
    if (priority >= 6 && priority <= 9) return "low";
    return "none";
}

void lsSortReminders(std::vector<platform::EKReminderInfo>& reminders, const LocalCalendar& cal) {
    struct Keyed {
        const platform::EKReminderInfo* r;
        std::optional<double> due;
        std::string title;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(reminders.size());
    for (const auto& r : reminders) keyed.push_back({&r, dueOf(r, cal), composed(r.title)});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.r->completed != b.r->completed) return !a.r->completed;
        if (a.due && b.due) return *a.due < *b.due;
        if (a.due || b.due) return a.due.has_value();
        // UTF-8 bytes compare as the scalar values do.
        return a.title < b.title;
    });
    std::vector<platform::EKReminderInfo> sorted;
    sorted.reserve(keyed.size());
    for (const auto& k : keyed) sorted.push_back(*k.r);
    reminders = std::move(sorted);
}

Reply lsListReminders(const Args& args) {
    if (lsEventStatus(EntityType::Reminder) != "granted") return lsFail("reminders_off");
    platform::ReminderQuery query;
    if (auto name = lsString(args, "list", LS_LIST_NAME_MAX)) {
        auto list = lsFindCalendar(*name, EntityType::Reminder);
        if (!list) return listNotFound(*name);
        query.calendarIds = std::vector<std::string>{list->identifier};
    }
    query.incompleteOnly = !lsBool(args, "include_completed").value_or(false);
    const int64_t limit = lsInt(args, "limit", LS_LIMIT_FALLBACK, LS_LIMIT_RANGE);

    auto fetched = lsFetchReminders(query);
    if (!fetched) return lsFail("failed", "reminders did not load in time");
    const LocalCalendar cal = LocalCalendar::current();
    lsSortReminders(*fetched, cal);
    json rows = json::array();
    for (size_t i = 0; i < fetched->size() && static_cast<int64_t>(i) < limit; ++i)
        rows.push_back(reminderRow((*fetched)[i], cal));
    const size_t made = rows.size();
    return {{"ok", true},
            {"reminders", std::move(rows)},
            {"total", fetched->size()},
            {"truncated", made < fetched->size()}};
}

Reply lsCreateReminder(const Args& args) {
    if (lsEventStatus(EntityType::Reminder) != "granted") return lsFail("reminders_off");
    auto title = lsString(args, "title");
    if (!title) return lsFail("bad_input", "title is required");
    std::optional<platform::EKCalendarInfo> list;
    if (auto name = lsString(args, "list", LS_LIST_NAME_MAX)) {
        list = lsFindCalendar(*name, EntityType::Reminder);
        if (!list) return listNotFound(*name);
    } else {
        list = platform::eventStore().defaultCalendar(EntityType::Reminder);
        if (!list) return lsFail("not_found", "there is no default reminder list");
    }
    if (!list->allowsContentModifications) return lsFail("read_only", list->title);

    platform::NewReminder reminder;
    reminder.title = *title;
    reminder.calendarId = list->identifier;
    reminder.notes = lsString(args, "notes", LS_NOTES_MAX);
    const auto priority = lsString(args, "priority", LS_PRIORITY_MAX);
    reminder.priority = priority == "high"     ? PRIORITY_HIGH
                        : priority == "medium" ? PRIORITY_MEDIUM
                        : priority == "low"    ? PRIORITY_LOW
                                               : PRIORITY_NONE;
    json due = nullptr;
    if (args.contains("due")) {
        const LocalCalendar cal = LocalCalendar::current();
        auto parsed = cal.parse(&args["due"]);
        if (!parsed) return lsFail("bad_input", "due is not a date");
        if (parsed->dateOnly) {
            reminder.dueDateComponents = cal.partsOf(parsed->at, false);
            due = cal.day(parsed->at);
        } else {
            reminder.dueDateComponents = cal.partsOf(parsed->at, true);
            reminder.alarms.push_back(parsed->at);
            due = cal.iso(parsed->at);
        }
    }
    auto saved = platform::eventStore().saveReminder(reminder);
    if (!saved) return lsFail("failed", saved.error().message);
    return {{"ok", true},
            {"created",
             {{"id", saved->calendarItemIdentifier},
              {"title", *title},
              {"list", list->title},
              {"due", std::move(due)}}}};
}

}  // namespace trel::sources
