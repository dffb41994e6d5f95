#pragma once
// The accessibility search: the platform's search predicate on each root, else a depth-first
// walk of the roots bounded by a time budget, a visit budget and a depth of 40. Every element
// reported carries a stable handle. A search runs on its caller's thread from start to end; the
// engine holds nothing between searches but its handle registry, so any number may run at once.

#include <optional>
#include <vector>

#include "backends/accessibility/search/ax_find_query.h"
#include "backends/accessibility/search/search_node.h"
#include "daemon/chain/backend.h"

namespace trel::backends {

// Nodes deeper than this are examined but not entered.
inline constexpr int64_t SEARCH_MAX_DEPTH = 39;

class SearchPredicateEngine {
  public:
    explicit SearchPredicateEngine(StableHandlesRegistry& table);

    // Success {"elements", "count", "method", "visited", "ms"}; the budgets end a search with what
    // it found, never fail it. A cancelled token gives "aborted" / "ax_find aborted" and nothing
    // found so far. The time budget counts from `startedAt` (platform clock; default: now), so a
    // caller's own preparation can be inside it. The deadline is tested between roots and between
    // nodes, so one slow request may overrun it by its own time-out; once it has passed, results
    // are reported from what was already read.
    daemon::BackendResult search(const std::vector<SearchNodePtr>& roots, const AxFindQuery& query,
                                 const daemon::CancelToken& cancel,
                                 std::optional<double> startedAt = std::nullopt);

  private:
    StableHandlesRegistry& table_;
};

}  // namespace trel::backends
