#include "dump/walker/walker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>

#include "ax/call_budget.h"
#include "ax/messaging_timeout.h"
#include "ax/private_symbols.h"
#include "ax/readers.h"
#include "ax/role_tables.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/lookup.h"
#include "dump/walker/policies.h"
#include "dump/walker/walk_tables.h"
#include "platform/clock.h"
#include "platform/services.h"

namespace trel::dump {
namespace {

// The process-wide refusal record is shared by every walker of the process (the daemon's lanes
// walk concurrently), so it is only touched under this lock.
std::mutex& hierarchyRefusedLock() {
    static std::mutex lock;
    return lock;
}

constexpr double GATE_LIMIT = 100000.0;

// The integer part of a finite value as a row key part (truncated toward zero, never "-0").
std::string keyPart(double v) {
    double t = std::trunc(v);
    if (t == 0) return "0";
    if (std::fabs(t) < 9.0e18) return std::to_string(static_cast<int64_t>(t));
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", t);
    return buf;
}

bool finite(const Elem& e) {
    return std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.w) && std::isfinite(e.h);
}

bool hasAction(const std::vector<std::string>& actions, std::string_view name) {
    return std::find(actions.begin(), actions.end(), name) != actions.end();
}

bool hasTag(const std::vector<std::string>& tags, std::string_view tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

const std::vector<std::string>& nodeAttributeNames() {
    return cli::platformArray<ax::NODE_ATTRS>();
}

}  // namespace

bool axHierarchyIsRefused(int32_t pid) {
    std::lock_guard<std::mutex> guard(hierarchyRefusedLock());
    return dump::axHierarchyRefused.count(pid) > 0;
}

void axHierarchyForgetRefusals() {
    std::lock_guard<std::mutex> guard(hierarchyRefusedLock());
    dump::axHierarchyRefused.clear();
}

void axHierarchyRefuse(int32_t pid) {
    std::lock_guard<std::mutex> guard(hierarchyRefusedLock());
    dump::axHierarchyRefused.insert(pid);
}

Walker::Walker(std::vector<Rect> screens) : screens_(std::move(screens)) {}

void Walker::setTextLimits(int64_t nodes, int64_t chars, int64_t prose) {
    maxTextNodes_ = nodes;
    maxTextChars_ = chars;
    maxProseChars_ = prose;
}

void Walker::arm(std::optional<int64_t> budgetMs) {
    deadlineHit_ = false;
    deadline_ = budgetMs ? platform::clock().now() + static_cast<double>(*budgetMs) / 1000.0
                         : std::numeric_limits<double>::infinity();
}

void Walker::reset() {
    out_.clear();
    textOut_.clear();
    visited_ = pruned_ = depthCapped_ = disabledSkipped_ = virtualizedLists_ = textChars_ = 0;
    seen_.clear();
    read_.clear();
    seenText_.clear();
    deadlineHit_ = false;
    if (cache_ != nullptr) cache_->restartLive();
}

bool Walker::stop() {
    if (static_cast<int64_t>(out_.size()) > maxNodes - 1) return true;
    if (visited_ > maxVisited - 1) return true;
    if (ax::axTreeUnhealthy()) return true;
    if (deadlineHit_) return true;
    if (platform::clock().now() >= deadline_) {
        deadlineHit_ = true;
        return true;
    }
    return isCancelled_ && isCancelled_();
}

void Walker::noteDeadline() {
    // The call's budget in force cut the reads too, and may end before the walk's own deadline.
    if (platform::clock().now() >= deadline_ || ax::currentCallBudget().expired())
        deadlineHit_ = true;
}

bool Walker::textFull() const {
    return static_cast<int64_t>(textOut_.size()) >= maxTextNodes_ || textChars_ >= maxTextChars_;
}

bool Walker::onScreen(double x, double y, double w, double h) const {
    if (screens_.empty()) return true;
    double cx = x + w / 2, cy = y + h / 2;
    return std::any_of(screens_.begin(), screens_.end(),
                       [&](const Rect& s) { return containsPoint(s, cx, cy); });
}

bool Walker::add(Elem e) {
    // Written so that a value that is not a number fails every test.
    if (!(std::fabs(e.x) < GATE_LIMIT && std::fabs(e.y) < GATE_LIMIT && e.w < GATE_LIMIT &&
          e.h < GATE_LIMIT))
        return false;
    if (!(e.w > 1 && e.h > 1)) return false;
    if (static_cast<int64_t>(out_.size()) > maxNodes - 1) return false;
    if (!onScreen(e.x, e.y, e.w, e.h)) return false;
    std::string key =
        keyPart(e.x) + "|" + keyPart(e.y) + "|" + keyPart(e.w) + "|" + keyPart(e.h) + "|" + e.label;
    if (!seen_.insert(std::move(key)).second) return false;
    e.row = 0;
    out_.push_back(std::move(e));
    return true;
}

bool Walker::addText(const std::string& label, const std::string& tag, const Rect& frame,
                     uint64_t identity, const std::string& path, uint64_t parentIdentity,
                     uint64_t row) {
    if (static_cast<int64_t>(textOut_.size()) >= maxTextNodes_ || textChars_ >= maxTextChars_)
        return false;
    Elem e;
    e.label = label;
    e.tag = tag;
    e.x = frame.origin.x;
    e.y = frame.origin.y;
    e.w = frame.size.width;
    e.h = frame.size.height;
    // A frame that is not finite has no place on screen and no key: the row is dropped.
    if (!finite(e)) return false;
    std::string key = keyPart(e.x) + "|" + keyPart(e.y) + "|" + label;
    if (!seenText_.insert(std::move(key)).second) return false;
    textChars_ += ax::characterCount(label);
    e.identity = identity;
    e.path = path;
    e.parentIdentity = parentIdentity;
    e.row = row;
    textOut_.push_back(std::move(e));
    return true;
}

Walker::Visit Walker::visit(const platform::AXElement& element, int64_t depth, const WalkCtx& ctx) {
    // Step 1: count and read; an element met again (a cycle in the tree) is not read twice.
    if (!read_.insert(element).second) return {{}, ctx};
    ++visited_;
    const uint64_t identity = elementIdentity(element);
    std::optional<ax::NodeAttrs> node;
    bool changed = true;
    bool forceChildren = false;
    std::shared_ptr<EyesNodeEntry> entry;
    EyesNodeRead cacheRead;
    if (cache_ != nullptr) {
        cacheRead = cache_->read(element, ctx);
        node = cacheRead.node;
        changed = cacheRead.changed;
        forceChildren = cacheRead.forceChildren;
        entry = cacheRead.entry;
    } else if (const std::vector<platform::AXValue>* slots =
                   prefetch_ ? prefetch_->slots(element) : nullptr) {
        ++hierarchyStats_.hits;
        node = ax::nodeAttrs(*slots);
    } else {
        node = ax::readNode(element);
    }
    if (!node) return {{}, ctx};
    const std::string& role = node->role;
    // The menu bar belongs to the menu chrome, walked before the windows.
    if (role == "AXMenuBar") return {{}, ctx};

    // Step 2: frames and visibility.
    std::optional<Rect> frame;
    if (node->position && node->size)
        frame =
            rectMake(node->position->x, node->position->y, node->size->width, node->size->height);
    const std::optional<Rect> clip = axViewportClip(role, frame, ctx.clip);
    std::optional<Rect> f;  // the interaction frame; none when frameless
    if (frame) {
        if (role == "AXTextArea" && clip) {
            Rect i = intersection(*frame, *clip);
            if (!isNull(i) && width(i) > 1 && height(i) > 1) f = i;
        } else {
            f = frame;
        }
    }
    const bool visible = f && f->size.width > 0 && f->size.height > 0 &&
                         (!clip || (!isNull(*clip) && containsPoint(*clip, midX(*f), midY(*f))));
    if (entry) entry->visible = visible;

    // Step 3: menus are walked only by the menu walk.
    if (role == "AXMenu") {
        walkMenu(element, 0, ctx.path + ".m");
        return {{}, ctx};
    }

    // Step 4: actions, only for visible nodes that are not plain text or images.
    std::vector<std::string> actions;
    if (visible && !cli::contains(dump::TEXTUAL_NOISE_ROLES, role))
        actions = entry ? entry->actions(element) : ax::axActions(element);

    std::optional<ax::NodeAttrs::Labelled> labelOnce;
    auto labelled = [&]() -> const ax::NodeAttrs::Labelled& {
        if (!labelOnce) labelOnce = entry ? entry->labelled() : node->labelled();
        return *labelOnce;
    };
    auto label = [&]() -> const std::string& { return labelled().label; };

    // Step 5: candidacy, disabled controls, virtualised lists.
    const bool actionable = cli::contains(dump::ACTIONABLE_ROLES, role);
    const bool candidate =
        actionable || cli::contains(dump::LABELED_ROLES, role) || hasAction(actions, "AXPress");
    if (visible) {
        if (candidate && !node->enabled) ++disabledSkipped_;
        if (role == "AXTable" || role == "AXOutline" || role == "AXList") {
            auto rows = platform::ax().getAttributeValueCount(element, "AXRows");
            auto shown = platform::ax().getAttributeValueCount(element, "AXVisibleRows");
            if (rows.ok() && shown.ok() && shown.value > 0 && shown.value < rows.value)
                ++virtualizedLists_;
        }
        // Step 6: the control row.
        if (candidate && node->enabled && (actionable || !label().empty())) {
            Elem e;
            e.label = label();
            if (hasAction(actions, "AXPress") || hasAction(actions, "AXPick"))
                e.actions.push_back("click");
            if (hasAction(actions, "AXIncrement")) e.actions.push_back("increment");
            if (hasAction(actions, "AXDecrement")) e.actions.push_back("decrement");
            ax::NodeStaticFacts facts =
                entry ? entry->staticFacts(element) : ax::NodeStaticFacts::read(element);
            if (hasTag(facts.settable, "selected")) e.actions.push_back("set_selected");
            if (hasTag(facts.settable, "expanded")) e.actions.push_back("set_expanded");
            if (hasTag(facts.settable, "selected_text_range")) e.actions.push_back("select_text");
            e.tag = ax::tagFor(role);
            // A secret's hash and length would leak what its value hides.
            const bool secret = labelled().valueHidden;
            if (node->value && !secret) {
                e.textVersion = ax::boundedTextVersion(*node->value);
                e.numberOfCharacters = ax::utf16Length(*node->value);
            }
            e.value = axRowValue(role, node->subrole, secret ? std::nullopt : node->value, e.label);
            if (cli::contains(dump::GATE_FIELD_ROLES, role) && node->subrole &&
                !node->subrole->empty())
                e.subrole = node->subrole;
            e.isDefault = identity != 0 && identity == ctx.defaultButton;
            e.x = f->origin.x;
            e.y = f->origin.y;
            e.w = f->size.width;
            e.h = f->size.height;
            e.identifier = node->identifier;
            e.settable = facts.settable;
            e.selected = node->selected;
            e.expanded = node->expanded;
            e.parameterized = facts.parameterized;
            e.identity = identity;
            e.path = ctx.path;
            e.parentIdentity = ctx.parentIdentity;
            add(std::move(e));
        }

        // Step 7: the visible excerpt of a text area.
        if (role == "AXTextArea" && !textFull() &&
            onScreen(f->origin.x, f->origin.y, f->size.width, f->size.height)) {
            if (auto excerpt =
                    axViewportText(element, role, node->subrole, labelled().valueHidden)) {
                std::string cut =
                    ax::firstCharacters(*excerpt, std::max<int64_t>(0, maxTextChars_ - textChars_));
                addText(cut, "text", *f, identity, ctx.path + ".viewport", ctx.parentIdentity, 0);
            }
        }

        // Step 8: prose text.
        if (!textFull() &&
            (cli::contains(dump::TEXT_ROLES, role) || node->subrole == "AXApplicationStatus") &&
            frame && node->size->width > 1 && node->size->height > 1 &&
            onScreen(frame->origin.x, frame->origin.y, frame->size.width, frame->size.height)) {
            std::string prose = node->prose(maxProseChars_);
            if (!prose.empty())
                addText(prose, role == "AXHeading" ? "heading" : "text", *frame, identity, ctx.path,
                        ctx.parentIdentity, ctx.row);
        }
    }

    // Step 9: the context the children inherit.
    WalkCtx child = ctx;
    child.clip = clip;
    if (!sameRect(clip, ctx.clip)) {
        if (cache_ != nullptr && !changed && !cache_->allLive() && clip)
            child.clipChanged = isNull(*clip) || eyesViewportRepainted(cache_->dirty(), *clip,
                                                                       cache_->streamBounds());
        else
            child.clipChanged = true;
    }
    std::optional<Rect> area =
        frame && frame->size.width > 0 && frame->size.height > 0 ? frame : ctx.area;
    if (area && clip) area = intersection(*area, *clip);
    child.area = area;
    child.inWeb = ctx.inWeb || role == "AXWebArea";
    if (role == "AXRow") child.row = identity;
    if (role == "AXWindow" || role == "AXSheet") {
        if (auto button = ax::elementOf(ax::copyAttr(element, "AXDefaultButton")))
            child.defaultButton = elementIdentity(*button);
    }
    child.parentIdentity = identity;
    child.parentChanged = changed;
    child.forceLive = forceChildren;

    // Step 10: web content far outside the viewport keeps its subtree unread.
    if (ctx.inWeb && axPruneOffscreen(role, frame, ctx.clip, true, dump::AX_PRUNE_MARGIN)) {
        ++pruned_;
        return {{}, std::move(child)};
    }

    // Step 11: large containers in one bulk request.
    prefetchSubtree(element, node->children, depth, child.inWeb);
    return {std::move(node->children), std::move(child)};
}

void Walker::prefetchSubtree(const platform::AXElement& element,
                             const std::vector<platform::AXElement>& children, int64_t depth,
                             bool inWeb) {
    if (hierarchyPid_ == 0 || cache_ != nullptr || inWeb || children.empty()) return;
    // A container just below an earlier prefetch's last level fetches on whatever its size, once
    // the walk goes depth-first: it is about to go down it.
    const bool continues =
        depth > shallowLevels && prefetch_ && prefetch_->cut.count(children.front()) > 0;
    if (!continues && static_cast<int64_t>(children.size()) < dump::AX_HIERARCHY_MIN_CHILDREN)
        return;
    if (!ax::AX_HIERARCHY_SPI || axHierarchyIsRefused(hierarchyPid_) || stop()) return;
    // Covered by an earlier, larger prefetch of this window.
    if (prefetch_ && !prefetch_->byElement.empty() && prefetch_->slots(children.front()) != nullptr)
        return;
    // No more than the walk can still visit: an array of the remaining visit budget, and, while
    // the top levels are walked breadth-first, the levels down to the first one walked
    // depth-first (every level below, when the children alone spend the budget). The levels of
    // the deepest usable one's children come back too, without their children.
    const int64_t remaining = std::max<int64_t>(1, maxVisited - visited_);
    const int64_t whole = std::max<int64_t>(1, maxDepth - depth);
    int64_t levels = whole;
    bool shallow = false;
    if (depth <= shallowLevels) {
        levels = static_cast<int64_t>(children.size()) >= remaining ? 3 : shallowLevels + 3 - depth;
        levels = std::min(levels, whole);
        shallow = levels < whole;
    }
    auto fetch = [&](int64_t n) {
        ax::ScopedMessagingTimeout bounded(element, dump::AX_HIERARCHY_TIMEOUT_S);
        return ax::axHierarchyFetch(element, nodeAttributeNames(), n, remaining,
                                    *ax::AX_HIERARCHY_SPI);
    };
    ax::AXHierarchyFetchResult result = fetch(levels);
    // Below the shallow levels every container with children would fetch on by itself, one
    // request each: when they are many, the whole subtree in one answer costs less.
    if (result.prefetch && shallow && static_cast<int64_t>(children.size()) < remaining &&
        continuationsOf(*result.prefetch) * CONTINUATION_VISITS > remaining) {
        ax::AXHierarchyFetchResult again = fetch(whole);
        if (again.prefetch) {
            ++hierarchyStats_.subtrees;
            hierarchyStats_.fetched += static_cast<int64_t>(result.prefetch->byElement.size());
            hierarchyStats_.ms += result.prefetch->ms;
            result = std::move(again);
        } else {
            // The shallow answer stands; the process is not asked again.
            axHierarchyRefuse(hierarchyPid_);
            hierarchyStats_.fallback.push_back(again.reason.value_or("unknown"));
        }
    }
    if (!result.prefetch) {
        axHierarchyRefuse(hierarchyPid_);
        hierarchyStats_.fallback.push_back(result.reason.value_or("unknown"));
        return;
    }
    const int64_t fetched = static_cast<int64_t>(result.prefetch->byElement.size());
    const double ms = result.prefetch->ms;
    if (!prefetch_) {
        prefetch_ = std::move(result.prefetch);
    } else {
        for (auto& [el, slots] : result.prefetch->byElement)
            prefetch_->byElement[el] = std::move(slots);
        prefetch_->cut.merge(result.prefetch->cut);
    }
    ++hierarchyStats_.subtrees;
    hierarchyStats_.fetched += fetched;
    hierarchyStats_.ms += ms;
}

int64_t Walker::continuationsOf(const ax::AXHierarchyPrefetch& prefetch) {
    static const size_t childrenSlot = static_cast<size_t>(
        std::find(nodeAttributeNames().begin(), nodeAttributeNames().end(), "AXChildren") -
        nodeAttributeNames().begin());
    int64_t n = 0;
    for (const auto& [el, slots] : prefetch.byElement) {
        if (childrenSlot >= slots.size()) continue;
        const platform::AXArray* children = slots[childrenSlot].array();
        if (children == nullptr || children->empty()) continue;
        const platform::AXElement* first = children->front().element();
        if (first != nullptr && prefetch.cut.count(*first) > 0) ++n;
    }
    return n;
}

void Walker::walk(const platform::AXElement& element, int64_t depth, const WalkCtx& ctx) {
    if (stop()) return;
    if (depth > maxDepth) {
        ++depthCapped_;
        return;
    }
    Visit v = visit(element, depth, ctx);
    WalkCtx childCtx = std::move(v.child);
    const std::string base = childCtx.path;
    for (size_t i = 0; i < v.children.size(); ++i) {
        if (stop()) break;
        childCtx.path = base + "." + std::to_string(i);
        walk(v.children[i], depth + 1, childCtx);
    }
}

void Walker::walkWindow(const platform::AXElement& root, const std::string& path) {
    prefetch_.reset();
    struct Entry {
        platform::AXElement element;
        int64_t depth;
        WalkCtx ctx;
    };
    std::vector<Entry> frontier;
    WalkCtx rootCtx;
    rootCtx.path = path;
    frontier.push_back({root, 0, std::move(rootCtx)});
    // The top levels breadth-first, so that a budget-limited walk sees the whole window's
    // structure before it spends itself deep inside the first subtree.
    for (int64_t level = 0; level <= shallowLevels; ++level) {
        std::vector<Entry> next;
        for (const Entry& entry : frontier) {
            if (stop()) return;
            Visit v = visit(entry.element, entry.depth, entry.ctx);
            for (size_t i = 0; i < v.children.size(); ++i) {
                WalkCtx c = v.child;
                c.path = v.child.path + "." + std::to_string(i);
                next.push_back({v.children[i], entry.depth + 1, std::move(c)});
            }
        }
        if (next.empty()) return;
        frontier = std::move(next);
    }
    for (const Entry& entry : frontier) {
        if (stop()) return;
        walk(entry.element, entry.depth, entry.ctx);
    }
}

void Walker::walkMenu(const platform::AXElement& menu, int64_t depth, const std::string& path) {
    if (depth >= maxMenuDepth || stop()) return;
    std::optional<platform::AXPoint> pos = ax::axPoint(menu, "AXPosition");
    std::optional<platform::AXSize> size = ax::axSize(menu, "AXSize");
    if (!pos || !size || !(size->width > 1) || !(size->height > 1)) return;
    if (!onScreen(pos->x, pos->y, size->width, size->height)) return;
    const uint64_t menuIdentity = elementIdentity(menu);
    const std::vector<platform::AXElement> items = ax::axChildren(menu);
    for (size_t i = 0; i < items.size(); ++i) {
        if (stop()) break;
        if (!read_.insert(items[i]).second) continue;
        ++visited_;
        std::optional<ax::NodeAttrs> node = ax::readNode(items[i]);
        if (!node) continue;
        const std::string itemPath = path + "." + std::to_string(i);
        if (node->role != "AXMenuItem" && node->role != "AXMenuBarItem") {
            if (node->role == "AXMenu" || node->role == "AXGroup")
                walkMenu(items[i], depth + 1, itemPath);
            continue;
        }
        if (!node->enabled) continue;
        const std::string label = node->label();
        if (!label.empty() && node->position && node->size) {
            Elem e;
            e.label = label;
            e.tag = "menuitem";
            e.x = node->position->x;
            e.y = node->position->y;
            e.w = node->size->width;
            e.h = node->size->height;
            e.identity = elementIdentity(items[i]);
            e.path = itemPath;
            e.parentIdentity = menuIdentity;
            add(std::move(e));
        }
        // The highlighted item: its submenu is open.
        if (node->selected == true) {
            for (const platform::AXElement& child : node->children) {
                if (ax::axRole(child) == "AXMenu") walkMenu(child, depth + 1, itemPath + ".m");
            }
        }
    }
}

std::optional<ax::NodeAttrs> Walker::chromeRead(const platform::AXElement& element) {
    if (cache_ == nullptr) return ax::readNode(element);
    WalkCtx ctx;
    ctx.parentChanged = false;
    ctx.clipChanged = false;
    ctx.forceLive = false;
    return cache_->read(element, ctx).node;
}

}  // namespace trel::dump
