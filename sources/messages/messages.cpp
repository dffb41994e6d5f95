#include "sources/messages/messages.h"

#include <memory>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "sources/automation/automation.h"
#include "sources/frame/readers.h"
#include "sources/scripts/script_runner.h"

namespace trel::sources {
namespace {

constexpr std::string_view KEY = "messages";
constexpr int64_t TO_MAX = 200;
constexpr int64_t TEXT_MAX = 5000;
constexpr int64_t REPLY_TEXT_MAX = 300;
constexpr int32_t PHONE_DIGITS_MIN = 7;

icu::UnicodeString unicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

bool trimmable(UChar32 c) {
    return u_isUWhiteSpace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85;
}

bool isNumber(UChar32 c) {
    const int8_t type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool isEmailAddress(const icu::UnicodeString& t) {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::UnicodeString pattern("[^@\\s]+@[^@\\s]+\\.[^@\\s]+", -1, US_INV);
    std::unique_ptr<icu::RegexMatcher> m(new icu::RegexMatcher(pattern, t, 0, status));
    return U_SUCCESS(status) && m->matches(status) && U_SUCCESS(status);
}

}  // namespace

std::optional<std::string> w3Handle(std::string_view raw) {
    icu::UnicodeString u = unicode(raw);
    int32_t start = 0, end = u.length();
    while (start < end && trimmable(u.char32At(start))) start = u.moveIndex32(start, 1);
    while (end > start) {
        int32_t before = u.moveIndex32(end, -1);
        if (!trimmable(u.char32At(before))) break;
        end = before;
    }
    icu::UnicodeString t = u.tempSubStringBetween(start, end);
    std::string out;
    t.toUTF8String(out);
    if (t.indexOf(u'@') >= 0 && isEmailAddress(t)) return out;
    int32_t numbers = 0;
    for (int32_t i = 0; i < t.length(); i = t.moveIndex32(i, 1)) {
        UChar32 c = t.char32At(i);
        if (isNumber(c)) {
            ++numbers;
        } else if (c != ' ' && c != '+' && c != '-' && c != '(' && c != ')' && c != '.') {
            return std::nullopt;
        }
    }
    if (numbers >= PHONE_DIGITS_MIN) return out;
    return std::nullopt;
}

std::string messagesSendScript(std::string_view text, std::string_view handle) {
    return "tell application \"Messages\"\n"
           "set msg to " +
           asQ(text) + "\nset who to " + asQ(handle) +
           "\n"
           "try\n"
           "set acct to first account whose service type is iMessage and enabled is true\n"
           "send msg to participant who of acct\n"
           "return \"iMessage\"\n"
           "on error errMsg number errNum\n"
           "try\n"
           "set acct to first account whose service type is SMS and enabled is true\n"
           "send msg to participant who of acct\n"
           "return \"SMS\"\n"
           "on error\n"
           "error errMsg number errNum\n"
           "end try\n"
           "end try\n"
           "end tell\n";
}

Reply w3MessagesSend(const Args& args) {
    if (auto refused = w3Gate(KEY)) return *refused;
    auto to = lsString(args, "to", TO_MAX);
    if (!to) return lsFail("bad_input", "to is required");
    auto handle = w3Handle(*to);
    if (!handle) return lsFail("bad_input", "to must be a phone number or an email address");
    auto text = lsString(args, "text", TEXT_MAX);
    if (!text) return lsFail("bad_input", "text is required");
    ScriptOutcome o = w3Script(KEY, messagesSendScript(*text, *handle), MESSAGES_SEND_TIMEOUT);
    if (!o.output) return o.failure;
    return {{"ok", true},
            {"sent",
             {{"to", *handle}, {"service", *o.output}, {"text", lsClip(*text, REPLY_TEXT_MAX)}}}};
}

}  // namespace trel::sources
