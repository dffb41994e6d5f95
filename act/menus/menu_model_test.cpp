#include "act/menus/menu_model.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "act/menus/menu_test_world.h"
#include "ax/ax_health.h"
#include "platform/testing/in_process_mac.h"
#include "tests/support/case_names.h"

namespace trel::act {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::testing::InProcessMac;
using testing::MENU_APP_PID;
using tests::support::CaseName;

// ---- Folding ------------------------------------------------------------------------------------

struct FoldCase {
    const char* name;
    std::string title;
    std::string folded;
};

class MenuFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(MenuFold, Folds) {
    EXPECT_EQ(menuFoldTitle(GetParam().title), GetParam().folded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuFold,
    ::testing::Values(FoldCase{"unicode ellipsis", "Export\u2026", "export"},
                      FoldCase{"three dots", "Export...", "export"},
                      FoldCase{"spaces around", "  export \n", "export"},
                      FoldCase{"inner runs of spaces", "Save  As\u2026", "save as"},
                      FoldCase{"spaced ellipsis", "Save As \u2026", "save as"},
                      FoldCase{"several ellipses", "More\u2026 ... \u2026", "more"},
                      FoldCase{"only an ellipsis", "\u2026", ""},
                      FoldCase{"only dots and spaces", "... \u2026 ...", ""},
                      FoldCase{"two dots stay", "Wait..", "wait.."},
                      FoldCase{"decomposed to composed", "Re\u0301sume\u0301", "r\u00e9sum\u00e9"},
                      FoldCase{"non-ASCII lower case", "\u00c9DITION", "\u00e9dition"}),
    CaseName());

// ---- Matching -----------------------------------------------------------------------------------

TEST(MenuMatch, ExactBeatsFoldedAndDuplicatesAreAmbiguous) {
    const std::vector<std::string> saves{"Save", "Save\u2026", "save"};
    EXPECT_EQ(menuMatch(saves, "Save"), MenuMatch::found(0));
    EXPECT_EQ(menuMatch(saves, "save"), MenuMatch::found(2));
    EXPECT_EQ(menuMatch(saves, "SAVE"), MenuMatch::ambiguous(3));
    EXPECT_EQ(menuMatch({"Copy", "Copy"}, "Copy"), MenuMatch::ambiguous(2));
    EXPECT_EQ(menuMatch({"Open\u2026"}, "open..."), MenuMatch::found(0));
    EXPECT_EQ(menuMatch({"Open"}, "Close"), MenuMatch::notFound());
    // A wanted title that folds to nothing never matches, not even itself.
    EXPECT_EQ(menuMatch({"\u2026"}, "\u2026"), MenuMatch::notFound());
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> path;
    std::optional<std::string> refusal;
};

class MenuPathRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MenuPathRefusal, Refuses) {
    EXPECT_EQ(menuPathRefusal(GetParam().path), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuPathRefusal,
    ::testing::Values(
        RefusalCase{"one title", {"File"}, "invalid-request"},
        RefusalCase{"nine titles", std::vector<std::string>(9, "A"), "invalid-request"},
        RefusalCase{"eight titles", std::vector<std::string>(8, "A"), std::nullopt},
        RefusalCase{"a title of spaces", {"File", "   "}, "invalid-request"},
        RefusalCase{"a title of an ellipsis", {"File", "..."}, "invalid-request"},
        RefusalCase{"apple menu", {"Apple", "About This Mac"}, "apple-menu"},
        RefusalCase{"apple menu folded", {" apple\u2026", "About This Mac"}, "apple-menu"},
        RefusalCase{"a good path", {"File", "Save"}, std::nullopt}),
    CaseName());

TEST(MenuModel, AppleAndServices) {
    EXPECT_TRUE(menuIsAppleMenu("Apple", 0));
    EXPECT_FALSE(menuIsAppleMenu("Apple", 1));
    EXPECT_FALSE(menuIsAppleMenu("apple", 0));
    EXPECT_TRUE(menuIsServices({"Editor", "Services\u2026"}));
    EXPECT_FALSE(menuIsServices({"Editor", "Services", "New Note"}));
}

// ---- Resolution and listing over plain nodes ---------------------------------------------------

struct PlainNode {
    std::string title;
    std::vector<PlainNode> kids;
};

std::string plainTitle(PlainNode& n) {
    return n.title;
}
std::vector<PlainNode>& plainKids(PlainNode& n) {
    return n.kids;
}

std::vector<PlainNode> plainBar() {
    return {{"Apple", {{"About This Mac", {}}}},
            {"Editor", {{"Services", {{"New Note", {}}}}, {"", {}}, {"Quit Editor", {}}}},
            {"File", {{"Open Recent", {{"a.txt", {}}}}, {"Save", {}}, {"\u2026", {}}}},
            {"Help", {}}};
}

TEST(MenuResolve, SuccessAndEveryError) {
    auto roots = plainBar();
    auto ok = menuResolve(roots, {"file", "save"}, plainTitle, plainKids);
    ASSERT_TRUE(ok.node);
    EXPECT_EQ(ok.node->title, "Save");
    EXPECT_FALSE(ok.error);
    EXPECT_FALSE(ok.missing);
    EXPECT_EQ(ok.level, 1);
    EXPECT_EQ(ok.titles, (std::vector<std::string>{"File", "Save"}));

    auto submenu = menuResolve(roots, {"File", "Open Recent"}, plainTitle, plainKids);
    EXPECT_FALSE(submenu.node);
    EXPECT_EQ(submenu.error, "not-a-command");
    EXPECT_EQ(submenu.missing, "Open Recent");
    EXPECT_EQ(submenu.level, 1);
    EXPECT_EQ(submenu.titles, (std::vector<std::string>{"File", "Open Recent"}));

    auto missing = menuResolve(roots, {"File", "Print"}, plainTitle, plainKids);
    EXPECT_EQ(missing.error, "not-found");
    EXPECT_EQ(missing.missing, "Print");
    EXPECT_EQ(missing.level, 1);
    EXPECT_EQ(missing.titles, (std::vector<std::string>{"File"}));

    auto empty = menuResolve(roots, {}, plainTitle, plainKids);
    EXPECT_EQ(empty.error, "not-found");
    EXPECT_FALSE(empty.missing);
    EXPECT_EQ(empty.level, 0);
    EXPECT_TRUE(empty.titles.empty());

    std::vector<PlainNode> twins{{"Edit", {{"Copy", {}}, {"Copy", {}}}}};
    auto ambiguous = menuResolve(twins, {"Edit", "Copy"}, plainTitle, plainKids);
    EXPECT_EQ(ambiguous.error, "ambiguous");
    EXPECT_EQ(ambiguous.missing, "Copy");
}

TEST(MenuLeaves, SkipsAppleServicesSeparatorsAndBareEntries) {
    auto roots = plainBar();
    auto listed = menuLeaves(roots, plainTitle, plainKids);
    std::vector<std::vector<std::string>> paths;
    for (const auto& leaf : listed.items) paths.push_back(leaf.path);
    EXPECT_EQ(paths,
              (std::vector<std::vector<std::string>>{
                  {"Editor", "Quit Editor"}, {"File", "Open Recent", "a.txt"}, {"File", "Save"}}));
    EXPECT_FALSE(listed.partial);
}

TEST(MenuLeaves, AppleMenuIsSkippedOnlyFirstAndExact) {
    std::vector<PlainNode> roots{{"File", {{"New", {}}}}, {"Apple", {{"About", {}}}}};
    EXPECT_EQ(menuLeaves(roots, plainTitle, plainKids).items.size(), 2u);
    std::vector<PlainNode> lower{{"apple", {{"About", {}}}}};
    EXPECT_EQ(menuLeaves(lower, plainTitle, plainKids).items.size(), 1u);
}

TEST(MenuLeaves, LimitsMakeItPartial) {
    std::vector<PlainNode> big{{"Big", {}}};
    for (int i = 0; i < 2100; ++i) big[0].kids.push_back({"Item " + std::to_string(i), {}});
    auto listed = menuLeaves(big, plainTitle, plainKids);
    EXPECT_EQ(listed.items.size(), 2000u);
    EXPECT_TRUE(listed.partial);

    std::vector<PlainNode> deep{{"L1", {{"L2", {{"L3", {{"Leaf", {}}}}}}}}};
    EXPECT_TRUE(menuLeaves(deep, plainTitle, plainKids, 10, 3).partial);
    EXPECT_FALSE(menuLeaves(deep, plainTitle, plainKids, 10, 4).partial);

    int asked = 0;
    auto timed = menuLeaves(deep, plainTitle, plainKids, 10, 8, [&] { return ++asked > 2; });
    EXPECT_TRUE(timed.partial);
    EXPECT_TRUE(timed.items.empty());
}

// ---- Shortcut texts -----------------------------------------------------------------------------

struct KeysCase {
    const char* name;
    std::string character;
    std::optional<int64_t> glyph;
    int64_t modifiers;
    std::optional<int64_t> virtualKey;
    std::optional<std::string> keys;
};

class MenuKeys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(MenuKeys, Renders) {
    const auto& c = GetParam();
    EXPECT_EQ(menuKeys(c.character, c.glyph, c.modifiers, c.virtualKey), c.keys);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuKeys,
    ::testing::Values(KeysCase{"shift and a capital", "S", {}, 1, {}, "cmd+shift+s"},
                      KeysCase{"function key character", "\uF704", {}, 0, {}, "cmd+f1"},
                      KeysCase{"f35", "\uF726", {}, 0, {}, "cmd+f35"},
                      KeysCase{"glyph when no character", "", 23, 0, {}, "cmd+delete"},
                      KeysCase{"virtual key last", "", {}, 0, 53, "cmd+escape"},
                      KeysCase{"glyph before virtual key", "", 27, 0, 36, "cmd+escape"},
                      KeysCase{"private use without a name", "\uF8FF", {}, 0, 122, "cmd+f1"},
                      KeysCase{"control character named", "\r", {}, 0, {}, "cmd+return"},
                      KeysCase{"fn without command", "a", {}, 24, {}, "fn+a"},
                      KeysCase{
                          "every modifier", "x", {}, 1 | 2 | 4 | 16, {}, "fn+cmd+ctrl+alt+shift+x"},
                      KeysCase{"unknown glyph", "", 999, 0, {}, std::nullopt},
                      KeysCase{"nothing", "", {}, 0, {}, std::nullopt},
                      KeysCase{"two scalars are the key", "Ab", {}, 0, {}, "cmd+ab"},
                      KeysCase{"a named character and more is no name", "\tZ", {}, 0, {}, "cmd+z"},
                      KeysCase{"a character beats the glyph", "S", 23, 0, {}, "cmd+s"},
                      KeysCase{"a character beats the virtual key", "x", {}, 0, 53, "cmd+x"},
                      KeysCase{"enter", "\x03", {}, 0, {}, "cmd+enter"},
                      KeysCase{"backspace", "\b", {}, 0, {}, "cmd+delete"},
                      KeysCase{"delete", "\x7f", {}, 0, {}, "cmd+delete"},
                      KeysCase{"tab", "\t", {}, 0, {}, "cmd+tab"},
                      KeysCase{"line feed", "\n", {}, 0, {}, "cmd+return"},
                      KeysCase{"escape", "\x1b", {}, 0, {}, "cmd+escape"},
                      KeysCase{"space", " ", {}, 0, {}, "cmd+space"},
                      KeysCase{"up", "\uF700", {}, 0, {}, "cmd+up"},
                      KeysCase{"down", "\uF701", {}, 0, {}, "cmd+down"},
                      KeysCase{"left", "\uF702", {}, 0, {}, "cmd+left"},
                      KeysCase{"right", "\uF703", {}, 0, {}, "cmd+right"},
                      KeysCase{"insert", "\uF727", {}, 0, {}, "cmd+insert"},
                      KeysCase{"forward delete", "\uF728", {}, 0, {}, "cmd+forwarddelete"},
                      KeysCase{"home", "\uF729", {}, 0, {}, "cmd+home"},
                      KeysCase{"end", "\uF72B", {}, 0, {}, "cmd+end"},
                      KeysCase{"page up", "\uF72C", {}, 0, {}, "cmd+pageup"},
                      KeysCase{"page down", "\uF72D", {}, 0, {}, "cmd+pagedown"},
                      KeysCase{"clear", "\uF739", {}, 0, {}, "cmd+clear"},
                      KeysCase{"help", "\uF746", {}, 0, {}, "cmd+help"}),
    CaseName());

TEST(MenuModel, QuitShortcuts) {
    EXPECT_TRUE(menuKeysAreQuit("cmd+q"));
    EXPECT_TRUE(menuKeysAreQuit("cmd+shift+q"));
    EXPECT_TRUE(menuKeysAreQuit("CMD+Q"));
    EXPECT_FALSE(menuKeysAreQuit("q"));
    EXPECT_FALSE(menuKeysAreQuit("ctrl+q"));
    EXPECT_FALSE(menuKeysAreQuit("cmd+q+x"));
    EXPECT_FALSE(menuKeysAreQuit(std::nullopt));
    EXPECT_FALSE(menuKeysAreQuit("+"));
    // Empty pieces are dropped: a trailing "+" leaves "q" the last key.
    EXPECT_TRUE(menuKeysAreQuit("cmd+q+"));
}

// ---- The accessibility node ---------------------------------------------------------------------

class MenuAXNodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto mac = InProcessMac::fromJSON(testing::menuWorld().dump());
        ASSERT_TRUE(mac) << mac.error().describe();
        mac_ = std::move(*mac);
        ax::axErrorStreak = 0;
    }
    std::unique_ptr<InProcessMac> mac_;
};

TEST_F(MenuAXNodeTest, FindsThroughMenusWithOneReadPerNode) {
    const AXElement app = AXElement::application(MENU_APP_PID);
    auto r = menuFind(app, {"File", "Save As..."});
    ASSERT_TRUE(r.node) << r.error.value_or("");
    EXPECT_EQ(r.titles, (std::vector<std::string>{"File", "Save  As\u2026"}));
    const uint64_t before = mac_->exchanges();
    EXPECT_EQ(r.node->keys(), "cmd+shift+s");
    EXPECT_TRUE(r.node->enabled().value_or(false));
    EXPECT_FALSE(r.node->checked());
    EXPECT_EQ(mac_->exchanges(), before) << "facts are read once";

    auto ruler = menuFind(app, {"Edit", "Show Ruler"});
    ASSERT_TRUE(ruler.node);
    EXPECT_TRUE(ruler.node->checked());
    EXPECT_EQ(menuFind(app, {"Edit", "Copy"}).error, "ambiguous");
    EXPECT_EQ(menuFind(app, {"File", "Open Recent"}).error, "not-a-command");
}

TEST_F(MenuAXNodeTest, NoMenuBarAndFailedReads) {
    EXPECT_EQ(menuFind(AXElement::application(testing::MENU_OTHER_PID), {"File", "New"}).error,
              "menu-bar");
    // A node whose batched read fails has no title, no role and no children.
    MenuAXNode gone(AXElement(MENU_APP_PID, 999999));
    EXPECT_EQ(gone.title(), "");
    EXPECT_TRUE(gone.items().empty());
    EXPECT_FALSE(gone.keys());
    EXPECT_FALSE(gone.enabled());
}

TEST_F(MenuAXNodeTest, ListsTheWholeBar) {
    auto roots = menuBarRoots(AXElement::application(MENU_APP_PID));
    ASSERT_TRUE(roots);
    auto listed = menuLeaves(
        *roots, [](MenuAXNode& n) { return n.title(); },
        [](MenuAXNode& n) -> std::vector<MenuAXNode>& { return n.items(); });
    EXPECT_FALSE(listed.partial);
    std::vector<std::string> keys;
    for (auto& leaf : listed.items) {
        EXPECT_NE(leaf.path.front(), "Apple");
        EXPECT_NE(leaf.path[1], "Services");
        keys.push_back(leaf.node.keys().value_or("-"));
    }
    ASSERT_EQ(listed.items.size(), 24u);
    EXPECT_EQ(listed.items.front().path, (std::vector<std::string>{"Editor", "About Editor"}));
    EXPECT_EQ(keys[1], "cmd+q");
    EXPECT_EQ(listed.items[4].path, (std::vector<std::string>{"File", "Open Recent", "a.txt"}));
}

}  // namespace
}  // namespace trel::act
