#include "platform/sim/stores/sim_stores.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "platform/clock.h"
#include "platform/runloop.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

// Without a simulator: the oldest system the program runs on.
constexpr OSVersion FALLBACK_OS_VERSION{13, 0, 0};

json answerOf(Transport& transport, json request) {
    auto answer = transport.exchange(request);
    if (!answer || !answer->is_object()) return json::object();
    return std::move(*answer);
}

std::optional<std::string> optString(const json& o, std::string_view key) {
    const json& v = field(o, key);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

std::optional<int64_t> optInt(const json& o, std::string_view key) {
    return intField(o, key);
}

json toJSON(const std::optional<std::string>& s) {
    return s ? json(*s) : json();
}

json partsJSON(const DateParts& p) {
    json j = json::object();
    auto put = [&](const char* k, const std::optional<int64_t>& v) {
        if (v) j[k] = *v;
    };
    put("year", p.year);
    put("month", p.month);
    put("day", p.day);
    put("hour", p.hour);
    put("minute", p.minute);
    put("second", p.second);
    return j;
}

DateParts partsOf(const json& j) {
    return {optInt(j, "year"), optInt(j, "month"),  optInt(j, "day"),
            optInt(j, "hour"), optInt(j, "minute"), optInt(j, "second")};
}

EKCalendarInfo calendarOf(const json& c) {
    return {stringField(c, "id"), stringField(c, "title"), optString(c, "source"),
            boolField(c, "writable", false)};
}

EKEventInfo eventOf(const json& e) {
    EKEventInfo out;
    out.eventIdentifier = optString(e, "eventId");
    out.calendarItemIdentifier = stringField(e, "itemId");
    out.title = optString(e, "title");
    out.startDate = numberField(e, "start");
    out.endDate = numberField(e, "end");
    out.allDay = boolField(e, "allDay", false);
    out.calendarTitle = optString(e, "calendar");
    out.location = optString(e, "location");
    out.notes = optString(e, "notes");
    out.url = optString(e, "url");
    out.hasRecurrenceRules = boolField(e, "recurring", false);
    const json& attendees = field(e, "attendees");
    if (attendees.is_array())
        for (const auto& a : attendees)
            out.attendees.push_back(
                {optString(a, "name"), optInt(a, "status").value_or(0), boolField(a, "me", false)});
    out.availability = optInt(e, "availability").value_or(-1);
    out.status = optInt(e, "status").value_or(0);
    return out;
}

EKReminderInfo reminderOf(const json& r) {
    EKReminderInfo out;
    out.calendarItemIdentifier = stringField(r, "itemId");
    out.title = optString(r, "title");
    out.calendarTitle = optString(r, "list");
    if (field(r, "due").is_object()) out.dueDateComponents = partsOf(field(r, "due"));
    out.notes = optString(r, "notes");
    out.priority = optInt(r, "priority").value_or(0);
    out.completed = boolField(r, "completed", false);
    out.completionDate = numberField(r, "completedAt");
    return out;
}

Result<SavedItem> savedOf(const json& answer, std::string_view call) {
    if (field(answer, "error").is_string())
        return Error::make(ErrorDomain::Platform, 0, std::string(call),
                           stringField(answer, "error"));
    const json& v = field(answer, "v");
    if (!v.is_object())
        return Error::make(ErrorDomain::Platform, 0, std::string(call),
                           "The event store is not available.");
    return SavedItem{optString(v, "eventId"), stringField(v, "itemId")};
}

class SimEventStore final : public EventStore {
  public:
    explicit SimEventStore(std::shared_ptr<Transport> t) : transport_(std::move(t)) {}

    int64_t authorizationStatus(EntityType type) override {
        json a = answerOf(*transport_, {{"op", OP_EK_STATUS}, {"entity", entity(type)}});
        return intField(a, "v").value_or(EK_STATUS_NOT_DETERMINED);
    }

    void requestAccess(EntityType type, AccessRequest kind, std::function<void()> done) override {
        json request = {{"op", OP_EK_REQUEST},
                        {"entity", entity(type)},
                        {"full", kind == AccessRequest::FullAccess}};
        // The framework answers on a queue of its own; the exchange lasts as long as the user.
        auto transport = transport_;
        globalQueue(QoS::Default).async([transport, request, done = std::move(done)] {
            auto answer = transport->exchange(request);
            if (!answer || !answer->is_object() || boolField(*answer, "never", false)) return;
            done();
        });
    }

    std::vector<EKCalendarInfo> calendars(EntityType type) override {
        std::vector<EKCalendarInfo> out;
        json a = answerOf(*transport_, {{"op", OP_EK_CALENDARS}, {"entity", entity(type)}});
        const json& v = field(a, "v");
        if (v.is_array())
            for (const auto& c : v) out.push_back(calendarOf(c));
        return out;
    }

    std::optional<EKCalendarInfo> defaultCalendar(EntityType type) override {
        json a = answerOf(*transport_, {{"op", OP_EK_DEFAULT}, {"entity", entity(type)}});
        const json& v = field(a, "v");
        if (!v.is_object()) return std::nullopt;
        return calendarOf(v);
    }

    std::vector<EKEventInfo> events(
        double start, double end,
        const std::optional<std::vector<std::string>>& calendarIds) override {
        json request = {{"op", OP_EK_EVENTS}, {"start", start}, {"end", end}};
        if (calendarIds) request["calendars"] = *calendarIds;
        std::vector<EKEventInfo> out;
        json a = answerOf(*transport_, request);
        const json& v = field(a, "v");
        if (v.is_array())
            for (const auto& e : v) out.push_back(eventOf(e));
        return out;
    }

    void fetchReminders(const ReminderQuery& query,
                        std::function<void(std::vector<EKReminderInfo>)> done) override {
        json request = {{"op", OP_EK_REMINDERS}, {"incomplete", query.incompleteOnly}};
        if (query.calendarIds) request["calendars"] = *query.calendarIds;
        auto transport = transport_;
        globalQueue(QoS::Default).async([transport, request, done = std::move(done)] {
            auto answer = transport->exchange(request);
            std::vector<EKReminderInfo> out;
            if (answer && answer->is_object()) {
                if (boolField(*answer, "never", false)) return;
                const json& v = field(*answer, "v");
                if (v.is_array())
                    for (const auto& r : v) out.push_back(reminderOf(r));
            }
            done(std::move(out));
        });
    }

    Result<SavedItem> saveEvent(const NewEvent& e) override {
        json event = {{"title", e.title},         {"start", e.startDate},
                      {"end", e.endDate},         {"allDay", e.allDay},
                      {"calendar", e.calendarId}, {"location", toJSON(e.location)},
                      {"notes", toJSON(e.notes)}};
        return savedOf(answerOf(*transport_, {{"op", OP_EK_SAVE_EVENT}, {"event", event}}),
                       "saveEvent:span:commit:error:");
    }

    Result<SavedItem> saveReminder(const NewReminder& r) override {
        json reminder = {{"title", r.title},
                         {"list", r.calendarId},
                         {"notes", toJSON(r.notes)},
                         {"priority", r.priority},
                         {"alarms", r.alarms}};
        reminder["due"] = r.dueDateComponents ? partsJSON(*r.dueDateComponents) : json();
        return savedOf(answerOf(*transport_, {{"op", OP_EK_SAVE_REMINDER}, {"reminder", reminder}}),
                       "saveReminder:commit:error:");
    }

  private:
    static int64_t entity(EntityType t) { return static_cast<int64_t>(t); }
    std::shared_ptr<Transport> transport_;
};

std::vector<CNLabeled> labeledOf(const json& list) {
    std::vector<CNLabeled> out;
    if (!list.is_array()) return out;
    for (const auto& e : list) out.push_back({optString(e, "label"), stringField(e, "value")});
    return out;
}

class SimContactStore final : public ContactStore {
  public:
    explicit SimContactStore(std::shared_ptr<Transport> t) : transport_(std::move(t)) {}

    int64_t authorizationStatus() override {
        return intField(answerOf(*transport_, {{"op", OP_CN_STATUS}}), "v")
            .value_or(CN_STATUS_NOT_DETERMINED);
    }

    void requestAccess(std::function<void()> done) override {
        // As the event store's request: answered on a queue of the framework's own.
        auto transport = transport_;
        globalQueue(QoS::Default).async([transport, done = std::move(done)] {
            auto answer = transport->exchange({{"op", OP_CN_REQUEST}});
            if (!answer || !answer->is_object() || boolField(*answer, "never", false)) return;
            done();
        });
    }

    Result<std::vector<CNContactInfo>> unifiedContacts(ContactPredicate predicate,
                                                       const std::string& text) override {
        const char* name = predicate == ContactPredicate::EmailAddress  ? "email"
                           : predicate == ContactPredicate::PhoneNumber ? "phone"
                                                                        : "name";
        json a = answerOf(*transport_, {{"op", OP_CN_FETCH}, {"predicate", name}, {"text", text}});
        if (field(a, "error").is_string())
            return Error::make(ErrorDomain::Platform, 0, "unifiedContactsMatchingPredicate",
                               stringField(a, "error"));
        std::vector<CNContactInfo> out;
        const json& v = field(a, "v");
        if (v.is_array())
            for (const auto& c : v)
                out.push_back({stringField(c, "id"), optString(c, "fullName"),
                               stringField(c, "organization"), stringField(c, "jobTitle"),
                               labeledOf(field(c, "emails")), labeledOf(field(c, "phones"))});
        return out;
    }

    std::string localizedLabel(const std::string& label) override {
        json a = answerOf(*transport_, {{"op", OP_CN_LABEL}, {"label", label}});
        return optString(a, "v").value_or(label);
    }

  private:
    std::shared_ptr<Transport> transport_;
};

std::string processTimeZone() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

class SimSystemSettings final : public SystemSettings {
  public:
    explicit SimSystemSettings(std::shared_ptr<Transport> t) : transport_(std::move(t)) {}

    double currentDate() override {
        return numberField(settings(), "now").value_or(platform::clock().wallNow());
    }
    std::string timeZoneIdentifier() override {
        auto zone = optString(settings(), "timeZone");
        return zone ? *zone : processTimeZone();
    }
    OSVersion operatingSystemVersion() override {
        const json answer = settings();
        const json& os = field(answer, "os");
        if (!os.is_array() || os.size() != 3) return FALLBACK_OS_VERSION;
        for (const auto& n : os)
            if (!n.is_number_integer()) return FALLBACK_OS_VERSION;
        return {os[0].get<int64_t>(), os[1].get<int64_t>(), os[2].get<int64_t>()};
    }

  private:
    json settings() {
        json a = answerOf(*transport_, {{"op", OP_SYS_SETTINGS}});
        const json& v = field(a, "v");
        return v.is_object() ? v : json::object();
    }
    std::shared_ptr<Transport> transport_;
};

}  // namespace

std::unique_ptr<EventStore> makeSimEventStore(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimEventStore>(std::move(transport));
}
std::unique_ptr<ContactStore> makeSimContactStore(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimContactStore>(std::move(transport));
}
std::unique_ptr<SystemSettings> makeSimSystemSettings(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimSystemSettings>(std::move(transport));
}

}  // namespace trel::platform::sim
