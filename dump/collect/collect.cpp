#include "dump/collect/collect.h"

#include <algorithm>
#include <cmath>

#include "ax/ax_health.h"
#include "ax/call_budget.h"
#include "ax/geometry.h"
#include "ax/readers.h"
#include "ax/values.h"
#include "cli/output.h"
#include "dump/collect/menu_limits.h"
#include "dump/collect/text_lines.h"
#include "dump/priming/priming.h"
#include "dump/walker/walker.h"
#include "platform/clock.h"
#include "platform/services.h"

namespace trel::dump {
namespace {

using platform::AXElement;
using platform::AXValue;

constexpr double WAIT_SLICE_S = 0.020;
constexpr double MENU_PROBE_TOP_OFFSET = 8.0;
constexpr int MENU_CLIMB_MAX = 6;
constexpr double MENU_MIN_WIDTH = 40.0;
constexpr double MENU_MIN_HEIGHT = 16.0;

DumpCollection refusal(std::string word, int32_t pid = 0) {
    DumpCollection c;
    c.refusal = std::move(word);
    c.pid = pid;
    return c;
}

// A list of elements, or nothing when the value is no such list.
std::optional<std::vector<AXElement>> elementList(const AXValue& value) {
    const platform::AXArray* array = value.array();
    if (array == nullptr) return std::nullopt;
    std::vector<AXElement> out;
    out.reserve(array->size());
    for (const AXValue& v : *array) {
        const AXElement* e = v.element();
        if (e == nullptr) return std::nullopt;
        out.push_back(*e);
    }
    return out;
}

bool finiteFrame(const Elem& e) {
    return std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.w) && std::isfinite(e.h);
}

nlohmann::json target(int32_t pid) {
    return {{"source", "ax"}, {"pid", pid}};
}

// A deadline of the walker's as the readers' budget takes it: none when it never comes.
std::optional<double> finite(double deadline) {
    if (!std::isfinite(deadline)) return std::nullopt;
    return deadline;
}

template <class T>
nlohmann::json orNull(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// One call of collectDump: its arguments, working values and local functions.
class DumpRun {
  public:
    explicit DumpRun(const DumpOptions& o) : o_(o) {}
    DumpCollection run();

  private:
    int64_t elapsedMs() const {
        return static_cast<int64_t>((platform::clock().now() - start_) * 1000.0);
    }
    std::optional<int64_t> passBudget() const;
    bool sleepCancellable(int64_t microseconds) const;
    bool includesWindow(const AXElement& window) const;
    int64_t countWindowControls() const;
    void collectMenuChrome();
    void walkIncludedWindows(const std::vector<AXElement>& windows);
    void rewalk(const std::vector<AXElement>& firstWindows);
    // The rows, ids and identities; returns the number of control rows.
    int64_t buildRows(DumpCollection& c);

    const DumpOptions& o_;
    double start_ = 0;
    std::optional<RunningApplication> app_;
    AXElement appEl_;
    std::optional<Walker> walker_;
    std::optional<AXElement> focused_;
    bool focusIsStandard_ = false;
};

std::optional<int64_t> DumpRun::passBudget() const {
    return dumpPassBudget(o_.budgetMs, o_.totalMs, elapsedMs());
}

// Never past the call's budget: a wait that would outlast it ends with it, and what follows
// answers partial in time.
bool DumpRun::sleepCancellable(int64_t microseconds) const {
    platform::Clock& clock = platform::clock();
    const double end = std::min(clock.now() + static_cast<double>(microseconds) / 1e6,
                                ax::currentCallBudget().deadline().value_or(INFINITY));
    auto cancelled = [this] { return o_.isCancelled && o_.isCancelled(); };
    for (double left = end - clock.now(); left > 0; left = end - clock.now()) {
        if (cancelled()) return false;
        clock.sleepFor(o_.isCancelled ? std::min(left, WAIT_SLICE_S) : left);
    }
    return !cancelled();
}

bool DumpRun::includesWindow(const AXElement& window) const {
    if (o_.focusedWindow) return focused_ && window == *focused_;
    if (focused_ && window == *focused_) return true;
    // Beside a focused document window, other document windows are background clutter; panels
    // and dialogs stay.
    if (focused_ && focusIsStandard_)
        return ax::axString(window, "AXSubrole") != std::optional<std::string>("AXStandardWindow");
    return true;
}

int64_t DumpRun::countWindowControls() const {
    return std::count_if(walker_->out().begin(), walker_->out().end(),
                         [](const Elem& e) { return e.tag != "menubar" && e.tag != "menuitem"; });
}

void DumpRun::collectMenuChrome() {
    Walker& w = *walker_;
    // Every read here is gated like the walk's own: past the deadline, or with the application
    // not answering, nothing more is asked of it.
    if (w.stop()) return;
    // The menu bar's items, and the menu that hangs open from one of them.
    if (std::optional<AXElement> menuBar = ax::elementOf(ax::copyAttr(appEl_, "AXMenuBar"))) {
        const uint64_t barIdentity = elementIdentity(*menuBar);
        const std::vector<AXElement> items =
            w.stop() ? std::vector<AXElement>() : ax::axChildren(*menuBar);
        for (size_t i = 0; i < items.size(); ++i) {
            if (w.stop()) break;
            std::optional<ax::NodeAttrs> node = w.chromeRead(items[i]);
            // A menu-bar entry that does not say it is enabled is none the user can open.
            if (!node || node->enabledRead != true) continue;
            const std::string path = "mb." + std::to_string(i);
            std::string label = node->label();
            if (!label.empty() && node->position && node->size) {
                Elem e;
                e.label = std::move(label);
                e.tag = "menubar";
                e.x = node->position->x;
                e.y = node->position->y;
                e.w = node->size->width;
                e.h = node->size->height;
                e.identity = elementIdentity(items[i]);
                e.path = path;
                e.parentIdentity = barIdentity;
                w.add(std::move(e));
            }
            if (node->selected == true) {
                for (const AXElement& child : node->children) {
                    if (ax::axRole(child) == "AXMenu") w.walkMenu(child, 0, path + ".m");
                }
            }
        }
    }
    // Menus open on screen as windows of their own (context and pop-up menus).
    if (w.stop()) return;
    const std::vector<Rect> frames = openMenuFrames(app_->pid);
    for (size_t i = 0; i < frames.size(); ++i) {
        if (w.stop()) break;
        if (auto menu = menuElementIn(frames[i], app_->pid, [&w] { return w.stop(); }))
            w.walkMenu(*menu, 0, "om" + std::to_string(i));
    }
    // Menus the application element holds directly.
    if (w.stop()) return;
    const std::vector<AXElement> children = ax::axChildren(appEl_);
    for (size_t i = 0; i < children.size(); ++i) {
        if (w.stop()) break;
        if (ax::axRole(children[i]) != "AXMenu") continue;
        w.walkMenu(children[i], 0, "am" + std::to_string(i));
    }
}

void DumpRun::walkIncludedWindows(const std::vector<AXElement>& windows) {
    for (size_t i = 0; i < windows.size(); ++i) {
        if (walker_->stop()) break;
        if (includesWindow(windows[i])) walker_->walkWindow(windows[i], "w" + std::to_string(i));
    }
}

void DumpRun::rewalk(const std::vector<AXElement>& firstWindows) {
    walker_->reset();
    walker_->arm(passBudget());
    ax::ScopedCallBudget pass(ax::currentCallBudget().within(finite(walker_->deadline())));
    collectMenuChrome();
    if (walker_->stop()) return;
    std::vector<AXElement> windows =
        elementList(ax::copyAttr(appEl_, "AXWindows")).value_or(firstWindows);
    walkIncludedWindows(windows);
}

int64_t DumpRun::buildRows(DumpCollection& c) {
    const int32_t pid = app_->pid;
    StableIds ids;
    size_t index = 0;
    for (const Elem& e : walker_->out()) {
        if (!finiteFrame(e)) continue;
        c.rows.push_back(controlRowJSON(e, index++, pid));
        c.ids.push_back(ids.next(e, "c", pid));
        c.identities.push_back(e.identity);
    }
    const int64_t controls = static_cast<int64_t>(index);
    const std::vector<Elem> lines = coalesceTextLines(
        mergeTableRows(walker_->textOut(), DUMP_TABLE_CELL_GAP, DUMP_TABLE_ROW_CHARS));
    for (const Elem& line : lines) {
        if (!finiteFrame(line)) continue;
        c.rows.push_back(textRowJSON(line, index++, pid));
        c.ids.push_back(ids.next(line, "t", pid));
        c.identities.push_back(line.identity);
    }
    return controls;
}

DumpCollection DumpRun::run() {
    start_ = platform::clock().now();
    ax::axErrorStreak = 0;
    const int64_t cannotCompleteAtStart = ax::axCannotCompleteCount;

    if (o_.isCancelled && o_.isCancelled()) return refusal("aborted");
    // No read outlasts the total budget, the first ones included, and none is made once the dump
    // is cancelled.
    std::optional<double> totalDeadline;
    if (o_.totalMs) totalDeadline = start_ + static_cast<double>(*o_.totalMs) / 1000.0;
    ax::ScopedCallBudget bounded(
        ax::CallBudget(totalDeadline, o_.isCancelled).within(ax::currentCallBudget().deadline()));
    if (!platform::ax().isProcessTrusted()) return refusal("not-trusted");
    app_ = o_.targetPid ? platform::workspace().application(*o_.targetPid)
                        : liveFrontmostApplication();
    if (!app_ || app_->terminated) return refusal("no-front-app");
    const int32_t pid = app_->pid;
    appEl_ = AXElement::application(pid);

    // Lazily built trees: browsers first, Electron applications otherwise.
    const bool enabled = o_.allowLazyA11y && enableBrowserA11yIfNeeded(*app_, appEl_);
    const bool debounced = browserA11yDebounced(app_->bundleIdentifier);
    if (enabled && !debounced && !sleepCancellable(DUMP_BROWSER_WAIT_MS * 1000))
        return refusal("aborted", pid);
    if (o_.allowLazyA11y && !enabled &&
        ElectronA11yPrimer::shared().primeIfNeeded(*app_, appEl_, false)) {
        const bool tight =
            o_.totalMs && *o_.totalMs - elapsedMs() <= DUMP_ELECTRON_WAIT_MIN_LEFT_MS;
        if (!tight && !sleepCancellable(DUMP_ELECTRON_WAIT_MS * 1000))
            return refusal("aborted", pid);
    }
    // A cancel seen by a read of the priming, rather than by its wait, ends the call the same way.
    if (o_.isCancelled && o_.isCancelled()) return refusal("aborted", pid);

    walker_.emplace(currentScreenRects());
    walker_->setCache(o_.cache);
    walker_->setIsCancelled(o_.isCancelled);
    if (o_.textMax) walker_->setTextLimits(*o_.textMax, 50 * *o_.textMax, 400);
    if (o_.cache == nullptr && o_.hierarchy && !isBrowserApp(*app_)) walker_->setHierarchyPid(pid);
    walker_->arm(passBudget());
    std::optional<ax::ScopedCallBudget> firstPass;
    firstPass.emplace(ax::currentCallBudget().within(finite(walker_->deadline())));

    collectMenuChrome();

    // Reads skipped once the walk must stop leave the window list empty, and the walk below then
    // stops at once: the result is the partial one of what was read in time.
    const bool stoppedEarly = walker_->stop();
    const std::vector<AXElement> windows =
        stoppedEarly ? std::vector<AXElement>() : ax::elementsOf(ax::copyAttr(appEl_, "AXWindows"));
    if (!walker_->stop()) {
        AXValue focusedValue = ax::copyAttr(appEl_, "AXFocusedWindow");
        if (focusedValue.isNone() && !walker_->stop())
            focusedValue = ax::copyAttr(appEl_, "AXMainWindow");
        focused_ = ax::elementOf(focusedValue);
        if (focused_ && !walker_->stop())
            focusIsStandard_ = ax::axString(*focused_, "AXSubrole") == "AXStandardWindow";
    }

    if (stoppedEarly) {
        // Nothing more is read.
    } else if (!windows.empty() || o_.focusedWindow) {
        bool walkedAny = false;
        for (size_t i = 0; i < windows.size(); ++i) {
            if (walker_->stop()) break;
            if (!includesWindow(windows[i])) continue;
            walker_->walkWindow(windows[i], "w" + std::to_string(i));
            walkedAny = true;
        }
        if (o_.focusedWindow && !walkedAny && !walker_->stop()) {
            if (focused_) {
                walker_->walkWindow(*focused_, "wf");
            } else {
                std::optional<size_t> standard;
                for (size_t i = 0; i < windows.size() && !standard && !walker_->stop(); ++i) {
                    if (ax::axString(windows[i], "AXSubrole") == "AXStandardWindow") standard = i;
                }
                if (standard)
                    walker_->walkWindow(windows[*standard], "w" + std::to_string(*standard));
                else if (!windows.empty())
                    walker_->walkWindow(windows[0], "w0");
            }
        }
    } else {
        walker_->walkWindow(appEl_, "a");
    }

    firstPass.reset();
    if (ax::axErrorStreak >= ax::AX_ERROR_STREAK_LIMIT)
        cli::warn(
            "trel-ax: dump aborted early — target app's AX tree unresponsive or mid-teardown");

    int64_t wc = countWindowControls();
    bool rewalkSkipped = false;
    auto healthy = [] { return ax::axErrorStreak < ax::AX_ERROR_STREAK_LIMIT; };
    auto skipNote = [&](std::string_view what) {
        const int64_t elapsed = elapsedMs();
        cli::warn("trel-ax: skipping the " + std::string(what) + " re-walk — " +
                  std::to_string(*o_.totalMs - elapsed) + "ms of the " +
                  std::to_string(*o_.totalMs) + "ms total left at " + std::to_string(elapsed) +
                  "ms, under the " + std::to_string(DUMP_REWALK_NEEDED_MS) +
                  "ms it needs; emitting the first pass, flagged partial");
    };
    auto tooLittleLeft = [&] {
        return o_.totalMs && *o_.totalMs - elapsedMs() < DUMP_REWALK_NEEDED_MS;
    };

    if (!windows.empty() && healthy() && enabled && !debounced) {
        if (wc >= DUMP_SPARSE_BROWSER_CONTROLS && !walker_->textOut().empty()) {
            // The browser built its tree in time.
        } else if (tooLittleLeft()) {
            skipNote("browser lazy-tree");
            rewalkSkipped = true;
        } else {
            cli::warn("trel-ax: first walk after enabling browser a11y still sparse (" +
                      std::to_string(wc) + " controls) — re-walking once");
            if (!sleepCancellable(DUMP_BROWSER_WAIT_MS * 1000)) return refusal("aborted", pid);
            rewalk(windows);
            wc = countWindowControls();
        }
    } else if (!windows.empty() && o_.allowLazyA11y && healthy() && !enabled &&
               wc <= DUMP_SPARSE_ELECTRON_CONTROLS) {
        platform::AXError e = platform::ax().setAttributeValue(appEl_, "AXManualAccessibility",
                                                               AXValue::boolean(true));
        if (e != platform::AXError::Success) {
            cli::warn("trel-ax: sparse tree (" + std::to_string(wc) +
                      " window controls) and AXManualAccessibility set refused (AXError " +
                      std::to_string(platform::code(e)) + ") — emitting the sparse dump");
        } else if (tooLittleLeft()) {
            skipNote("Electron AXManualAccessibility");
            rewalkSkipped = true;
        } else {
            cli::warn(
                "trel-ax: sparse tree from a windowed app — enabled AXManualAccessibility "
                "(Electron lazy a11y), re-walking");
            if (!sleepCancellable(DUMP_BROWSER_WAIT_MS * 1000)) return refusal("aborted", pid);
            rewalk(windows);
        }
    }

    walker_->noteDeadline();
    DumpCollection c;
    const int64_t controls = buildRows(c);
    const Walker& w = *walker_;
    if (w.deadlineHit()) {
        const int64_t lines = static_cast<int64_t>(c.rows.size()) - controls;
        cli::warn("trel-ax: dump PARTIAL — " + std::to_string(o_.budgetMs.value_or(0)) +
                  "ms pass budget / " + std::to_string(o_.totalMs.value_or(0)) +
                  "ms total hit after " + std::to_string(elapsedMs()) + "ms (" +
                  std::to_string(w.visited()) + " nodes visited, " + std::to_string(controls) +
                  " controls, " + std::to_string(lines) + " text lines)");
    }

    const bool treeUnhealthy = !healthy();
    // An application that quit while it was read answered nothing more: what came back is not
    // its whole tree, however empty.
    const std::optional<RunningApplication> still = platform::workspace().application(pid);
    const bool targetQuit = !still || still->terminated;
    auto note = [&c](const char* word, bool makesPartial) {
        c.incomplete.emplace_back(word);
        if (makesPartial) c.partial = true;
    };
    if (w.deadlineHit()) note("deadline", true);
    if (ax::axCannotCompleteCount > cannotCompleteAtStart) note("ax-timeout", false);
    if (treeUnhealthy) note("tree-unhealthy", true);
    if (targetQuit) note("target-quit", true);
    if (rewalkSkipped) note("rewalk-skipped", true);
    if (static_cast<int64_t>(w.out().size()) >= Walker::maxNodes) note("node-cap", false);
    if (w.visited() >= Walker::maxVisited) note("visit-cap", false);
    if (w.depthCapped() > 0) note("depth-cap", false);
    if (w.textFull()) note("text-cap", false);
    if (enabled && (wc < DUMP_SPARSE_BROWSER_CONTROLS || debounced || w.textOut().empty()))
        note("lazy-web", false);

    c.omitted = {{"disabled", w.disabledSkipped()},
                 {"offscreen", w.pruned()},
                 {"virtualized", w.virtualizedLists()}};
    c.visited = w.visited();
    const Walker::HierarchyStats& h = w.hierarchyStats();
    c.hierarchy = {{"subtrees", h.subtrees},
                   {"hits", h.hits},
                   {"fetched", h.fetched},
                   {"ms", ax::round1(h.ms)},
                   {"fallback", h.fallback}};
    c.ms = elapsedMs();
    c.pid = pid;
    return c;
}

}  // namespace

DumpCollection collectDump(const DumpOptions& options) {
    return DumpRun(options).run();
}

std::optional<int64_t> dumpPassBudget(std::optional<int64_t> budgetMs,
                                      std::optional<int64_t> totalMs, int64_t elapsedMs) {
    if (!totalMs) return budgetMs;
    const int64_t remaining = *totalMs - elapsedMs;
    const int64_t budget = budgetMs ? std::min(remaining, *budgetMs) : remaining;
    return budget < 2 ? 1 : budget;
}

std::vector<Rect> openMenuFrames(int32_t pid) {
    std::vector<Rect> frames;
    std::optional<AXValue> list = platform::windowServer().copyWindowInfo(
        platform::WINDOW_LIST_ON_SCREEN_ONLY, platform::NULL_WINDOW_ID);
    if (!list || list->array() == nullptr) return frames;
    for (const AXValue& row : *list->array()) {
        if (static_cast<int64_t>(frames.size()) >= dump::MAX_OPEN_MENUS) break;
        const platform::AXDictionary* d = row.dictionary();
        // A list that is not all dictionaries is no window list.
        if (d == nullptr) return {};
        auto layer = d->find(platform::WINDOW_LAYER_KEY);
        auto owner = d->find(platform::WINDOW_OWNER_PID_KEY);
        auto bounds = d->find(platform::WINDOW_BOUNDS_KEY);
        if (layer == d->end() || owner == d->end() || bounds == d->end()) continue;
        if (layer->second.integer() != std::optional<int64_t>(dump::MENU_WINDOW_LAYER)) continue;
        if (owner->second.integer() != std::optional<int64_t>(pid)) continue;
        std::optional<Rect> r = platform::rectFromDictionaryRepresentation(bounds->second);
        if (!r || !(width(*r) >= MENU_MIN_WIDTH) || !(height(*r) >= MENU_MIN_HEIGHT)) continue;
        frames.push_back(standardized(*r));
    }
    return frames;
}

std::optional<AXElement> menuElementIn(const Rect& rect, int32_t pid,
                                       const std::function<bool()>& stop) {
    const AXElement systemWide = AXElement::systemWide();
    const std::pair<double, double> probes[] = {{midX(rect), minY(rect) + MENU_PROBE_TOP_OFFSET},
                                                {midX(rect), midY(rect)}};
    for (const auto& [px, py] : probes) {
        if (stop()) return std::nullopt;
        auto hit = platform::ax().copyElementAtPosition(systemWide, static_cast<float>(px),
                                                        static_cast<float>(py));
        ax::noteAXResult(hit.error);
        if (!hit.ok() || !hit.value.valid()) continue;
        AXElement at = hit.value;
        for (int looked = 0; looked < MENU_CLIMB_MAX; ++looked) {
            if (stop()) return std::nullopt;
            if (ax::axRole(at) == "AXMenu") {
                if (at.pid() == pid) return at;
                break;
            }
            std::optional<AXElement> parent = ax::axParent(at);
            if (!parent) break;
            at = *parent;
        }
    }
    return std::nullopt;
}

nlohmann::json controlRowJSON(const Elem& e, size_t index, int32_t pid) {
    nlohmann::json t = target(pid);
    if (e.identifier && !e.identifier->empty()) t["id"] = *e.identifier;
    nlohmann::json row = {
        {"index", index},
        {"label", e.label},
        {"tag", e.tag},
        {"x", ax::round1(e.x)},
        {"y", ax::round1(e.y)},
        {"w", ax::round1(e.w)},
        {"h", ax::round1(e.h)},
        {"target", std::move(t)},
        {"enabled", true},
        {"actions", e.actions},
        {"settable", e.settable},
        {"parameterized", e.parameterized},
        {"textVersion", orNull(e.textVersion)},
        {"numberOfCharacters", orNull(e.numberOfCharacters)},
        {"selected", orNull(e.selected)},
        {"expanded", orNull(e.expanded)},
    };
    if (e.value) row["value"] = *e.value;
    if (e.subrole) row["subrole"] = *e.subrole;
    if (e.isDefault) row["default"] = true;
    return row;
}

nlohmann::json textRowJSON(const Elem& e, size_t index, int32_t pid) {
    return {
        {"index", index},
        {"label", e.label},
        {"tag", e.tag},
        {"x", ax::round1(e.x)},
        {"y", ax::round1(e.y)},
        {"w", 0},
        {"h", 0},
        {"highlightBbox",
         {{"x", ax::round1(e.x)},
          {"y", ax::round1(e.y)},
          {"w", ax::round1(e.w)},
          {"h", ax::round1(e.h)}}},
        {"target", target(pid)},
        {"enabled", true},
    };
}

std::string StableIds::next(const Elem& e, std::string_view kind, int32_t pid) {
    std::string base = std::to_string(pid) + ":" + std::string(kind) + ":";
    base += e.identity != 0 ? std::to_string(e.identity) + ":" + std::to_string(e.parentIdentity)
                            : "0:" + e.path;
    std::string id = base;
    for (int64_t n = 2; used_.count(id); ++n) id = base + "#" + std::to_string(n);
    used_.insert(id);
    return id;
}

}  // namespace trel::dump
