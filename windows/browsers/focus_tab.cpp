#include "windows/browsers/focus_tab.h"

#include <string>
#include <vector>

#include "ax/readers.h"
#include "cli/lookup.h"
#include "cli/output.h"
#include "platform/services.h"
#include "windows/browsers/browser.h"
#include "windows/browsers/browser_tables.h"
#include "windows/commands/window_commands.h"

namespace trel::windows {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::AXError;
using platform::AXValue;

struct TabSearch {
    int64_t tab = 0;
    std::optional<AXElement> found;
    int64_t visited = 0;

    bool done() const {
        return found.has_value() || visited >= FOCUS_TAB_MAX_VISITS || ax::axTreeUnhealthy();
    }

    void walk(const AXElement& element, int64_t depth) {
        if (done() || depth >= FOCUS_TAB_MAX_DEPTH) return;
        ++visited;
        const std::string role = ax::axRole(element);
        // The page's own tab widgets are not the window's tab strip.
        if (role == "AXWebArea") return;
        std::vector<AXElement> children = ax::axChildren(element);
        if (role == "AXTabGroup") {
            std::vector<AXElement> tabs;
            for (const auto& child : children)
                if (cli::contains(windows::TAB_ROLES, ax::axRole(child))) tabs.push_back(child);
            if (!tabs.empty()) {
                // A group too short for the index leaves the search to a later group.
                if (tab < static_cast<int64_t>(tabs.size())) found = tabs[static_cast<size_t>(tab)];
                return;
            }
        }
        for (const auto& child : children) {
            if (done()) return;
            walk(child, depth + 1);
        }
    }
};

}  // namespace

std::optional<AXElement> findTab(const AXElement& window, int64_t tab) {
    TabSearch search;
    search.tab = tab;
    search.walk(window, 0);
    return search.found;
}

json focusTab(pid_t pid, int64_t windowIndex, int64_t tab) {
    if (!platform::ax().isProcessTrusted()) return {{"ok", false}, {"error", "not-trusted"}};
    auto app = platform::workspace().application(pid);
    if (!app) return {{"ok", false}, {"error", "no-process"}};
    const AXElement appElement = AXElement::application(pid);
    std::vector<AXElement> windows = axWindowsPrimingBrowser(app, appElement);
    if (windowIndex < 0 || windowIndex >= static_cast<int64_t>(windows.size()))
        return {{"ok", false}, {"error", "no-window"}};
    const AXElement& window = windows[static_cast<size_t>(windowIndex)];
    std::optional<AXElement> tabElement;
    if (tab >= 0) {
        tabElement = findTab(window, tab);
        if (!tabElement) return {{"ok", false}, {"error", "no-tab"}, {"pressed", false}};
    }

    postIntendedRaise(pid);
    const bool raised = platform::ax().performAction(window, "AXRaise") == AXError::Success;
    const bool main = axSettable(window, "AXMain") &&
                      platform::ax().setAttributeValue(window, "AXMain", AXValue::boolean(true)) ==
                          AXError::Success;
    bool activated = app->active ||
                     platform::workspace().activate(pid, platform::ACTIVATE_IGNORING_OTHER_APPS) ||
                     platform::ax().setAttributeValue(appElement, "AXFrontmost",
                                                      AXValue::boolean(true)) == AXError::Success;
    if (!activated && app->bundlePath && !app->bundlePath->empty())
        activated = openApplicationAndWait(*app->bundlePath, RAISE_OPEN_WAIT_S);

    if (tabElement) {
        AXError press = platform::ax().performAction(*tabElement, "AXPress");
        if (press == AXError::Success ||
            platform::ax().performAction(*tabElement, "AXPick") == AXError::Success)
            return {{"ok", true}, {"pressed", true}};
        return {{"ok", false},
                {"pressed", false},
                {"error", "press-failed-" + std::to_string(platform::code(press))}};
    }
    if (activated || main || raised) return {{"ok", true}, {"pressed", false}};
    return {{"ok", false}, {"pressed", false}, {"error", "raise-failed"}};
}

void runFocusTab(pid_t pid, int64_t window, int64_t tab) {
    cli::printJSON(focusTab(pid, window, tab));
}

}  // namespace trel::windows
