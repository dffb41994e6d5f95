// The read operations of the application-control service: the front application and window, the
// running applications, the window list, the desktop snapshot, the pasteboard and the displays.
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "act/pointer/point_actions.h"
#include "ax/ax_health.h"
#include "ax/geometry.h"
#include "ax/messaging_timeout.h"
#include "ax/private_symbols.h"
#include "ax/readers.h"
#include "ax/values.h"
#include "ax/windows.h"
#include "backends/accessibility/browser_primer.h"
#include "backends/app_control/app_control_internal.h"
#include "backends/app_control/mac_app_control_backend.h"
#include "dump/priming/priming.h"
#include "platform/services.h"
#include "windows/commands/window_commands.h"
#include "windows/displays/displays.h"
#include "windows/list/window_list.h"
#include "windows/list/window_rows.h"
#include "windows/queries/front_queries.h"
#include "windows/window_limits.h"

namespace trel::backends {

namespace app_control {

bool trusted() {
    return platform::services().ax != nullptr && platform::ax().isProcessTrusted();
}

json frameJSON(const platform::AXRect& r) {
    return {{"x", ax::round1(r.origin.x)},
            {"y", ax::round1(r.origin.y)},
            {"w", ax::round1(r.size.width)},
            {"h", ax::round1(r.size.height)}};
}

namespace {
// A number whose tenths overflow is no coordinate an application means: read as unreadable,
// like a non-finite one.
bool reportable(double v) {
    return std::isfinite(v * 10.0);
}
}  // namespace

bool reportable(const platform::AXRect& r) {
    return reportable(r.origin.x) && reportable(r.origin.y) && reportable(r.size.width) &&
           reportable(r.size.height);
}

std::optional<platform::AXPoint> readPoint(const platform::AXElement& e, std::string_view attr) {
    auto p = ax::axPoint(e, attr);
    if (!p || !reportable(p->x) || !reportable(p->y)) return std::nullopt;
    return p;
}

std::optional<platform::AXSize> readSize(const platform::AXElement& e, std::string_view attr) {
    auto s = ax::axSize(e, attr);
    if (!s || !reportable(s->width) || !reportable(s->height)) return std::nullopt;
    return s;
}

std::optional<platform::RunningApplication> runningApp(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    return windows::runningApplication(pid);
}

}  // namespace app_control

using namespace app_control;  // NOLINT(google-build-using-namespace)
using platform::AXDictionary;
using platform::AXElement;
using platform::AXRect;

namespace {

int64_t cannotCompleteCount() {
    return ax::axCannotCompleteCount.load(std::memory_order_relaxed);
}

// Two rectangles share some area (touching edges do not count).
bool intersects(const AXRect& a, const AXRect& b) {
    return a.size.width > 0 && a.size.height > 0 && b.size.width > 0 && b.size.height > 0 &&
           a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

uint32_t displayFor(const AXRect& bounds, const std::vector<windows::ActiveDisplay>& displays) {
    for (const auto& d : displays)
        if (intersects(bounds, d.bounds)) return d.id;
    return displays.empty() ? 0 : displays.front().id;
}

std::vector<int64_t> windowNumbers(const std::vector<AXDictionary>& rows) {
    std::vector<int64_t> numbers;
    numbers.reserve(rows.size());
    for (const AXDictionary& row : rows)
        numbers.push_back(windows::rowInteger(row, platform::WINDOW_NUMBER_KEY).value_or(0));
    return numbers;
}

bool screenTitlesReadable() {
    platform::Permissions* permissions = platform::services().permissions;
    return permissions != nullptr && permissions->preflightScreenCaptureAccess();
}

// What one listWindows call asks once per application.
class WindowListCall {
  public:
    struct Owner {
        std::string name, bundle;
    };
    const Owner& owner(pid_t pid) {
        auto it = owners_.find(pid);
        if (it != owners_.end()) return it->second;
        Owner o;
        if (auto app = runningApp(pid)) {
            o.name = app->localizedName.value_or("");
            o.bundle = app->bundleIdentifier.value_or("");
        }
        return owners_.emplace(pid, std::move(o)).first->second;
    }
    const std::unordered_set<uint32_t>& minimizedIDs(pid_t pid) {
        auto it = minimized_.find(pid);
        if (it != minimized_.end()) return it->second;
        std::unordered_set<uint32_t> ids;
        for (const ax::FreshWindow& w : ax::freshAXWindows(pid))
            if (ax::boolOf(ax::copyAttr(w.element, "AXMinimized")).value_or(false))
                ids.insert(w.id);
        return minimized_.emplace(pid, std::move(ids)).first->second;
    }

  private:
    std::unordered_map<pid_t, Owner> owners_;
    std::unordered_map<pid_t, std::unordered_set<uint32_t>> minimized_;
};

}  // namespace

BackendResult MacAppControlBackend::frontApp() {
    auto front = dump::liveFrontmostApplication();
    if (!front) return refusedWith("unavailable", "no-frontmost");
    // In the background: the answer does not wait for a tree to be switched on.
    (void)dump::ElectronA11yPrimer::shared().primeIfNeeded(*front, std::nullopt, true);
    (void)BrowserA11yPrimer::shared().primeIfNeeded(*front, std::nullopt, true);
    // Built key by key, the texts moved in: the commonest answer of all costs few allocations.
    json data = json::object();
    data["name"] = std::move(front->localizedName).value_or("");
    data["bundle"] = std::move(front->bundleIdentifier).value_or("");
    data["pid"] = front->pid;
    return BackendResult::success(std::move(data));
}

BackendResult MacAppControlBackend::frontWindow() {
    if (!trusted()) return refusedWith("permission_denied", "not-trusted");
    auto front = dump::liveFrontmostApplication();
    if (!front) return refusedWith("unavailable", "no-frontmost");
    const AXElement app = AXElement::application(front->pid);
    ax::ScopedMessagingTimeout bounded(app, FRONT_WINDOW_TIMEOUT_S);
    const int64_t baseline = cannotCompleteCount();
    // Once one request could not complete, the application is asked nothing more.
    auto responsive = [&] { return cannotCompleteCount() == baseline; };

    std::optional<AXElement> window = ax::elementOf(ax::copyAttr(app, "AXFocusedWindow"));
    if (!window && responsive()) window = ax::elementOf(ax::copyAttr(app, "AXMainWindow"));
    if (!window && responsive()) {
        const std::vector<AXElement> all = ax::elementsOf(ax::copyAttr(app, "AXWindows"));
        if (!all.empty()) window = all.front();
    }
    if (window && responsive()) {
        auto position = readPoint(*window, "AXPosition");
        if (position && responsive()) {
            auto size = readSize(*window, "AXSize");
            if (size && size->width > 1.0 && size->height > 1.0)
                return BackendResult::success(frameJSON({*position, *size}));
        }
    }
    // The window server knows where the window is even when the application does not answer.
    auto bounds = windows::frontmostCGWindowBounds(front->pid);
    if (bounds && !reportable(*bounds)) bounds.reset();
    if (!bounds) return unavailable(responsive() ? "no-window" : "app-unresponsive");
    json out = frameJSON(*bounds);
    out["source"] = "windowlist";
    out["axUnresponsive"] = !responsive();
    return BackendResult::success(std::move(out));
}

BackendResult MacAppControlBackend::runningApps() {
    return BackendResult::success({{"apps", windows::runningApps()}});
}

BackendResult MacAppControlBackend::listWindows(bool axProbe) {
    const bool titles = screenTitlesReadable();
    const std::vector<windows::ActiveDisplay> displays = windows::activeDisplays();
    auto all = windows::copyWindowRows(platform::WINDOW_LIST_ALL);
    if (!all) {
        return unavailable(
            "cgwindowlist-failed",
            {{"axTrusted", trusted()}, {"titles", titles}, {"windows", json::array()}});
    }
    const std::vector<AXDictionary> onScreen =
        windows::copyWindowRows(platform::WINDOW_LIST_ON_SCREEN_ONLY)
            .value_or(std::vector<AXDictionary>{});
    const std::vector<size_t> order =
        windows::windowsFrontToBack(windowNumbers(*all), windowNumbers(onScreen));
    const bool probe =
        windows::windowsMayProbeMinimized(axProbe, trusted(), ax::axGetWindowFn != nullptr);

    WindowListCall call;
    json rows = json::array();
    int64_t z = 0;
    for (size_t index : order) {
        const AXDictionary& entry = (*all)[index];
        const bool entryOnScreen =
            windows::rowBool(entry, platform::WINDOW_IS_ONSCREEN_KEY).value_or(false);
        const std::string title = windows::rowString(entry, platform::WINDOW_NAME_KEY).value_or("");
        const std::optional<AXRect> bounds = windows::rowBounds(entry);
        if (!bounds || !reportable(*bounds)) continue;
        if (!windows::windowRowKept(
                windows::rowInteger(entry, platform::WINDOW_LAYER_KEY), entryOnScreen,
                windows::rowNumber(entry, platform::WINDOW_ALPHA_KEY), title, bounds->size.width,
                bounds->size.height, windows::WINDOW_MIN_SIDE)) {
            continue;
        }
        const std::optional<int64_t> pid =
            windows::rowInteger(entry, platform::WINDOW_OWNER_PID_KEY);
        if (!pid) continue;
        const auto& owner = call.owner(static_cast<pid_t>(*pid));
        const int64_t id = windows::rowInteger(entry, platform::WINDOW_NUMBER_KEY).value_or(0);
        json row = {{"id", id},
                    {"pid", *pid},
                    {"app", owner.name},
                    {"bundle", owner.bundle},
                    {"title", title},
                    {"x", ax::round1(bounds->origin.x)},
                    {"y", ax::round1(bounds->origin.y)},
                    {"w", ax::round1(bounds->size.width)},
                    {"h", ax::round1(bounds->size.height)},
                    {"display", displayFor(*bounds, displays)},
                    {"onScreen", entryOnScreen},
                    {"z", z}};
        if (entryOnScreen) {
            ++z;
        } else if (probe) {
            const auto& ids = call.minimizedIDs(static_cast<pid_t>(*pid));
            row["minimized"] = id > 0 && ids.count(static_cast<uint32_t>(id)) > 0;
        }
        rows.push_back(std::move(row));
    }
    return BackendResult::success({{"axTrusted", trusted()},
                                   {"titles", titles},
                                   {"windows", std::move(rows)},
                                   {"displays", windows::displayRows()}});
}

BackendResult MacAppControlBackend::desktopState() {
    json front = frontApp().data;
    json window = frontWindow().data;
    json focused = ax_ ? ax_->focusedElement().data : json::object();
    return BackendResult::success(
        {{"front", std::move(front)}, {"frontWindow", std::move(window)}, {"focused", focused}});
}

BackendResult MacAppControlBackend::pbState(bool types, std::optional<std::string> fieldText) {
    platform::Pasteboard* pb = platform::services().pasteboard;
    json out = {{"ok", true}, {"changeCount", pb ? pb->changeCount() : 0}};
    if (types) {
        out["types"] = pb ? pb->types() : std::vector<std::string>{};
        out["items"] = pb ? pb->itemCount() : 0;
    }
    if (fieldText) {
        // The verdict is decided without letting a secure or secret-named field's text out.
        const act::FocusedFieldMatch match = act::focusedFieldMatch(*fieldText);
        out["field"] = match.verdict;
        if (match.occurrences) out["occurrences"] = *match.occurrences;
    }
    return BackendResult::success(std::move(out));
}

BackendResult MacAppControlBackend::displays() {
    return BackendResult::success(
        {{"ok", true}, {"main", windows::mainDisplayID()}, {"displays", windows::displayRows()}});
}

}  // namespace trel::backends
