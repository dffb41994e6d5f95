// Placing a window by AppleScript, for applications that refuse accessibility moves: whether the
// application takes scripts at all, the permission to send it one, the "set bounds" script and
// the check that the window arrived.

#include <signal.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cmath>

#include "ax/geometry.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/windows.h"
#include "desk/launch/launch.h"
#include "desk/server/desk_loop.h"
#include "platform/clock.h"
#include "platform/posix/subprocess.h"
#include "platform/runloop.h"
#include "platform/services.h"

namespace trel::desk {

using platform::AXRect;

namespace {

DeskScriptPlacement failed(std::string word) {
    return {false, std::move(word)};
}

// Inside a script's string literal only the backslash and the double quote need escaping.
std::string literal(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out.push_back(c);
    }
    return out;
}

bool yesIgnoringCase(const std::string& text) {
    if (text.size() != 3) return false;
    return std::tolower(static_cast<unsigned char>(text[0])) == 'y' &&
           std::tolower(static_cast<unsigned char>(text[1])) == 'e' &&
           std::tolower(static_cast<unsigned char>(text[2])) == 's';
}

// A tool left running past its time is ended and reaped off the main thread.
void endAndReap(pid_t child) {
    (void)::kill(child, SIGTERM);
    platform::globalQueue(platform::QoS::Utility).async([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    });
}

}  // namespace

bool deskAppScriptable(const platform::AXDictionary& info) {
    if (auto enabled = info.find("NSAppleScriptEnabled"); enabled != info.end()) {
        if (const bool* b = enabled->second.boolean(); b && *b) return true;
        if (const std::string* s = enabled->second.string(); s && yesIgnoringCase(*s)) return true;
    }
    return info.count("OSAScriptingDefinition") > 0;
}

std::optional<std::string> deskSetBoundsScript(const std::string& app, const std::string& title,
                                               const AXRect& rect) {
    const std::string name = ax::trimmedWhitespace(app);
    const std::string window = ax::trimmedWhitespace(title);
    if (name.empty() || window.empty()) return std::nullopt;
    const double edges[4] = {rect.origin.x, rect.origin.y, rect.origin.x + rect.size.width,
                             rect.origin.y + rect.size.height};
    std::string numbers;
    for (double edge : edges) {
        auto whole = ax::roundedWhole(edge);
        if (!whole) return std::nullopt;
        if (!numbers.empty()) numbers += ", ";
        numbers += std::to_string(*whole);
    }
    return "tell application \"" + literal(name) +
           "\" to set bounds of (first window whose name is \"" + literal(window) + "\") to {" +
           numbers + "}";
}

bool deskLanded(const std::optional<AXRect>& bounds, const AXRect& target) {
    if (!bounds) return false;
    return std::fabs(bounds->origin.x - target.origin.x) <= DESK_SCRIPT_LANDED_TOLERANCE &&
           std::fabs(bounds->origin.y - target.origin.y) <= DESK_SCRIPT_LANDED_TOLERANCE;
}

DeskScriptPlacement deskScriptPlace(int32_t pid, uint32_t windowId,
                                    const platform::AXElement& window, const AXRect& target) {
    auto& workspace = platform::workspace();
    const auto app = workspace.application(pid);
    if (!app || !app->bundlePath) return failed("no-app");
    const auto info = workspace.bundleInfo(*app->bundlePath);
    if (!info) return failed("no-app");
    if (!deskAppScriptable(*info)) return failed("not-scriptable");
    if (!app->bundleIdentifier || app->bundleIdentifier->empty()) return failed("no-bundle");
    const int32_t status = platform::scripting().automationPermissionStatus(*app->bundleIdentifier);
    if (status == platform::AE_WOULD_REQUIRE_USER_CONSENT) return failed("automation-not-granted");
    if (status != platform::AE_NO_ERR) return failed("automation-" + std::to_string(status));
    const std::optional<std::string> script = deskSetBoundsScript(
        app->localizedName.value_or(""), ax::axString(window, "AXTitle").value_or(""), target);
    if (!script) return failed("no-title");

    const std::string tool = platform::scripting().scriptToolPath();
    const std::optional<pid_t> child = platform::posix::startQuiet(tool, {tool, "-e", *script});
    if (!child) return failed("osascript-failed");
    const double deadline = platform::clock().now() + DESK_SCRIPT_WAIT_S;
    std::optional<int> exit = platform::posix::pollExit(*child);
    while (!exit && platform::clock().now() < deadline) {
        deskLoop().runFor(DESK_SCRIPT_SLICE_S);
        exit = platform::posix::pollExit(*child);
    }
    if (!exit) {
        endAndReap(*child);
        return failed("timeout");
    }
    if (*exit != 0) return failed("script-refused");
    deskLoop().sleep(DESK_MOVE_SETTLE_S);
    auto row = ax::windowServerRow(windowId);
    if (!deskLanded(row ? ax::windowServerBounds(*row) : std::nullopt, target))
        return failed("not-landed");
    return {true, "app-script"};
}

}  // namespace trel::desk
