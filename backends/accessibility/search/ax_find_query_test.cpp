// Reading a search request: the defaults, the clamps, the key preferences and their types, the
// search keys of roles and tags, role filters, and the predicate's parameter.
#include "backends/accessibility/search/ax_find_query.h"

#include <gtest/gtest.h>

#include "tests/support/case_names.h"

namespace trel::backends {
namespace {

using nlohmann::json;
using platform::AXValue;
using tests::support::CaseName;

struct QueryCase {
    const char* name;
    json params;
    json expected;  // fields of the query that must hold
};

json fieldsOf(const AxFindQuery& q) {
    json j = {
        {"searchText", q.searchText},      {"searchKey", q.searchKey},
        {"direction", q.direction},        {"limit", q.limit},
        {"visibleOnly", q.visibleOnly},    {"immediateDescendantsOnly", q.immediateDescendantsOnly},
        {"budgetMs", q.budgetMs},          {"maxVisited", q.maxVisited},
        {"pidOutOfRange", q.pidOutOfRange}};
    j["pid"] = q.pid ? json(*q.pid) : json(nullptr);
    j["role"] = q.role ? json(*q.role) : json(nullptr);
    return j;
}

class QueryParsing : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryParsing, ReadsTheRequest) {
    const json got = fieldsOf(AxFindQuery::fromDict(GetParam().params));
    for (const auto& [key, value] : GetParam().expected.items())
        EXPECT_EQ(got[key], value) << key << " of " << GetParam().params;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryParsing,
    ::testing::Values(
        QueryCase{"Defaults",
                  json::object(),
                  {{"searchText", ""},
                   {"role", nullptr},
                   {"pid", nullptr},
                   {"searchKey", "AXAnyTypeSearchKey"},
                   {"direction", "AXDirectionNext"},
                   {"limit", 20},
                   {"visibleOnly", false},
                   {"immediateDescendantsOnly", false},
                   {"budgetMs", 400},
                   {"maxVisited", 4000}}},
        QueryCase{"NotAnObject", json::array({1}), {{"limit", 20}, {"searchText", ""}}},
        QueryCase{"LimitZero", {{"limit", 0}}, {{"limit", 1}}},
        QueryCase{"LimitHigh", {{"limit", 500}}, {{"limit", 100}}},
        QueryCase{"LimitFraction", {{"limit", 12.7}}, {{"limit", 12}}},
        QueryCase{"LimitNegativeFraction", {{"limit", -0.5}}, {{"limit", 1}}},
        QueryCase{"LimitAsTextIsAbsent", {{"limit", "12"}}, {{"limit", 20}}},
        QueryCase{"LimitHuge", {{"limit", 1e300}}, {{"limit", 100}}},
        QueryCase{"LimitUnsignedHuge", {{"limit", 18446744073709551615ull}}, {{"limit", 100}}},
        QueryCase{"BudgetLow", {{"budgetMs", 5}}, {{"budgetMs", 20}}},
        QueryCase{"BudgetHigh", {{"budgetMs", 3001}}, {{"budgetMs", 3000}}},
        QueryCase{"BudgetInside", {{"budgetMs", 21}}, {{"budgetMs", 21}}},
        QueryCase{"VisitsHigh", {{"maxVisited", 20000}}, {{"maxVisited", 10000}}},
        QueryCase{"VisitsLow", {{"maxVisited", 49}}, {{"maxVisited", 50}}},
        QueryCase{"VisitsInside", {{"maxVisited", 51}}, {{"maxVisited", 51}}},
        QueryCase{"TextTrimmed", {{"text", "  Save \n"}}, {{"searchText", "Save"}}},
        QueryCase{"TextBeforeSearchText",
                  {{"text", "a"}, {"searchText", "b"}, {"query", "c"}},
                  {{"searchText", "a"}}},
        QueryCase{"SearchTextWhenTextIsNotAString",
                  {{"text", 5}, {"searchText", "b"}, {"query", "c"}},
                  {{"searchText", "b"}}},
        QueryCase{"QueryLast", {{"query", "c"}}, {{"searchText", "c"}}},
        QueryCase{"RoleOfSpacesIsAbsent",
                  {{"role", "   "}},
                  {{"role", nullptr}, {"searchKey", "AXAnyTypeSearchKey"}}},
        QueryCase{"NumericRoleGivesTheTag",
                  {{"role", 7}, {"tag", "Link"}},
                  {{"role", "Link"}, {"searchKey", "AXLinkSearchKey"}}},
        QueryCase{"RoleBeforeTag",
                  {{"role", "button"}, {"tag", "Link"}},
                  {{"role", "button"}, {"searchKey", "AXButtonSearchKey"}}},
        QueryCase{"GivenKeyUnchanged",
                  {{"role", "button"}, {"searchKey", " AXHeadingSearchKey "}},
                  {{"searchKey", "AXHeadingSearchKey"}}},
        QueryCase{"EmptyKeyFromRole",
                  {{"role", "AXTextArea"}, {"searchKey", "  "}},
                  {{"searchKey", "AXTextFieldSearchKey"}}},
        QueryCase{"RoleThatIsAKey",
                  {{"role", "AXLandmarkSEARCHKEY"}},
                  {{"searchKey", "AXLandmarkSEARCHKEY"}}},
        QueryCase{
            "DirectionPrevCase", {{"direction", "Prev"}}, {{"direction", "AXDirectionPrevious"}}},
        QueryCase{"DirectionPrevious",
                  {{"direction", "PREVIOUS"}},
                  {{"direction", "AXDirectionPrevious"}}},
        QueryCase{
            "DirectionNotTrimmed", {{"direction", " prev"}}, {{"direction", "AXDirectionNext"}}},
        QueryCase{"Flags",
                  {{"visibleOnly", true}, {"immediateDescendantsOnly", true}},
                  {{"visibleOnly", true}, {"immediateDescendantsOnly", true}}},
        QueryCase{"FlagAsNumberIsAbsent", {{"visibleOnly", 1}}, {{"visibleOnly", false}}},
        QueryCase{"Pid", {{"pid", 501}}, {{"pid", 501}, {"pidOutOfRange", false}}},
        QueryCase{"PidFraction", {{"pid", 501.9}}, {{"pid", 501}}},
        QueryCase{
            "PidTextIsAbsent", {{"pid", "501"}}, {{"pid", nullptr}, {"pidOutOfRange", false}}},
        QueryCase{
            "PidTooLarge", {{"pid", 2147483648LL}}, {{"pid", nullptr}, {"pidOutOfRange", true}}},
        QueryCase{
            "PidTooSmall", {{"pid", -2147483649LL}}, {{"pid", nullptr}, {"pidOutOfRange", true}}},
        QueryCase{"PidLargest", {{"pid", 2147483647}}, {{"pid", 2147483647}}}),
    CaseName());

struct KeyCase {
    const char* name;
    std::optional<std::string> role;
    const char* key;
};

class SearchKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SearchKeys, FromRoleOrTag) {
    EXPECT_EQ(AxFindSearchKeys::searchKey(GetParam().role), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchKeys,
    ::testing::Values(KeyCase{"Absent", std::nullopt, "AXAnyTypeSearchKey"},
                      KeyCase{"Empty", "", "AXAnyTypeSearchKey"},
                      KeyCase{"Button", "Button", "AXButtonSearchKey"},
                      KeyCase{"AXButton", "AXButton", "AXButtonSearchKey"},
                      KeyCase{"ToolbarButton", "AXToolbarButton", "AXButtonSearchKey"},
                      KeyCase{"Link", "link", "AXLinkSearchKey"},
                      KeyCase{"AXLink", "AXLink", "AXLinkSearchKey"},
                      KeyCase{"TextField", "textfield", "AXTextFieldSearchKey"},
                      KeyCase{"SearchField", "searchfield", "AXTextFieldSearchKey"},
                      KeyCase{"TextArea", "textarea", "AXTextFieldSearchKey"},
                      KeyCase{"AXTextField", "AXTextField", "AXTextFieldSearchKey"},
                      KeyCase{"AXSearchField", "AXSearchField", "AXTextFieldSearchKey"},
                      KeyCase{"AXTextArea", "AXTextArea", "AXTextFieldSearchKey"},
                      KeyCase{"CheckBox", "checkbox", "AXCheckBoxSearchKey"},
                      KeyCase{"AXCheckBox", "AXCheckBox", "AXCheckBoxSearchKey"},
                      KeyCase{"Radio", "radio", "AXRadioGroupSearchKey"},
                      KeyCase{"RadioButton", "radiobutton", "AXRadioGroupSearchKey"},
                      KeyCase{"AXRadioButton", "AXRadioButton", "AXRadioGroupSearchKey"},
                      KeyCase{"Heading", "heading", "AXHeadingSearchKey"},
                      KeyCase{"AXHeading", "AXHeading", "AXHeadingSearchKey"},
                      KeyCase{"Text", "text", "AXStaticTextSearchKey"},
                      KeyCase{"StaticText", "statictext", "AXStaticTextSearchKey"},
                      KeyCase{"AXStaticText", "AXStaticText", "AXStaticTextSearchKey"},
                      KeyCase{"Table", "table", "AXTableSearchKey"},
                      KeyCase{"List", "list", "AXTableSearchKey"},
                      KeyCase{"AXTable", "AXTable", "AXTableSearchKey"},
                      KeyCase{"AXList", "AXList", "AXTableSearchKey"},
                      KeyCase{"AXOutline", "AXOutline", "AXTableSearchKey"},
                      KeyCase{"Control", "Control", "AXControlSearchKey"},
                      KeyCase{"Image", "image", "AXGraphicSearchKey"},
                      KeyCase{"AXImage", "AXImage", "AXGraphicSearchKey"},
                      KeyCase{"Other", "AXGroup", "AXAnyTypeSearchKey"},
                      KeyCase{"NotTrimmedHere", " button", "AXAnyTypeSearchKey"},
                      KeyCase{"OwnKey", "axframeSearchKey", "axframeSearchKey"}),
    CaseName());

struct RoleCase {
    const char* name;
    const char* role;
    std::optional<std::string> filter;
    bool matches;
};

class RoleFilters : public ::testing::TestWithParam<RoleCase> {};

TEST_P(RoleFilters, Match) {
    EXPECT_EQ(AxFindSearchKeys::matchesRole(GetParam().role, GetParam().filter),
              GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoleFilters,
                         ::testing::Values(RoleCase{"NoFilter", "AXButton", std::nullopt, true},
                                           RoleCase{"EmptyFilter", "AXButton", "", true},
                                           RoleCase{"Any", "AXButton", "ANY", true},
                                           RoleCase{"All", "AXGroup", "all", true},
                                           RoleCase{"Tag", "AXButton", "button", true},
                                           RoleCase{"RoleUpper", "AXButton", "AXBUTTON", true},
                                           RoleCase{"RoleLower", "AXButton", "axbutton", true},
                                           RoleCase{"TagUpper", "AXButton", "Button", true},
                                           RoleCase{"Other", "AXButton", "link", false},
                                           RoleCase{"Part", "AXButton", "butt", false},
                                           RoleCase{"EmptyRole", "", "element", true}),
                         CaseName());

TEST(SearchPredicateDictionary, CarriesTheQuery) {
    AxFindQuery q = AxFindQuery::fromDict({{"text", "Save"},
                                           {"role", "button"},
                                           {"limit", 7},
                                           {"direction", "prev"},
                                           {"visibleOnly", true}});
    platform::AXDictionary d = buildSearchPredicateDictionary(q, std::nullopt);
    platform::AXDictionary want{{"AXSearchKey", AXValue("AXButtonSearchKey")},
                                {"AXDirection", AXValue("AXDirectionPrevious")},
                                {"AXResultsLimit", AXValue::integer(7)},
                                {"AXImmediateDescendantsOnly", AXValue::boolean(false)},
                                {"AXVisibleOnly", AXValue::boolean(true)},
                                {"AXSearchText", AXValue("Save")}};
    EXPECT_EQ(d, want);
}

TEST(SearchPredicateDictionary, NoTextNoStart) {
    platform::AXDictionary d = buildSearchPredicateDictionary(AxFindQuery{}, std::nullopt);
    EXPECT_EQ(d.count("AXSearchText"), 0u);
    EXPECT_EQ(d.count("AXStartElement"), 0u);
    EXPECT_EQ(d.size(), 5u);
    const platform::AXElement start(5, 9);
    d = buildSearchPredicateDictionary(AxFindQuery{}, start);
    ASSERT_EQ(d.count("AXStartElement"), 1u);
    EXPECT_EQ(d.at("AXStartElement"), AXValue(start));
}

}  // namespace
}  // namespace trel::backends
