#pragma once
// The tree walker: turns one application's menus and windows into a bounded list of visible
// controls (`out`) and text (`textOut`) under hard caps (220 controls, 8000 nodes read, depth 40,
// text limits) and a deadline. Every loop checks one stop rule before it reads the next node, so a
// hung or huge application cannot stall the caller; a walk always returns with what it found.
//
// One walker serves one dump, on one thread at a time (it holds no lock). Each node costs one
// batched read; large containers are fetched in one bulk request where the platform offers it.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ax/hierarchy.h"
#include "ax/node.h"
#include "dump/walker/elem.h"
#include "dump/walker/node_cache.h"
#include "platform/ax.h"

namespace trel::dump {

// The displays in the system's order, with the origin at the top left of the first display.
// Empty when the system reports none (every element then counts as on screen).
std::vector<Rect> currentScreenRects();

// Whether a process's bulk prefetch has failed before (then it is never asked again). Guarded:
// walkers on several threads share the record.
bool axHierarchyIsRefused(int32_t pid);
// Forgets every refusal, so the next walks offer the bulk call again.
void axHierarchyForgetRefusals();
void axHierarchyRefuse(int32_t pid);

class Walker {
  public:
    using WalkCtx = dump::WalkCtx;

    struct HierarchyStats {
        int64_t subtrees = 0;
        int64_t hits = 0;
        int64_t fetched = 0;
        double ms = 0;
        std::vector<std::string> fallback;
    };

    struct Visit {
        std::vector<platform::AXElement> children;
        WalkCtx child;
    };

    static constexpr int64_t maxDepth = 40;
    static constexpr int64_t maxNodes = 220;
    static constexpr int64_t maxVisited = 8000;
    static constexpr int64_t shallowLevels = 4;
    static constexpr int64_t maxMenuDepth = 4;
    // Visits that pay for one more bulk request below a prefetch's last level.
    static constexpr int64_t CONTINUATION_VISITS = 20;

    explicit Walker(std::vector<Rect> screens);

    // Configuration, before arming.
    void setCache(EyesNodeCache* cache) { cache_ = cache; }
    void setIsCancelled(std::function<bool()> isCancelled) {
        isCancelled_ = std::move(isCancelled);
    }
    // Text limits: rows, characters, characters of one prose row.
    void setTextLimits(int64_t nodes, int64_t chars, int64_t prose);
    // The pid whose large containers may be bulk-prefetched; 0 turns the prefetch off.
    void setHierarchyPid(int32_t pid) { hierarchyPid_ = pid; }

    // Clears deadlineHit and sets the deadline budgetMs from now (never, for nothing).
    void arm(std::optional<int64_t> budgetMs);
    // Empties outputs, counters and row keys for a re-walk; limits, deadline, screens, cache,
    // cancellation, prefetch pid and prefetch statistics stay.
    void reset();

    // The stop rule: control cap, visit cap, unhealthy tree, deadline (marked when reached),
    // cancellation. Checked before every node a loop is about to read.
    bool stop();
    // Marks the deadline when the clock has reached it, or the call's budget in force has run
    // out. A read cut short at the deadline, or left unasked after it, returns without the walk
    // looking at the clock again.
    void noteDeadline();
    bool full() const { return static_cast<int64_t>(out_.size()) >= maxNodes; }
    bool textFull() const;

    // The control gate: bounds, size, cap, on screen, not a duplicate. True when added.
    bool add(Elem e);
    // The text gate: text caps and duplicates only (callers test frames). True when added.
    bool addText(const std::string& label, const std::string& tag, const Rect& frame,
                 uint64_t identity, const std::string& path, uint64_t parentIdentity, uint64_t row);

    Visit visit(const platform::AXElement& element, int64_t depth, const WalkCtx& ctx);
    void walk(const platform::AXElement& element, int64_t depth, const WalkCtx& ctx);
    void walkWindow(const platform::AXElement& root, const std::string& path = "w");
    void walkMenu(const platform::AXElement& menu, int64_t depth, const std::string& path = "m");
    // One element of the menu chrome, through the cache when there is one.
    std::optional<ax::NodeAttrs> chromeRead(const platform::AXElement& element);

    bool onScreen(double x, double y, double w, double h) const;

    const std::vector<Elem>& out() const { return out_; }
    const std::vector<Elem>& textOut() const { return textOut_; }
    int64_t visited() const { return visited_; }
    int64_t pruned() const { return pruned_; }
    int64_t depthCapped() const { return depthCapped_; }
    int64_t disabledSkipped() const { return disabledSkipped_; }
    int64_t virtualizedLists() const { return virtualizedLists_; }
    int64_t textChars() const { return textChars_; }
    int64_t maxTextNodes() const { return maxTextNodes_; }
    int64_t maxTextChars() const { return maxTextChars_; }
    int64_t maxProseChars() const { return maxProseChars_; }
    bool deadlineHit() const { return deadlineHit_; }
    double deadline() const { return deadline_; }
    const HierarchyStats& hierarchyStats() const { return hierarchyStats_; }
    const std::vector<Rect>& screens() const { return screens_; }

  private:
    void prefetchSubtree(const platform::AXElement& element,
                         const std::vector<platform::AXElement>& children, int64_t depth,
                         bool inWeb);
    // The containers of a prefetch whose children were left out at its last level.
    static int64_t continuationsOf(const ax::AXHierarchyPrefetch& prefetch);

    std::vector<Elem> out_;
    std::vector<Elem> textOut_;
    int64_t visited_ = 0;
    int64_t pruned_ = 0;
    int64_t depthCapped_ = 0;
    int64_t disabledSkipped_ = 0;
    int64_t virtualizedLists_ = 0;
    std::unordered_set<std::string> seen_;
    // Elements read in this pass: an application whose tree has a cycle is walked once round it.
    std::unordered_set<platform::AXElement> read_;
    std::unordered_set<std::string> seenText_;
    int64_t textChars_ = 0;
    int64_t maxTextNodes_ = 120;
    int64_t maxTextChars_ = 6000;
    int64_t maxProseChars_ = 220;
    std::vector<Rect> screens_;
    double deadline_ = std::numeric_limits<double>::infinity();
    bool deadlineHit_ = false;
    std::function<bool()> isCancelled_;
    EyesNodeCache* cache_ = nullptr;
    int32_t hierarchyPid_ = 0;
    std::optional<ax::AXHierarchyPrefetch> prefetch_;
    HierarchyStats hierarchyStats_;
};

}  // namespace trel::dump
