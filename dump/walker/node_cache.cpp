#include "dump/walker/node_cache.h"

#include <algorithm>

#include "ax/readers.h"
#include "platform/services.h"

namespace trel::dump {
namespace {

constexpr std::array<std::string_view, 10> RAW_REASONS{
    "walk",     "subtree",    "notified", "uncached",  "parent",
    "viewport", "offDisplay", "pixels",   "frameless", "noStream",
};

bool usable(const std::optional<Rect>& r) {
    return r && !isNull(*r) && width(*r) > 0 && height(*r) > 0;
}

bool anyIntersects(const std::vector<Rect>& rects, const Rect& r) {
    return std::any_of(rects.begin(), rects.end(), [&](const Rect& d) { return intersects(d, r); });
}

std::optional<Rect> frameOf(const ax::NodeAttrs& node) {
    if (!node.position || !node.size) return std::nullopt;
    return rectMake(node.position->x, node.position->y, node.size->width, node.size->height);
}

}  // namespace

std::string_view rawValue(EyesLiveReason reason) {
    return RAW_REASONS[static_cast<size_t>(reason)];
}

std::optional<EyesLiveReason> eyesLiveReasonFromRaw(std::string_view raw) {
    for (size_t i = 0; i < RAW_REASONS.size(); ++i) {
        if (RAW_REASONS[i] == raw) return EYES_LIVE_REASONS[i];
    }
    return std::nullopt;
}

EyesNodeEntry::EyesNodeEntry(ax::NodeAttrs n, std::optional<Rect> f)
    : node(std::move(n)), frame(f) {}

void EyesNodeEntry::update(ax::NodeAttrs n, std::optional<Rect> f) {
    node = std::move(n);
    frame = f;
    labelCache.reset();
}

void EyesNodeEntry::forgetFacts() {
    actionsCache.reset();
    factsCache.reset();
}

std::vector<std::string> EyesNodeEntry::actions(const platform::AXElement& element) {
    if (actionsCache) return *actionsCache;
    auto result = platform::ax().copyActionNames(element);
    ax::noteAXResult(result.error);
    if (!result.ok()) return {};
    actionsCache = result.value;
    return *actionsCache;
}

const ax::NodeAttrs::Labelled& EyesNodeEntry::labelled() {
    if (!labelCache) labelCache = node.labelled();
    return *labelCache;
}

ax::NodeStaticFacts EyesNodeEntry::staticFacts(const platform::AXElement& element) {
    if (!factsCache) factsCache = ax::NodeStaticFacts::read(element);
    return *factsCache;
}

void EyesNodeCache::begin(bool live, std::vector<Rect> dirty, std::optional<Rect> streamBounds,
                          std::optional<std::vector<Rect>> elsewhere, std::unordered_set<Key> nodes,
                          std::unordered_set<Key> subtrees) {
    ++mark_;
    allLive_ = live;
    if (live) entries_.clear();
    dirty_ = std::move(dirty);
    streamBounds_ = streamBounds;
    elsewhere_ = std::move(elsewhere);
    nodes_ = std::move(nodes);
    subtrees_ = std::move(subtrees);
    liveReads_ = 0;
    reused_ = 0;
    why_.clear();
}

EyesNodeRead EyesNodeCache::read(const platform::AXElement& element, const WalkCtx& ctx) {
    const bool notified = nodes_.count(element) > 0;
    const bool subtree = allLive_ || ctx.forceLive || subtrees_.count(element) > 0;
    auto it = entries_.find(element);
    std::shared_ptr<EyesNodeEntry> entry = it == entries_.end() ? nullptr : it->second;

    std::optional<EyesLiveReason> reason;
    if (allLive_)
        reason = EyesLiveReason::walk;
    else if (subtree)
        reason = EyesLiveReason::subtree;
    else if (notified)
        reason = EyesLiveReason::notified;
    else if (!entry)
        reason = EyesLiveReason::uncached;
    else
        reason = eyesLiveReason(entry->frame, entry->visible, ctx.parentChanged, ctx.clipChanged,
                                dirty_, streamBounds_, ctx.area, ctx.clip, elsewhere_);

    if (!reason) {
        entry->mark = mark_;
        ++reused_;
        return EyesNodeRead{entry->node, false, false, entry};
    }

    ++liveReads_;
    ++why_[*reason];
    std::optional<ax::NodeAttrs> node = ax::readNode(element);
    if (!node) {
        entries_.erase(element);
        return EyesNodeRead{std::nullopt, true, subtree, nullptr};
    }
    std::optional<Rect> frame = frameOf(*node);
    bool changed = true;
    if (entry) {
        changed = !(sameRect(entry->frame, frame) &&
                    eyesSameChildren(entry->node.children, node->children));
        if (notified || subtree || entry->node.role != node->role) entry->forgetFacts();
        entry->update(*node, frame);
    } else {
        entry = std::make_shared<EyesNodeEntry>(*node, frame);
    }
    entry->mark = mark_;
    entries_[element] = entry;
    return EyesNodeRead{std::move(node), changed, subtree, entry};
}

void EyesNodeCache::finish() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second->mark != mark_)
            it = entries_.erase(it);
        else
            ++it;
    }
    dirty_.clear();
    nodes_.clear();
    subtrees_.clear();
}

bool EyesNodeCache::viewportChanged(const EyesNodeRead& read,
                                    const std::optional<Rect>& clip) const {
    if (read.changed || allLive_ || !clip || isNull(*clip)) return true;
    return eyesViewportRepainted(dirty_, *clip, streamBounds_);
}

std::optional<std::string> EyesNodeCache::roleOf(const platform::AXElement& element) const {
    auto it = entries_.find(element);
    if (it == entries_.end()) return std::nullopt;
    return it->second->node.role;
}

std::optional<EyesLiveReason> eyesLiveReason(const std::optional<Rect>& cachedFrame,
                                             bool wasVisible, bool parentChanged, bool clipChanged,
                                             const std::vector<Rect>& dirty,
                                             const std::optional<Rect>& streamBounds,
                                             const std::optional<Rect>& area,
                                             const std::optional<Rect>& clip,
                                             const std::optional<std::vector<Rect>>& elsewhere) {
    if (usable(cachedFrame)) {
        if (!streamBounds) return EyesLiveReason::noStream;
        if (!wasVisible && !parentChanged && clip &&
            (isNull(*clip) || eyesWatched(*clip, *streamBounds, elsewhere))) {
            if (clipChanged) return EyesLiveReason::viewport;
            Rect inside = intersection(*cachedFrame, *clip);
            if (isNull(inside)) return std::nullopt;
            if (anyIntersects(dirty, inside)) return EyesLiveReason::pixels;
            return std::nullopt;
        }
        if (!eyesWatched(*cachedFrame, *streamBounds, elsewhere)) return EyesLiveReason::offDisplay;
        if (parentChanged) return EyesLiveReason::parent;
        if (!wasVisible) {
            if (clipChanged) return EyesLiveReason::viewport;
            return std::nullopt;
        }
        if (anyIntersects(dirty, *cachedFrame)) return EyesLiveReason::pixels;
        return std::nullopt;
    }
    if (parentChanged) return EyesLiveReason::parent;
    if (clipChanged) return EyesLiveReason::viewport;
    if (!streamBounds) return EyesLiveReason::noStream;
    if (!area) {
        if (anyIntersects(dirty, *streamBounds)) return EyesLiveReason::frameless;
        return std::nullopt;
    }
    if (!usable(area)) return std::nullopt;
    if (!eyesWatched(*area, *streamBounds, elsewhere)) return EyesLiveReason::offDisplay;
    if (anyIntersects(dirty, *area)) return EyesLiveReason::frameless;
    return std::nullopt;
}

bool eyesWatched(const Rect& rect, const Rect& bounds,
                 const std::optional<std::vector<Rect>>& elsewhere) {
    if (!elsewhere) return containsRect(bounds, rect);
    if (!intersects(rect, bounds)) return false;
    for (const Rect& other : *elsewhere) {
        if (!sameRect(other, bounds) && intersects(other, rect)) return false;
    }
    return true;
}

double eyesCoverage(const std::vector<Rect>& rects, const Rect& of) {
    if (isNull(of) || !(width(of) > 0) || !(height(of) > 0)) return 0;
    double covered = 0;
    for (const Rect& r : rects) {
        Rect i = intersection(r, of);
        if (!isNull(i)) covered += width(i) * height(i);
    }
    return std::min(1.0, covered / (width(of) * height(of)));
}

bool eyesViewportRepainted(const std::vector<Rect>& dirty, const Rect& clip,
                           const std::optional<Rect>& streamBounds) {
    if (streamBounds) {
        Rect v = intersection(clip, *streamBounds);
        if (isNull(v) || !(width(v) > 0) || !(height(v) > 0)) return true;
        return eyesCoverage(dirty, v) >= EYES_VIEWPORT_REPAINT;
    }
    if (!isNull(clip) && width(clip) > 0 && height(clip) > 0)
        return eyesCoverage(dirty, clip) >= EYES_VIEWPORT_REPAINT;
    return false;
}

bool eyesSameChildren(const std::vector<platform::AXElement>& a,
                      const std::vector<platform::AXElement>& b) {
    return a == b;
}

}  // namespace trel::dump
