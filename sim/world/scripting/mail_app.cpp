// Mail behind the script tool's stand-in: the world's "mail" key, and the scripts trel-ax sends
// Mail, recognised by their fixed fragments (sim/README.md, "Scripted applications").

#include <functional>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "sim/world/scripting/applescript_text.h"
#include "sim/world/scripting/scripting.h"
#include "sim/world/scripting/world_keys.h"
#include "sim/world/world_internal.h"

namespace trel::sim {
namespace {

using nlohmann::json;
using scripted::containsFolded;
using scripted::folded;
using scripted::onlyKeys;
using scripted::text;

constexpr int64_t NOT_FOUND_NUMBER = 9001;
constexpr int64_t CANT_UNDERSTAND = -2741;
constexpr std::string_view US = "\x1f";
constexpr std::string_view RS = "\x1e";
constexpr std::string_view ROWS_FETCH =
    "set {ids, subs, snds, dts, rds} to {id, subject, sender, date received, read status} of (";
constexpr std::string_view LAST_30_DAYS =
    "messages of mb whose date received > ((current date) - 30 * days))";
constexpr std::string_view FIRST_K = "messages 1 thru k of mb)";
constexpr double DAY = 86400;

struct Special {
    std::string_view term, role, name;
};
constexpr Special SPECIALS[] = {{"inbox", "inbox", "Inbox"},
                                {"sent mailbox", "sent", "Sent"},
                                {"drafts mailbox", "drafts", "Drafts"},
                                {"junk mailbox", "junk", "Junk"},
                                {"trash mailbox", "trash", "Trash"}};

Result<bool> flag(const json& j, const char* key, const std::string& path, bool fallback) {
    if (!j.contains(key)) return fallback;
    if (!j[key].is_boolean()) return loadError(path + "." + key, "expected true or false");
    return j[key].get<bool>();
}

Result<std::vector<std::string>> texts(const json& j, const char* key, const std::string& path) {
    std::vector<std::string> out;
    if (!j.contains(key)) return out;
    if (!j[key].is_array()) return loadError(path + "." + key, "expected an array of texts");
    for (const auto& v : j[key]) {
        if (!v.is_string()) return loadError(path + "." + key, "expected an array of texts");
        out.push_back(v.get<std::string>());
    }
    return out;
}

Result<MailMailbox> mailbox(const json& j, const std::string& path) {
    TREL_TRY_VOID(onlyKeys(j, path, {"name", "role", "messages"}));
    MailMailbox mb;
    mb.name = TREL_TRY(text(j, "name", path));
    if (mb.name.empty()) return loadError(path + ".name", "every mailbox has a name");
    mb.role = TREL_TRY(text(j, "role", path, mb.name == "INBOX" ? "inbox" : ""));
    bool known = mb.role.empty();
    for (const auto& s : SPECIALS) known = known || s.role == mb.role;
    if (!known) return loadError(path + ".role", "inbox, sent, drafts, junk or trash");
    const json& messages = j.value("messages", json::array());
    if (!messages.is_array()) return loadError(path + ".messages", "expected an array");
    for (size_t i = 0; i < messages.size(); ++i) {
        const std::string mp = path + ".messages[" + std::to_string(i) + "]";
        const json& m = messages[i];
        TREL_TRY_VOID(onlyKeys(
            m, mp, {"id", "subject", "sender", "received", "read", "content", "to", "cc"}));
        MailMessage msg;
        if (!m.contains("id") || !m["id"].is_number_integer())
            return loadError(mp + ".id", "every message has an integer id");
        msg.id = m["id"].get<int64_t>();
        msg.subject = TREL_TRY(text(m, "subject", mp));
        msg.sender = TREL_TRY(text(m, "sender", mp));
        msg.content = TREL_TRY(text(m, "content", mp));
        if (m.contains("received")) {
            if (!m["received"].is_number() && !m["received"].is_string())
                return loadError(mp + ".received", "seconds from now, or a text");
            msg.received = m["received"];
        }
        msg.read = TREL_TRY(flag(m, "read", mp, false));
        msg.to = TREL_TRY(texts(m, "to", mp));
        msg.cc = TREL_TRY(texts(m, "cc", mp));
        mb.messages.push_back(std::move(msg));
    }
    return mb;
}

bool sameName(std::string_view a, std::string_view b) {
    return folded(a) == folded(b);
}

size_t characterCount(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return text.size();
    it->setText(u);
    size_t n = 0;
    for (int32_t at = it->next(); at != icu::BreakIterator::DONE; at = it->next()) ++n;
    return n;
}

std::string offsetText(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

// A mailbox the script looks in: its own, or one of Mail's merged special mailboxes.
struct Target {
    std::string name, account;  // account empty: Mail has none to give
    std::vector<MailMessage*> messages;
};

Target ofMailbox(MailMailbox& mb, const std::string& account) {
    Target t{mb.name, account, {}};
    for (auto& m : mb.messages) t.messages.push_back(&m);
    return t;
}

Target merged(MailWorld& mail, const Special& s) {
    Target t{std::string(s.name), "", {}};
    for (auto& a : mail.accounts)
        for (auto& mb : a.mailboxes)
            if (mb.role == s.role)
                for (auto& m : mb.messages) t.messages.push_back(&m);
    for (auto& mb : mail.mailboxes)
        if (mb.role == s.role)
            for (auto& m : mb.messages) t.messages.push_back(&m);
    return t;
}

struct Targets {
    std::vector<Target> list;
    std::optional<ScriptAnswer> error;
    json values = json::object();
};

ScriptAnswer notUnderstood() {
    return scriptError("The script could not be understood.", CANT_UNDERSTAND);
}

// What the targets statements of the script choose.
Targets targetsOf(MailWorld& mail, std::string_view script) {
    Targets t;
    if (scriptHas(script, "repeat with acct in (every account whose enabled is true)")) {
        t.values["targets"] = "default";
        for (auto& a : mail.accounts) {
            if (!a.enabled) continue;
            MailMailbox* pick = nullptr;
            for (auto& mb : a.mailboxes)
                if (!pick && sameName(mb.name, "INBOX")) pick = &mb;
            for (auto& mb : a.mailboxes)
                if (!pick && containsFolded(mb.name, "inbox")) pick = &mb;
            if (pick) t.list.push_back(ofMailbox(*pick, a.name));
        }
        if (t.list.empty() && scriptHas(script, "set targets to {inbox}"))
            t.list.push_back(merged(mail, SPECIALS[0]));
        return t;
    }
    if (auto account = textAfter(script, "set acct to account ")) {
        auto name = textAfter(script, "set mbx to mailbox ");
        auto fragment = textAfter(script, "whose name contains ");
        if (!name || !fragment) {
            t.error = notUnderstood();
            return t;
        }
        t.values["account"] = account->value;
        t.values["mailbox"] = name->value;
        MailAccount* acct = nullptr;
        for (auto& a : mail.accounts)
            if (!acct && sameName(a.name, account->value)) acct = &a;
        if (!acct) {
            t.error = scriptError("not_found: no account " + account->value, NOT_FOUND_NUMBER);
            return t;
        }
        MailMailbox* pick = nullptr;
        for (auto& mb : acct->mailboxes)
            if (!pick && sameName(mb.name, name->value)) pick = &mb;
        for (auto& mb : acct->mailboxes)
            if (!pick && containsFolded(mb.name, fragment->value)) pick = &mb;
        if (!pick) {
            t.error = scriptError("not_found: no mailbox " + name->value, NOT_FOUND_NUMBER);
            return t;
        }
        t.list.push_back(ofMailbox(*pick, acct->name));
        return t;
    }
    if (scriptHas(script, "repeat with acct in every account\n")) {
        auto name = textAfter(script, "set mbx to mailbox ");
        if (!name) {
            t.error = notUnderstood();
            return t;
        }
        t.values["mailbox"] = name->value;
        for (auto& a : mail.accounts)
            for (auto& mb : a.mailboxes)
                if (sameName(mb.name, name->value)) {
                    t.list.push_back(ofMailbox(mb, a.name));
                    break;
                }
        if (t.list.empty())
            for (auto& mb : mail.mailboxes)
                if (t.list.empty() && sameName(mb.name, name->value))
                    t.list.push_back(ofMailbox(mb, ""));
        if (t.list.empty())
            t.error = scriptError("not_found: no mailbox " + name->value, NOT_FOUND_NUMBER);
        return t;
    }
    for (const auto& s : SPECIALS) {
        if (!scriptHas(script, "set targets to {" + std::string(s.term) + "}\n")) continue;
        t.values["targets"] = std::string(s.term);
        t.list.push_back(merged(mail, s));
        return t;
    }
    t.error = notUnderstood();
    return t;
}

// The number written after `fragment` in the script's own text.
std::optional<int64_t> numberAfter(std::string_view script, std::string_view fragment) {
    const std::string skeleton = scriptSkeleton(script);
    size_t at = skeleton.find(fragment);
    if (at == std::string::npos) return std::nullopt;
    at += fragment.size();
    int64_t n = 0;
    size_t digits = 0;
    while (at < skeleton.size() && skeleton[at] >= '0' && skeleton[at] <= '9') {
        n = n * 10 + (skeleton[at++] - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return n;
}

}  // namespace

Result<MailWorld> parseMailWorld(const json& m) {
    MailWorld w;
    TREL_TRY_VOID(onlyKeys(m, "mail", {"accounts", "mailboxes", "delayMs"}));
    if (m.contains("delayMs")) {
        if (!m["delayMs"].is_number() || m["delayMs"].get<double>() < 0)
            return loadError("mail.delayMs", "milliseconds, not negative");
        w.delayMs = m["delayMs"].get<double>();
    }
    const json& accounts = m.value("accounts", json::array());
    if (!accounts.is_array()) return loadError("mail.accounts", "expected an array");
    for (size_t i = 0; i < accounts.size(); ++i) {
        const std::string ap = "mail.accounts[" + std::to_string(i) + "]";
        TREL_TRY_VOID(onlyKeys(accounts[i], ap, {"name", "enabled", "emails", "mailboxes"}));
        MailAccount a;
        a.name = TREL_TRY(text(accounts[i], "name", ap));
        if (a.name.empty()) return loadError(ap + ".name", "every account has a name");
        a.enabled = TREL_TRY(flag(accounts[i], "enabled", ap, true));
        a.emails = TREL_TRY(texts(accounts[i], "emails", ap));
        const json& boxes = accounts[i].value("mailboxes", json::array());
        if (!boxes.is_array()) return loadError(ap + ".mailboxes", "expected an array");
        for (size_t b = 0; b < boxes.size(); ++b)
            a.mailboxes.push_back(
                TREL_TRY(mailbox(boxes[b], ap + ".mailboxes[" + std::to_string(b) + "]")));
        w.accounts.push_back(std::move(a));
    }
    const json& boxes = m.value("mailboxes", json::array());
    if (!boxes.is_array()) return loadError("mail.mailboxes", "expected an array");
    for (size_t b = 0; b < boxes.size(); ++b)
        w.mailboxes.push_back(
            TREL_TRY(mailbox(boxes[b], "mail.mailboxes[" + std::to_string(b) + "]")));
    return w;
}

ScriptAnswer ScriptingWorld::runMail(std::string_view script) {
    MailWorld& mail = mail_;
    auto finish = [&](ScriptAnswer answer, const char* kind, json values) {
        answer.delayMs = mail.delayMs;
        answer.journal = {{"kind", "script"},
                          {"app", "com.apple.mail"},
                          {"script", kind},
                          {"values", std::move(values)},
                          {"status", answer.status}};
        return answer;
    };
    const std::string us(US), rs(RS);

    if (scriptHas(script, "make new outgoing message with properties {subject:")) {
        auto subject = textAfter(script, "make new outgoing message with properties {subject:");
        auto content = textAfter(script, ", content:");
        const std::string skeleton = scriptSkeleton(script);
        const size_t toAt = skeleton.find("repeat with a in {");
        const size_t ccAt = toAt == std::string::npos
                                ? std::string::npos
                                : skeleton.find("repeat with a in {", toAt + 1);
        if (!subject || !content || ccAt == std::string::npos)
            return finish(notUnderstood(), "mail.draft", json::object());
        auto to = textListAfter(script.substr(toAt), "repeat with a in {");
        auto cc = textListAfter(script.substr(ccAt), "repeat with a in {");
        if (!to || !cc) return finish(notUnderstood(), "mail.draft", json::object());
        MailDraft d;
        d.subject = subject->value;
        d.content = content->value;
        d.to = *to;
        d.cc = *cc;
        d.visible = scriptHas(script, "visible:true}");
        d.saved = scriptHas(script, "\nsave m\n");
        // Nothing is ever delivered; a script that asks to send is recorded as having asked.
        d.sent = scriptHas(script, "send ");
        if (auto account = textAfter(script, "email addresses of account ")) {
            for (const auto& a : mail.accounts)
                if (sameName(a.name, account->value) && !a.emails.empty() && d.sender.empty())
                    d.sender = a.emails[0];
        }
        json values = {{"subject", d.subject}, {"content", d.content}, {"to", d.to},
                       {"cc", d.cc},           {"sender", d.sender},   {"visible", d.visible},
                       {"saved", d.saved},     {"sent", d.sent}};
        mail.drafts.push_back(std::move(d));
        ScriptAnswer a;
        a.out = "draft\n";
        return finish(a, "mail.draft", values);
    }
    if (scriptHas(script, "repeat with mb in mailboxes of acct\n")) {
        ScriptAnswer a;
        for (const auto& acct : mail.accounts)
            for (const auto& mb : acct.mailboxes) {
                size_t unread = 0;
                for (const auto& m : mb.messages) unread += m.read ? 0 : 1;
                a.out += acct.name + us + mb.name + us + std::to_string(unread) + rs;
            }
        a.out += "\n";
        return finish(a, "mail.mailboxes", json::object());
    }
    const bool read = scriptHas(script, "set found to first message of mb whose id is ");
    const bool rows = scriptHas(script, ROWS_FETCH);
    if (!read && !rows) return finish(notUnderstood(), "mail.unknown", json::object());
    const char* kind = read ? "mail.read" : "mail.rows";
    Targets targets = targetsOf(mail, script);
    json values = targets.values;
    if (targets.error) return finish(*targets.error, kind, values);

    if (read) {
        auto id = numberAfter(script, "set found to first message of mb whose id is ");
        if (!id) return finish(notUnderstood(), kind, values);
        values["id"] = *id;
        for (const auto& t : targets.list)
            for (const MailMessage* m : t.messages) {
                if (m->id != *id) continue;
                std::string tos, ccs;
                for (const auto& r : m->to) tos += r + ", ";
                for (const auto& r : m->cc) ccs += r + ", ";
                ScriptAnswer a;
                a.out = m->subject + us + m->sender + us + tos + us + ccs + us +
                        offsetText(m->received) + us + (m->read ? "true" : "false") + us +
                        t.account + us + t.name + us + std::to_string(characterCount(m->content)) +
                        us + firstCharacters(m->content, 20000) + "\n";
                return finish(a, kind, values);
            }
        return finish(scriptError("not_found: no message with that id", NOT_FOUND_NUMBER), kind,
                      values);
    }

    // The row script: which messages each mailbox gives, and how many are printed.
    const std::string skeleton = scriptSkeleton(script);
    const size_t pickAt = skeleton.find(ROWS_FETCH) + ROWS_FETCH.size();
    std::function<bool(const MailMessage&)> chosen;
    std::optional<size_t> first;
    if (auto query = textAfter(script, "messages of mb whose subject contains ")) {
        auto again = textAfter(script, " or sender contains ");
        if (!again || again->value != query->value) return finish(notUnderstood(), kind, values);
        values["query"] = query->value;
        std::string q = query->value;
        chosen = [q](const MailMessage& m) {
            return containsFolded(m.subject, q) || containsFolded(m.sender, q);
        };
    } else if (skeleton.compare(pickAt, LAST_30_DAYS.size(), LAST_30_DAYS) == 0) {
        values["pick"] = "last 30 days";
        chosen = [](const MailMessage& m) {
            return !m.received.is_number() || m.received.get<double>() > -30 * DAY;
        };
    } else if (skeleton.compare(pickAt, FIRST_K.size(), FIRST_K) == 0) {
        auto k = numberAfter(script, "if k > ");
        if (!k) return finish(notUnderstood(), kind, values);
        values["pick"] = "first " + std::to_string(*k);
        first = static_cast<size_t>(*k);
        chosen = [](const MailMessage&) { return true; };
    } else {
        return finish(notUnderstood(), kind, values);
    }
    auto cap = numberAfter(script, "if i > ");
    if (!cap) return finish(notUnderstood(), kind, values);
    ScriptAnswer a;
    for (const auto& t : targets.list) {
        size_t printed = 0, seen = 0;
        for (const MailMessage* m : t.messages) {
            if (first && seen++ >= *first) break;
            if (!chosen(*m)) continue;
            if (printed++ >= static_cast<size_t>(*cap)) break;
            a.out += std::to_string(m->id) + us + t.account + us + t.name + us + m->subject + us +
                     m->sender + us + offsetText(m->received) + us + (m->read ? "true" : "false") +
                     rs;
        }
    }
    a.out += "\n";
    return finish(a, kind, values);
}

}  // namespace trel::sim
