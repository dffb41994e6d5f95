#pragma once
// `quick-copy-to-self`: copies the last response of the chat assistant's page in Firefox through
// its "Copy response" control and sends it, once, to the user's own conversation in Slack. Every
// click and key goes in at the system input level, and only after the expected application,
// window, control and conversation were found in front and uncovered immediately before. The copy
// is verified through the pasteboard, the paste through the composer's value, the delivery
// through a new message link. Return is posted at most once. Progress lines are printed and
// flushed as it works; one result object ends the output. Nothing is undone on failure. Main
// thread only: waits run the main run loop in short slices.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace trel::windows {

inline constexpr const char* QUICK_COPY_FIREFOX_BUNDLE = "org.mozilla.firefox";
inline constexpr const char* QUICK_COPY_SLACK_BUNDLE = "com.tinyspeck.slackmacgap";
// The hosts the pages must be on; each can be replaced for tests through its environment
// variable (set to "", it matches no host).
inline constexpr const char* QUICK_COPY_CHAT_HOST = "chatgpt.com";
inline constexpr const char* QUICK_COPY_CHAT_HOST_ENV = "TREL_QUICK_COPY_CHAT_HOST";
inline constexpr const char* QUICK_COPY_SLACK_HOST = "app.slack.com";
inline constexpr const char* QUICK_COPY_SLACK_HOST_ENV = "TREL_QUICK_COPY_SLACK_HOST";

inline constexpr int64_t QUICK_COPY_MAX_CHARACTERS = 12000;
inline constexpr int64_t QUICK_COPY_LISTING_MAX = 3000;
inline constexpr double QUICK_COPY_LISTING_BUDGET_S = 0.5;
inline constexpr int64_t QUICK_COPY_RECEIPT_SCAN_MAX = 40;
inline constexpr int64_t QUICK_COPY_MATCH_CHARACTERS = 40;

// The result object; the progress lines are printed (and flushed) on the way.
nlohmann::json quickCopyToSelf();
void runQuickCopyToSelf();

}  // namespace trel::windows
