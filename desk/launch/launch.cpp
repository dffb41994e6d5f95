// Launching an application onto the desk: the checks, the open, the wait that parks its windows
// and hides them from the user (or gives up and ends it), and the observer that parks the windows
// it opens later.

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <memory>
#include <set>

#include "ax/readers.h"
#include "ax/windows.h"
#include "cli/lookup.h"
#include "desk/columns/columns.h"
#include "desk/desk_state.h"
#include "desk/launch/launch.h"
#include "desk/ledger/ledger.h"
#include "desk/server/desk_loop.h"
#include "desk/server/desk_server.h"
#include "platform/app_lifecycle.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "windows/list/window_rows.h"

namespace trel::desk {

using nlohmann::json;
using platform::AXElement;
using platform::AXError;
using platform::AXRect;

namespace {

constexpr std::string_view WINDOW_CREATED = "AXWindowCreated";
constexpr size_t BUNDLE_ID_MIN = 3, BUNDLE_ID_MAX = 160;
constexpr std::array<std::string_view, 4> DENIED_WORDS{"securityagent", "systempreferences",
                                                       "systemsettings", "loginwindow"};

json refusal(std::string_view reason) {
    return {{"ok", false}, {"reason", reason}};
}

std::string fallbackTask(int32_t pid) {
    return "app-" + std::to_string(pid);
}

// The task of an owned application's windows, also once its record is gone.
std::string taskOf(const DeskServer& server, int32_t pid) {
    auto it = server.owned.find(pid);
    return it == server.owned.end() ? fallbackTask(pid) : it->second.task;
}

// The windows of `pid` the user can see now: on-screen, in the normal layer, with bounds whose
// inside meets a user display.
std::vector<uint32_t> visibleWindows(int32_t pid, const std::vector<AXRect>& userDisplays) {
    std::vector<uint32_t> out;
    auto rows = windows::copyWindowRows(platform::WINDOW_LIST_ON_SCREEN_ONLY |
                                        platform::WINDOW_LIST_EXCLUDE_DESKTOP_ELEMENTS);
    if (!rows) return out;
    for (const platform::AXDictionary& row : *rows) {
        if (windows::rowInteger(row, platform::WINDOW_OWNER_PID_KEY) != pid) continue;
        if (windows::rowInteger(row, platform::WINDOW_LAYER_KEY).value_or(-1) != 0) continue;
        auto bounds = ax::windowServerBounds(row);
        if (!bounds) continue;
        const AXRect inside = deskInset(*bounds, 1);
        const bool seen = std::any_of(userDisplays.begin(), userDisplays.end(),
                                      [&](const AXRect& d) { return deskIntersects(inside, d); });
        if (!seen) continue;
        auto number = windows::rowInteger(row, platform::WINDOW_NUMBER_KEY);
        if (number && *number > 0 && *number <= UINT32_MAX)
            out.push_back(static_cast<uint32_t>(*number));
    }
    return out;
}

// What one launch's wait keeps between ticks.
struct LaunchWait {
    json id;
    int32_t pid = 0;
    double begin = 0, deadline = 0;
    std::optional<double> firstSeen, parkedAt;
    std::vector<uint32_t> parked;
    std::shared_ptr<platform::TimerSource> timer;
    bool finished = false;
};

}  // namespace

std::optional<std::string> deskLaunchableBundleId(const json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const std::string& id = value->get_ref<const std::string&>();
    if (id.size() < BUNDLE_ID_MIN || id.size() > BUNDLE_ID_MAX) return std::nullopt;
    std::string lowered;
    for (char c : id) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '.' && c != '-') return std::nullopt;
        lowered.push_back(static_cast<char>(std::tolower(u)));
    }
    for (std::string_view word : DENIED_WORDS)
        if (lowered.find(word) != std::string::npos) return std::nullopt;
    return id;
}

double deskMs(double seconds) {
    return std::round(seconds * 10000.0) / 10.0;
}

bool deskIntersects(const AXRect& a, const AXRect& b) {
    const double left = std::max(a.origin.x, b.origin.x);
    const double right = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double top = std::max(a.origin.y, b.origin.y);
    const double bottom = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return left < right && top < bottom;
}

AXRect deskInset(const AXRect& r, double by) {
    return {{r.origin.x + by, r.origin.y + by}, {r.size.width - 2 * by, r.size.height - 2 * by}};
}

void DeskServer::launch(const json& id, const json& request) {
    if (!platform::ax().isProcessTrusted()) return reply(id, refusal("accessibility-denied"));
    const json* given =
        request.is_object() && request.contains("bundleId") ? &request.at("bundleId") : nullptr;
    const std::optional<std::string> bundleId = deskLaunchableBundleId(given);
    auto& workspace = platform::workspace();
    const std::optional<std::string> url =
        bundleId ? workspace.urlForApplication(*bundleId) : std::nullopt;
    if (!url) return reply(id, refusal("app-not-installed"));
    if (static_cast<int64_t>(owned.size()) + launchesInFlight > DESK_OWNED_LIMIT)
        return reply(id, refusal("too-many-owned-apps"));

    DeskPendingLaunch pending;
    pending.bundleId = *bundleId;
    for (const auto& app : workspace.runningApplications()) {
        pending.before.insert(app.pid);
        if (app.bundleIdentifier == *bundleId) pending.runningPids.push_back(app.pid);
    }
    platform::Workspace::OpenConfiguration configuration;
    configuration.activates = false;
    configuration.createsNewInstance = true;
    configuration.addsToRecentItems = false;
    configuration.arguments = {std::string(DESK_LAUNCH_ARGUMENT_NAME),
                               std::string(DESK_LAUNCH_ARGUMENT_VALUE)};
    const json* taskValue =
        request.is_object() && request.contains("task") ? &request.at("task") : nullptr;
    pending.task = deskColumnKey(taskValue);
    pending.begin = platform::clock().now();
    pending.requestedAt = platform::clock().wallNow();
    pending.inFlight = true;
    pending.id = id;

    const uint64_t key = ++launchSerial_;
    pendingLaunches[key] = std::move(pending);
    ++launchesInFlight;
    // In the ledger before the request goes out: a desk that ends before the completion comes
    // leaves word to end what the launch brings up.
    deskWriteLedger(ledgerPath, ledger());

    std::weak_ptr<int> alive = alive_;
    // The completion may come on any thread. What it says is handed over at once, also while a
    // teardown waits for it in the run loop; what it leads to runs as main-queue work.
    auto completion = [this, alive, key](const std::optional<platform::RunningApplication>& app,
                                         const std::optional<std::string>& error) {
        deskLoop().perform([this, alive, key, app, error] {
            if (!alive.lock()) return;
            auto it = pendingLaunches.find(key);
            if (it == pendingLaunches.end()) return;
            it->second.completed = true;
            it->second.app = app;
            it->second.error = error;
            deskLoop().after(0, [this, alive, key] {
                if (alive.lock()) (void)completeLaunch(key);
            });
        });
    };
    const json* path =
        request.is_object() && request.contains("path") ? &request.at("path") : nullptr;
    if (path && path->is_string() && !path->get_ref<const std::string&>().empty())
        workspace.openFiles({path->get<std::string>()}, *url, configuration, std::move(completion));
    else
        workspace.openApplication(*url, configuration, std::move(completion));
}

std::optional<json> DeskServer::completeLaunch(uint64_t key) {
    auto it = pendingLaunches.find(key);
    if (it == pendingLaunches.end() || !it->second.inFlight || !it->second.completed)
        return std::nullopt;
    const DeskPendingLaunch launch = std::move(it->second);
    pendingLaunches.erase(it);
    --launchesInFlight;
    auto recorded = [this] {
        if (tornDown_) return settleLedger();
        deskWriteLedger(ledgerPath, ledger());
    };
    if (!launch.app) {
        recorded();
        json r = refusal("launch-failed");
        r["detail"] = launch.error.value_or("");
        reply(launch.id, std::move(r));
        return std::nullopt;
    }
    const int32_t pid = launch.app->pid;
    if (launch.before.count(pid)) {
        recorded();
        json r = refusal("single-instance-app");
        r["pid"] = pid;
        reply(launch.id, std::move(r));
        return std::nullopt;
    }
    const double launchedAt =
        platform::applicationLifecycle().launchDate(pid).value_or(platform::clock().wallNow());
    owned[pid] =
        DeskOwned{pid, launch.bundleId, launchedAt, {}, launch.task.value_or(fallbackTask(pid))};
    deskWriteLedger(ledgerPath, ledger());
    if (!tornDown_) {
        watchOwnedWindows(pid);
        waitAndPark(launch.id, pid, launch.begin);
        return std::nullopt;
    }

    // The desk is being given back: what the launch brought up is ended, not parked. Its record
    // stays until it is settled, so a desk killed meanwhile still leaves word of it.
    const double wait =
        std::clamp(teardownDeadline_ - platform::clock().now(), 0.0, desk::DESK_QUIT_WAIT);
    json ended = deskEndOwnedApp(pid, launch.bundleId, launchedAt, wait);
    if (deskEndSettled(ended)) owned.erase(pid);
    settleLedger();
    auto front = platform::workspace().frontmostApplication();
    reply(launch.id, {{"ok", false},
                      {"reason", "no-window"},
                      {"pid", pid},
                      {"windows", json::array()},
                      {"launchToParkedMs", deskMs(platform::clock().now() - launch.begin)},
                      {"visibleOnUserDisplaysMs", 0.0},
                      {"front", front && front->pid == pid ? "owned-app" : "unchanged"},
                      {"ended", ended}});
    return ended;
}

void DeskServer::settleLaunches(json& ended, json& kept) {
    auto record = [&](json r) {
        if (r.value("kept", false) == true) kept.push_back(r);
        ended.push_back(std::move(r));
    };
    // Leave one polite quit wait for what the last completion brings up.
    const double waitUntil = teardownDeadline_ - desk::DESK_QUIT_WAIT;
    auto flying = [this] {
        return std::any_of(pendingLaunches.begin(), pendingLaunches.end(),
                           [](const auto& p) { return p.second.inFlight && !p.second.completed; });
    };
    while (flying() && platform::clock().now() < waitUntil)
        deskLoop().runFor(DESK_LAUNCH_FLIGHT_SLICE_S);

    std::vector<uint64_t> keys;
    for (const auto& [key, launch] : pendingLaunches) keys.push_back(key);
    // Looked up afresh each time: the run loop turns while each product quits.
    for (uint64_t key : keys) {
        auto it = pendingLaunches.find(key);
        if (it == pendingLaunches.end()) continue;
        if (it->second.inFlight) {
            // One still in flight stays in the ledger, for the next recovery.
            if (auto r = completeLaunch(key)) record(std::move(*r));
            continue;
        }
        const DeskPendingLaunch carried = it->second;
        std::set<int32_t> exclude;
        for (const auto& [pid, o] : owned) exclude.insert(pid);
        const double wait =
            std::clamp(teardownDeadline_ - platform::clock().now(), 0.0, desk::DESK_QUIT_WAIT);
        DeskLaunchEnding ending = deskEndLaunchProducts(carried, exclude, wait);
        for (json& r : ending.ended) record(std::move(r));
        for (DeskOwned& o : ending.left) owned[o.pid] = std::move(o);
        if (ending.settled) pendingLaunches.erase(key);
    }
}

// The window-created callback of an owned application's observer.
void deskWindowCreated(DeskServer* server, const AXElement& element) {
    if (server == nullptr) return;
    if (ax::axRole(element) != "AXWindow") return;
    const int32_t pid = element.pid();
    if (!server->owned.count(pid)) return;
    const std::optional<uint32_t> id = ax::axWindowNumber(element);
    const AXError moved = server->park(element, id, taskOf(*server, pid));
    // Parking may have changed the records: look the application up again.
    auto it = server->owned.find(pid);
    if (moved == AXError::Success && id && it != server->owned.end())
        it->second.windows.insert(*id);
}

void DeskServer::watchOwnedWindows(int32_t pid) {
    std::weak_ptr<int> alive = alive_;
    auto created = platform::ax().createObserver(
        pid, [this, alive](const AXElement& element, const std::string& notification) {
            if (notification != WINDOW_CREATED) return;
            deskWindowCreated(alive.lock() ? this : nullptr, element);
        });
    // Without an observer the launch wait still parks the windows it finds.
    if (!created.ok() || !created.value) return;
    (void)created.value->addNotification(AXElement::application(pid), std::string(WINDOW_CREATED));
    ownedObservers[pid] = created.value;
}

void DeskServer::waitAndPark(const json& id, int32_t pid, double begin) {
    auto wait = std::make_shared<LaunchWait>();
    wait->id = id;
    wait->pid = pid;
    wait->begin = begin;
    wait->deadline = platform::clock().now() + DESK_LAUNCH_WAIT_S;
    std::weak_ptr<int> alive = alive_;
    std::weak_ptr<LaunchWait> weakWait = wait;
    auto finish = [this](LaunchWait& w, bool success) {
        w.finished = true;
        if (w.timer) w.timer->cancel();
        const double now = platform::clock().now();
        const double visibleMs = w.firstSeen ? deskMs(now - *w.firstSeen) : 0.0;
        json ended = nullptr;
        auto record = owned.find(w.pid);
        // Once torn down, ending the application is teardown's.
        if (!success && record != owned.end() && !tornDown_) {
            const DeskOwned gone = record->second;
            record->second.windows.clear();
            ownedObservers.erase(w.pid);
            for (uint32_t window : gone.windows) removeFromColumns(window);
            (void)layoutColumns({});
            ended = deskEndOwnedApp(w.pid, gone.bundleId, gone.launchedAt, desk::DESK_QUIT_WAIT);
            // The record goes only once the application is settled: one that will not end stays
            // owned, and in the ledger.
            if (deskEndSettled(ended)) owned.erase(w.pid);
            deskWriteLedger(ledgerPath, ledger());
        }
        auto front = platform::workspace().frontmostApplication();
        reply(w.id, {{"ok", success},
                     {"reason",
                      success ? json(nullptr) : json(w.parkedAt ? "still-visible" : "no-window")},
                     {"pid", w.pid},
                     {"windows", w.parked},
                     {"launchToParkedMs", deskMs(platform::clock().now() - w.begin)},
                     {"visibleOnUserDisplaysMs", visibleMs},
                     {"front", front && front->pid == w.pid ? "owned-app" : "unchanged"},
                     {"ended", ended}});
    };
    auto tick = [this, alive, weakWait, finish] {
        auto held = weakWait.lock();
        if (!alive.lock() || !held || held->finished) return;
        LaunchWait& w = *held;
        // A desk being given back parks nothing more.
        if (tornDown_) return finish(w, false);
        const std::vector<AXRect> userDisplays = deskPhysicalDisplayBounds(displayID);
        const bool anyVisible = !visibleWindows(w.pid, userDisplays).empty();
        const double now = platform::clock().now();
        if (!w.firstSeen && anyVisible) w.firstSeen = now;
        if (!w.parkedAt) {
            const std::vector<ax::FreshWindow> found = ax::freshAXWindows(w.pid);
            if (!found.empty()) {
                const std::string task = taskOf(*this, w.pid);
                for (const ax::FreshWindow& f : found)
                    if (park(f.element, f.id, task) == AXError::Success) w.parked.push_back(f.id);
                if (auto it = owned.find(w.pid); it != owned.end())
                    it->second.windows.insert(w.parked.begin(), w.parked.end());
                w.parkedAt = platform::clock().now();
            }
        }
        if (w.parkedAt && !anyVisible) return finish(w, true);
        if (platform::clock().now() > w.deadline || !owned.count(w.pid)) return finish(w, false);
    };
    // The timer holds the wait; the wait holds the timer only weakly through its own handle, so
    // dropping the timer once finished frees both.
    wait->timer = deskLoop().repeat(DESK_LAUNCH_TICK_S, [wait, tick]() mutable {
        if (!wait) return;
        tick();
        if (wait->finished) {
            // Freed on the next turn, not inside the timer's own firing.
            deskLoop().after(0, [timer = std::move(wait->timer)] {});
            wait.reset();
        }
    });
}

}  // namespace trel::desk
