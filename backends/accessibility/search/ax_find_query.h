#pragma once
// The request of an accessibility search, read leniently from its parameters, and the pieces of
// the platform's search predicate built from it. Pure functions, any thread; nothing here fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::backends {

inline constexpr std::string_view SEARCH_PREDICATE_ATTRIBUTE = "AXUIElementsForSearchPredicate";
inline constexpr std::string_view ANY_TYPE_SEARCH_KEY = "AXAnyTypeSearchKey";

struct AxFindQuery {
    inline static constexpr int64_t LIMIT_DEFAULT = 20, LIMIT_MIN = 1, LIMIT_MAX = 100;
    inline static constexpr int64_t BUDGET_MS_DEFAULT = 400, BUDGET_MS_MIN = 20,
                                    BUDGET_MS_MAX = 3000;
    inline static constexpr int64_t MAX_VISITED_DEFAULT = 4000, MAX_VISITED_MIN = 50,
                                    MAX_VISITED_MAX = 10000;

    std::optional<int32_t> pid;
    std::string searchText;
    std::optional<std::string> role;
    std::string searchKey{ANY_TYPE_SEARCH_KEY};
    std::string direction{"AXDirectionNext"};
    int64_t limit = LIMIT_DEFAULT;
    bool visibleOnly = false;
    bool immediateDescendantsOnly = false;
    int64_t budgetMs = BUDGET_MS_DEFAULT;
    int64_t maxVisited = MAX_VISITED_DEFAULT;
    // A "pid" was given as a number that no process id can be; the search refuses such a query.
    bool pidOutOfRange = false;

    // A value of the wrong type counts as absent; numbers are never read from texts, and a
    // fractional one counts by its integer part.
    static AxFindQuery fromDict(const nlohmann::json& dict);
};

namespace AxFindSearchKeys {
// The platform search key for a role or a short tag; a text that already ends in "SearchKey" (any
// case) is its own key.
std::string searchKey(const std::optional<std::string>& roleOrTag);
// Whether a role passes a filter: no filter, "any"/"all", the role itself or its tag (any case).
bool matchesRole(std::string_view role, const std::optional<std::string>& filter);
}  // namespace AxFindSearchKeys

// The parameter of the search predicate; the start element only when one is given.
platform::AXDictionary buildSearchPredicateDictionary(
    const AxFindQuery& query, const std::optional<platform::AXElement>& startElement);

}  // namespace trel::backends
