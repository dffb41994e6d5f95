#include "backends/accessibility/search/search_engine.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ax/geometry.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "backends/accessibility/stable_handles.h"
#include "platform/clock.h"

namespace trel::backends {

using daemon::BackendResult;
using nlohmann::json;

namespace {

BackendResult aborted() {
    return BackendResult::failure("aborted", "ax_find aborted");
}

bool contains(const std::string& haystack, const std::string& lowerNeedle) {
    return ax::lowercased(haystack).find(lowerNeedle) != std::string::npos;
}

// Whatever the node says, a secure role or a label naming a secret keeps the value out.
bool keptHidden(const SearchElementSummary& s) {
    return s.valueHidden || ax::axIsSecureField(s.role, std::nullopt) ||
           ax::axLabelNamesSecret(s.label, true);
}

// A match by the search text: the label, the value unless it is kept hidden, the identifier.
// A hidden value is never compared: a right guess must look like a wrong one.
bool textMatches(const SearchElementSummary& s, const std::string& needle) {
    return contains(s.label, needle) || (s.value && !keptHidden(s) && contains(*s.value, needle)) ||
           (s.identifier && contains(*s.identifier, needle));
}

// Not-finite coordinates read as absent bounds do.
double coordinate(double v) {
    return std::isfinite(v) ? ax::round1(v) : 0.0;
}

// A result and what the walk already read of it.
struct Found {
    SearchNodePtr node;
    std::optional<SearchElementSummary> summary;
    std::optional<platform::AXRect> bounds;
    bool boundsRead = false;
};

// Most results one root is asked for when it is asked again for those left out.
constexpr size_t PREDICATE_ASK_MAX = 1000;

struct PredicateAnswer {
    platform::AXError error = platform::AXError::Success;
    std::vector<Found> kept;
};

// The application matches a hidden value like any other text, so its results that the walk would
// not match (a hidden value, and neither label nor identifier holds the text) are left out. It
// counts them against its limit all the same: while its answer was full and what is kept falls
// short, it is asked again for as many more as were left out, so that the answer does not depend
// on how many hidden values matched.
PredicateAnswer askPredicate(SearchPredicateNode& root, const AxFindQuery& query, size_t need,
                             const std::string& needle, double deadline) {
    AxFindQuery asked = query;
    asked.limit = static_cast<int64_t>(need);
    while (true) {
        auto [error, found] =
            root.runSearchPredicate(buildSearchPredicateDictionary(asked, std::nullopt));
        if (error != platform::AXError::Success) return {error, {}};
        PredicateAnswer answer;
        size_t dropped = 0;
        for (SearchNodePtr& node : found) {
            if (needle.empty()) {
                answer.kept.push_back({std::move(node), std::nullopt, std::nullopt, false});
                continue;
            }
            SearchElementSummary s = node->readSummary();
            if (keptHidden(s) && !textMatches(s, needle)) {
                ++dropped;
                continue;
            }
            answer.kept.push_back({std::move(node), std::move(s), std::nullopt, false});
        }
        const bool full = found.size() >= static_cast<size_t>(asked.limit);
        if (dropped == 0 || !full || answer.kept.size() >= need ||
            static_cast<size_t>(asked.limit) >= PREDICATE_ASK_MAX ||
            platform::clock().now() >= deadline) {
            if (answer.kept.size() > need) answer.kept.resize(need);
            return answer;
        }
        asked.limit = static_cast<int64_t>(std::min(need + dropped, PREDICATE_ASK_MAX));
    }
}

// Past the deadline nothing more is asked of the application: bounds not yet read count as
// absent, so a slow application cannot hold the answer back by its results.
json elementRow(Found& found, int64_t index, StableHandlesRegistry& table, bool pastDeadline) {
    SearchPredicateNode& node = *found.node;
    const SearchElementSummary s = found.summary ? *found.summary : node.readSummary();
    if (!found.boundsRead && !pastDeadline) found.bounds = node.readBounds();
    const platform::AXRect r = found.bounds.value_or(platform::AXRect{});
    json row = {{"index", index},
                {"pid", node.nodePid()},
                {"role", s.role},
                {"tag", ax::tagFor(s.role)},
                {"label", s.label},
                {"x", coordinate(r.origin.x)},
                {"y", coordinate(r.origin.y)},
                {"w", coordinate(r.size.width)},
                {"h", coordinate(r.size.height)},
                {"enabled", s.enabled}};
    const bool hasIdentifier = s.identifier && !s.identifier->empty();
    if (auto handle = node.stableHandleId(table)) {
        row["handleId"] = *handle;
        json target = {{"source", "ax"}, {"pid", node.nodePid()}, {"id", *handle}};
        if (hasIdentifier) target["axIdentifier"] = *s.identifier;
        row["target"] = std::move(target);
    }
    if (hasIdentifier) row["identifier"] = *s.identifier;
    if (s.value && !keptHidden(s)) row["value"] = ax::firstCharacters(*s.value, SEARCH_VALUE_MAX);
    return row;
}

}  // namespace

SearchPredicateEngine::SearchPredicateEngine(StableHandlesRegistry& table) : table_(table) {}

BackendResult SearchPredicateEngine::search(const std::vector<SearchNodePtr>& roots,
                                            const AxFindQuery& query,
                                            const daemon::CancelToken& cancel,
                                            std::optional<double> startedAt) {
    auto cancelled = [&cancel] { return cancel && cancel->isCancelled(); };
    if (cancelled()) return aborted();
    platform::Clock& clock = platform::clock();
    const double start = startedAt.value_or(clock.now());
    const double deadline = start + static_cast<double>(query.budgetMs) / 1000.0;
    const auto limit = static_cast<size_t>(query.limit);
    const std::string needle = ax::lowercased(query.searchText);

    std::vector<Found> results;
    bool predicateTried = false;
    for (const SearchNodePtr& root : roots) {
        if (cancelled()) return aborted();
        if (clock.now() >= deadline) break;
        if (!root->supportsSearchPredicate()) continue;
        PredicateAnswer answer =
            askPredicate(*root, query, limit - results.size(), needle, deadline);
        predicateTried = true;
        if (answer.error != platform::AXError::Success) continue;
        for (Found& found : answer.kept) results.push_back(std::move(found));
        if (results.size() >= limit) break;
    }

    std::string method = "search_predicate";
    int64_t visited = 0;
    if (results.empty()) {
        method = predicateTried ? "search_predicate_plus_dfs" : "dfs_fallback";
        std::vector<std::pair<SearchNodePtr, int64_t>> stack;
        for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(*it, 0);
        while (!stack.empty()) {
            auto [node, depth] = std::move(stack.back());
            stack.pop_back();
            if (cancelled()) return aborted();
            if (visited >= query.maxVisited || clock.now() >= deadline) break;
            const SearchElementSummary s = node->readSummary();
            if (s.role == "AXMenuBar") {
                ++visited;
                continue;
            }
            bool match = s.enabled && AxFindSearchKeys::matchesRole(s.role, query.role) &&
                         (query.role || !needle.empty());
            if (match && !needle.empty()) match = textMatches(s, needle);
            std::optional<platform::AXRect> bounds;
            if (match && query.visibleOnly) {
                bounds = node->readBounds();
                match = bounds.has_value();
            }
            if (match) {
                results.push_back({node, s, bounds, query.visibleOnly});
                if (results.size() >= limit) {
                    ++visited;
                    break;
                }
            }
            if (depth <= SEARCH_MAX_DEPTH) {
                std::vector<SearchNodePtr> children = node->readChildrenForSearch(s.role);
                for (auto it = children.rbegin(); it != children.rend(); ++it)
                    stack.emplace_back(std::move(*it), depth + 1);
            }
            ++visited;
        }
    }

    json elements = json::array();
    for (size_t i = 0; i < results.size(); ++i)
        elements.push_back(
            elementRow(results[i], static_cast<int64_t>(i), table_, clock.now() >= deadline));
    const double ms = std::round((clock.now() - start) * 1000.0 * 100.0) / 100.0;
    const auto count = static_cast<int64_t>(elements.size());
    return BackendResult::success({{"elements", std::move(elements)},
                                   {"count", count},
                                   {"method", method},
                                   {"visited", visited},
                                   {"ms", ms}});
}

}  // namespace trel::backends
