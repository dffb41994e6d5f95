#pragma once
// `jsallow read|press`: one checkable menu item of a running application, the one whose title is
// JSA_LEAF, found by the menu path the caller names. Read says whether it is enabled and checked;
// press switches it on and reports what the press caused (the mark, the front application, new
// dialogs or sheets). Answering those dialogs is left to the caller. Also the front-application
// and dialog snapshots the menu subcommand shares. Main thread of a short-lived process.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <limits>

#include "platform/ax.h"

namespace trel::act {

// {"pid": integer, "name": string} of the frontmost application ("" without a name);
// {"pid":0,"name":""} when none is frontmost. One workspace question.
nlohmann::json jsaFront();
// The application's open dialogs and sheets: windows of subrole AXDialog or AXSystemDialog, and
// AXSheet children of its windows. 0 when nothing can be read. Counted reads, each bounded by
// the messaging time-out in force. With a deadline (clock time), no read starts once it has
// passed or the accessibility tree is unhealthy: the count is then of what was read in time.
int64_t jsaDialogs(const platform::AXElement& app,
                   double deadline = std::numeric_limits<double>::infinity());
// The item shows a mark (AXMenuItemMarkChar is non-empty text); one counted read, false on any
// error.
bool jsaChecked(const platform::AXElement& item);

struct JsaFound {
    std::optional<platform::AXElement> item;
    std::optional<std::string> missing;  // "menu-bar", the title the resolver lacked, or the leaf
};
// The item of a title path, accepted only when its live AXTitle equals the path's last title
// exactly (folding lets the resolver accept near matches).
JsaFound jsaFind(const platform::AXElement& app, const std::vector<std::string>& path);

// Reads all of stdin, prints one object (printJSON). Every failure is in that object.
void runJsAllowMenu(const std::string& mode);
// The same over stdin already read; returns the object. Exposed for the unit tests.
nlohmann::json jsAllowCommand(const std::string& mode, const std::string& input);

// The request's "pid": a number whose integer value (cut toward zero) is a pid of 1 or more;
// nothing otherwise.
std::optional<int32_t> menuRequestPid(const nlohmann::json& request);

inline constexpr float JSA_AX_TIMEOUT_S = 2.0f;
inline constexpr double JSA_MARK_WAIT_S = 1.5;
inline constexpr double JSA_MARK_POLL_S = 0.1;
inline constexpr size_t JSA_PATH_MIN = 2;
inline constexpr size_t JSA_PATH_MAX = 4;

}  // namespace trel::act
