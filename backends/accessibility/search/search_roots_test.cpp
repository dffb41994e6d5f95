// Where a search looks: the breadth-first web-area search over small trees, the roots of a live
// application, and the live search node's summary, bulk read and rows against the in-process Mac.
#include "backends/accessibility/search/search_roots.h"

#include <gtest/gtest.h>

#include <map>

#include "ax/private_symbols.h"
#include "backends/accessibility/search/ax_find_query.h"
#include "platform/services.h"
#include "platform/testing/in_process_mac.h"
#include "tests/support/case_names.h"

namespace trel::backends {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::testing::InProcessMac;
using tests::support::CaseName;

// ---- the breadth-first search over a tree of names ---------------------------------------------

// "name:Role" nodes; children by name.
struct Tree {
    std::map<std::string, std::string> role;
    std::map<std::string, std::vector<std::string>> kids;
    void add(const std::string& parent, const std::string& name, const std::string& r) {
        role[name] = r;
        if (!parent.empty()) kids[parent].push_back(name);
    }
};

struct BfsCase {
    const char* name;
    std::vector<std::tuple<const char*, const char*, const char*>> nodes;  // parent, name, role
    std::vector<std::string> found;
    int64_t maxVisits = WEB_AREA_BFS_MAX_VISITS;
};

class WebAreaSearch : public ::testing::TestWithParam<BfsCase> {};

TEST_P(WebAreaSearch, FindsWebAreas) {
    Tree t;
    for (const auto& [parent, name, role] : GetParam().nodes) t.add(parent, name, role);
    const std::vector<std::string> found = bfsFindWebAreas<std::string>(
        {"win"}, GetParam().maxVisits, WEB_AREA_BFS_MAX_DEPTH, WEB_AREA_BFS_PRUNED_ROLES(), false,
        [&](const std::string& n) { return t.role[n]; },
        [&](const std::string& n) { return t.kids[n]; });
    EXPECT_EQ(found, GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Cases, WebAreaSearch,
                         ::testing::Values(BfsCase{"ThreeLevelsDown",
                                                   {{"", "win", "AXWindow"},
                                                    {"win", "g1", "AXGroup"},
                                                    {"g1", "g2", "AXScrollArea"},
                                                    {"g2", "web", "AXWebArea"}},
                                                   {"web"}},
                                           BfsCase{"TwoSideBySideInBreadthFirstOrder",
                                                   {{"", "win", "AXWindow"},
                                                    {"win", "left", "AXGroup"},
                                                    {"left", "deep", "AXWebArea"},
                                                    {"win", "right", "AXWebArea"}},
                                                   {"right", "deep"}},
                                           BfsCase{"NotInsideToolbarTableSheetOrList",
                                                   {{"", "win", "AXWindow"},
                                                    {"win", "tb", "AXToolbar"},
                                                    {"tb", "w1", "AXWebArea"},
                                                    {"win", "table", "AXTable"},
                                                    {"table", "w2", "AXWebArea"},
                                                    {"win", "sheet", "AXSheet"},
                                                    {"sheet", "w3", "AXWebArea"},
                                                    {"win", "list", "AXList"},
                                                    {"list", "w4", "AXWebArea"},
                                                    {"win", "outline", "AXOutline"},
                                                    {"outline", "w5", "AXWebArea"},
                                                    {"win", "menu", "AXMenuBar"},
                                                    {"menu", "w6", "AXWebArea"}},
                                                   {}},
                                           BfsCase{"WebAreasAreNotEntered",
                                                   {{"", "win", "AXWindow"},
                                                    {"win", "outer", "AXWebArea"},
                                                    {"outer", "inner", "AXWebArea"}},
                                                   {"outer"}},
                                           BfsCase{"BehindATabGroupWhenNothingElse",
                                                   {{"", "win", "AXWindow"},
                                                    {"win", "tabs", "AXTabGroup"},
                                                    {"tabs", "t1", "AXRadioButton"},
                                                    {"t1", "wt", "AXWebArea"},
                                                    {"tabs", "t2", "AXTab"},
                                                    {"tabs", "t3", "AXButton"},
                                                    {"tabs", "content", "AXGroup"},
                                                    {"content", "web", "AXWebArea"}},
                                                   {"web"}},
                                           BfsCase{"TabGroupIgnoredWhenAnotherIsFound",
                                                   {{"", "win", "AXWindow"},
                                                    {"win", "tabs", "AXTabGroup"},
                                                    {"tabs", "content", "AXGroup"},
                                                    {"content", "hidden", "AXWebArea"},
                                                    {"win", "side", "AXGroup"},
                                                    {"side", "web", "AXWebArea"}},
                                                   {"web"}},
                                           BfsCase{"NestedTabGroupSkippedBehindATabGroup",
                                                   {{"", "win", "AXWindow"},
                                                    {"win", "tabs", "AXTabGroup"},
                                                    {"tabs", "inner", "AXTabGroup"},
                                                    {"inner", "web", "AXWebArea"}},
                                                   {}},
                                           BfsCase{"DeeperThanEightLevels",
                                                   {{"", "win", "AXWindow"},
                                                    {"win", "a1", "AXGroup"},
                                                    {"a1", "a2", "AXGroup"},
                                                    {"a2", "a3", "AXGroup"},
                                                    {"a3", "a4", "AXGroup"},
                                                    {"a4", "a5", "AXGroup"},
                                                    {"a5", "a6", "AXGroup"},
                                                    {"a6", "a7", "AXGroup"},
                                                    {"a7", "a8", "AXGroup"},
                                                    {"a8", "web", "AXWebArea"}},
                                                   {}},
                                           BfsCase{"AtEightLevels",
                                                   {{"", "win", "AXWindow"},
                                                    {"win", "a1", "AXGroup"},
                                                    {"a1", "a2", "AXGroup"},
                                                    {"a2", "a3", "AXGroup"},
                                                    {"a3", "a4", "AXGroup"},
                                                    {"a4", "a5", "AXGroup"},
                                                    {"a5", "a6", "AXGroup"},
                                                    {"a6", "a7", "AXGroup"},
                                                    {"a7", "web", "AXWebArea"}},
                                                   {"web"}},
                                           BfsCase{"VisitBudget",
                                                   {{"", "win", "AXWindow"},
                                                    {"win", "g1", "AXGroup"},
                                                    {"win", "g2", "AXGroup"},
                                                    {"win", "web", "AXWebArea"}},
                                                   {},
                                                   3},
                                           BfsCase{"VisitBudgetJustEnough",
                                                   {{"", "win", "AXWindow"},
                                                    {"win", "g1", "AXGroup"},
                                                    {"win", "g2", "AXGroup"},
                                                    {"win", "web", "AXWebArea"}},
                                                   {"web"},
                                                   4}),
                         CaseName());

TEST(WebAreaSearchStop, StopsAtTheFirst) {
    Tree t;
    t.add("", "win", "AXWindow");
    t.add("win", "a", "AXWebArea");
    t.add("win", "b", "AXWebArea");
    auto found = bfsFindWebAreas<std::string>(
        {"win"}, 120, 8, WEB_AREA_BFS_PRUNED_ROLES(), true,
        [&](const std::string& n) { return t.role[n]; },
        [&](const std::string& n) { return t.kids[n]; });
    EXPECT_EQ(found, (std::vector<std::string>{"a"}));
}

TEST(WebAreaSearchStop, StopsWhenAsked) {
    Tree t;
    t.add("", "win", "AXWindow");
    t.add("win", "g", "AXGroup");
    t.add("win", "a", "AXWebArea");
    int asked = 0;
    auto found = bfsFindWebAreas<std::string>(
        {"win"}, 120, 8, WEB_AREA_BFS_PRUNED_ROLES(), false,
        [&](const std::string& n) { return t.role[n]; },
        [&](const std::string& n) { return t.kids[n]; }, [&] { return ++asked > 2; });
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(asked, 3);
}

// ---- live roots and nodes ----------------------------------------------------------------------

constexpr int32_t PID = 611;

json hierarchySymbols() {
    json keys = {"AXUIElementCopyHierarchy"};
    for (const char* suffix :
         {"ArrayAttributes", "MaxDepth", "MaxArrayCount", "ReturnAttributeErrors",
          "IncompleteResult", "ResultValue", "ResultError", "ResultCount"})
        keys.push_back(std::string("kAXUIElementCopyHierarchy") + suffix + "Key");
    return {{"default", keys}};
}

class LiveSearchTest : public ::testing::Test {
  protected:
    void TearDown() override { ax::AX_HIERARCHY_SPI.reset(); }
    void load(json app, bool bulk = false) {
        mac_.reset();
        app["pid"] = PID;
        app["bundleId"] = "com.example.search";
        app["name"] = "Search";
        json w = {{"apps", json::array({app})}, {"front", PID}};
        if (bulk) w["symbols"] = hierarchySymbols();
        auto m = InProcessMac::fromJSON(w.dump());
        ASSERT_TRUE(m.ok()) << m.error().describe();
        mac_ = std::move(*m);
        ax::AX_HIERARCHY_SPI.reset();
        if (bulk) ax::AX_HIERARCHY_SPI = ax::AXHierarchySPI::resolve();
    }
    std::string nameOf(const SearchNodePtr& n) {
        auto* live = dynamic_cast<LiveAXSearchNode*>(n.get());
        return mac_->withWorld([&](sim::World& w) { return w.nameOf(live->element()); });
    }
    std::vector<std::string> rootNames(const std::vector<SearchNodePtr>& roots) {
        std::vector<std::string> out;
        for (const auto& r : roots) out.push_back(nameOf(r));
        return out;
    }
    std::unique_ptr<InProcessMac> mac_;
};

json win(const std::string& id, json children) {
    return {{"id", id}, {"role", "AXWindow"}, {"frame", {0, 0, 800, 600}}, {"children", children}};
}

TEST_F(LiveSearchTest, RootsAreTheWebAreasThenTheFocusedWindow) {
    load({{"focusedWindow", "w2"},
          {"children",
           {win("w1", json::array()),
            win("w2", {{{"id", "g"},
                        {"role", "AXGroup"},
                        {"children", {{{"id", "web"}, {"role", "AXWebArea"}}}}}})}}});
    auto roots = findSearchRoots(PID);
    EXPECT_EQ(rootNames(roots), (std::vector<std::string>{"web", "w2"}));
    for (const auto& r : roots) EXPECT_EQ(r->nodePid(), PID);
}

TEST_F(LiveSearchTest, MainWindowWhenNoneIsFocused) {
    load({{"mainWindow", "w2"},
          {"children", {win("w1", json::array()), win("w2", json::array())}},
          {"fail", {{"AXFocusedWindow", -25212}}}});
    EXPECT_EQ(rootNames(findSearchRoots(PID)), (std::vector<std::string>{"w2"}));
}

TEST_F(LiveSearchTest, FirstWindowThenTheApplication) {
    load({{"children", {win("w1", json::array()), win("w2", json::array())}},
          {"fail", {{"AXFocusedWindow", -25212}, {"AXMainWindow", -25212}}}});
    EXPECT_EQ(rootNames(findSearchRoots(PID)), (std::vector<std::string>{"w1"}));
    load({{"children", json::array()}});
    auto roots = findSearchRoots(PID);
    ASSERT_EQ(roots.size(), 1u);
    auto* live = dynamic_cast<LiveAXSearchNode*>(roots[0].get());
    EXPECT_TRUE(live->element().isApplication());
}

TEST_F(LiveSearchTest, SummaryLabelsAndHiddenValues) {
    const std::string secret = "s3cr3t-VALUE!";
    load(
        {{"children",
          {win("w",
               {{{"id", "titled"},
                 {"role", "AXButton"},
                 {"attrs", {{"AXTitle", "Save"}, {"AXValue", "v"}, {"AXIdentifier", "id1"}}}},
                {{"id", "valued"}, {"role", "AXStaticText"}, {"attrs", {{"AXValue", "  Hello  "}}}},
                {{"id", "ident"}, {"role", "AXButton"}, {"attrs", {{"AXIdentifier", "only-id"}}}},
                {{"id", "off"}, {"role", "AXButton"}, {"attrs", {{"AXEnabled", false}}}},
                {{"id", "secure"},
                 {"role", "AXTextField"},
                 {"subrole", "AXSecureTextField"},
                 {"attrs", {{"AXValue", secret}}}},
                {{"id", "named"},
                 {"role", "AXTextField"},
                 {"attrs", {{"AXValue", secret}, {"AXPlaceholderValue", "Password"}}}},
                {{"id", "captioned"},
                 {"role", "AXTextField"},
                 {"attrs", {{"AXValue", secret}, {"AXTitleUIElement", {{"element", "cap"}}}}}},
                {{"id", "cap"}, {"role", "AXStaticText"}, {"attrs", {{"AXValue", "PIN"}}}}})}}});
    auto summary = [&](const char* name) {
        auto e = mac_->withWorld([&](sim::World& w) { return *w.elementNamed(name); });
        return LiveAXSearchNode(e, PID).readSummary();
    };
    auto s = summary("titled");
    EXPECT_EQ(s.role, "AXButton");
    EXPECT_EQ(s.label, "Save");
    EXPECT_EQ(s.value, "v");
    EXPECT_EQ(s.identifier, "id1");
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.valueHidden);
    EXPECT_EQ(summary("valued").label, "Hello");
    EXPECT_EQ(summary("ident").label, "only-id");
    EXPECT_FALSE(summary("off").enabled);
    for (const char* name : {"secure", "named", "captioned"}) {
        auto h = summary(name);
        EXPECT_TRUE(h.valueHidden) << name;
        EXPECT_EQ(h.label.find(secret), std::string::npos) << name;
    }
}

TEST_F(LiveSearchTest, SummaryFallsBackToSingleReadsOnAMalformedBatch) {
    load({{"children",
           {win("w", {{{"id", "b"},
                       {"role", "AXButton"},
                       {"multiExtra", 1},
                       {"attrs", {{"AXDescription", "Desc"}}}}})}}});
    auto e = mac_->withWorld([&](sim::World& w) { return *w.elementNamed("b"); });
    auto s = LiveAXSearchNode(e, PID).readSummary();
    EXPECT_EQ(s.role, "AXButton");
    EXPECT_EQ(s.label, "Desc");
}

TEST_F(LiveSearchTest, BoundsNeedPositiveSize) {
    load({{"children",
           {win("w", {{{"id", "a"}, {"role", "AXButton"}, {"frame", {1, 2, 3, 4}}},
                      {{"id", "b"}, {"role", "AXButton"}, {"frame", {1, 2, 0, 4}}},
                      {{"id", "c"}, {"role", "AXButton"}}})}}});
    auto bounds = [&](const char* name) {
        auto e = mac_->withWorld([&](sim::World& w) { return *w.elementNamed(name); });
        return LiveAXSearchNode(e, PID).readBounds();
    };
    EXPECT_EQ(bounds("a"), (platform::AXRect{{1, 2}, {3, 4}}));
    EXPECT_FALSE(bounds("b"));
    EXPECT_FALSE(bounds("c"));
}

json rowsTable(int rows, bool declareRows) {
    json children = json::array();
    json refs = json::array();
    for (int i = 0; i < rows; ++i) {
        const std::string id = "row" + std::to_string(i);
        children.push_back({{"id", id},
                            {"role", "AXRow"},
                            {"children",
                             {{{"role", "AXCell"},
                               {"children",
                                {{{"role", "AXStaticText"},
                                  {"attrs", {{"AXValue", "Item " + std::to_string(i)}}}}}}}}}});
        refs.push_back({{"element", id}});
    }
    children.push_back(
        {{"id", "col"}, {"role", "AXColumn"}, {"children", {{{"role", "AXButton"}}}}});
    json table = {{"id", "table"}, {"role", "AXTable"}, {"children", children}};
    if (declareRows) table["attrs"] = {{"AXRows", refs}};
    return table;
}

TEST_F(LiveSearchTest, TableRowsComeFromOneBulkRead) {
    load({{"children", {win("w", {rowsTable(50, true)})}}}, true);
    auto e = mac_->withWorld([&](sim::World& w) { return *w.elementNamed("table"); });
    LiveAXSearchNode table(e, PID);
    const uint64_t before = mac_->exchanges();
    auto rows = table.readChildrenForSearch("AXTable");
    ASSERT_EQ(rows.size(), 51u);  // the rows and the column, as the bulk read's children give them
    for (auto& row : rows) {
        auto s = row->readSummary();
        for (auto& cell : row->readChildrenForSearch(s.role)) {
            (void)cell->readSummary();
            for (auto& text : cell->readChildrenForSearch()) (void)text->readSummary();
        }
    }
    // The bulk read, then the texts of its last level, which it does not follow below; read one
    // by one, the same walk takes 251 requests.
    EXPECT_EQ(mac_->exchanges() - before, 51u);
    // A column is never entered.
    EXPECT_TRUE(rows.back()->readChildrenForSearch("AXColumn").empty());
}

TEST_F(LiveSearchTest, TableRowsFromAXRowsWithoutTheBulkCall) {
    load({{"children", {win("w", {rowsTable(3, true)})}}});
    auto e = mac_->withWorld([&](sim::World& w) { return *w.elementNamed("table"); });
    auto rows = LiveAXSearchNode(e, PID).readChildrenForSearch("AXTable");
    std::vector<std::string> names;
    for (auto& r : rows) names.push_back(nameOf(r));
    EXPECT_EQ(names, (std::vector<std::string>{"row0", "row1", "row2"}));
    // Without rows declared: its children, the column among them.
    load({{"children", {win("w", {rowsTable(2, false)})}}});
    e = mac_->withWorld([&](sim::World& w) { return *w.elementNamed("table"); });
    EXPECT_EQ(LiveAXSearchNode(e, PID).readChildrenForSearch("AXTable").size(), 3u);
}

TEST_F(LiveSearchTest, ATableTooLongForOneAnswerStillReadsItsRowsFromIt) {
    load({{"children", {win("w", {rowsTable(1600, true)})}}}, true);
    auto e = mac_->withWorld([&](sim::World& w) { return *w.elementNamed("table"); });
    LiveAXSearchNode table(e, PID);
    const uint64_t before = mac_->exchanges();
    auto rows = table.readChildrenForSearch("AXTable");
    ASSERT_EQ(rows.size(), 1600u);
    for (size_t i = 0; i < 1500; ++i) (void)rows[i]->readSummary();
    // The bulk read and the rows; the first 1500 rows came with the bulk answer.
    EXPECT_EQ(mac_->exchanges() - before, 2u);
    (void)rows[1599]->readSummary();
    EXPECT_EQ(mac_->exchanges() - before, 3u);
}

TEST_F(LiveSearchTest, PredicateAnsweredByTheApplication) {
    load({{"children",
           {win("w",
                {{{"id", "web"},
                  {"role", "AXWebArea"},
                  {"searchPredicate", true},
                  {"children",
                   {{{"id", "b1"}, {"role", "AXButton"}, {"attrs", {{"AXTitle", "Save draft"}}}},
                    {{"id", "l1"}, {"role", "AXLink"}, {"attrs", {{"AXTitle", "Save link"}}}},
                    {{"id", "b2"}, {"role", "AXButton"}, {"attrs", {{"AXTitle", "Open"}}}}}}}})}}});
    auto e = mac_->withWorld([&](sim::World& w) { return *w.elementNamed("web"); });
    LiveAXSearchNode web(e, PID);
    ASSERT_TRUE(web.supportsSearchPredicate());
    const auto q = AxFindQuery::fromDict({{"text", "save"}, {"role", "button"}});
    auto [error, found] = web.runSearchPredicate(buildSearchPredicateDictionary(q, std::nullopt));
    EXPECT_EQ(error, platform::AXError::Success);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(nameOf(found[0]), "b1");
    // The parameter as the application received it.
    json last;
    for (const json& entry : mac_->journal())
        if (entry["kind"] == "search-predicate") last = entry;
    ASSERT_TRUE(last.is_object());
    EXPECT_EQ(last["element"], "web");
    EXPECT_NE(last["predicate"].dump().find("AXButtonSearchKey"), std::string::npos);
    EXPECT_NE(last["predicate"].dump().find("save"), std::string::npos);
    // A window answers no predicate.
    auto w = mac_->withWorld([&](sim::World& world) { return *world.elementNamed("w"); });
    EXPECT_FALSE(LiveAXSearchNode(w, PID).supportsSearchPredicate());
}

TEST_F(LiveSearchTest, PredicateErrorCodeAndAnswersThatAreNotElements) {
    load({{"children",
           {win("w",
                {{{"id", "failing"},
                  {"role", "AXWebArea"},
                  {"searchPredicate", true},
                  {"fail", {{"AXUIElementsForSearchPredicate", -25204}}}},
                 {{"id", "odd"},
                  {"role", "AXWebArea"},
                  {"params", {{"AXUIElementsForSearchPredicate", json::array({"text"})}}}}})}}});
    auto node = [&](const char* name) {
        auto e = mac_->withWorld([&](sim::World& w) { return *w.elementNamed(name); });
        return LiveAXSearchNode(e, PID);
    };
    auto failing = node("failing");
    auto [error, found] = failing.runSearchPredicate({});
    EXPECT_EQ(error, platform::AXError::CannotComplete);
    EXPECT_TRUE(found.empty());
    auto odd = node("odd");
    auto [error2, found2] = odd.runSearchPredicate({});
    EXPECT_EQ(error2, platform::AXError::Success);
    EXPECT_TRUE(found2.empty());
}

}  // namespace
}  // namespace trel::backends
