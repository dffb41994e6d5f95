#include "sources/mail/mail.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "ax/text.h"
#include "platform/services.h"
#include "sources/automation/automation.h"
#include "sources/frame/dates.h"
#include "sources/frame/readers.h"
#include "sources/scripts/script_runner.h"

namespace trel::sources {
namespace {

using nlohmann::json;

constexpr std::string_view KEY = "mail";
constexpr int64_t ARG_MAX = 200;
constexpr int64_t QUERY_MAX = 200;
constexpr int64_t ID_MAX = 40;
constexpr int64_t SUBJECT_MAX = 500;
constexpr int64_t ROW_SUBJECT_MAX = 300;
constexpr int64_t ROW_FROM_MAX = 200;
constexpr int64_t LIMIT_FALLBACK = 10;
constexpr IntRange LIMIT_RANGE{1, 20};
constexpr size_t ROW_FIELDS = 7;
constexpr size_t READ_FIELDS = 10;
// 0001-01-01T00:00:00Z: a row whose time is not a number sorts last.
constexpr double DISTANT_PAST = -62135596800.0;

const char* const TELL = "tell application \"Mail\"\n";
const char* const END_TELL = "end tell\n";

double now() {
    return platform::systemSettings().currentDate();
}

std::string lowered(const std::string& s) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    std::string out;
    u.toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::optional<std::string_view> specialTerm(const std::string& mailbox) {
    const std::string key = lowered(mailbox);
    for (const auto& s : ML_SPECIAL)
        if (s.alias == key) return s.term;
    return std::nullopt;
}

std::string notFound(std::string_view what, const std::string& literal) {
    return "error \"not_found: " + std::string(what) + " \" & " + literal + " number " +
           std::to_string(ML_NOT_FOUND_NUMBER) + "\n";
}

// Every enabled account's INBOX, else its first mailbox named like an inbox; Mail's unified
// inbox when no account gives one.
std::string defaultTargets() {
    return "set targets to {}\n"
           "repeat with acct in (every account whose enabled is true)\n"
           "try\n"
           "try\n"
           "set mbx to mailbox \"INBOX\" of acct\n"
           "get name of mbx\n"
           "on error\n"
           "set mbx to first mailbox of acct whose name contains \"inbox\"\n"
           "end try\n"
           "set end of targets to mbx\n"
           "end try\n"
           "end repeat\n"
           "if (count of targets) is 0 then set targets to {inbox}\n";
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int64_t decimalOrZero(std::string_view text) {
    int64_t n = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return 0;
    return n;
}

// The error text of a script run less "execution error: " and one trailing error number.
std::string cleanedError(std::string_view errorText) {
    std::string e(errorText);
    const std::string marker = "execution error: ";
    for (size_t at = e.find(marker); at != std::string::npos; at = e.find(marker, at))
        e.erase(at, marker.size());
    // " (" then an optional minus sign and digits, then ")", at the very end.
    if (e.size() >= 4 && e.back() == ')') {
        size_t i = e.size() - 1;
        size_t digits = 0;
        while (i > 0 && e[i - 1] >= '0' && e[i - 1] <= '9') --i, ++digits;
        if (digits > 0 && i > 0 && e[i - 1] == '-') --i;
        if (digits > 0 && i >= 2 && e[i - 1] == '(' && e[i - 2] == ' ') e.erase(i - 2);
    }
    return e;
}

std::string trimmedOf(std::string s, std::string_view chars) {
    const size_t start = s.find_first_not_of(chars);
    if (start == std::string::npos) return {};
    const size_t end = s.find_last_not_of(chars);
    return s.substr(start, end - start + 1);
}

std::vector<std::string> addressList(std::string_view text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t next = text.find(", ", at);
        std::string_view piece =
            text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
        if (!piece.empty()) out.emplace_back(piece);
        if (next == std::string_view::npos) break;
        at = next + 2;
    }
    return out;
}

// The first `limit` rows, the number found and whether there were more.
Reply rowsReply(std::vector<json> rows, int64_t limit) {
    const size_t total = rows.size();
    json messages = json::array();
    for (size_t i = 0; i < rows.size() && i < static_cast<size_t>(limit); ++i)
        messages.push_back(std::move(rows[i]));
    return {{"ok", true},
            {"messages", std::move(messages)},
            {"total", total},
            {"truncated", total > static_cast<size_t>(limit)}};
}

std::string literalList(const std::vector<std::string>& items) {
    std::string out = "{";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += asQ(items[i]);
    }
    return out + "}";
}

bool isAddress(const icu::UnicodeString& t) {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::UnicodeString pattern("[^@\\s<>\",;]+@[^@\\s<>\",;]+\\.[^@\\s<>\",;]+", -1,
                                            US_INV);
    std::unique_ptr<icu::RegexMatcher> m(new icu::RegexMatcher(pattern, t, 0, status));
    return U_SUCCESS(status) && m->matches(status) && U_SUCCESS(status);
}

Reply recent(const Args& args) {
    const int64_t limit = lsInt(args, "limit", LIMIT_FALLBACK, LIMIT_RANGE);
    const std::string targets =
        mlTargets(lsString(args, "account", ARG_MAX), lsString(args, "mailbox", ARG_MAX));
    MlRun first = mlScript(
        mlRowsScript(targets, "messages of mb whose date received > ((current date) - 30 * days)",
                     ML_ROWS_PER_MAILBOX, ""));
    if (!first.output) return first.failure;
    std::vector<json> rows = mlParseRows(*first.output, now(), LocalCalendar::current());
    if (rows.empty()) {
        MlRun second = mlScript(mlRowsScript(
            targets, "messages 1 thru k of mb", ML_RECENT_FALLBACK_ROWS,
            "set k to count of messages of mb\nif k > " + std::to_string(ML_RECENT_FALLBACK_ROWS) +
                " then set k to " + std::to_string(ML_RECENT_FALLBACK_ROWS) + "\n"));
        if (!second.output) return second.failure;
        rows = mlParseRows(*second.output, now(), LocalCalendar::current());
    }
    return rowsReply(std::move(rows), limit);
}

}  // namespace

std::string mlTargets(const std::optional<std::string>& account,
                      const std::optional<std::string>& mailbox) {
    if (!account) {
        if (!mailbox) return defaultTargets();
        if (auto term = specialTerm(*mailbox)) {
            if (*term == "inbox") return defaultTargets();
            return "set targets to {" + std::string(*term) + "}\n";
        }
        const std::string q = asQ(*mailbox);
        return "set targets to {}\n"
               "repeat with acct in every account\n"
               "try\n"
               "set mbx to mailbox " +
               q +
               " of acct\n"
               "get name of mbx\n"
               "set end of targets to mbx\n"
               "end try\n"
               "end repeat\n"
               "if (count of targets) is 0 then\n"
               "try\n"
               "set mbx to mailbox " +
               q +
               "\n"
               "get name of mbx\n"
               "set end of targets to mbx\n"
               "end try\n"
               "end if\n"
               "if (count of targets) is 0 then " +
               notFound("no mailbox", q);
    }
    const std::string qa = asQ(*account);
    std::string name = "INBOX", fragment = "inbox";
    if (mailbox) {
        auto term = specialTerm(*mailbox);
        name = *mailbox;
        fragment = term && *term == "inbox" ? std::string("inbox") : *mailbox;
    }
    const std::string qn = asQ(name);
    return "try\n"
           "set acct to account " +
           qa +
           "\n"
           "get name of acct\n"
           "on error\n" +
           notFound("no account", qa) +
           "end try\n"
           "try\n"
           "set mbx to mailbox " +
           qn +
           " of acct\n"
           "get name of mbx\n"
           "on error\n"
           "try\n"
           "set mbx to first mailbox of acct whose name contains " +
           asQ(fragment) +
           "\n"
           "on error\n" +
           notFound("no mailbox", qn) +
           "end try\n"
           "end try\n"
           "set targets to {mbx}\n";
}

std::string mlRowsScript(const std::string& targets, const std::string& pick, int64_t cap,
                         const std::string& prelude) {
    return std::string(TELL) + targets +
           "set out to \"\"\n"
           "repeat with mb in targets\n"
           "set mbName to \"\"\n"
           "try\n"
           "set mbName to name of mb\n"
           "end try\n"
           "set acName to \"\"\n"
           "try\n"
           "set acName to name of account of mb\n"
           "end try\n"
           "try\n" +
           prelude +
           "set {ids, subs, snds, dts, rds} to {id, subject, sender, date received, read status} "
           "of (" +
           pick +
           ")\n"
           "repeat with i from 1 to (count of ids)\n"
           "if i > " +
           std::to_string(cap) +
           " then exit repeat\n"
           "set out to out & ((item i of ids) as text) & US & acName & US & mbName & US & "
           "(item i of subs) & US & (item i of snds) & US & "
           "(((item i of dts) - (current date)) as text) & US & ((item i of rds) as text) & RS\n"
           "end repeat\n"
           "end try\n"
           "end repeat\n"
           "return out\n" +
           END_TELL;
}

Reply mlFailure(std::string_view errorText) {
    const std::string marker = "not_found:";
    const size_t at = errorText.find(marker);
    if (at != std::string_view::npos) {
        std::string rest(errorText.substr(at + marker.size()));
        const size_t paren = rest.find(" (");
        if (paren != std::string::npos) rest.erase(paren);
        rest = trimmedOf(rest, " .\"");
        if (rest.empty()) return lsFail("not_found");
        return lsFail("not_found", rest);
    }
    std::string detail = cleanedError(errorText);
    if (detail.empty()) detail = ML_REFUSED;
    return lsFail("failed", detail);
}

MlRun mlScript(std::string_view script, double timeout) {
    // The runner keeps the automation cache, tells time-outs and refusals; Mail's own errors
    // are read here.
    ScriptOutcome o = w3Script(KEY, script, timeout);
    if (o.output) return {std::move(o.output), nullptr};
    if (o.failure.value("error", "") != "failed" || o.failure.value("detail", "") == W3_TIMED_OUT)
        return {std::nullopt, std::move(o.failure)};
    return {std::nullopt, mlFailure(o.errorText)};
}

std::vector<json> mlParseRows(std::string_view output, double at, const LocalCalendar& cal) {
    struct Timed {
        double at;
        json row;
    };
    std::vector<Timed> rows;
    for (auto& f : w3Rows(output)) {
        if (f.size() < ROW_FIELDS) continue;
        const double when = w3DeltaDate(f[5], at).value_or(DISTANT_PAST);
        json row = json::object();
        row["id"] = f[0];
        row["account"] = f[1];
        row["mailbox"] = f[2];
        row["subject"] = lsClip(f[3], ROW_SUBJECT_MAX);
        row["from"] = lsClip(f[4], ROW_FROM_MAX);
        row["date"] = cal.iso(when);
        row["read"] = f[6] == "true";
        rows.push_back({when, std::move(row)});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Timed& a, const Timed& b) { return a.at > b.at; });
    std::vector<json> out;
    out.reserve(rows.size());
    for (auto& r : rows) out.push_back(std::move(r.row));
    return out;
}

std::optional<std::string> mlAddress(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string t = ax::trimmedWhitespace(value.get_ref<const std::string&>());
    if (ax::firstCharacters(t, ML_ADDRESS_MAX).size() != t.size()) return std::nullopt;
    if (!isAddress(icu::UnicodeString::fromUTF8(
            icu::StringPiece(t.data(), static_cast<int32_t>(t.size())))))
        return std::nullopt;
    return t;
}

MlAddresses mlAddresses(const Args& args, std::string_view key) {
    MlAddresses out;
    auto it = args.find(key);
    if (it == args.end()) return out;
    if (!it->is_array() || it->size() > ML_ADDRESSES_MAX) {
        out.refused =
            lsFail("bad_input", std::string(key) + " must be a list of at most 20 email addresses");
        return out;
    }
    for (const auto& v : *it) {
        auto a = mlAddress(v);
        if (!a) {
            out.refused = lsFail("bad_input", std::string(key) + " must hold email addresses only");
            out.list.clear();
            return out;
        }
        out.list.push_back(std::move(*a));
    }
    return out;
}

std::optional<std::string> mlMessageId(std::string_view id) {
    if (!allDigits(id)) return std::nullopt;
    int64_t n = 0;
    auto [p, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
    if (ec != std::errc() || p != id.data() + id.size()) return std::nullopt;
    return std::to_string(n);
}

std::string mlReadScript(const std::string& targets, const std::string& id) {
    return std::string(TELL) + targets +
           "set found to missing value\n"
           "set mbName to \"\"\n"
           "set acName to \"\"\n"
           "repeat with mb in targets\n"
           "try\n"
           "set found to first message of mb whose id is " +
           id +
           "\n"
           "try\n"
           "set mbName to name of mb\n"
           "end try\n"
           "try\n"
           "set acName to name of account of mb\n"
           "end try\n"
           "exit repeat\n"
           "end try\n"
           "end repeat\n"
           "if found is missing value then error \"not_found: no message with that id\" number " +
           std::to_string(ML_NOT_FOUND_NUMBER) +
           "\n"
           "set m to found\n"
           "set c to \"\"\n"
           "try\n"
           "set c to content of m\n"
           "end try\n"
           "set n to length of c\n"
           "if n > " +
           std::to_string(ML_BODY_MAX) + " then set c to text 1 thru " +
           std::to_string(ML_BODY_MAX) +
           " of c\n"
           "set tos to \"\"\n"
           "repeat with r in to recipients of m\n"
           "set tos to tos & (address of r) & \", \"\n"
           "end repeat\n"
           "set ccs to \"\"\n"
           "repeat with r in cc recipients of m\n"
           "set ccs to ccs & (address of r) & \", \"\n"
           "end repeat\n"
           "return (subject of m) & US & (sender of m) & US & tos & US & ccs & US & "
           "(((date received of m) - (current date)) as text) & US & ((read status of m) as text) "
           "& US & acName & US & mbName & US & (n as text) & US & c\n" +
           END_TELL;
}

std::string mlDraftScript(const std::string& subject, const std::string& body,
                          const std::vector<std::string>& to, const std::vector<std::string>& cc,
                          const std::optional<std::string>& account) {
    std::string s = std::string(TELL) + "set m to make new outgoing message with properties " +
                    "{subject:" + asQ(subject) + ", content:" + asQ(body) + ", visible:true}\n" +
                    "tell m\n" + "repeat with a in " + literalList(to) + "\n" +
                    "make new to recipient at end of to recipients with properties {address:a}\n" +
                    "end repeat\n" + "repeat with a in " + literalList(cc) + "\n" +
                    "make new cc recipient at end of cc recipients with properties {address:a}\n" +
                    "end repeat\n" + "end tell\n";
    if (account)
        s += "try\nset sender of m to (item 1 of (email addresses of account " + asQ(*account) +
             "))\nend try\n";
    s += "try\nsave m\nend try\nactivate\nreturn \"draft\"\n";
    return s + END_TELL;
}

Reply mlListMailboxes() {
    if (auto refused = w3Gate(KEY)) return *refused;
    MlRun run = mlScript(std::string(TELL) +
                         "set out to \"\"\n"
                         "repeat with acct in every account\n"
                         "set acName to name of acct\n"
                         "repeat with mb in mailboxes of acct\n"
                         "set u to 0\n"
                         "try\n"
                         "set u to unread count of mb\n"
                         "end try\n"
                         "set out to out & acName & US & (name of mb) & US & (u as text) & RS\n"
                         "end repeat\n"
                         "end repeat\n"
                         "return out\n" +
                         END_TELL);
    if (!run.output) return run.failure;
    json boxes = json::array();
    for (auto& f : w3Rows(*run.output)) {
        if (f.size() < 3) continue;
        if (boxes.size() >= static_cast<size_t>(ML_MAILBOXES_MAX)) break;
        boxes.push_back({{"account", f[0]}, {"mailbox", f[1]}, {"unread", decimalOrZero(f[2])}});
    }
    return {{"ok", true}, {"mailboxes", std::move(boxes)}};
}

Reply mlSearch(const Args& args) {
    if (auto refused = w3Gate(KEY)) return *refused;
    auto query = lsString(args, "query", QUERY_MAX);
    if (!query) return lsFail("bad_input", "query is required");
    const int64_t limit = lsInt(args, "limit", LIMIT_FALLBACK, LIMIT_RANGE);
    const std::string targets =
        mlTargets(lsString(args, "account", ARG_MAX), lsString(args, "mailbox", ARG_MAX));
    const std::string q = asQ(*query);
    MlRun run = mlScript(mlRowsScript(
        targets, "messages of mb whose subject contains " + q + " or sender contains " + q,
        ML_ROWS_PER_MAILBOX, ""));
    if (!run.output) return run.failure;
    return rowsReply(mlParseRows(*run.output, now(), LocalCalendar::current()), limit);
}

Reply mlRead(const Args& args) {
    if (auto refused = w3Gate(KEY)) return *refused;
    auto raw = lsString(args, "id", ID_MAX);
    if (!raw) return recent(args);
    auto id = mlMessageId(*raw);
    if (!id) return lsFail("bad_input", "id must be the number mail_search returned");
    const std::string targets =
        mlTargets(lsString(args, "account", ARG_MAX), lsString(args, "mailbox", ARG_MAX));
    MlRun run = mlScript(mlReadScript(targets, *id));
    if (!run.output) return run.failure;
    std::vector<std::string> pieces;
    const std::string& out = *run.output;
    size_t at = 0;
    for (;;) {
        size_t next = out.find(W3_US, at);
        if (next == std::string::npos || pieces.size() + 1 == READ_FIELDS) {
            pieces.push_back(out.substr(at));
            break;
        }
        pieces.push_back(out.substr(at, next - at));
        at = next + W3_US.size();
    }
    if (pieces.size() < READ_FIELDS) return lsFail("not_found", "no message with that id");
    const LocalCalendar cal = LocalCalendar::current();
    std::string_view length = pieces[8];
    bool truncated = false;
    if (allDigits(length)) {
        while (length.size() > 1 && length.front() == '0') length.remove_prefix(1);
        truncated = length.size() > 5 || decimalOrZero(length) > ML_BODY_MAX;
    }
    return {{"ok", true},
            {"message",
             {{"id", *id},
              {"subject", pieces[0]},
              {"from", pieces[1]},
              {"to", addressList(pieces[2])},
              {"cc", addressList(pieces[3])},
              {"date", cal.iso(w3DeltaDate(pieces[4], now()))},
              {"read", pieces[5] == "true"},
              {"account", pieces[6]},
              {"mailbox", pieces[7]},
              {"body", pieces[9]},
              {"truncated", truncated}}}};
}

Reply mlCreateDraft(const Args& args) {
    auto subject = lsString(args, "subject", SUBJECT_MAX);
    if (!subject) return lsFail("bad_input", "subject is required");
    MlAddresses to = mlAddresses(args, "to");
    if (to.refused) return *to.refused;
    MlAddresses cc = mlAddresses(args, "cc");
    if (cc.refused) return *cc.refused;
    if (auto refused = w3Gate(KEY)) return *refused;
    std::string body;
    if (auto it = args.find("body"); it != args.end() && it->is_string())
        body = ax::firstCharacters(it->get_ref<const std::string&>(), ML_DRAFT_BODY_MAX);
    const auto account = lsString(args, "account", ARG_MAX);
    MlRun run = mlScript(mlDraftScript(*subject, body, to.list, cc.list, account));
    if (!run.output) return run.failure;
    if (*run.output != "draft") return lsFail("failed", "Mail did not make the draft");
    return {{"ok", true},
            {"draft",
             {{"subject", *subject},
              {"to", to.list},
              {"cc", cc.list},
              {"opened", true},
              {"sent", false}}}};
}

}  // namespace trel::sources
