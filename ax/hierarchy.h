#pragma once
// The private bulk hierarchy read: the requested attributes of a whole subtree in one exchange.
// An optimisation only: elements whose answer cannot be trusted are left out and counted, and
// callers read those (or everything, when the fetch fails) live. Nothing here touches the health
// counters. Synchronous on the caller's thread, bounded by the root's messaging time-out.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ax/private_symbols.h"
#include "platform/ax.h"
#include "platform/ax_hierarchy.h"

namespace trel::ax {

struct AXHierarchyPrefetch {
    // Per usable element, one raw value per requested attribute in request order; None where the
    // attribute is absent.
    std::unordered_map<platform::AXElement, std::vector<platform::AXValue>> byElement;
    // Elements of the answer that were left out.
    int64_t excluded = 0;
    // Of those, the ones left out only because the fetch stopped at their level: a walk that
    // reaches them may fetch on from their parent.
    std::unordered_set<platform::AXElement> cut;
    // Duration of the private call alone.
    double ms = 0;

    // The slots stored for an element, or nullptr.
    const std::vector<platform::AXValue>* slots(const platform::AXElement& element) const;
};

struct AXHierarchyFetchResult {
    std::optional<AXHierarchyPrefetch> prefetch;
    // "error <code>" when the private call failed, "shape" when its answer held no usable element.
    std::optional<std::string> reason;
};

// Fetches the subtree of `element`, following "AXChildren" arrays to at most maxDepth levels and
// maxArrayCount entries per array, with per-attribute errors returned.
AXHierarchyFetchResult axHierarchyFetch(const platform::AXElement& element,
                                        const std::vector<std::string>& attributes,
                                        int64_t maxDepth, int64_t maxArrayCount,
                                        const ax::AXHierarchySPI& spi);
// The private call's answer as a prefetch (ms 0), or nothing when it holds no usable element.
std::optional<AXHierarchyPrefetch> axHierarchyParse(const platform::AXValue& result,
                                                    const platform::AXElement& root,
                                                    int64_t maxDepth,
                                                    const std::vector<std::string>& attributes,
                                                    const ax::AXHierarchySPI& spi);
// The copy's answer as read into slots by the platform, as a prefetch (ms 0); the same prefetch
// axHierarchyParse makes of that answer read as a value.
std::optional<AXHierarchyPrefetch> axHierarchyFromSlots(
    std::vector<platform::AXHierarchySlotEntry> answer, const platform::AXElement& root,
    int64_t maxDepth, const std::vector<std::string>& attributes);
// One element's answer as slots, or nothing when the element must be left out (incomplete, an
// error other than "absent", an array cut short of its count, a malformed record).
std::optional<std::vector<platform::AXValue>> axHierarchySlots(
    const platform::AXDictionary& entry, const std::vector<std::string>& attributes,
    const ax::AXHierarchySPI& spi);

}  // namespace trel::ax
