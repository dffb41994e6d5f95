#include "sim/world/stores/local_stores.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/world_internal.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

constexpr double MS_PER_SECOND = 1000.0;

bool comment(const std::string& key) {
    return !key.empty() && key[0] == '#';
}

template <size_t N>
Result<void> onlyKeys(const json& j, const std::array<std::string_view, N>& keys,
                      const std::string& path) {
    if (!j.is_object()) return loadError(path, "expected an object");
    for (const auto& [key, value] : j.items()) {
        if (comment(key)) continue;
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            return loadError(path + "." + key, "unknown key");
    }
    return success();
}

// A world date: an ISO 8601 date-time with its offset, or a bare date (local midnight in the
// world's time zone).
Result<double> parseWorldDate(const json& v, const std::string& zoneId, const std::string& path) {
    if (!v.is_string()) return loadError(path, "expected a date text");
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(v.get<std::string>());
    const bool bare = text.length() == 10;
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(bare ? u"yyyy-MM-dd"
                                      : (text.indexOf(u'.') >= 0 ? u"yyyy-MM-dd'T'HH:mm:ss.SSSXXX"
                                                                 : u"yyyy-MM-dd'T'HH:mm:ssXXX"),
                                 icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return loadError(path, "no date formatter");
    format.setLenient(false);
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId)));
    icu::ParsePosition pos(0);
    UDate d = format.parse(text, pos);
    if (pos.getIndex() != text.length() || pos.getErrorIndex() >= 0)
        return loadError(path, "expected \"yyyy-MM-ddTHH:mm:ss±hh:mm\" or \"yyyy-MM-dd\"");
    return d / MS_PER_SECOND;
}

Result<Answering> parseAnswering(const json& j, const std::string& path) {
    Answering a;
    if (j.contains("never")) {
        if (!j["never"].is_boolean()) return loadError(path + ".never", "expected a Boolean");
        a.never = j["never"].get<bool>();
    }
    if (j.contains("after")) {
        if (!j["after"].is_number() || j["after"].get<double>() < 0)
            return loadError(path + ".after", "expected seconds");
        a.after = j["after"].get<double>();
    }
    return a;
}

Result<int64_t> parseStatus(const json& v, const std::string& path) {
    if (!v.is_number_integer()) return loadError(path, "expected an authorization status");
    return v.get<int64_t>();
}

Result<std::optional<std::string>> optText(const json& j, std::string_view key,
                                           const std::string& path) {
    if (!j.contains(key) || j[key].is_null()) return std::optional<std::string>();
    if (!j[key].is_string()) return loadError(path + "." + std::string(key), "expected a text");
    return std::optional<std::string>(j[key].get<std::string>());
}

std::string lower(const std::string& s) {
    std::string out;
    icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string digits(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Every word of the query starts a word of the name, as the name predicate matches.
bool nameMatches(const std::string& name, const std::string& query) {
    const auto have = words(lower(name));
    const auto want = words(lower(query));
    if (want.empty()) return false;
    for (const auto& w : want) {
        bool found = false;
        for (const auto& h : have)
            if (h.rfind(w, 0) == 0) found = true;
        if (!found) return false;
    }
    return true;
}

// What the English system shows for a built-in label with no entry in the world's table.
std::string builtInLabel(const std::string& label) {
    const std::string open = "_$!<", close = ">!$_";
    if (label.size() > open.size() + close.size() && label.rfind(open, 0) == 0 &&
        endsWith(label, close))
        return lower(label.substr(open.size(), label.size() - open.size() - close.size()));
    return label;
}

constexpr std::array<std::string_view, 3> CLOCK_KEYS{"now", "timeZone", "osVersion"};
constexpr std::array<std::string_view, 10> EVENT_STORE_KEYS{
    "status", "requests",  "calendars",     "defaultCalendar", "defaultReminderList",
    "events", "reminders", "reminderFetch", "saveError",       "reminderSaveError"};
constexpr std::array<std::string_view, 15> EVENT_KEYS{
    "id",    "itemId", "calendar",  "title",     "start",        "end",    "allDay",    "location",
    "notes", "url",    "recurring", "attendees", "availability", "status", "noCalendar"};
constexpr std::array<std::string_view, 8> REMINDER_KEYS{
    "id", "list", "title", "due", "notes", "priority", "completed", "completedAt"};
constexpr std::array<std::string_view, 5> CONTACTS_KEYS{"status", "people", "labels", "fetchError",
                                                        "request"};
constexpr std::array<std::string_view, 8> PERSON_KEYS{
    "id", "given", "family", "fullName", "organization", "jobTitle", "emails", "phones"};

}  // namespace

Result<LocalStores> LocalStores::parse(const json& world) {
    LocalStores s;
    TREL_TRY_VOID(s.replace(world));
    return s;
}

Result<void> LocalStores::replace(const json& j) {
    // The clock first: bare dates of the stores are midnights in its zone.
    if (j.contains("clock")) TREL_TRY_VOID(parseClock(j["clock"]));
    if (j.contains("eventStore")) TREL_TRY_VOID(parseEventStore(j["eventStore"]));
    if (j.contains("contacts")) TREL_TRY_VOID(parseContacts(j["contacts"]));
    return success();
}

Result<void> LocalStores::parseClock(const json& j) {
    TREL_TRY_VOID(onlyKeys(j, CLOCK_KEYS, "clock"));
    std::string zone = "UTC";
    if (j.contains("timeZone")) {
        if (!j["timeZone"].is_string()) return loadError("clock.timeZone", "expected a zone id");
        zone = j["timeZone"].get<std::string>();
        std::unique_ptr<icu::TimeZone> tz(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
        if (*tz == icu::TimeZone::getUnknown())
            return loadError("clock.timeZone", "unknown time zone " + zone);
    }
    timeZone_ = zone;
    now_.reset();
    if (j.contains("now")) now_ = TREL_TRY(parseWorldDate(j["now"], zone, "clock.now"));
    os_ = {14, 0, 0};
    if (j.contains("osVersion")) {
        const json& v = j["osVersion"];
        if (!v.is_string()) return loadError("clock.osVersion", "expected \"14.5\"");
        std::vector<int64_t> parts;
        std::string cur;
        for (char c : v.get<std::string>() + ".") {
            if (c == '.') {
                if (cur.empty()) return loadError("clock.osVersion", "expected \"14.5\"");
                parts.push_back(std::stoll(cur));
                cur.clear();
            } else if (c >= '0' && c <= '9' && cur.size() < 6) {
                cur += c;
            } else {
                return loadError("clock.osVersion", "expected \"14.5\"");
            }
        }
        while (parts.size() < 3) parts.push_back(0);
        if (parts.size() > 3) return loadError("clock.osVersion", "expected \"14.5\"");
        os_ = parts;
    }
    return success();
}

Result<void> LocalStores::parseEventStore(const json& j) {
    TREL_TRY_VOID(onlyKeys(j, EVENT_STORE_KEYS, "eventStore"));
    LocalStores s = *this;
    s.eventStatus_ = s.reminderStatus_ = 0;
    s.eventRequest_ = s.reminderRequest_ = {};
    s.calendars_.clear();
    s.events_.clear();
    s.reminders_.clear();
    s.defaultCalendar_ = s.defaultList_ = std::nullopt;
    s.fetch_ = {};
    s.eventSaveError_ = s.reminderSaveError_ = std::nullopt;
    if (j.contains("status")) {
        const json& st = j["status"];
        if (!st.is_object()) return loadError("eventStore.status", "expected {events, reminders}");
        if (st.contains("events"))
            s.eventStatus_ = TREL_TRY(parseStatus(st["events"], "eventStore.status.events"));
        if (st.contains("reminders"))
            s.reminderStatus_ =
                TREL_TRY(parseStatus(st["reminders"], "eventStore.status.reminders"));
    }
    if (j.contains("requests")) {
        const json& rq = j["requests"];
        if (!rq.is_object())
            return loadError("eventStore.requests", "expected {events, reminders}");
        for (const auto& [key, value] : rq.items()) {
            if (comment(key)) continue;
            const std::string at = "eventStore.requests." + key;
            if (key != "events" && key != "reminders") return loadError(at, "unknown key");
            if (!value.is_object()) return loadError(at, "expected {after, never, status}");
            AccessRequestRule rule;
            rule.answering = TREL_TRY(parseAnswering(value, at));
            if (value.contains("status"))
                rule.status = TREL_TRY(parseStatus(value["status"], at + ".status"));
            (key == "events" ? s.eventRequest_ : s.reminderRequest_) = rule;
        }
    }
    if (j.contains("calendars")) {
        const json& cs = j["calendars"];
        if (!cs.is_array()) return loadError("eventStore.calendars", "expected an array");
        for (size_t i = 0; i < cs.size(); ++i) {
            const std::string at = "eventStore.calendars[" + std::to_string(i) + "]";
            const json& c = cs[i];
            if (!c.is_object() || !c.contains("id") || !c["id"].is_string() ||
                !c.contains("title") || !c["title"].is_string())
                return loadError(at, "expected {id, title, kind, source, writable}");
            StoreCalendar cal;
            cal.id = c["id"].get<std::string>();
            cal.title = c["title"].get<std::string>();
            const std::string kind = proto::stringField(c, "kind", "calendar");
            if (kind != "calendar" && kind != "reminders")
                return loadError(at + ".kind", "expected \"calendar\" or \"reminders\"");
            cal.reminders = kind == "reminders";
            cal.source = TREL_TRY(optText(c, "source", at));
            cal.writable = proto::boolField(c, "writable", true);
            s.calendars_.push_back(std::move(cal));
        }
    }
    for (const char* key : {"defaultCalendar", "defaultReminderList"}) {
        if (!j.contains(key) || j[key].is_null()) continue;
        const std::string at = std::string("eventStore.") + key;
        if (!j[key].is_string() || !s.calendar(j[key].get<std::string>()))
            return loadError(at, "expected the id of a calendar");
        (std::string(key) == "defaultCalendar" ? s.defaultCalendar_ : s.defaultList_) =
            j[key].get<std::string>();
    }
    if (j.contains("events")) {
        const json& es = j["events"];
        if (!es.is_array()) return loadError("eventStore.events", "expected an array");
        for (size_t i = 0; i < es.size(); ++i) {
            const std::string at = "eventStore.events[" + std::to_string(i) + "]";
            const json& e = es[i];
            TREL_TRY_VOID(onlyKeys(e, EVENT_KEYS, at));
            json w = json::object();
            const std::string calId = proto::stringField(e, "calendar");
            const StoreCalendar* cal = s.calendar(calId);
            if (!cal || cal->reminders) return loadError(at + ".calendar", "no event calendar");
            w["calendarId"] = calId;
            if (!proto::boolField(e, "noCalendar", false)) w["calendar"] = cal->title;
            if (e.contains("id") && !e["id"].is_null()) {
                if (!e["id"].is_string()) return loadError(at + ".id", "expected a text");
                w["eventId"] = e["id"];
            }
            w["itemId"] = proto::stringField(
                e, "itemId", proto::stringField(e, "id", "item-" + std::to_string(i)));
            for (const char* k : {"title", "location", "notes", "url"}) {
                auto t = TREL_TRY(optText(e, k, at));
                if (t) w[k] = *t;
            }
            for (const char* k : {"start", "end"})
                if (e.contains(k) && !e[k].is_null())
                    w[k] = TREL_TRY(parseWorldDate(e[k], s.timeZone_, at + "." + k));
            w["allDay"] = proto::boolField(e, "allDay", false);
            w["recurring"] = proto::boolField(e, "recurring", false);
            if (e.contains("attendees")) {
                const json& as = e["attendees"];
                if (!as.is_array()) return loadError(at + ".attendees", "expected an array");
                json list = json::array();
                for (const auto& a : as) {
                    if (!a.is_object()) return loadError(at + ".attendees", "expected objects");
                    json p = {{"status", proto::intField(a, "status").value_or(0)},
                              {"me", proto::boolField(a, "me", false)}};
                    if (a.contains("name") && a["name"].is_string()) p["name"] = a["name"];
                    list.push_back(std::move(p));
                }
                w["attendees"] = std::move(list);
            }
            w["availability"] = proto::intField(e, "availability").value_or(0);
            w["status"] = proto::intField(e, "status").value_or(0);
            s.events_.push_back(std::move(w));
        }
    }
    if (j.contains("reminders")) {
        const json& rs = j["reminders"];
        if (!rs.is_array()) return loadError("eventStore.reminders", "expected an array");
        for (size_t i = 0; i < rs.size(); ++i) {
            const std::string at = "eventStore.reminders[" + std::to_string(i) + "]";
            const json& r = rs[i];
            TREL_TRY_VOID(onlyKeys(r, REMINDER_KEYS, at));
            json w = json::object();
            const std::string listId = proto::stringField(r, "list");
            const StoreCalendar* list = s.calendar(listId);
            if (!list || !list->reminders) return loadError(at + ".list", "no reminder list");
            w["listId"] = listId;
            w["list"] = list->title;
            w["itemId"] = proto::stringField(r, "id", "reminder-" + std::to_string(i));
            for (const char* k : {"title", "notes"}) {
                auto t = TREL_TRY(optText(r, k, at));
                if (t) w[k] = *t;
            }
            if (r.contains("due") && !r["due"].is_null()) {
                const json& d = r["due"];
                if (!d.is_object()) return loadError(at + ".due", "expected date components");
                json parts = json::object();
                for (const auto& [k, v] : d.items()) {
                    if (comment(k)) continue;
                    if (k != "year" && k != "month" && k != "day" && k != "hour" && k != "minute" &&
                        k != "second")
                        return loadError(at + ".due." + k, "unknown key");
                    if (!v.is_number_integer())
                        return loadError(at + ".due." + k, "expected an integer");
                    parts[k] = v;
                }
                w["due"] = std::move(parts);
            }
            w["priority"] = proto::intField(r, "priority").value_or(0);
            w["completed"] = proto::boolField(r, "completed", false);
            if (r.contains("completedAt") && !r["completedAt"].is_null())
                w["completedAt"] =
                    TREL_TRY(parseWorldDate(r["completedAt"], s.timeZone_, at + ".completedAt"));
            s.reminders_.push_back(std::move(w));
        }
    }
    if (j.contains("reminderFetch")) {
        if (!j["reminderFetch"].is_object())
            return loadError("eventStore.reminderFetch", "expected {after, never}");
        s.fetch_ = TREL_TRY(parseAnswering(j["reminderFetch"], "eventStore.reminderFetch"));
    }
    s.eventSaveError_ = TREL_TRY(optText(j, "saveError", "eventStore"));
    s.reminderSaveError_ = TREL_TRY(optText(j, "reminderSaveError", "eventStore"));
    *this = std::move(s);
    return success();
}

Result<void> LocalStores::parseContacts(const json& j) {
    TREL_TRY_VOID(onlyKeys(j, CONTACTS_KEYS, "contacts"));
    LocalStores s = *this;
    s.contactStatus_ = 0;
    s.people_.clear();
    s.labels_.clear();
    if (j.contains("status"))
        s.contactStatus_ = TREL_TRY(parseStatus(j["status"], "contacts.status"));
    s.fetchError_ = TREL_TRY(optText(j, "fetchError", "contacts"));
    s.contactRequest_ = {};
    if (j.contains("request")) {
        const json& rq = j["request"];
        if (!rq.is_object())
            return loadError("contacts.request", "expected {after, never, status}");
        s.contactRequest_.answering = TREL_TRY(parseAnswering(rq, "contacts.request"));
        if (rq.contains("status"))
            s.contactRequest_.status =
                TREL_TRY(parseStatus(rq["status"], "contacts.request.status"));
    }
    if (j.contains("labels")) {
        if (!j["labels"].is_object()) return loadError("contacts.labels", "expected {label: text}");
        for (const auto& [k, v] : j["labels"].items()) {
            if (comment(k)) continue;
            if (!v.is_string()) return loadError("contacts.labels." + k, "expected a text");
            s.labels_[k] = v.get<std::string>();
        }
    }
    if (j.contains("people")) {
        const json& ps = j["people"];
        if (!ps.is_array()) return loadError("contacts.people", "expected an array");
        for (size_t i = 0; i < ps.size(); ++i) {
            const std::string at = "contacts.people[" + std::to_string(i) + "]";
            const json& p = ps[i];
            TREL_TRY_VOID(onlyKeys(p, PERSON_KEYS, at));
            json w = {{"id", proto::stringField(p, "id", "person-" + std::to_string(i))}};
            const std::string given = proto::stringField(p, "given");
            const std::string family = proto::stringField(p, "family");
            // The formatter's full-name style: given then family; the world may override it, or
            // say (null) that the formatter gives nothing.
            std::string full = given.empty()    ? family
                               : family.empty() ? given
                                                : given + " " + family;
            if (p.contains("fullName")) {
                if (p["fullName"].is_string()) w["fullName"] = p["fullName"];
            } else if (!full.empty()) {
                w["fullName"] = full;
            }
            w["match"] = given + " " + family + " " + proto::stringField(p, "fullName");
            w["organization"] = proto::stringField(p, "organization");
            w["jobTitle"] = proto::stringField(p, "jobTitle");
            for (const char* k : {"emails", "phones"}) {
                json list = json::array();
                if (p.contains(k)) {
                    if (!p[k].is_array()) return loadError(at + "." + k, "expected an array");
                    for (const auto& e : p[k]) {
                        // [label, value] pairs; a null label: none.
                        if (!e.is_array() || e.size() != 2 || !e[1].is_string() ||
                            !(e[0].is_string() || e[0].is_null()))
                            return loadError(at + "." + k, "expected [[label or null, value], …]");
                        json entry = {{"value", e[1]}};
                        if (e[0].is_string()) entry["label"] = e[0];
                        list.push_back(std::move(entry));
                    }
                }
                w[k] = std::move(list);
            }
            s.people_.push_back(std::move(w));
        }
    }
    *this = std::move(s);
    return success();
}

const StoreCalendar* LocalStores::calendar(const std::string& id) const {
    for (const auto& c : calendars_)
        if (c.id == id) return &c;
    return nullptr;
}

json LocalStores::calendarJSON(const StoreCalendar& c) const {
    json j = {{"id", c.id}, {"title", c.title}, {"writable", c.writable}};
    if (c.source) j["source"] = *c.source;
    return j;
}

json LocalStores::eventAnswer(const json& e) const {
    json out = e;
    out.erase("calendarId");
    return out;
}

json LocalStores::reminderAnswer(const json& r) const {
    json out = r;
    out.erase("listId");
    return out;
}

json LocalStores::fetchContacts(const std::string& predicate, const std::string& text) const {
    if (fetchError_) return {{"error", *fetchError_}};
    json out = json::array();
    for (const auto& p : people_) {
        bool match = false;
        if (predicate == "email") {
            for (const auto& e : p["emails"])
                if (lower(e["value"].get<std::string>()) == lower(text)) match = true;
        } else if (predicate == "phone") {
            const std::string want = digits(text);
            for (const auto& e : p["phones"]) {
                const std::string have = digits(e["value"].get<std::string>());
                // A number matches with or without its country or trunk prefix.
                if (!want.empty() && !have.empty() &&
                    (endsWith(have, want) || endsWith(want, have)))
                    match = true;
            }
        } else {
            match = nameMatches(p["match"].get<std::string>(), text);
        }
        if (!match) continue;
        json c = p;
        c.erase("match");
        out.push_back(std::move(c));
    }
    return {{"v", out}};
}

std::optional<json> LocalStores::answer(std::string_view op, const json& r, double& delay,
                                        std::vector<json>& record) {
    const int64_t entity = proto::intField(r, "entity").value_or(0);
    const bool reminders = entity == 1;
    if (op == proto::OP_SYS_SETTINGS) {
        json v = {{"timeZone", timeZone_}, {"os", os_}};
        if (now_) v["now"] = *now_;
        return json{{"v", v}};
    }
    if (op == proto::OP_EK_STATUS) return json{{"v", reminders ? reminderStatus_ : eventStatus_}};
    if (op == proto::OP_EK_REQUEST) {
        AccessRequestRule& rule = reminders ? reminderRequest_ : eventRequest_;
        record.push_back({{"kind", "store-request"},
                          {"entity", reminders ? "reminders" : "events"},
                          {"full", proto::boolField(r, "full", false)}});
        if (rule.answering.never) return json{{"never", true}};
        // The status changes when the user answers; the caller sees it once the delay passed.
        if (rule.status) (reminders ? reminderStatus_ : eventStatus_) = *rule.status;
        delay = rule.answering.after;
        return json::object();
    }
    if (op == proto::OP_EK_CALENDARS) {
        json list = json::array();
        for (const auto& c : calendars_)
            if (c.reminders == reminders) list.push_back(calendarJSON(c));
        return json{{"v", list}};
    }
    if (op == proto::OP_EK_DEFAULT) {
        const auto& id = reminders ? defaultList_ : defaultCalendar_;
        if (!id) return json::object();
        return json{{"v", calendarJSON(*calendar(*id))}};
    }
    if (op == proto::OP_EK_EVENTS) {
        const double start = proto::numberField(r, "start").value_or(0);
        const double end = proto::numberField(r, "end").value_or(0);
        const json& cals = proto::field(r, "calendars");
        json list = json::array();
        for (const auto& e : events_) {
            // An empty calendar list is a predicate over no calendar: it matches nothing.
            if (cals.is_array() &&
                std::find(cals.begin(), cals.end(), e["calendarId"]) == cals.end())
                continue;
            const double s = e.contains("start") ? e["start"].get<double>() : 0;
            const double f = e.contains("end") ? e["end"].get<double>() : s;
            // Events that overlap the range; an instant event at the range's start counts.
            if (s < end && (f > start || (f == s && s >= start))) list.push_back(eventAnswer(e));
        }
        return json{{"v", list}};
    }
    if (op == proto::OP_EK_REMINDERS) {
        if (fetch_.never) return json{{"never", true}};
        const json& cals = proto::field(r, "calendars");
        const bool incomplete = proto::boolField(r, "incomplete", true);
        json list = json::array();
        for (const auto& rem : reminders_) {
            if (cals.is_array() && std::find(cals.begin(), cals.end(), rem["listId"]) == cals.end())
                continue;
            if (incomplete && rem["completed"].get<bool>()) continue;
            list.push_back(reminderAnswer(rem));
        }
        delay = fetch_.after;
        return json{{"v", list}};
    }
    if (op == proto::OP_EK_SAVE_EVENT || op == proto::OP_EK_SAVE_REMINDER) {
        const bool event = op == proto::OP_EK_SAVE_EVENT;
        const json& item = proto::field(r, event ? "event" : "reminder");
        const std::string calId = proto::stringField(item, event ? "calendar" : "list");
        const StoreCalendar* cal = calendar(calId);
        const auto& error = event ? eventSaveError_ : reminderSaveError_;
        json entry = {{"kind", event ? "save-event" : "save-reminder"}, {"item", item}};
        if (error || !cal || cal->reminders == event) {
            const std::string message =
                error ? *error : "The calendar for this item is not available.";
            entry["error"] = message;
            record.push_back(std::move(entry));
            return json{{"error", message}};
        }
        const std::string n = std::to_string(++saved_);
        json saved = item;
        saved[event ? "calendarId" : "listId"] = calId;
        saved[event ? "calendar" : "list"] = cal->title;
        saved["itemId"] = "sim-item-" + n;
        if (event) {
            saved["eventId"] = "sim-event-" + n;
            saved["recurring"] = false;
            saved["availability"] = 0;
            saved["status"] = 0;
            for (const char* k : {"location", "notes"})
                if (saved[k].is_null()) saved.erase(k);
            events_.push_back(saved);
        } else {
            saved["completed"] = false;
            for (const char* k : {"notes", "due"})
                if (saved[k].is_null()) saved.erase(k);
            saved.erase("alarms");
            reminders_.push_back(saved);
        }
        json v = {{"itemId", saved["itemId"]}};
        if (event) v["eventId"] = saved["eventId"];
        entry["saved"] = v;
        record.push_back(std::move(entry));
        return json{{"v", v}};
    }
    if (op == proto::OP_CN_STATUS) return json{{"v", contactStatus_}};
    if (op == proto::OP_CN_REQUEST) {
        record.push_back({{"kind", "store-request"}, {"entity", "contacts"}});
        if (contactRequest_.answering.never) return json{{"never", true}};
        if (contactRequest_.status) contactStatus_ = *contactRequest_.status;
        delay = contactRequest_.answering.after;
        return json::object();
    }
    if (op == proto::OP_CN_FETCH)
        return fetchContacts(proto::stringField(r, "predicate"), proto::stringField(r, "text"));
    if (op == proto::OP_CN_LABEL) {
        const std::string label = proto::stringField(r, "label");
        auto it = labels_.find(label);
        return json{{"v", it != labels_.end() ? it->second : builtInLabel(label)}};
    }
    return std::nullopt;
}

}  // namespace trel::sim
