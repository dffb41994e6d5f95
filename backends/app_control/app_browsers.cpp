// Browser tabs and page addresses, activation, and the window lookup and launch that the window
// actions share.
#include <chrono>
#include <deque>
#include <limits>
#include <thread>
#include <utility>

#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "backends/accessibility/browser_primer.h"
#include "backends/app_control/app_control_internal.h"
#include "backends/app_control/mac_app_control_backend.h"
#include "daemon/protocol/request.h"
#include "dump/priming/priming.h"
#include "platform/services.h"
#include "windows/browsers/browser.h"
#include "windows/browsers/browser_tables.h"
#include "windows/commands/window_commands.h"

namespace trel::backends {

using namespace app_control;  // NOLINT(google-build-using-namespace)
using platform::AXElement;
using platform::AXValue;
using platform::RunningApplication;

namespace {

bool isWebAddress(const std::string& s) {
    return s.starts_with("http://") || s.starts_with("https://");
}

// A URL's absolute text, or a string as it is.
std::optional<std::string> addressText(const AXValue& v) {
    if (const auto* url = v.url()) return url->absolute;
    return ax::rawStringOf(v);
}

std::optional<std::string> normalizedWebAddress(const AXValue& v) {
    auto text = addressText(v);
    if (!text) return std::nullopt;
    auto url = windows::normalizedURL(*text);
    if (!url || !isWebAddress(*url)) return std::nullopt;
    return url;
}

std::optional<AXElement> windowOf(const AXElement& app, std::string_view attribute) {
    return ax::elementOf(ax::copyAttr(app, attribute));
}

}  // namespace

MacAppControlBackend::MacAppControlBackend(std::shared_ptr<daemon::AccessibilityBackend> ax,
                                           Pause pause)
    : ax_(std::move(ax)), pause_(std::move(pause)) {}

void MacAppControlBackend::pause(int64_t ms) const {
    if (pause_) return pause_(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::vector<AXElement> MacAppControlBackend::axWindowsWithBrowserPrime(pid_t pid,
                                                                       const AXElement& appEl) {
    std::vector<AXElement> appWindows = ax::elementsOf(ax::copyAttr(appEl, "AXWindows"));
    if (!appWindows.empty()) return appWindows;
    auto app = runningApp(pid);
    if (!app || !dump::browserLazyA11yAttribute(app->bundleIdentifier)) return appWindows;
    (void)BrowserA11yPrimer::shared().primeNow(*app, appEl);
    for (int reread = 0; reread < BROWSER_PRIME_REREADS; ++reread) {
        pause(BROWSER_PRIME_REREAD_MS);
        appWindows = ax::elementsOf(ax::copyAttr(appEl, "AXWindows"));
        if (!appWindows.empty()) break;
    }
    return appWindows;
}

std::optional<std::string> MacAppControlBackend::readWebAreaUrl(const AXElement& root) {
    std::deque<std::pair<AXElement, int64_t>> queue{{root, 0}};
    int64_t examined = 0;
    while (!queue.empty() && examined < PAGE_ADDRESS_SEARCH_MAX) {
        auto [element, depth] = std::move(queue.front());
        queue.pop_front();
        ++examined;
        const std::string role = ax::axRole(element);
        if (role == "AXWebArea") {
            // The page's own content is never walked.
            if (auto url = normalizedWebAddress(ax::copyAttr(element, "AXURL"))) return url;
            continue;
        }
        if (role == "AXMenuBar" || role == "AXToolbar" || role == "AXSheet") continue;
        if (depth <= PAGE_ADDRESS_SEARCH_DEPTH)
            for (AXElement& child : ax::axChildren(element)) queue.emplace_back(child, depth + 1);
    }
    return std::nullopt;
}

bool MacAppControlBackend::openAppViaLaunchServices(const std::string& bundlePath) {
    return windows::openApplicationAndWait(bundlePath, LAUNCH_WAIT_S);
}

BackendResult MacAppControlBackend::appTabs(int32_t pid) {
    json rows = json::array();
    if (!trusted() || pid <= 0) return BackendResult::success({{"windows", rows}});
    const AXElement app = AXElement::application(pid);
    ax::ScopedMessagingTimeout bounded(app, APP_TABS_TIMEOUT_S);
    const std::vector<AXElement> appWindows = ax::elementsOf(ax::copyAttr(app, "AXWindows"));
    for (size_t i = 0;
         i < appWindows.size() && i < static_cast<size_t>(windows::MAX_BROWSER_WINDOWS); ++i) {
        const AXElement& w = appWindows[i];
        json tabs = json::array();
        const std::vector<windows::Tab> strip = windows::windowTabs(w);
        for (size_t t = 0; t < strip.size(); ++t)
            tabs.push_back(
                {{"index", t}, {"title", strip[t].title}, {"selected", strip[t].selected}});
        auto position = readPoint(w, "AXPosition");
        auto size = readSize(w, "AXSize");
        rows.push_back({{"window", i},
                        {"x", position ? position->x : 0.0},
                        {"y", position ? position->y : 0.0},
                        {"w", size ? size->width : 0.0},
                        {"h", size ? size->height : 0.0},
                        {"title", ax::trimmedWhitespace(ax::axString(w, "AXTitle").value_or(""))},
                        {"tabs", std::move(tabs)}});
    }
    return BackendResult::success({{"windows", std::move(rows)}});
}

BackendResult MacAppControlBackend::browserUrl() {
    if (!trusted()) return refusedWith("permission_denied", "not-trusted", {{"ok", false}});
    auto front = dump::liveFrontmostApplication();
    if (!front) return unavailable("no-frontmost", {{"ok", false}});
    const AXElement app = AXElement::application(front->pid);
    ax::ScopedMessagingTimeout bounded(app, BROWSER_URL_TIMEOUT_S);
    // A Gecko browser not yet primed builds its tree before the address is looked for.
    if (dump::browserLazyA11yAttribute(front->bundleIdentifier))
        (void)BrowserA11yPrimer::shared().primeIfNeeded(*front, app, false);
    std::optional<AXElement> window = windowOf(app, "AXFocusedWindow");
    if (!window) window = windowOf(app, "AXMainWindow");
    if (!window) {
        const std::vector<AXElement> all = axWindowsWithBrowserPrime(front->pid, app);
        if (!all.empty()) window = all.front();
    }
    if (!window) return unavailable("no-window", {{"ok", false}});
    std::optional<std::string> url = windows::windowBrowserURL(*window);
    if (!url) url = normalizedWebAddress(ax::copyAttr(*window, "AXDocument"));
    if (!url) url = readWebAreaUrl(*window);
    if (!url) return unavailable("no-url", {{"ok", false}});
    return BackendResult::success({{"ok", true}, {"url", *url}});
}

BackendResult MacAppControlBackend::activateApp(daemon::Dict target) {
    std::optional<RunningApplication> found;
    json answer;
    // A pid outside the range of process ids matches nothing.
    if (const json* pid = daemon::member(target, "pid"); pid && pid->is_number()) {
        auto v = daemon::intVal(pid);
        if (v && *v > 0 && *v <= std::numeric_limits<int32_t>::max()) {
            found = runningApp(static_cast<pid_t>(*v));
            if (found) answer = {{"pid", *v}};
        }
    }
    const std::vector<RunningApplication> running =
        found ? std::vector<RunningApplication>{} : platform::workspace().runningApplications();
    if (!found) {
        if (const json* b = daemon::member(target, "bundle"); b && b->is_string() && !b->empty()) {
            const std::string bundle = b->get<std::string>();
            for (const auto& app : running) {
                if (app.bundleIdentifier != bundle) continue;
                found = app;
                answer = {{"bundle", bundle}, {"pid", app.pid}};
                break;
            }
        }
    }
    if (!found) {
        if (const json* n = daemon::member(target, "name"); n && n->is_string() && !n->empty()) {
            const std::string name = n->get<std::string>();
            const std::string wanted = ax::lowercased(name);
            for (const auto& app : running) {
                if (!app.localizedName || ax::lowercased(*app.localizedName) != wanted) continue;
                found = app;
                answer = {{"name", name}, {"pid", app.pid}};
                break;
            }
        }
    }
    if (!found) return unavailable("app-not-found");

    bool activated =
        platform::workspace().activate(found->pid, platform::ACTIVATE_IGNORING_OTHER_APPS);
    if (!activated) {
        const AXElement app = AXElement::application(found->pid);
        ax::ScopedMessagingTimeout bounded(app, FRONTMOST_SET_TIMEOUT_S);
        activated = platform::ax().setAttributeValue(app, "AXFrontmost", AXValue::boolean(true)) ==
                    platform::AXError::Success;
    }
    if (!activated && found->bundlePath && !found->bundlePath->empty())
        activated = openAppViaLaunchServices(*found->bundlePath);
    if (!activated) return unavailable("activate-failed");
    return BackendResult::success(std::move(answer));
}

}  // namespace trel::backends
