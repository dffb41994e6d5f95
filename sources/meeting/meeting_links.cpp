#include "sources/meeting/meeting_links.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <mutex>

namespace trel::sources {

namespace {

// Eleven link forms. GoTo Meeting links come from several hosts (gotomeeting.com, gotomeet.me and
// their subdomains), so it is matched by the common part of the host name rather than one host.
constexpr std::string_view MEETING_LINK_EXPRESSION =
    R"(zoom\.us/|meet\.google\.com/|teams\.microsoft\.com/|teams\.live\.com/|webex\.com/|)"
    R"(facetime\.apple\.com/|whereby\.com/|around\.co/|chime\.aws/|gotomeet|bluejeans\.com/)";

}  // namespace

const icu::RegexPattern* meetingLinkPattern() {
    static std::once_flag once;
    static const icu::RegexPattern* pattern = nullptr;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where;
        icu::RegexPattern* compiled = icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(
                icu::StringPiece(MEETING_LINK_EXPRESSION.data(), MEETING_LINK_EXPRESSION.size())),
            UREGEX_CASE_INSENSITIVE, where, status);
        if (U_FAILURE(status)) {
            delete compiled;
            return;
        }
        pattern = compiled;  // kept for the life of the process
    });
    return pattern;
}

}  // namespace trel::sources
