#pragma once
// Messages: sending one message through the Messages application, by iMessage and else by SMS.
// Main thread; returns the op's one reply.

#include <optional>
#include <string>
#include <string_view>

#include "sources/frame/local_source.h"

namespace trel::sources {

inline constexpr double MESSAGES_SEND_TIMEOUT = 20;

// A recipient as given, trimmed: an email address (one "@", no white space, a period after it)
// or a phone number (at least 7 digits, nothing but digits and " +-()."); nothing otherwise.
std::optional<std::string> w3Handle(std::string_view raw);

std::string messagesSendScript(std::string_view text, std::string_view handle);
Reply w3MessagesSend(const Args& args);

}  // namespace trel::sources
