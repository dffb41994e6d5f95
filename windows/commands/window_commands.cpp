#include "windows/commands/window_commands.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "ax/geometry.h"
#include "ax/private_symbols.h"
#include "ax/readers.h"
#include "ax/values.h"
#include "ax/windows.h"
#include "cli/output.h"
#include "dump/priming/priming.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "windows/focus_guard/focus_guard_state.h"
#include "windows/window_limits.h"

namespace trel::windows {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::AXError;
using platform::AXPoint;
using platform::AXRect;
using platform::AXSize;
using platform::AXValue;

json refusal(std::string_view error) {
    return {{"ok", false}, {"error", error}};
}

json withCandidates(std::string_view error, size_t count) {
    json r = refusal(error);
    r["candidates"] = count;
    return r;
}

bool trusted() {
    return platform::ax().isProcessTrusted();
}

// Only a probe that says there is no such process counts as a missing one.
bool processMissing(pid_t pid) {
    return platform::workspace().probeProcess(pid) == platform::ProcessProbe::NoSuchProcess;
}

std::vector<AXElement> axWindowsOf(const AXElement& app) {
    return ax::elementsOf(ax::copyAttr(app, "AXWindows"));
}

// An empty list may only mean a browser that has not built its tree yet: switch it on and ask
// again a few times.
std::vector<AXElement> axWindowsWithRetry(pid_t pid, const AXElement& app) {
    std::vector<AXElement> windows = axWindowsOf(app);
    if (!windows.empty()) return windows;
    auto running = platform::workspace().application(pid);
    if (!running) return windows;
    (void)dump::enableBrowserA11yIfNeeded(*running, app);
    for (int64_t attempt = 0; attempt < WINDOW_LIST_RETRIES && windows.empty(); ++attempt) {
        platform::clock().sleepFor(WINDOW_LIST_RETRY_WAIT_S);
        windows = axWindowsOf(app);
    }
    return windows;
}

bool flagTrue(const AXElement& element, std::string_view attribute) {
    return ax::axBool(element, attribute).value_or(false);
}

AXSize standardised(double w, double h) {
    return {std::fabs(w), std::fabs(h)};
}

}  // namespace

WindowMatch matchWindow(const std::vector<AXElement>& windows, const std::optional<AXRect>& rect) {
    auto ambiguous = [&] {
        WindowMatch m;
        m.refusal = withCandidates("ambiguous", windows.size());
        return m;
    };
    if (!rect) {
        if (windows.size() == 1) return {windows.front(), std::nullopt};
        return ambiguous();
    }
    const AXSize want = standardised(rect->size.width, rect->size.height);
    std::optional<AXElement> best;
    double bestDistance = 0;
    for (const auto& w : windows) {
        auto p = ax::axPoint(w, "AXPosition");
        auto s = ax::axSize(w, "AXSize");
        if (!p || !s) continue;
        double d = std::fabs(p->x - rect->origin.x) + std::fabs(p->y - rect->origin.y) +
                   std::fabs(s->width - want.width) + std::fabs(s->height - want.height);
        if (!best || d < bestDistance) {
            best = w;
            bestDistance = d;
        }
    }
    if (best && bestDistance <= windows::WINDOW_MATCH_TOLERANCE) return {best, std::nullopt};
    if (windows.size() == 1) return {windows.front(), std::nullopt};
    return {};
}

bool axSettable(const AXElement& element, std::string_view attribute) {
    auto r = platform::ax().isAttributeSettable(element, attribute);
    return r.ok() && r.value;
}

bool axSetPoint(const AXElement& element, std::string_view attribute, AXPoint point) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    return platform::ax().setAttributeValue(element, attribute, AXValue(point)) == AXError::Success;
}

bool axSetSize(const AXElement& element, std::string_view attribute, AXSize size) {
    if (!std::isfinite(size.width) || !std::isfinite(size.height)) return false;
    return platform::ax().setAttributeValue(element, attribute, AXValue(size)) == AXError::Success;
}

void postIntendedRaise(pid_t pid) {
    if (platform::services().notifications == nullptr) return;
    platform::distributedNotifications().post(windows::FOCUS_GUARD_RAISE_NOTE, std::to_string(pid),
                                              true);
}

std::optional<AXRect> frontmostCGWindowBounds(pid_t pid) {
    auto list = platform::windowServer().copyWindowInfo(
        platform::WINDOW_LIST_ON_SCREEN_ONLY | platform::WINDOW_LIST_EXCLUDE_DESKTOP_ELEMENTS,
        platform::NULL_WINDOW_ID);
    if (!list || list->array() == nullptr) return std::nullopt;
    for (const AXValue& row : *list->array()) {
        const platform::AXDictionary* d = row.dictionary();
        if (d == nullptr) continue;
        auto number = [d](std::string_view key) -> std::optional<double> {
            auto it = d->find(key);
            if (it == d->end()) return std::nullopt;
            return it->second.number();
        };
        if (number(platform::WINDOW_OWNER_PID_KEY) != static_cast<double>(pid)) continue;
        if (number(platform::WINDOW_LAYER_KEY) != 0.0) continue;
        auto bounds = d->find(platform::WINDOW_BOUNDS_KEY);
        if (bounds == d->end()) continue;
        auto rect = platform::rectFromDictionaryRepresentation(bounds->second);
        if (!rect || !(rect->size.width > 1) || !(rect->size.height > 1)) continue;
        if (auto alpha = number(platform::WINDOW_ALPHA_KEY); alpha && !(*alpha > 0)) continue;
        return rect;
    }
    return std::nullopt;
}

bool openApplicationAndWait(const std::string& bundlePath, double seconds) {
    // Shared with the completion, which may come after this function has returned.
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool opened = false;
    };
    auto wait = std::make_shared<Wait>();
    platform::workspace().openApplication(
        bundlePath, true,
        [wait](const std::optional<platform::RunningApplication>& app,
               const std::optional<std::string>& error) {
            std::lock_guard<std::mutex> lock(wait->m);
            wait->opened = app.has_value() && !error;
            wait->done = true;
            wait->cv.notify_all();
        });
    std::unique_lock<std::mutex> lock(wait->m);
    wait->cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return wait->done; });
    return wait->opened;
}

json moveWindow(pid_t pid, const std::optional<AXRect>& match, const AXRect& target) {
    if (!trusted()) return refusal("not-trusted");
    const AXElement app = AXElement::application(pid);
    std::vector<AXElement> windows = axWindowsOf(app);
    if (windows.empty()) return refusal("no-windows");
    WindowMatch m = matchWindow(windows, match);
    if (m.refusal) return *m.refusal;
    if (!m.window) return withCandidates("window-not-found", windows.size());
    const AXElement& window = *m.window;
    if (flagTrue(window, "AXFullScreen")) return refusal("fullscreen");
    if (flagTrue(window, "AXMinimized")) return refusal("minimized");
    if (!axSettable(window, "AXPosition")) return refusal("position-not-settable");
    const AXPoint origin = target.origin;
    const AXSize size = standardised(target.size.width, target.size.height);
    // Position, size, position again: a window that would not fit at the old place is resized
    // first and then lands where it was asked.
    (void)axSetPoint(window, "AXPosition", origin);
    bool resized = axSettable(window, "AXSize") && axSetSize(window, "AXSize", size);
    (void)axSetPoint(window, "AXPosition", origin);
    auto p = ax::axPoint(window, "AXPosition");
    auto s = ax::axSize(window, "AXSize");
    if (!p || !s) return refusal("readback-failed");
    auto near = [](double a, double b) { return std::fabs(a - b) <= MOVE_READBACK_TOLERANCE; };
    bool exact = near(p->x, origin.x) && near(p->y, origin.y) && near(s->width, size.width) &&
                 near(s->height, size.height);
    return {{"ok", true},
            {"exact", exact},
            {"resized", resized},
            {"applied",
             {{"x", ax::round1(p->x)},
              {"y", ax::round1(p->y)},
              {"w", ax::round1(s->width)},
              {"h", ax::round1(s->height)}}}};
}

json leaveFullscreen(pid_t pid) {
    if (!trusted()) return refusal("not-trusted");
    if (processMissing(pid)) return refusal("no-such-pid");
    const AXElement app = AXElement::application(pid);
    std::vector<AXElement> windows = axWindowsWithRetry(pid, app);
    if (windows.empty()) return refusal("no-windows");
    postIntendedRaise(pid);
    int64_t left = 0, failed = 0;
    for (const auto& w : windows) {
        AXValue v = ax::copyAttr(w, "AXFullScreen");
        if (!v.number() || *v.number() == 0) continue;
        if (axSettable(w, "AXFullScreen") &&
            platform::ax().setAttributeValue(w, "AXFullScreen", AXValue::boolean(false)) ==
                AXError::Success)
            ++left;
        else
            ++failed;
    }
    if (left > 0 || failed == 0) {
        json r = {{"ok", true}, {"left", left}, {"windows", windows.size()}};
        if (failed > 0) r["failed"] = failed;
        return r;
    }
    return {
        {"ok", false}, {"error", "set-failed"}, {"windows", windows.size()}, {"failed", failed}};
}

json unminimizeWindow(pid_t pid, uint32_t windowId) {
    if (!trusted()) return refusal("not-trusted");
    if (ax::axGetWindowFn == nullptr) return refusal("private-api-missing");
    std::optional<AXElement> window;
    for (const auto& w : ax::freshAXWindows(pid)) {
        if (w.id == windowId) {
            window = w.element;
            break;
        }
    }
    if (!window) return refusal("window-not-found");
    if (!flagTrue(*window, "AXMinimized")) return {{"ok", true}, {"already", true}};
    postIntendedRaise(pid);
    if (platform::ax().setAttributeValue(*window, "AXMinimized", AXValue::boolean(false)) !=
        AXError::Success)
        return refusal("set-failed");
    return {{"ok", true}};
}

json raiseWindow(pid_t pid, const std::optional<AXRect>& match) {
    if (!trusted()) return refusal("not-trusted");
    if (processMissing(pid)) return refusal("no-such-pid");
    const AXElement app = AXElement::application(pid);
    std::vector<AXElement> windows = axWindowsWithRetry(pid, app);
    if (windows.empty()) return refusal("no-windows");
    WindowMatch m = matchWindow(windows, match);
    if (m.refusal) return *m.refusal;
    if (!m.window) return withCandidates("window-not-found", windows.size());
    const AXElement& window = *m.window;
    if (flagTrue(window, "AXMinimized")) return refusal("minimized");
    postIntendedRaise(pid);
    bool raised = platform::ax().performAction(window, "AXRaise") == AXError::Success;
    bool main = axSettable(window, "AXMain") &&
                platform::ax().setAttributeValue(window, "AXMain", AXValue::boolean(true)) ==
                    AXError::Success;
    const json ok = {{"ok", true}};
    if (raised) return ok;
    if (platform::ax().setAttributeValue(app, "AXFrontmost", AXValue::boolean(true)) ==
        AXError::Success)
        return ok;
    auto running = platform::workspace().application(pid);
    if (!running) return main ? ok : refusal("raise-failed");
    if (running->active) return ok;
    if (platform::workspace().activate(pid, platform::ACTIVATE_IGNORING_OTHER_APPS)) return ok;
    if (!running->bundlePath || running->bundlePath->empty())
        return main ? ok : refusal("raise-failed");
    bool opened = openApplicationAndWait(*running->bundlePath, RAISE_OPEN_WAIT_S);
    return main || opened ? ok : refusal("raise-failed");
}

void runMoveWindow(pid_t pid, const std::optional<AXRect>& match, const AXRect& target) {
    cli::printJSON(moveWindow(pid, match, target));
}
void runLeaveFullscreen(pid_t pid) {
    cli::printJSON(leaveFullscreen(pid));
}
void runUnminimize(pid_t pid, uint32_t windowId) {
    cli::printJSON(unminimizeWindow(pid, windowId));
}
void runRaiseWindow(pid_t pid, const std::optional<AXRect>& match) {
    cli::printJSON(raiseWindow(pid, match));
}

}  // namespace trel::windows
