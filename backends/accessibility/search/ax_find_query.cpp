#include "backends/accessibility/search/ax_find_query.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "ax/readers.h"
#include "ax/text.h"

namespace trel::backends {

using nlohmann::json;
using platform::AXValue;

namespace {

// An integer, or a fractional number by its integer part; saturated at the 64-bit range.
std::optional<int64_t> numberAt(const json& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto u = it->get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_float()) {
        const double d = std::trunc(it->get<double>());
        if (std::isnan(d)) return std::nullopt;
        constexpr double TWO_63 = 9223372036854775808.0;
        if (d >= TWO_63) return std::numeric_limits<int64_t>::max();
        if (d < -TWO_63) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::string> stringAt(const json& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> boolAt(const json& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

int64_t clamped(std::optional<int64_t> v, int64_t fallback, int64_t lo, int64_t hi) {
    return std::clamp(v.value_or(fallback), lo, hi);
}

struct KeyRow {
    std::array<std::string_view, 6> names;
    std::string_view key;
};
constexpr std::array<KeyRow, 10> SEARCH_KEY_ROWS{{
    {{"button", "axbutton", "axtoolbarbutton"}, "AXButtonSearchKey"},
    {{"link", "axlink"}, "AXLinkSearchKey"},
    {{"textfield", "searchfield", "textarea", "axtextfield", "axsearchfield", "axtextarea"},
     "AXTextFieldSearchKey"},
    {{"checkbox", "axcheckbox"}, "AXCheckBoxSearchKey"},
    {{"radiobutton", "radio", "axradiobutton"}, "AXRadioGroupSearchKey"},
    {{"heading", "axheading"}, "AXHeadingSearchKey"},
    {{"text", "statictext", "axstatictext"}, "AXStaticTextSearchKey"},
    {{"table", "list", "axtable", "axlist", "axoutline"}, "AXTableSearchKey"},
    {{"control"}, "AXControlSearchKey"},
    {{"image", "aximage"}, "AXGraphicSearchKey"},
}};

}  // namespace

AxFindQuery AxFindQuery::fromDict(const json& dict) {
    AxFindQuery q;
    if (!dict.is_object()) return q;
    if (auto pid = numberAt(dict, "pid")) {
        if (*pid < std::numeric_limits<int32_t>::min() ||
            *pid > std::numeric_limits<int32_t>::max()) {
            q.pidOutOfRange = true;
        } else {
            q.pid = static_cast<int32_t>(*pid);
        }
    }
    std::optional<std::string> text = stringAt(dict, "text");
    if (!text) text = stringAt(dict, "searchText");
    if (!text) text = stringAt(dict, "query");
    q.searchText = ax::trimmedWhitespace(text.value_or(""));

    std::optional<std::string> role = stringAt(dict, "role");
    if (!role) role = stringAt(dict, "tag");
    if (role) {
        std::string trimmed = ax::trimmedWhitespace(*role);
        if (!trimmed.empty()) q.role = std::move(trimmed);
    }
    std::string key = ax::trimmedWhitespace(stringAt(dict, "searchKey").value_or(""));
    q.searchKey = key.empty() ? AxFindSearchKeys::searchKey(q.role) : std::move(key);

    const std::string direction = ax::lowercased(stringAt(dict, "direction").value_or("next"));
    q.direction =
        direction == "previous" || direction == "prev" ? "AXDirectionPrevious" : "AXDirectionNext";
    q.limit = clamped(numberAt(dict, "limit"), LIMIT_DEFAULT, LIMIT_MIN, LIMIT_MAX);
    q.visibleOnly = boolAt(dict, "visibleOnly").value_or(false);
    q.immediateDescendantsOnly = boolAt(dict, "immediateDescendantsOnly").value_or(false);
    q.budgetMs =
        clamped(numberAt(dict, "budgetMs"), BUDGET_MS_DEFAULT, BUDGET_MS_MIN, BUDGET_MS_MAX);
    q.maxVisited = clamped(numberAt(dict, "maxVisited"), MAX_VISITED_DEFAULT, MAX_VISITED_MIN,
                           MAX_VISITED_MAX);
    return q;
}

namespace AxFindSearchKeys {

std::string searchKey(const std::optional<std::string>& roleOrTag) {
    if (!roleOrTag || roleOrTag->empty()) return std::string(ANY_TYPE_SEARCH_KEY);
    const std::string lower = ax::lowercased(*roleOrTag);
    if (lower.ends_with("searchkey")) return *roleOrTag;
    for (const KeyRow& row : SEARCH_KEY_ROWS) {
        for (std::string_view name : row.names)
            if (!name.empty() && name == lower) return std::string(row.key);
    }
    return std::string(ANY_TYPE_SEARCH_KEY);
}

bool matchesRole(std::string_view role, const std::optional<std::string>& filter) {
    if (!filter || filter->empty()) return true;
    const std::string f = ax::lowercased(*filter);
    if (f == "any" || f == "all") return true;
    return ax::lowercased(role) == f || ax::tagFor(role) == f;
}

}  // namespace AxFindSearchKeys

platform::AXDictionary buildSearchPredicateDictionary(
    const AxFindQuery& query, const std::optional<platform::AXElement>& startElement) {
    platform::AXDictionary d;
    d.emplace("AXSearchKey", AXValue(query.searchKey));
    d.emplace("AXDirection", AXValue(query.direction));
    d.emplace("AXResultsLimit", AXValue::integer(query.limit));
    d.emplace("AXImmediateDescendantsOnly", AXValue::boolean(query.immediateDescendantsOnly));
    d.emplace("AXVisibleOnly", AXValue::boolean(query.visibleOnly));
    if (!query.searchText.empty()) d.emplace("AXSearchText", AXValue(query.searchText));
    if (startElement) d.emplace("AXStartElement", AXValue(*startElement));
    return d;
}

}  // namespace trel::backends
