// The walker against the in-process simulated Mac: caps, walk orders, the menu walk, the node
// visit rules and the bulk prefetch.
#include "dump/walker/walker.h"

#include <gtest/gtest.h>

#include "ax/ax_health.h"
#include "ax/private_symbols.h"
#include "ax/text.h"
#include "platform/testing/in_process_mac.h"

namespace trel::dump {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::testing::InProcessMac;

constexpr int32_t PID = 700;

json button(const std::string& title, double x, double y, double w = 60, double h = 24) {
    return {{"role", "AXButton"},
            {"frame", {x, y, w, h}},
            {"attrs", {{"AXTitle", title}, {"AXEnabled", true}}},
            {"actions", json::array({"AXPress"})}};
}

json worldWith(const std::vector<json>& children, const json& appExtra = json::object()) {
    json app = {
        {"pid", PID}, {"bundleId", "com.example.walk"}, {"name", "Walk"}, {"children", children}};
    for (const auto& [k, v] : appExtra.items()) app[k] = v;
    return {
        {"permissions", {{"accessibility", true}}},
        {"symbols",
         {{"default",
           {"AXUIElementCopyHierarchy", "kAXUIElementCopyHierarchyArrayAttributesKey",
            "kAXUIElementCopyHierarchyMaxDepthKey", "kAXUIElementCopyHierarchyMaxArrayCountKey",
            "kAXUIElementCopyHierarchyReturnAttributeErrorsKey",
            "kAXUIElementCopyHierarchyIncompleteResultKey",
            "kAXUIElementCopyHierarchyResultValueKey", "kAXUIElementCopyHierarchyResultErrorKey",
            "kAXUIElementCopyHierarchyResultCountKey"}}}},
        {"apps", json::array({app})}};
}

json window(const std::string& id, const std::vector<json>& children, json extra = json::object()) {
    json w = {{"id", id},
              {"role", "AXWindow"},
              {"subrole", "AXStandardWindow"},
              {"frame", {0, 0, 1000, 800}},
              {"children", children}};
    for (const auto& [k, v] : extra.items()) w[k] = v;
    return w;
}

class WalkerTest : public ::testing::Test {
  protected:
    void load(const json& world) {
        mac_.reset();  // it restores the services it replaced: end it before the next starts
        auto m = InProcessMac::fromJSON(world.dump());
        ASSERT_TRUE(m.ok()) << m.error().describe();
        mac_ = std::move(*m);
        ax::AX_HIERARCHY_SPI = ax::AXHierarchySPI::resolve();
        ax::axErrorStreak = 0;
    }
    void TearDown() override { ax::AX_HIERARCHY_SPI.reset(); }
    AXElement el(const std::string& name) {
        return mac_->withWorld([&](sim::World& w) { return *w.elementNamed(name); });
    }
    static std::vector<std::string> labels(const std::vector<Elem>& v) {
        std::vector<std::string> out;
        for (const Elem& e : v) out.push_back(e.label);
        return out;
    }
    static const Elem* find(const std::vector<Elem>& v, const std::string& label) {
        for (const Elem& e : v)
            if (e.label == label) return &e;
        return nullptr;
    }

    std::unique_ptr<InProcessMac> mac_;
};

TEST_F(WalkerTest, DepthCapCountsTheFirstLevelItCuts) {
    json node = button("Deepest", 10, 10);
    for (int depth = 44; depth >= 1; --depth)
        node = {
            {"role", "AXGroup"}, {"frame", {0, 0, 500, 500}}, {"children", json::array({node})}};
    load(worldWith({window("win", {node})}));
    Walker w({});
    w.walkWindow(el("win"), "w0");
    EXPECT_EQ(w.visited(), 41);  // depths 0 to 40
    EXPECT_EQ(w.depthCapped(), 1);
    EXPECT_TRUE(w.out().empty());
}

TEST_F(WalkerTest, ControlCapStopsEveryLaterWalk) {
    std::vector<json> many;
    for (int i = 0; i < 230; ++i)
        many.push_back(
            button("B" + std::to_string(i), 10 + (i % 20) * 40, 10 + (i / 20) * 30, 30, 24));
    load(worldWith({window("first", many), window("second", {button("Late", 10, 10)})}));
    Walker w({});
    w.walkWindow(el("first"), "w0");
    EXPECT_EQ(w.out().size(), 220u);
    EXPECT_TRUE(w.full());
    EXPECT_TRUE(w.stop());
    const int64_t visited = w.visited();
    w.walkWindow(el("second"), "w1");
    EXPECT_EQ(w.visited(), visited);
    EXPECT_EQ(find(w.out(), "Late"), nullptr);
}

TEST_F(WalkerTest, GatesAndScreens) {
    load(worldWith({window("win", {button("Twin", 10, 10), button("Twin", 10, 10),
                                   button("Far", 3000, 3000), button("Sliver", 10, 60, 1, 24)})}));
    Walker open({});
    open.walkWindow(el("win"));
    // One Twin, no sliver, and Far lies outside the window's clip.
    EXPECT_EQ(labels(open.out()), (std::vector<std::string>{"Twin"}));
    EXPECT_TRUE(open.onScreen(3000, 3000, 10, 10));
    Walker screened({rectMake(0, 0, 100, 100)});
    EXPECT_FALSE(screened.onScreen(3000, 3000, 10, 10));
    EXPECT_TRUE(screened.onScreen(90, 90, 10, 10));
    EXPECT_FALSE(screened.onScreen(95, 95, 10, 10));  // the centre decides
}

TEST_F(WalkerTest, MenuWalk) {
    auto item = [](const std::string& title, bool enabled, json extra = json::object()) {
        json j = {{"role", "AXMenuItem"},
                  {"frame", {100, 30, 200, 20}},
                  {"attrs", {{"AXTitle", title}, {"AXEnabled", enabled}}}};
        for (const auto& [k, v] : extra.items()) j[k] = v;
        return j;
    };
    json sub = {{"role", "AXMenu"},
                {"frame", {300, 70, 200, 40}},
                {"children", json::array({item("a.txt", true, {{"frame", {300, 72, 200, 20}}})})}};
    json hidden = {
        {"role", "AXMenu"},
        {"frame", {300, 90, 200, 40}},
        {"children", json::array({item("never", true, {{"frame", {300, 92, 200, 20}}})})}};
    json open = {
        {"id", "open"},
        {"role", "AXMenu"},
        {"frame", {100, 24, 200, 120}},
        {"children",
         {item("New", true, {{"frame", {100, 26, 200, 20}}}),
          item("Revert", false,
               {{"frame", {100, 46, 200, 20}},
                {"attrs", {{"AXTitle", "Revert"}, {"AXEnabled", false}, {"AXSelected", true}}},
                {"children", json::array({hidden})}}),
          item("Recent", true,
               {{"frame", {100, 66, 200, 20}},
                {"attrs", {{"AXTitle", "Recent"}, {"AXEnabled", true}, {"AXSelected", true}}},
                {"children", json::array({sub})}}),
          item("", true, {{"frame", {100, 86, 200, 4}}})}}};
    json closed = {{"id", "closed"},
                   {"role", "AXMenu"},
                   {"frame", {0, 0, 0, 0}},
                   {"children", json::array({item("Ghost", true)})}};
    load(worldWith({open, closed}));

    Walker w({});
    const int64_t before = ax::axMessageCount;
    w.walkMenu(el("closed"), 0);
    EXPECT_EQ(ax::axMessageCount - before, 2);  // its position and size, nothing more
    EXPECT_TRUE(w.out().empty());

    w.walkMenu(el("open"), 0);
    EXPECT_EQ(labels(w.out()), (std::vector<std::string>{"New", "Recent", "a.txt"}));
    std::vector<std::string> paths;
    for (const Elem& e : w.out()) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"m.0", "m.2", "m.2.m.0"}));
    EXPECT_EQ(w.out()[0].tag, "menuitem");
    EXPECT_EQ(w.out()[0].parentIdentity, elementIdentity(el("open")));
}

TEST_F(WalkerTest, VisitRules) {
    json scroll = {{"role", "AXScrollArea"},
                   {"frame", {0, 400, 500, 200}},
                   {"children",
                    {{{"role", "AXTextArea"},
                      {"frame", {0, 300, 480, 200}},  // only its lower half (400..500) shows
                      {"attrs", {{"AXValue", "notes"}, {"AXEnabled", true}}}},
                     {{"role", "AXButton"},
                      {"frame", {0, 700, 80, 24}},  // scrolled out of view
                      {"attrs", {{"AXTitle", "Hidden off"}, {"AXEnabled", false}}},
                      {"actions", json::array({"AXPress"})}}}}};
    json sheet = {
        {"role", "AXSheet"},
        {"frame", {600, 0, 300, 200}},
        {"attrs", {{"AXDefaultButton", {{"element", "sheetOk"}}}}},
        {"children", json::array({json{{"id", "sheetOk"},
                                       {"role", "AXButton"},
                                       {"frame", {610, 150, 60, 24}},
                                       {"attrs", {{"AXTitle", "Replace"}, {"AXEnabled", true}}},
                                       {"actions", json::array({"AXPress"})}}})}};
    json row = {{"id", "row"},
                {"role", "AXRow"},
                {"frame", {0, 620, 500, 20}},
                {"attrs", {{"AXDescription", "Entry"}}},
                {"children", json::array({json{{"role", "AXStaticText"},
                                               {"frame", {4, 622, 100, 16}},
                                               {"attrs", {{"AXValue", "In a row"}}}}})}};
    std::vector<json> children = {
        {{"role", "AXButton"},
         {"attrs", {{"AXTitle", "No position"}, {"AXEnabled", true}}},
         {"actions", json::array({"AXPress"})},
         {"children", json::array({button("Child", 10, 10)})}},
        {{"role", "AXCheckBox"},
         {"frame", {10, 40, 20, 20}},
         {"attrs", {{"AXTitle", "Off"}, {"AXEnabled", false}}}},
        {{"role", "AXGroup"}, {"frame", {10, 70, 80, 20}}, {"actions", json::array({"AXPress"})}},
        {{"role", "AXGroup"},
         {"frame", {100, 70, 80, 20}},
         {"attrs", {{"AXDescription", "Open"}}},
         {"actions", json::array({"AXPress"})}},
        {{"role", "AXStaticText"},
         {"frame", {10, 100, 100, 1}},
         {"attrs", {{"AXValue", "Hairline"}}}},
        {{"role", "AXStaticText"},
         {"frame", {10, 110, 100, 16}},
         {"attrs", {{"AXValue", "Plain"}}}},
        {{"role", "AXTextField"},
         {"subrole", "AXSecureTextField"},
         {"frame", {10, 140, 200, 22}},
         {"attrs", {{"AXValue", "secret"}, {"AXDescription", "Key"}, {"AXEnabled", true}}}},
        {{"id", "ok"},
         {"role", "AXButton"},
         {"frame", {10, 170, 60, 24}},
         {"attrs", {{"AXTitle", "OK"}, {"AXEnabled", true}}},
         {"actions", json::array({"AXPress"})}},
        button("Cancel", 80, 170),
        scroll,
        sheet,
        row};
    load(worldWith(
        {window("win", children, {{"attrs", {{"AXDefaultButton", {{"element", "ok"}}}}}})}));
    Walker w({});
    w.walkWindow(el("win"), "w0");

    EXPECT_EQ(find(w.out(), "No position"), nullptr);
    ASSERT_NE(find(w.out(), "Child"), nullptr);
    EXPECT_EQ(find(w.out(), "Off"), nullptr);
    EXPECT_EQ(find(w.out(), "Hidden off"), nullptr);
    EXPECT_EQ(w.disabledSkipped(), 1);  // the visible checkbox only

    ASSERT_NE(find(w.out(), "Open"), nullptr);
    EXPECT_EQ(find(w.out(), "Open")->actions, (std::vector<std::string>{"click"}));
    EXPECT_EQ(find(w.out(), "Open")->tag, "group");

    const Elem* area = find(w.out(), "notes");
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->y, 400);
    EXPECT_EQ(area->h, 100);
    EXPECT_EQ(area->textVersion, std::optional<std::string>(ax::boundedTextVersion("notes")));
    EXPECT_EQ(area->numberOfCharacters, std::optional<int64_t>(5));

    const Elem* key = find(w.out(), "Key");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->value, std::nullopt);
    EXPECT_EQ(key->textVersion, std::nullopt);
    EXPECT_EQ(key->numberOfCharacters, std::nullopt);
    EXPECT_EQ(key->subrole, std::optional<std::string>("AXSecureTextField"));

    EXPECT_TRUE(find(w.out(), "OK")->isDefault);
    EXPECT_FALSE(find(w.out(), "Cancel")->isDefault);
    EXPECT_TRUE(find(w.out(), "Replace")->isDefault);  // the sheet's own default button

    EXPECT_EQ(find(w.textOut(), "Hairline"), nullptr);
    ASSERT_NE(find(w.textOut(), "Plain"), nullptr);
    EXPECT_EQ(find(w.textOut(), "Plain")->row, 0u);
    ASSERT_NE(find(w.textOut(), "In a row"), nullptr);
    EXPECT_EQ(find(w.textOut(), "In a row")->row, elementIdentity(el("row")));
    EXPECT_EQ(find(w.out(), "Entry")->row, 0u);
    EXPECT_EQ(find(w.out(), "Entry")->tag, "row");
}

TEST_F(WalkerTest, WebContentFarBelowTheViewportIsPruned) {
    auto link = [](const std::string& label, double y) {
        return json{{"role", "AXLink"},
                    {"frame", {10, y, 100, 16}},
                    {"attrs", {{"AXDescription", label}, {"AXEnabled", true}}},
                    {"actions", json::array({"AXPress"})},
                    {"children", json::array({json{{"role", "AXStaticText"},
                                                   {"frame", {10, y, 100, 16}},
                                                   {"attrs", {{"AXValue", label}}}}})}};
    };
    json web = {{"role", "AXWebArea"},
                {"frame", {0, 0, 800, 600}},
                {"children", {link("Near", 900), link("Far", 1600), link("Seen", 100)}}};
    load(worldWith({window("win", {web})}));
    Walker w({});
    w.walkWindow(el("win"));
    EXPECT_EQ(w.pruned(), 1);
    EXPECT_EQ(labels(w.out()), (std::vector<std::string>{"Seen"}));
    EXPECT_EQ(labels(w.textOut()), (std::vector<std::string>{"Seen"}));
    // window, web area, three links, the near and seen links' texts
    EXPECT_EQ(w.visited(), 7);
}

TEST_F(WalkerTest, LargeListsComeFromOnePrefetch) {
    json rows = json::array();
    for (int i = 0; i < 500; ++i)
        rows.push_back({{"role", "AXStaticText"},
                        {"frame", {10, 10 + i * 20, 200, 16}},
                        {"attrs", {{"AXValue", "Line " + std::to_string(i)}}}});
    json list = {{"role", "AXList"}, {"frame", {0, 0, 500, 10000}}, {"children", rows}};
    load(worldWith({window("win", {list}, {{"frame", {0, 0, 500, 10000}}})}));
    ASSERT_TRUE(ax::AX_HIERARCHY_SPI.has_value());
    Walker w({});
    w.setHierarchyPid(PID);
    w.walkWindow(el("win"));
    EXPECT_EQ(w.hierarchyStats().subtrees, 1);
    EXPECT_GE(w.hierarchyStats().fetched, 500);
    EXPECT_GE(w.hierarchyStats().hits, 120);  // every child visited until the text cap
    EXPECT_TRUE(w.hierarchyStats().fallback.empty());

    w.reset();
    EXPECT_TRUE(w.textOut().empty());
    EXPECT_EQ(w.hierarchyStats().subtrees, 1);  // statistics cover both passes
    w.walkWindow(el("win"));
    EXPECT_EQ(w.hierarchyStats().subtrees, 2);
}

// Trees larger than the visit budget: the prefetch fetches about what the walk visits, and the
// walk finds the same rows as without it.
struct BudgetCase {
    const char* name;
    json (*content)();
};
void PrintTo(const BudgetCase& c, std::ostream* os) {
    *os << c.name;
}

json textAt(const std::string& value, double x, double y) {
    return {{"role", "AXStaticText"}, {"frame", {x, y, 60, 14}}, {"attrs", {{"AXValue", value}}}};
}

// More rows than the walk may visit, each with a text.
json wideList() {
    json rows = json::array();
    for (int i = 0; i < 8100; ++i)
        rows.push_back({{"role", "AXRow"},
                        {"frame", {0, 10 + (i % 700), 500, 16}},
                        {"children", json::array({textAt("r" + std::to_string(i), 4, 10)})}});
    return {{"role", "AXList"}, {"frame", {0, 0, 900, 750}}, {"children", rows}};
}

// Fifty chains of 36 groups, each group with eight texts: walked depth-first below the top levels.
json deepOutline() {
    json branches = json::array();
    for (int b = 0; b < 50; ++b) {
        json node = json::object();
        for (int d = 35; d >= 0; --d) {
            json children = json::array();
            for (int t = 0; t < 8; ++t)
                children.push_back(textAt(
                    "b" + std::to_string(b) + "d" + std::to_string(d) + "t" + std::to_string(t),
                    10 + 70 * t, 10 + (b * 36 + d) % 700));
            if (!node.empty()) children.push_back(node);
            node = {{"role", "AXGroup"}, {"frame", {0, 0, 900, 750}}, {"children", children}};
        }
        branches.push_back(node);
    }
    return {{"role", "AXOutline"}, {"frame", {0, 0, 900, 750}}, {"children", branches}};
}

class PrefetchBudgetTable : public WalkerTest, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(PrefetchBudgetTable, FetchesAboutWhatTheWalkVisits) {
    load(worldWith({window("win", {GetParam().content()}, {{"frame", {0, 0, 900, 750}}})}));
    Walker plain({});
    plain.walkWindow(el("win"));
    Walker w({});
    w.setHierarchyPid(PID);
    w.walkWindow(el("win"));
    ASSERT_EQ(w.visited(), Walker::maxVisited);
    EXPECT_TRUE(w.hierarchyStats().fallback.empty());
    EXPECT_LE(w.hierarchyStats().fetched, w.visited() * 3 / 2) << w.hierarchyStats().fetched;
    EXPECT_GE(w.hierarchyStats().hits, w.visited() * 9 / 10) << w.hierarchyStats().hits;
    // Few bulk requests for thousands of visits.
    EXPECT_LE(w.hierarchyStats().subtrees * Walker::CONTINUATION_VISITS, w.visited());
    EXPECT_EQ(labels(w.out()), labels(plain.out()));
    EXPECT_EQ(labels(w.textOut()), labels(plain.textOut()));
}

const BudgetCase BUDGET_CASES[] = {{"wide_list", wideList}, {"deep_outline", deepOutline}};
INSTANTIATE_TEST_SUITE_P(Shapes, PrefetchBudgetTable, ::testing::ValuesIn(BUDGET_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trel::dump
