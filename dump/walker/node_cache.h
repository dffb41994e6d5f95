#pragma once
// The walker's cache of element reads across successive walks of one application (the eyes
// stream's), so that an element is read again only when something suggests it changed: it was
// repainted, its parent changed, its viewport moved and was repainted, a notification arrived, or
// the cache cannot see it (no capture stream, another display, no frame). One instance per owner,
// used from the owner's accessibility thread only; no lock.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ax/node.h"
#include "dump/walker/elem.h"
#include "platform/ax.h"

namespace trel::dump {

// Share of a viewport's visible part that must be repainted before its content is read again.
inline constexpr double EYES_VIEWPORT_REPAINT = 0.3;

enum class EyesLiveReason : uint8_t {
    walk,
    subtree,
    notified,
    uncached,
    parent,
    viewport,
    offDisplay,
    pixels,
    frameless,
    noStream,
};
inline constexpr std::array<EyesLiveReason, 10> EYES_LIVE_REASONS{
    EyesLiveReason::walk,       EyesLiveReason::subtree, EyesLiveReason::notified,
    EyesLiveReason::uncached,   EyesLiveReason::parent,  EyesLiveReason::viewport,
    EyesLiveReason::offDisplay, EyesLiveReason::pixels,  EyesLiveReason::frameless,
    EyesLiveReason::noStream,
};
std::string_view rawValue(EyesLiveReason reason);
// Exactly the ten raw texts; nothing for any other (letter case counts).
std::optional<EyesLiveReason> eyesLiveReasonFromRaw(std::string_view raw);

// One element's last read, shared between the cache and the walk reading it.
class EyesNodeEntry {
  public:
    EyesNodeEntry(ax::NodeAttrs node, std::optional<Rect> frame);

    // A new read: node and frame replaced, the label forgotten; actions, facts, visibility stay.
    void update(ax::NodeAttrs node, std::optional<Rect> frame);
    void forgetFacts();
    // The action names, read once (counted); a failed read is not kept, so it is retried.
    std::vector<std::string> actions(const platform::AXElement& element);
    std::string label() { return labelled().label; }
    const ax::NodeAttrs::Labelled& labelled();
    ax::NodeStaticFacts staticFacts(const platform::AXElement& element);

    ax::NodeAttrs node;
    std::optional<Rect> frame;
    bool visible = false;
    int64_t mark = 0;
    std::optional<ax::NodeAttrs::Labelled> labelCache;
    std::optional<std::vector<std::string>> actionsCache;
    std::optional<ax::NodeStaticFacts> factsCache;
};

struct EyesNodeRead {
    std::optional<ax::NodeAttrs> node;
    bool changed = true;
    bool forceChildren = false;
    std::shared_ptr<EyesNodeEntry> entry;
};

class EyesNodeCache {
  public:
    using Key = platform::AXElement;

    EyesNodeCache() = default;

    // Opens a walk: repainted rectangles since the last walk, the captured display's bounds (none
    // without a stream), the other displays, notified elements and elements to read wholly live.
    void begin(bool live, std::vector<Rect> dirty, std::optional<Rect> streamBounds,
               std::optional<std::vector<Rect>> elsewhere, std::unordered_set<Key> nodes,
               std::unordered_set<Key> subtrees);
    // The element's node: reused when the reuse test allows it (no request), else read live.
    EyesNodeRead read(const platform::AXElement& element, const WalkCtx& ctx);
    // Closes a walk: forgets every element this walk did not reach.
    void finish();
    void restartLive() { allLive_ = true; }
    // Whether a viewport whose node gave `read` and whose children get `clip` counts as repainted.
    bool viewportChanged(const EyesNodeRead& read, const std::optional<Rect>& clip) const;

    bool contains(const platform::AXElement& element) const { return entries_.count(element) > 0; }
    std::optional<std::string> roleOf(const platform::AXElement& element) const;
    void forget(const platform::AXElement& element) { entries_.erase(element); }
    void clear() { entries_.clear(); }
    bool isEmpty() const { return entries_.empty(); }
    size_t count() const { return entries_.size(); }

    bool allLive() const { return allLive_; }
    const std::vector<Rect>& dirty() const { return dirty_; }
    const std::optional<Rect>& streamBounds() const { return streamBounds_; }
    int64_t liveReads() const { return liveReads_; }
    int64_t reused() const { return reused_; }
    const std::unordered_map<EyesLiveReason, int64_t>& why() const { return why_; }

  private:
    std::unordered_map<Key, std::shared_ptr<EyesNodeEntry>> entries_;
    int64_t mark_ = 0;
    std::vector<Rect> dirty_;
    std::optional<Rect> streamBounds_;
    std::optional<std::vector<Rect>> elsewhere_;
    std::unordered_set<Key> nodes_;
    std::unordered_set<Key> subtrees_;
    bool allLive_ = true;
    int64_t liveReads_ = 0;
    int64_t reused_ = 0;
    std::unordered_map<EyesLiveReason, int64_t> why_;
};

// The reuse test for an element with an entry; nothing means the entry may be reused.
std::optional<EyesLiveReason> eyesLiveReason(const std::optional<Rect>& cachedFrame,
                                             bool wasVisible, bool parentChanged, bool clipChanged,
                                             const std::vector<Rect>& dirty,
                                             const std::optional<Rect>& streamBounds,
                                             const std::optional<Rect>& area,
                                             const std::optional<Rect>& clip,
                                             const std::optional<std::vector<Rect>>& elsewhere);
// Whether the capture stream sees all of `rect`.
bool eyesWatched(const Rect& rect, const Rect& bounds,
                 const std::optional<std::vector<Rect>>& elsewhere);
// The share of `of` the rectangles cover, 0 … 1 (overlaps count twice, then capped).
double eyesCoverage(const std::vector<Rect>& rects, const Rect& of);
bool eyesViewportRepainted(const std::vector<Rect>& dirty, const Rect& clip,
                           const std::optional<Rect>& streamBounds);
bool eyesSameChildren(const std::vector<platform::AXElement>& a,
                      const std::vector<platform::AXElement>& b);

}  // namespace trel::dump
