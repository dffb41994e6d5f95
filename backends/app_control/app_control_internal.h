#pragma once
// Small pieces the three parts of the application-control service share.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/chain/backend.h"
#include "platform/ax.h"
#include "platform/workspace.h"

namespace trel::backends::app_control {

using daemon::BackendResult;
using nlohmann::json;

// failure(reason, word, {"error": word, …}): the data's error is the specific word.
inline BackendResult refusedWith(const std::string& reason, const std::string& word,
                                 json extra = json::object()) {
    extra["error"] = word;
    return BackendResult::failure(reason, word, std::move(extra));
}
// failure("unavailable", word, extra): without an "error" of its own in `extra`, the data's
// error stays "unavailable".
inline BackendResult unavailable(const std::string& word, json extra = json::object()) {
    return BackendResult::failure("unavailable", word, std::move(extra));
}

// Whether this process is trusted for accessibility.
bool trusted();
// {"x", "y", "w", "h"}, one decimal each.
json frameJSON(const platform::AXRect& r);
// A number an application or the window server reports counts only when it is finite and stays
// finite at one decimal; any other is unreadable, so it never reaches a reply.
bool reportable(const platform::AXRect& r);
// An element's point or size attribute; nothing when unreadable or not reportable.
std::optional<platform::AXPoint> readPoint(const platform::AXElement& e, std::string_view attr);
std::optional<platform::AXSize> readSize(const platform::AXElement& e, std::string_view attr);
// The running application with that pid, if any.
std::optional<platform::RunningApplication> runningApp(pid_t pid);

}  // namespace trel::backends::app_control
