#pragma once
// Meeting links in event text.

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace trel::sources {

// Case-insensitive alternation of video-meeting link hosts. Compiled on first use, not at start
// (start-up never loads the regular-expression engine); nullptr when it does not compile. The
// pattern is immutable and may be shared; make one matcher per thread. Any thread.
const icu::RegexPattern* meetingLinkPattern();

}  // namespace trel::sources
