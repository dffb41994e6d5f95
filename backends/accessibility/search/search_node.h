#pragma once
// The node an accessibility search runs on, and its implementation over live elements. Reads never
// fail: a failed read gives an empty role, absent texts, enabled true, no bounds and no children.
// Each read of a live node is one or two exchanges with its application, bounded by the messaging
// time-out in force; nodes made from one bulk read share it and ask the application nothing more
// for what it holds. A node is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ax/hierarchy.h"
#include "platform/ax.h"

namespace trel::backends {

class StableHandlesRegistry;

// Characters of a value kept in a label and in a reported value.
inline constexpr int64_t SEARCH_VALUE_MAX = 120;
// Most children examined by the bulk read of a table, outline or list, per array.
inline constexpr int64_t SEARCH_PREFETCH_MAX_DEPTH = 4;
inline constexpr int64_t SEARCH_PREFETCH_MAX_ARRAY = 1500;
inline constexpr float SEARCH_PREFETCH_TIMEOUT_S = 0.3f;

struct SearchElementSummary {
    std::string role;
    // Title, description, the value's first characters, the identifier; "" when none. Never the
    // value of an element that keeps it hidden.
    std::string label;
    std::optional<std::string> value;
    std::optional<std::string> identifier;
    bool enabled = true;
    // A secure field, or one whose names mark it secret: its value is never matched or shown.
    bool valueHidden = false;
};

class SearchPredicateNode;
using SearchNodePtr = std::shared_ptr<SearchPredicateNode>;

class SearchPredicateNode {
  public:
    virtual ~SearchPredicateNode() = default;
    virtual int32_t nodePid() const = 0;
    virtual bool supportsSearchPredicate() = 0;
    // The platform's error code (0 for success) and the elements found, in the order given.
    virtual std::pair<platform::AXError, std::vector<SearchNodePtr>> runSearchPredicate(
        const platform::AXDictionary& dict) = 0;
    virtual SearchElementSummary readSummary() = 0;
    // Global points; only a rectangle of positive width and height.
    virtual std::optional<platform::AXRect> readBounds() = 0;
    virtual std::vector<SearchNodePtr> readChildrenForSearch() = 0;
    // The same, for a node whose role the caller has read already.
    virtual std::vector<SearchNodePtr> readChildrenForSearch(const std::string& knownRole) {
        (void)knownRole;
        return readChildrenForSearch();
    }
    virtual std::optional<std::string> stableHandleId(StableHandlesRegistry& table) = 0;
};

class LiveAXSearchNode final : public SearchPredicateNode {
  public:
    // Asked in one exchange, by position; the names after "AXEnabled" decide whether the value is
    // kept hidden.
    static const std::vector<std::string>& summaryAttrs();
    // The summary's names followed by "AXChildren".
    static const std::vector<std::string>& hierarchyAttrs();

    LiveAXSearchNode(platform::AXElement element, int32_t pid,
                     std::shared_ptr<const ax::AXHierarchyPrefetch> prefetch = nullptr,
                     bool triedPrefetch = false);

    int32_t nodePid() const override { return pid_; }
    const platform::AXElement& element() const { return element_; }
    bool supportsSearchPredicate() override;
    std::pair<platform::AXError, std::vector<SearchNodePtr>> runSearchPredicate(
        const platform::AXDictionary& dict) override;
    SearchElementSummary readSummary() override;
    std::optional<platform::AXRect> readBounds() override;
    std::vector<SearchNodePtr> readChildrenForSearch() override;
    std::vector<SearchNodePtr> readChildrenForSearch(const std::string& knownRole) override;
    std::optional<std::string> stableHandleId(StableHandlesRegistry& table) override;

  private:
    const std::vector<platform::AXValue>* prefetched(size_t atLeast) const;
    std::vector<SearchNodePtr> nodesOf(const std::vector<platform::AXElement>& elements,
                                       std::shared_ptr<const ax::AXHierarchyPrefetch> prefetch,
                                       bool triedPrefetch) const;

    platform::AXElement element_;
    int32_t pid_;
    std::shared_ptr<const ax::AXHierarchyPrefetch> prefetch_;
    bool triedPrefetch_;
};

}  // namespace trel::backends
