// The bounded menu-bar walk, its cache and the "menu-shortcut" request, and the keyboard layout
// maps read from the simulated Mac's input source.
#include <gtest/gtest.h>

#include <string>

#include "act/act_test_world.h"
#include "act/keyboard/key_tables.h"
#include "act/keyboard/keyboard_layout.h"
#include "act/menus/menu_shortcut.h"
#include "act/menus/menu_tables.h"
#include "cli/lookup.h"
#include "platform/clock.h"
#include "platform/runloop.h"

namespace trel::act {
namespace {

using nlohmann::json;
using testing::EDITOR_PID;
using testing::editorWorld;

json item(const std::string& id, const std::string& title, json attrs = json::object()) {
    json a = {{"AXTitle", title}};
    a.update(attrs);
    return {{"id", id}, {"role", "AXMenuItem"}, {"attrs", a}, {"actions", {"AXPress"}}};
}

json submenu(const std::string& id, const std::string& title, json items) {
    return {{"id", id},
            {"role", "AXMenuItem"},
            {"attrs", {{"AXTitle", title}}},
            {"children", {{{"id", id + "Menu"}, {"role", "AXMenu"}, {"children", items}}}}};
}

json entry(const std::string& id, const std::string& title, json items) {
    return {{"id", id},
            {"role", "AXMenuBarItem"},
            {"attrs", {{"AXTitle", title}}},
            {"children", {{{"id", id + "Menu"}, {"role", "AXMenu"}, {"children", items}}}}};
}

json withBar(json entries, json appExtra = json::object()) {
    json world = editorWorld(json::array());
    json& app = world["apps"][0];
    app["children"].push_back({{"id", "bar"}, {"role", "AXMenuBar"}, {"children", entries}});
    app["attrs"] = {{"AXMenuBar", {{"element", "bar"}}}};
    app.update(appExtra);
    return world;
}

json standardBar() {
    return json::array(
        {entry("file", "File",
               {item("save", "Save", {{"AXMenuItemCmdChar", "S"}}),
                item("saveAs", "Save As…",
                     {{"AXMenuItemCmdChar", "s"}, {"AXMenuItemCmdModifiers", 1}}),
                item("off", "Disabled", {{"AXMenuItemCmdChar", "d"}, {"AXEnabled", false}}),
                item("ret", "Run", {{"AXMenuItemCmdVirtualKey", 36}, {"AXMenuItemCmdChar", "\r"}}),
                submenu("l1", "One",
                        {submenu("l2", "Two",
                                 {submenu("l3", "Three",
                                          {item("deep3", "Deep", {{"AXMenuItemCmdChar", "j"}}),
                                           submenu("l4", "Four",
                                                   {item("deep4", "Deeper",
                                                         {{"AXMenuItemCmdChar", "k"}})})})})})}),
         entry("edit", "Edit",
               {item("save2", "Also Save", {{"AXMenuItemCmdChar", "s"}}),
                item("copy", "Copy", {{"AXMenuItemCmdChar", "c"}})})});
}

class MenuShortcutTest : public testing::WorldTest {
  protected:
    void SetUp() override { act::menuShortcutCache.clear(); }
    json ask(json keys, json pid = EDITOR_PID) {
        return menuShortcut({{"kind", "menu-shortcut"}, {"pid", pid}, {"keys", keys}});
    }
};

TEST_F(MenuShortcutTest, FindsItemsInMenuBarOrderDepthFirst) {
    load(withBar(standardBar()));
    json reply = ask({"cmd+s", "cmd+shift+s", "cmd+d", "cmd+return", "cmd+j", "cmd+k", "cmd+f5",
                      "shift+s", "cmd+c"});
    json expected = {
        {"status", "ok"},
        {"items",
         {{{"combo", "cmd+s"}, {"path", {"File", "Save"}}, {"keys", "cmd+s"}},
          {{"combo", "cmd+shift+s"}, {"path", {"File", "Save As…"}}, {"keys", "cmd+shift+s"}},
          {{"combo", "cmd+d"}, {"path", nullptr}, {"keys", nullptr}},
          {{"combo", "cmd+return"}, {"path", {"File", "Run"}}, {"keys", "cmd+return"}},
          {{"combo", "cmd+j"},
           {"path", {"File", "One", "Two", "Three", "Deep"}},
           {"keys", "cmd+j"}},
          {{"combo", "cmd+k"}, {"path", nullptr}, {"keys", nullptr}},
          {{"combo", "cmd+f5"}, {"path", nullptr}, {"keys", nullptr}},
          {{"combo", "cmd+c"}, {"path", {"Edit", "Copy"}}, {"keys", "cmd+c"}}}}};
    EXPECT_EQ(reply, expected) << reply.dump();
}

TEST_F(MenuShortcutTest, RefusesAndEmptyAnswers) {
    json world = withBar(standardBar());
    load(world);
    EXPECT_EQ(ask({"cmd+s"}, "300"), (json{{"status", "refused"}, {"reason", "invalid-request"}}));
    EXPECT_EQ(ask({"cmd+s"}, 0), (json{{"status", "refused"}, {"reason", "invalid-request"}}));
    EXPECT_EQ(ask({"cmd+s"}, 300.5), (json{{"status", "refused"}, {"reason", "invalid-request"}}));
    EXPECT_EQ(ask("cmd+s"), (json{{"status", "ok"}, {"items", json::array()}}));
    // Keys that are not all text are no keys.
    EXPECT_EQ(ask({"cmd+s", 5}), (json{{"status", "ok"}, {"items", json::array()}}));
    // The lowest pid is a pid: an application without a menu bar has no items.
    EXPECT_EQ(ask({"cmd+s"}, 1),
              (json{{"status", "ok"},
                    {"items", {{{"combo", "cmd+s"}, {"path", nullptr}, {"keys", nullptr}}}}}));

    world["front"] = EDITOR_PID;
    load(world);
    EXPECT_EQ(ask({"cmd+s"}), (json{{"status", "ok"}, {"items", json::array()}}));

    json chrome = withBar(standardBar(), {{"bundleId", "com.google.Chrome"}});
    load(chrome);
    EXPECT_EQ(ask({"cmd+s"}), (json{{"status", "ok"}, {"items", json::array()}}));

    json untrusted = withBar(standardBar());
    untrusted["permissions"] = {{"accessibility", false}};
    load(untrusted);
    EXPECT_EQ(ask({"cmd+s"}), (json{{"status", "refused"}, {"reason", "accessibility-denied"}}));
}

TEST_F(MenuShortcutTest, TheCacheAnswersWhileTheItemKeepsItsTitle) {
    load(withBar(standardBar()));
    auto first = cachedMenuShortcutItem(EDITOR_PID, "cmd+c");
    ASSERT_TRUE(first);
    // The menu bar changes elsewhere: a new Copy in front of the old one is not seen.
    set("save2", {{"AXMenuItemCmdChar", "c"}, {"AXTitle", "Copy Early"}});
    auto cached = cachedMenuShortcutItem(EDITOR_PID, "cmd+c");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->path, (std::vector<std::string>{"Edit", "Copy"}));
    // Renamed: the entry is stale and a walk finds the other item.
    set("copy", {{"AXTitle", "Duplicate"}});
    auto walked = cachedMenuShortcutItem(EDITOR_PID, "cmd+c");
    ASSERT_TRUE(walked);
    EXPECT_EQ(walked->path, (std::vector<std::string>{"Edit", "Copy Early"}));
}

// A cached item answers for five seconds while it stays enabled and keeps its title; after that,
// or once disabled, a walk finds the Copy placed in front of it.
TEST_F(MenuShortcutTest, TheCacheAnswersForFiveSecondsWhileTheItemIsEnabled) {
    struct Case {
        const char* name;
        double after;
        bool disable;
        const char* found;
    } cases[] = {{"within five seconds", 4.5, false, "Copy"},
                 {"at five seconds", 5.0, false, "Copy Early"},
                 {"disabled", 0.0, true, "Copy Early"}};
    for (const Case& c : cases) {
        act::menuShortcutCache.clear();
        platform::testing::ManualClock clock;
        json bar = standardBar();
        bar[1]["children"][0]["children"][1]["attrs"]["AXEnabled"] = true;
        load(withBar(bar), {&clock});
        ASSERT_TRUE(cachedMenuShortcutItem(EDITOR_PID, "cmd+c")) << c.name;
        set("save2", {{"AXMenuItemCmdChar", "c"}, {"AXTitle", "Copy Early"}});
        if (c.disable) set("copy", {{"AXEnabled", false}});
        clock.advance(c.after);
        auto found = cachedMenuShortcutItem(EDITOR_PID, "cmd+c");
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->path.back(), c.found) << c.name;
    }
}

TEST_F(MenuShortcutTest, ASlowMenuBarRunsOutOfTime) {
    platform::testing::ManualClock clock;
    json world = withBar(standardBar(), {{"latencyMs", 100}});
    load(world, {&clock});
    json reply = ask({"cmd+c"});
    EXPECT_EQ(reply["items"],
              (json::array({{{"combo", "cmd+c"}, {"path", nullptr}, {"timedOut", true}}})))
        << reply.dump();
    EXPECT_TRUE(act::menuWalkTimedOut);
    // A combination without Command walks nothing and leaves no time-out behind.
    const uint64_t before = mac().exchanges();
    EXPECT_FALSE(menuShortcutItem(EDITOR_PID, "shift+s"));
    EXPECT_FALSE(act::menuWalkTimedOut);
    EXPECT_EQ(mac().exchanges(), before);
}

// The walk looks at 1,999 items: the 2,000th spends the budget.
TEST_F(MenuShortcutTest, TheWalkIsBoundedByItsItemBudget) {
    struct Case {
        int before;
        bool found;
    } cases[] = {{1998, true}, {1999, false}, {2100, false}};
    for (const Case& c : cases) {
        json many = json::array();
        for (int i = 0; i < c.before; ++i)
            many.push_back(item("i" + std::to_string(i), "Item " + std::to_string(i)));
        many.push_back(item("last", "Last", {{"AXMenuItemCmdChar", "l"}}));
        load(withBar(json::array({entry("big", "Big", many)})));
        EXPECT_EQ(menuShortcutItem(EDITOR_PID, "cmd+l").has_value(), c.found) << c.before;
    }
}

// Once the budget is spent the walk reads no further menu: a menu bar with one more entry after
// the big menu costs the same messages.
TEST_F(MenuShortcutTest, ASpentBudgetReadsNoFurtherMenu) {
    json many = json::array();
    for (int i = 0; i < 2100; ++i)
        many.push_back(item("i" + std::to_string(i), "Item " + std::to_string(i)));
    const json big = entry("big", "Big", many);
    auto cost = [&](const json& entries) {
        load(withBar(entries));
        const uint64_t before = mac().exchanges();
        EXPECT_FALSE(menuShortcutItem(EDITOR_PID, "cmd+c"));
        return mac().exchanges() - before;
    };
    const json edit = entry("edit", "Edit", {item("copy", "Copy", {{"AXMenuItemCmdChar", "c"}})});
    EXPECT_EQ(cost(json::array({big, edit})), cost(json::array({big})));
}

class KeyboardLayoutTest : public testing::WorldTest {
  protected:
    void SetUp() override {
        std::lock_guard<std::mutex> lock(act::keyboardLayoutLock);
        act::keyboardLayoutMapCache.reset();
        act::keyboardLayoutObserver.reset();
    }
    void TearDown() override {
        SetUp();
        testing::WorldTest::TearDown();
    }
};

json layout(json plain, json command = nullptr) {
    json layers = {{"0", plain}};
    if (!command.is_null()) layers["1"] = command;
    return {{"layers", layers}};
}

TEST_F(KeyboardLayoutTest, MapsFollowTheSelectedInputSource) {
    json world = editorWorld(json::array());
    // A layout whose Command layer puts "c" elsewhere, and where two keys give "q".
    world["keyboard"] = {{"layout", layout({{"8", "c"}, {"12", "Q"}, {"20", "q"}, {"49", " "}},
                                           {{"8", "j"}, {"34", "c"}})}};
    load(world);
    act::KeyboardLayoutMaps maps = currentKeyboardLayoutMaps();
    ASSERT_TRUE(maps.plain);
    EXPECT_EQ(maps.plain->at("q"), 12);
    EXPECT_FALSE(maps.plain->contains(" "));
    EXPECT_EQ(keyCode("c", false), 8);
    EXPECT_EQ(keyCode("C", true), 34);

    // The user selects a Dvorak-like source; the cache is cleared once the change is noticed.
    mac().control({{"op", "world.keyboard"}, {"layout", layout({{"34", "c"}})}});
    double deadline = platform::clock().now() + 5.0;
    while (keyCode("c", false) != 34 && platform::clock().now() < deadline)
        (void)platform::RunLoop::main().runFor(0.02);
    EXPECT_EQ(keyCode("c", false), 34);

    // No input source at all: only the fall-back letters are known.
    mac().control({{"op", "world.keyboard"}, {"layout", nullptr}});
    deadline = platform::clock().now() + 5.0;
    while (currentKeyboardLayoutMaps().plain && platform::clock().now() < deadline)
        (void)platform::RunLoop::main().runFor(0.02);
    maps = currentKeyboardLayoutMaps();
    EXPECT_FALSE(maps.plain);
    EXPECT_FALSE(maps.command);
    EXPECT_EQ(keyCode("n", false), 45);
    EXPECT_EQ(keyCode("q", false), std::nullopt);
}

TEST_F(KeyboardLayoutTest, AnotherThreadGetsTheMapsFromTheMainThread) {
    load(editorWorld(json::array()));
    std::optional<act::KeyboardLayoutMaps> fromThread;
    std::atomic<bool> done{false};
    platform::globalQueue(platform::QoS::UserInitiated).async([&] {
        fromThread = currentKeyboardLayoutMaps();
        done = true;
    });
    double deadline = platform::clock().now() + 5.0;
    while (!done && platform::clock().now() < deadline)
        (void)platform::RunLoop::main().runFor(0.01);
    ASSERT_TRUE(done);
    ASSERT_TRUE(fromThread && fromThread->plain);
    EXPECT_EQ(fromThread->plain->at("a"), 0);
}

}  // namespace
}  // namespace trel::act
