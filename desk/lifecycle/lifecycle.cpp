// The desk from construction to the end of the process: waiting for the user's displays to wake,
// creating and placing the strip or parking in the corner, the "ready" event, re-placing after a
// screen wake, and the two ways a desk ends (a "release" request and a stop), which give back
// every window and application and then let the strip go, later when the displays sleep.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "ax/geometry.h"
#include "ax/private_symbols.h"
#include "desk/desk_state.h"
#include "desk/ledger/ledger.h"
#include "desk/placement/placement.h"
#include "desk/server/desk_loop.h"
#include "desk/server/desk_server.h"
#include "platform/app_lifecycle.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "windows/displays/displays.h"

namespace trel::desk {

using nlohmann::json;

namespace {

bool isOnline(uint32_t displayID) {
    const std::vector<uint32_t> ids = windows::onlineDisplayIDs();
    return std::find(ids.begin(), ids.end(), displayID) != ids.end();
}

// Elapsed seconds as event milliseconds: one decimal, halves away from zero.
double msSince(double start) {
    return ax::round1((platform::clock().now() - start) * 1000.0);
}

uint32_t randomSerial() {
    std::random_device device;
    std::uniform_int_distribution<uint32_t> serial(1, DESK_SERIAL_MAX);
    return serial(device);
}

std::string systemVersionText() {
    const platform::OSVersion v = platform::systemSettings().operatingSystemVersion();
    std::string text = "Version " + std::to_string(v.major) + "." + std::to_string(v.minor);
    if (v.patch != 0) text += "." + std::to_string(v.patch);
    return text;
}

bool flag(const json& r, const char* key) {
    auto it = r.find(key);
    return it != r.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool DeskServer::displaysAsleep(uint32_t excluding) {
    std::optional<json> child;
    if (io_.childDisplayPower) child = io_.childDisplayPower();
    return deskUserDisplaysAsleepFrom(child, excluding);
}

json DeskServer::ledger() const {
    json handedList = json::array(), ownedList = json::array();
    for (const auto& [windowId, h] : handed)
        handedList.push_back({{"bundleId", h.bundleId},
                              {"frame", ax::rectJSON(h.frame)},
                              {"pid", h.pid},
                              {"windowId", windowId}});
    for (const auto& [pid, o] : owned)
        ownedList.push_back({{"bundleId", o.bundleId}, {"launchedAt", o.launchedAt}, {"pid", pid}});
    json pendingList = json::array();
    for (const auto& [key, launch] : pendingLaunches)
        pendingList.push_back(deskPendingLaunchJSON(launch));
    return {{"displayId", displayID}, {"handed", handedList},
            {"mode", mode},           {"owned", ownedList},
            {"pending", pendingList}, {"pid", static_cast<int64_t>(::getpid())}};
}

void DeskServer::carry(std::vector<DeskHanded> handedLeft, std::vector<DeskOwned> ownedLeft,
                       std::vector<DeskPendingLaunch> launchesLeft) {
    if (handedLeft.empty() && ownedLeft.empty() && launchesLeft.empty()) return;
    for (DeskHanded& h : handedLeft) handed[h.windowId] = std::move(h);
    for (DeskOwned& o : ownedLeft) owned[o.pid] = std::move(o);
    for (DeskPendingLaunch& p : launchesLeft) {
        p.inFlight = false;
        pendingLaunches[++launchSerial_] = std::move(p);
    }
    // At once, and over the kept ledger: it names this desk now, with what it still holds.
    deskWriteLedger(ledgerPath, ledger());
}

void DeskServer::settleLedger() {
    if (handed.empty() && owned.empty() && pendingLaunches.empty()) {
        if (ledgerPath) (void)::unlink(ledgerPath->c_str());
        return;
    }
    deskWriteLedger(ledgerPath, ledger());
}

void DeskServer::startWhenAwake(int64_t width, int64_t height, bool forceFallback,
                                double wakeTimeout) {
    startedWidth = width;
    startedHeight = height;
    if (forceFallback || !deskVirtualDisplayClassesPresent() || !displaysAsleep(0))
        return start(width, height, forceFallback);
    waitingForWake = true;
    const double since = platform::clock().now();
    event(
        {{"event", "waiting-for-wake"}, {"timeoutMs", static_cast<int64_t>(wakeTimeout * 1000.0)}});
    std::weak_ptr<int> alive = alive_;
    wakeTimer_ = deskLoop().repeat(DESK_WAKE_POLL_S, [this, alive, since, wakeTimeout] {
        if (alive.lock()) wakeTick(since, wakeTimeout);
    });
}

void DeskServer::wakeTick(double since, double wakeTimeout) {
    auto stopTimer = [this] {
        if (wakeTimer_) wakeTimer_->cancel();
        wakeTimer_.reset();
    };
    if (!waitingForWake) return stopTimer();
    if (displaysAsleep(0)) {
        if (platform::clock().now() - since <= wakeTimeout) return;
        stopTimer();
        waitingForWake = false;
        event({{"event", "refused"}, {"reason", "displays-asleep"}, {"waitedMs", msSince(since)}});
        return io_.exitNow(DESK_EXIT_DISPLAYS_ASLEEP);
    }
    stopTimer();
    std::weak_ptr<int> alive = alive_;
    deskLoop().after(DESK_WOKE_DELAY_S, [this, alive, since] {
        if (!alive.lock() || !waitingForWake) return;
        waitingForWake = false;
        event({{"event", "woke"}, {"waitedMs", msSince(since)}});
        start(startedWidth, startedHeight, false);
    });
}

void DeskServer::start(int64_t width, int64_t height, bool forceFallback) {
    const double t0 = platform::clock().now();
    std::string reason = forceFallback ? "forced" : "classes-missing";
    bool strip = false;
    if (!forceFallback && deskVirtualDisplayClassesPresent()) {
        std::weak_ptr<int> alive = alive_;
        std::optional<DeskDisplay> created =
            deskCreateVirtualDisplay(width, height, randomSerial(), [this, alive] {
                platform::RunLoop::main().perform([this, alive] {
                    if (alive.lock()) event({{"event", "display-terminated"}});
                });
            });
        if (!created) {
            reason = "create-failed";
        } else {
            const double deadline = platform::clock().now() + DESK_ONLINE_WAIT_S;
            bool listed = isOnline(created->id);
            while (!listed && platform::clock().now() < deadline) {
                sleep(DESK_ONLINE_STEP_S);
                listed = isOnline(created->id);
            }
            if (!listed) {
                reason = "display-never-online";
                created.reset();
            } else {
                displayID = created->id;
                display.emplace(std::move(*created));
                onlineMs = msSince(t0);
                placeAtStart({static_cast<double>(width), static_cast<double>(height)});
                mode = "virtual-display";
                startCursorGuard();
                watchReconfiguration();
                watchWake();
                strip = true;
            }
        }
    }
    if (!strip) parkInCorner(width, height);
    deskWriteLedger(ledgerPath, ledger());
    event({{"event", "ready"},
           {"mode", mode},
           {"fallbackReason", strip ? json() : json(reason)},
           {"displayId", displayID},
           {"bounds", ax::rectJSON(bounds)},
           {"cornerOnly", cornerOnly},
           {"onlineMs", onlineMs},
           {"onlineTargetMs", onlineTargetMs},
           {"onlineWithinTarget", onlineMs >= 0 && onlineMs <= onlineTargetMs},
           {"classes", deskVirtualDisplayClassesPresent()},
           {"axTrusted", platform::ax().isProcessTrusted()},
           {"windowIdentity", ax::axGetWindowFn.get() != nullptr},
           {"pidClick", ax::slEventPostToPidFn.get() != nullptr},
           {"macOS", systemVersionText()}});
}

void DeskServer::parkInCorner(int64_t width, int64_t height) {
    const std::vector<platform::AXRect> physical = deskPhysicalDisplayBounds(0);
    // With no display at all the corner is undefined; the origin of the global space stands in.
    double maxX = 1, maxY = 1;
    if (!physical.empty()) {
        maxX = maxY = -INFINITY;
        for (const platform::AXRect& r : physical) {
            maxX = std::max(maxX, r.origin.x + r.size.width);
            maxY = std::max(maxY, r.origin.y + r.size.height);
        }
    }
    bounds = {{maxX - 1, maxY - 1}, {static_cast<double>(width), static_cast<double>(height)}};
    mode = "corner-park";
    display.reset();
    displayID = 0;
    onlineMs = -1.0;
    cornerOnly = false;
}

void DeskServer::watchWake() {
    std::weak_ptr<int> alive = alive_;
    wakeObserver_ = platform::applicationLifecycle().observeScreensDidWake([this, alive] {
        if (!alive.lock()) return;
        deskLoop().after(DESK_WOKE_DELAY_S, [this, alive] {
            if (alive.lock()) screensWoke();
        });
    });
}

void DeskServer::screensWoke() {
    const bool corner = place();
    event({{"event", "display-changed"},
           {"reason", "wake"},
           {"online", isOnline(displayID)},
           {"bounds", ax::rectJSON(bounds)},
           {"cornerOnly", corner}});
}

json DeskServer::teardown() {
    tornDown_ = true;
    teardownDeadline_ = platform::clock().now() + DESK_TEARDOWN_WAIT_S;
    stopCursorGuard();
    json restored = json::array();
    for (auto it = handed.begin(); it != handed.end();) {
        json r = deskRestoreWindow(it->second.pid, it->first, it->second.frame);
        const bool gone = flag(r, "ok") || r.value("reason", "") == "window-gone";
        restored.push_back(std::move(r));
        it = gone ? handed.erase(it) : std::next(it);
    }
    json ended = json::array(), kept = json::array();
    // A copy: the run loop turns while each quits, and a launch wait may finish meanwhile.
    const std::map<int32_t, DeskOwned> ending = owned;
    for (const auto& [pid, o] : ending) {
        json r = deskEndOwnedApp(pid, o.bundleId, o.launchedAt, desk::DESK_QUIT_WAIT);
        if (flag(r, "kept")) kept.push_back(r);
        // One that will not end stays owned, and in the ledger.
        if (deskEndSettled(r))
            owned.erase(pid);
        else if (auto it = owned.find(pid); it != owned.end())
            it->second.windows.clear();
        ended.push_back(std::move(r));
    }
    // No owned application is left for their callbacks to park windows of.
    ownedObservers.clear();
    columns.clear();
    brought.clear();
    settleLaunches(ended, kept);
    settleLedger();
    json stranded = json::array();
    for (const auto& [windowId, record] : handed) stranded.push_back(windowId);
    return {{"restored", restored}, {"ended", ended}, {"stranded", stranded}, {"kept", kept}};
}

void DeskServer::releaseDisplay(double maxWait, std::optional<bool> asleepNow,
                                std::function<void(json)> done) {
    if (!display) return done({{"displayReleased", true}});
    const double since = platform::clock().now();
    const bool asleep = asleepNow ? *asleepNow : displaysAsleep(displayID);
    if (!asleep) return letGo(since, done);
    releaseDeferred = true;
    event({{"event", "release-deferred"}, {"reason", "displays-asleep"}});
    std::weak_ptr<int> alive = alive_;
    auto timer = std::make_shared<std::shared_ptr<platform::TimerSource>>();
    *timer = deskLoop().repeat(DESK_RELEASE_POLL_S, [this, alive, since, maxWait, done, timer] {
        if (!alive.lock() || !*timer) return;
        if (displaysAsleep(displayID) && platform::clock().now() - since <= maxWait) return;
        (*timer)->cancel();
        timer->reset();
        deskLoop().after(DESK_WOKE_DELAY_S, [this, alive, since, done] {
            if (alive.lock()) letGo(since, done);
        });
    });
    releaseTimers_.push_back(*timer);
}

void DeskServer::letGo(double since, const std::function<void(json)>& done) {
    unwatchReconfiguration();
    display.reset();
    const double deadline = platform::clock().now() + DESK_LET_GO_WAIT_S;
    bool listed = isOnline(displayID);
    while (listed && platform::clock().now() < deadline) {
        deskLoop().runFor(DESK_LET_GO_STEP_S);
        listed = isOnline(displayID);
    }
    done({{"displayReleased", !listed},
          {"releaseWaitedMs", msSince(since)},
          {"deferred", releaseDeferred}});
}

void DeskServer::release(const json& id) {
    if (waitingForWake) {
        waitingForWake = false;
        reply(id, {{"ok", true}, {"canceled", "waiting-for-wake"}});
        return io_.exitNow(DESK_EXIT_OK);
    }
    const json result = teardown();
    const bool asleep = display && displaysAsleep(displayID);
    json answer = result;
    answer["releaseDeferred"] = asleep;
    reply(id, answer);
    releaseDisplay(DESK_RELEASE_WAIT_S, asleep, [this, result](json released) {
        json all = result;
        all.update(released);
        event({{"event", "released"}, {"result", all}});
        io_.exitNow(DESK_EXIT_OK);
    });
}

void DeskServer::stop(int32_t code) {
    deskSerially([this, code] { stopNow(code); });
}

void DeskServer::stopNow(int32_t code) {
    if (waitingForWake) {
        event({{"event", "stopped"}, {"result", {{"canceled", "waiting-for-wake"}}}});
        return io_.exitNow(code);
    }
    event({{"event", "stopped"}, {"result", teardown()}});
    releaseDisplay(DESK_STOP_RELEASE_WAIT_S, std::nullopt, [this, code](json released) {
        event({{"event", "released"}, {"result", released}});
        io_.exitNow(code);
    });
}

}  // namespace trel::desk
