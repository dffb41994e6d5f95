#include "sources/meeting/meeting_links.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <string_view>
#include <utility>

namespace trel::sources {
namespace {

bool meetingLinkFound(std::string_view text) {
    const icu::RegexPattern* pattern = meetingLinkPattern();
    if (pattern == nullptr) return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size())), status));
    if (U_FAILURE(status)) return false;
    return matcher->find(status) && U_SUCCESS(status);
}

TEST(MeetingLinkPattern, FindsMeetingLinksAndNothingElse) {
    ASSERT_NE(meetingLinkPattern(), nullptr);
    EXPECT_EQ(meetingLinkPattern(), meetingLinkPattern());
    const std::pair<std::string_view, bool> cases[] = {
        {"https://us02web.zoom.us/j/85012345678?pwd=abc", true},
        {"Join: https://meet.google.com/abc-defg-hij", true},
        {"https://teams.microsoft.com/l/meetup-join/19%3ameeting", true},
        {"https://teams.live.com/meet/9876543210", true},
        {"https://acme.webex.com/meet/jdoe", true},
        {"https://facetime.apple.com/join#v=1&p=abc", true},
        {"https://whereby.com/team-room", true},
        {"https://around.co/r/standup", true},
        {"https://chime.aws/1234567890", true},
        {"https://global.gotomeeting.com/join/123456789", true},
        {"https://gotomeet.me/jdoe", true},
        {"https://bluejeans.com/123456789", true},
        {"HTTPS://MEET.GOOGLE.COM/ABC-DEFG-HIJ", true},
        {"https://example.com/zoom/meeting", false},
        {"https://zoom.us", false},
        {"https://meet.googlexcom/abc", false},
        {"", false},
    };
    for (const auto& [text, found] : cases) EXPECT_EQ(meetingLinkFound(text), found) << text;
}

}  // namespace
}  // namespace trel::sources
