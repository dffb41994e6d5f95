#include "perception/eyes/ax_feed.h"

#include <unistd.h>
#include <algorithm>
#include <cstdio>

#include "ax/ax_health.h"
#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "cli/lookup.h"
#include "dump/collect/collect.h"
#include "dump/priming/priming.h"
#include "perception/eyes/ax_notes.h"
#include "perception/eyes/caret_filter.h"
#include "platform/ax_runloop_source.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "windows/browsers/browser.h"
#include "windows/displays/displays.h"

namespace trel::perception {

using nlohmann::json;
using platform::AXElement;

namespace {

double uptime() {
    return platform::clock().now();
}

std::optional<std::string> nonEmpty(std::optional<std::string> s) {
    if (s && s->empty()) return std::nullopt;
    return s;
}

// A window note's role and subrole, read under the short hierarchy time-out.
std::pair<std::optional<std::string>, std::optional<std::string>> windowRoles(
    const AXElement& element) {
    AXElement bounded = element;
    (void)ax::setMessagingTimeout(bounded, EYES_WINDOW_NOTE_TIMEOUT_S);
    return {nonEmpty(ax::axString(bounded, "AXRole")),
            nonEmpty(ax::axString(bounded, "AXSubrole"))};
}

dump::DumpCollection dumpOf(pid_t pid, bool lazy, dump::EyesNodeCache* cache, int64_t budgetMs,
                            int64_t totalMs) {
    dump::DumpOptions o;
    o.targetPid = pid;
    o.budgetMs = budgetMs;
    o.totalMs = totalMs;
    o.allowLazyA11y = lazy;
    o.cache = cache;
    o.focusedWindow = false;
    o.hierarchy = true;
    return dump::collectDump(o);
}

}  // namespace

EyesAXFeed::EyesAXFeed(EyesEmitter& emitter, EyesShared& shared)
    : emitter_(emitter), shared_(shared), self_(std::make_shared<EyesAXFeed*>(this)) {
    exitProcess = [](int32_t code) {
        std::fflush(stdout);
        ::_exit(code);
    };
}

EyesAXFeed::~EyesAXFeed() {
    self_.reset();
    if (observer_) platform::removeObserverRunLoopSource(*observer_);
}

void EyesAXFeed::start() {
    std::vector<std::function<void()>> early;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (running_) return;
        running_ = true;
        if (!loop) loop = platform::makeThreadQueue("trel-eyes.ax");
        early.swap(early_);
    }
    std::weak_ptr<EyesAXFeed*> weak = self_;
    appObserver_ = platform::workspace().observeDidActivateApplication([weak](pid_t pid) {
        auto s = weak.lock();
        if (!s) return;
        EyesAXFeed& feed = **s;
        if (feed.pinnedPid) return;
        auto app = platform::workspace().application(pid);
        if (!app) return;
        feed.shared_.setFrontPid(app->pid);
        feed.announce(*app);
        feed.post([&feed] { feed.wantFront = true; });
    });
    loop->async([weak, early = std::move(early)] {
        for (const auto& block : early) block();
        auto s = weak.lock();
        if (!s) return;
        (*s)->timerArmed_ = true;
        (*s)->fire();
    });
}

void EyesAXFeed::post(std::function<void()> block) {
    std::shared_ptr<platform::Queue> thread;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!running_) {
            early_.push_back(std::move(block));
            return;
        }
        thread = loop;
    }
    std::weak_ptr<EyesAXFeed*> weak = self_;
    thread->async([weak, block = std::move(block)] {
        block();
        if (auto s = weak.lock()) (*s)->reschedule();
    });
}

void EyesAXFeed::requestRefresh(bool full) {
    post([this, full] {
        wantRefresh = true;
        if (full) wantFull = true;
    });
}

void EyesAXFeed::primeBrowsers(const std::unordered_set<int32_t>& excluding) {
    post([excluding] { dump::primeBrowserA11y(excluding); });
}

void EyesAXFeed::setStream(uint32_t displayID, std::optional<Rect> bounds) {
    std::lock_guard<std::mutex> lock(lock_);
    displayID_ = displayID;
    streamBounds_ = bounds;
}

uint32_t EyesAXFeed::displayID() {
    std::lock_guard<std::mutex> lock(lock_);
    return displayID_;
}

std::optional<Rect> EyesAXFeed::streamBounds() {
    std::lock_guard<std::mutex> lock(lock_);
    return streamBounds_;
}

void EyesAXFeed::announce(const platform::RunningApplication& app) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (app.pid <= 0 || app.pid == announcedPid_) return;
        announcedPid_ = app.pid;
    }
    emitter_.emit("front", {{"pid", app.pid},
                            {"app", app.localizedName.value_or("")},
                            {"bundleId", app.bundleIdentifier.value_or("")}});
}

// ---- Notifications and timing ------------------------------------------------------------------

void EyesAXFeed::noted(const AXElement& element, const std::string& name) {
    const bool known =
        cache.contains(element) || rowIdentities.count(dump::elementIdentity(element)) > 0;
    if (!eyesNoteNeedsWalk(name, known)) {
        ++droppedNotes;
        return;
    }
    const double now = uptime();
    std::string kind = eyesNoteKind(name);
    if (kind == "window") {
        auto [role, subrole] = windowRoles(element);
        if (eyesWindowNoteUndecided(role, subrole) && undecidedWindows.size() < maxNotes) {
            undecidedWindows.push_back(element);
            kind.clear();
        } else {
            kind = eyesWindowNoteKind(role, subrole);
        }
    }
    if (!kind.empty()) ++noteKinds[kind];
    if (schedule.notifyFirst < 0) {
        schedule.notifyFirst = now;
        emitter_.emit("ax-diff", eyesPendingPayload(frontPid, "notify"));
    }
    schedule.notifyLast = now;
    if (notes.size() >= maxNotes) {
        notesOverflow = true;
    } else {
        notes.emplace_back(element, name);
    }
    reschedule();
}

void EyesAXFeed::reschedule() {
    if (!timerArmed_ || !loop) return;
    const double now = uptime();
    const uint64_t generation = ++timerGeneration_;
    auto due = eyesNextWalkAt(wantFront || wantRefresh || wantFull, schedule, now);
    if (!due) return;
    std::weak_ptr<EyesAXFeed*> weak = self_;
    loop->asyncAfter(std::max(*due - now, 0.0), [weak, generation] {
        auto s = weak.lock();
        if (s && (*s)->timerGeneration_ == generation) (*s)->fire();
    });
}

void EyesAXFeed::fire() {
    const double now = uptime();
    auto due = eyesNextWalkAt(wantFront || wantRefresh || wantFull, schedule, now);
    if (due && *due <= now + 0.001) walk(now);
    reschedule();
}

// ---- The walk ----------------------------------------------------------------------------------

void EyesAXFeed::attach(pid_t pid) {
    if (observer_) platform::removeObserverRunLoopSource(*observer_);
    observer_.reset();
    registered = 0;
    appElement_ = AXElement::application(pid);
    std::weak_ptr<EyesAXFeed*> weak = self_;
    auto created =
        platform::ax().createObserver(pid, [weak](const AXElement& e, const std::string& name) {
            if (auto s = weak.lock()) (*s)->noted(e, name);
        });
    // Without an observer the application is walked on demand only, until the next change.
    if (!created.ok() || !created.value) return;
    observer_ = created.value;
    for (std::string_view name : EYES_NOTIFICATIONS)
        if (observer_->addNotification(*appElement_, std::string(name)) ==
            platform::AXError::Success)
            ++registered;
    if (loop) (void)platform::addObserverRunLoopSource(*observer_, loop);
}

void EyesAXFeed::walk(double now) {
    // Trigger.
    std::string trigger = "notify";
    bool fullRequested = false;
    if (wantFront) {
        trigger = "front";
        fullRequested = wantFull;
    } else if (wantFull) {
        trigger = "full";
        fullRequested = true;
    } else if (wantRefresh) {
        trigger = "refresh";
    }
    const bool onDemand = trigger != "notify";
    wantFront = wantRefresh = wantFull = false;

    // Take the notes.
    auto taken = std::move(notes);
    notes.clear();
    for (const AXElement& w : undecidedWindows) {
        auto [role, subrole] = windowRoles(w);
        ++noteKinds[eyesWindowNoteKind(role, subrole)];
    }
    undecidedWindows.clear();
    auto kinds = std::move(noteKinds);
    noteKinds.clear();
    const int64_t dropped = droppedNotes;
    droppedNotes = 0;
    const bool overflow = notesOverflow;
    notesOverflow = false;
    const double takenFirst = schedule.notifyFirst;
    schedule.notifyFirst = schedule.notifyLast = -1;
    if (trigger == "notify") schedule.lastNotifyWalk = now;

    // Trust.
    if (!platform::ax().isProcessTrusted()) {
        emitter_.emit(
            "error",
            {{"error", "accessibility-lost"}, {"reason", "accessibility-lost"}, {"ready", false}});
        exitProcess(EYES_EXIT_ACCESSIBILITY_LOST);
        return;
    }

    // Application.
    std::optional<platform::RunningApplication> app =
        pinnedPid ? platform::workspace().application(*pinnedPid)
                  : platform::workspace().frontmostApplication();
    if (!app || app->pid <= 0) return;
    const pid_t pid = app->pid;
    const bool changedApp = pid != frontPid;
    ax::axErrorStreak = 0;

    if (changedApp) {
        frontPid = pid;
        previous.clear();
        cache.clear();
        rowIdentities.clear();
        shared_.setFrontPid(pid);
        announce(*app);
        attach(pid);
        geometryChanged = true;
        lastTitle.clear();
        lastURL.clear();
        lastURLAt = -1e9;
    }
    const AXElement appElement = appElement_ ? *appElement_ : AXElement::application(pid);

    // Invalidation sets.
    std::unordered_set<AXElement> nodes, subtrees;
    bool notifyAll = overflow;
    int resolves = 0;
    auto spend = [&]() {
        if (resolves >= maxResolves) {
            notifyAll = true;
            return false;
        }
        ++resolves;
        return true;
    };
    if (!changedApp) {
        for (const auto& [element, name] : taken) {
            if (notifyAll) break;
            if (name == "AXMenuOpened" || name == "AXMenuClosed") shared_.markRegionStale();
            if (element == appElement) {
                if (name != "AXValueChanged" && name != "AXTitleChanged") notifyAll = true;
                continue;
            }
            std::optional<std::string> role = cache.roleOf(element);
            if (role && role->empty()) role.reset();
            if (!role && eyesScopeNeedsRole(name)) {
                if (!spend()) break;
                role = nonEmpty(ax::axRole(element));
            }
            switch (eyesNotifyScope(name, role)) {
                case EyesNotifyScope::node:
                    nodes.insert(element);
                    break;
                case EyesNotifyScope::subtree:
                    subtrees.insert(element);
                    break;
                case EyesNotifyScope::parent:
                case EyesNotifyScope::parentSubtree: {
                    if (!spend()) break;
                    auto parent = ax::axParent(element);
                    const bool whole =
                        eyesNotifyScope(name, role) == EyesNotifyScope::parentSubtree;
                    if (!parent) {
                        nodes.insert(element);
                    } else if (whole) {
                        subtrees.insert(*parent);
                    } else {
                        nodes.insert(*parent);
                    }
                    break;
                }
                case EyesNotifyScope::all:
                    notifyAll = true;
                    break;
                case EyesNotifyScope::none:
                    if (name == "AXUIElementDestroyed") cache.forget(element);
                    break;
            }
            if (notifyAll) break;
            if (name == "AXMoved" || name == "AXResized" || name == "AXWindowCreated" ||
                name == "AXFocusedWindowChanged" || name == "AXMainWindowChanged") {
                geometryChanged = true;
                shared_.markRegionStale();
            }
        }
        if (notifyAll) {
            geometryChanged = true;
            shared_.markRegionStale();
        }
    }

    // Live or incremental.
    const bool live =
        eyesWalkLive(changedApp, fullRequested, notifyAll, static_cast<int>(taken.size()),
                     cache.isEmpty(), onDemand, now - lastLiveAt);

    // Stream state.
    std::optional<Rect> bounds;
    uint32_t display = 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        bounds = streamBounds_;
        display = displayID_;
    }
    std::vector<Rect> dirty = shared_.takeDirty();
    const int64_t walkStartedAt = eyesWallMs();

    if (!(trigger == "notify" && takenFirst >= 0))
        emitter_.emit("ax-diff", eyesPendingPayload(pid, trigger));

    bool allowLazy = false;
    if (lazyA11y && (changedApp || now - lastLazyAt >= EYES_LAZY_EVERY)) {
        allowLazy = true;
        lastLazyAt = now;
    }

    std::optional<std::vector<Rect>> elsewhere;
    if (bounds) {
        auto active = windows::activeDisplays();
        if (!active.empty()) {
            elsewhere.emplace();
            for (const auto& d : active)
                if (!(d.bounds == *bounds)) elsewhere->push_back(d.bounds);
        }
    }

    const int64_t dirtyRects = static_cast<int64_t>(dirty.size());
    cache.begin(live, std::move(dirty), bounds, elsewhere, std::move(nodes), std::move(subtrees));
    dump::DumpCollection result = dumpOf(pid, allowLazy, &cache, budgetMs, totalMs);
    cache.finish();
    if (live) lastLiveAt = now;

    // Still in front.
    if (!pinnedPid) {
        auto nowFront = platform::workspace().frontmostApplication();
        if (!nowFront || nowFront->pid != pid) {
            wantFront = true;
            return;
        }
    }

    if (result.refusal) {
        emitter_.emit("ax-diff", eyesRefusalDiffPayload(pid, app->localizedName.value_or(""),
                                                        result, trigger, walkStartedAt));
        previous.clear();
        cache.clear();
        rowIdentities.clear();
        shared_.setCaretFocus(std::nullopt);
        return;
    }

    // Caret focus, for the frame side's caret filter.
    std::optional<EyesCaretFocus> caret;
    if (!eyesCaretExcludedApp(app->bundleIdentifier)) {
        platform::AXValue focused = ax::copyAttr(appElement, "AXFocusedUIElement");
        if (const AXElement* f = focused.element(); f && eyesCaretRole(ax::axRole(*f))) {
            auto at = ax::axPoint(*f, "AXPosition");
            auto size = ax::axSize(*f, "AXSize");
            if (at && size && size->width > 0 && size->height > 0)
                caret = EyesCaretFocus{pid, Rect{*at, *size}};
        }
    }
    shared_.setCaretFocus(caret);

    // Window title.
    std::optional<AXElement> window;
    for (const char* attribute : {"AXFocusedWindow", "AXMainWindow"}) {
        platform::AXValue v = ax::copyAttr(appElement, attribute);
        if (const AXElement* e = v.element()) {
            window = *e;
            break;
        }
    }
    const std::string title = window ? ax::axString(*window, "AXTitle").value_or("") : "";

    // Browser URL: read again on a live walk, a new title, or after a while.
    std::string url;
    if (dump::isBrowserApp(*app)) {
        if (live || title != lastTitle || now - lastURLAt >= EYES_URL_EVERY) {
            lastURL = windows::frontWindowBrowserURL(appElement, std::nullopt).value_or("");
            lastURLAt = now;
        }
        url = lastURL;
    }
    lastTitle = title;

    emitDiff(result, *app, title, url, live, changedApp || fullRequested, trigger,
             static_cast<int64_t>(taken.size()), dirtyRects, walkStartedAt, kinds, dropped);
    if (verifyCache && !live) emitCacheCheck(pid, result);

    // Display follow.
    if (geometryChanged && window) {
        geometryChanged = false;
        auto at = ax::axPoint(*window, "AXPosition");
        auto size = ax::axSize(*window, "AXSize");
        if (at && size && size->width > 1 && size->height > 1) {
            std::vector<windows::ActiveDisplay> online;
            for (uint32_t id : windows::onlineDisplayIDs())
                online.push_back({id, platform::displays().displayBounds(id)});
            const uint32_t id = windows::displayIDFor(Rect{*at, *size}, online);
            if (id != display && display != 0 && onDisplayChange) onDisplayChange(id);
        }
    }
}

void EyesAXFeed::emitDiff(const dump::DumpCollection& dump, const platform::RunningApplication& app,
                          const std::string& title, const std::string& url, bool live,
                          bool forceFull, const std::string& trigger, int64_t notified,
                          int64_t dirtyRects, int64_t walkStartedAt,
                          const std::map<std::string, int64_t>& kinds, int64_t dropped) {
    const double t0 = uptime();
    EyesDiff d = eyesDiff(dump, previous, forceFull);
    const double diffMs = eyesTwoDecimals((uptime() - t0) * 1000.0);
    previous = std::move(d.byId);
    rowIdentities.clear();
    for (uint64_t identity : dump.identities)
        if (identity != 0) rowIdentities.insert(identity);

    json why = json::object();
    for (const auto& [reason, count] : cache.why())
        if (count > 0) why[std::string(dump::rawValue(reason))] = count;
    json payload = {{"pid", app.pid},
                    {"app", app.localizedName.value_or("")},
                    {"window", title},
                    {"url", url},
                    {"full", d.full},
                    {"partial", dump.partial},
                    {"visited", dump.visited},
                    {"incomplete", dump.incomplete},
                    {"omitted", dump.omitted},
                    {"rowCount", d.rows.size()},
                    {"ms", dump.ms},
                    {"diffMs", diffMs},
                    {"trigger", trigger},
                    {"mode", live ? "live" : "incremental"},
                    {"liveReads", cache.liveReads()},
                    {"reused", cache.reused()},
                    {"notified", notified},
                    {"dirtyRects", dirtyRects},
                    {"walkStartedAt", walkStartedAt},
                    {"observed", registered},
                    {"liveWhy", why},
                    {"notes", kinds},
                    {"droppedNotes", dropped}};
    if (d.full) {
        payload["rows"] = std::move(d.rows);
    } else {
        payload["added"] = std::move(d.added);
        payload["changed"] = std::move(d.changed);
        payload["removed"] = std::move(d.removed);
    }
    emitter_.emit("ax-diff", std::move(payload));
}

void EyesAXFeed::emitCacheCheck(pid_t pid, const dump::DumpCollection& cached) {
    const double t0 = uptime();
    dump::DumpCollection live = dumpOf(pid, false, nullptr, budgetMs, totalMs);
    const auto ms = static_cast<int64_t>((uptime() - t0) * 1000.0);
    emitter_.emit("cache-check", eyesCacheCheckPayload(pid, cached, live, ms));
}

}  // namespace trel::perception
