// The keyboard section of a world: layouts, input-source changes, and key events posted to a
// process typing into its focused field or pressing its menu items.
#include <gtest/gtest.h>

#include "platform/sim/protocol.h"
#include "sim/world/simulator.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

constexpr const char* WORLD = R"({
  "keyboard": {"fields": {"short": {"maxLength": 4}, "deaf": {"ignoresInput": true}}},
  "apps": [
    {"pid": 10, "bundleId": "ed", "name": "Ed", "focused": "short",
     "attrs": {"AXMenuBar": {"element": "bar"}},
     "children": [
       {"id": "win", "role": "AXWindow", "children": [
         {"id": "short", "role": "AXTextField",
          "attrs": {"AXValue": "ab", "AXSelectedTextRange": {"range": [1, 0]}}},
         {"id": "deaf", "role": "AXTextField", "attrs": {"AXValue": ""}}]},
       {"id": "bar", "role": "AXMenuBar", "children": [
         {"id": "copy", "role": "AXMenuItem", "actions": ["AXPress"],
          "attrs": {"AXTitle": "Copy", "AXMenuItemCmdChar": "C"}},
         {"id": "copyAll", "role": "AXMenuItem", "actions": ["AXPress"],
          "attrs": {"AXTitle": "Copy All", "AXMenuItemCmdChar": "c", "AXMenuItemCmdModifiers": 1}}]}]}
  ]
})";

class KeyboardWorldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto w = World::loadText(WORLD);
        ASSERT_TRUE(w.ok()) << w.error().describe();
        sim_ = std::make_unique<Simulator>(std::move(*w), realTimebase());
    }
    json call(json r) { return sim_->handle(r, Peer{99}); }
    json key(const std::string& text, uint64_t flags = 0, int keyCode = 0) {
        return call(
            {{"op", proto::OP_EV_POST_TO_PID},
             {"pid", 10},
             {"event", {{"type", 10}, {"flags", flags}, {"keyCode", keyCode}, {"unicode", text}}}});
    }
    std::string value(const std::string& name) {
        json r = call({{"op", "world.element"}, {"element", name}});
        return r["attrs"].value("AXValue", "");
    }
    std::unique_ptr<Simulator> sim_;
};

TEST_F(KeyboardWorldTest, TypingInsertsAtTheCaretWithinTheFieldsLength) {
    key("X");
    EXPECT_EQ(value("short"), "aXb");
    key("YZ");
    EXPECT_EQ(value("short"), "aXYb");  // four units kept at most
    sim_->withWorld([](World& w) {
        auto deaf = w.elementNamed("deaf");
        w.runningApp(10)->focused = deaf->id();
        return 0;
    });
    key("hello");
    EXPECT_EQ(value("deaf"), "");
}

TEST_F(KeyboardWorldTest, CommandKeysPressTheMatchingMenuItem) {
    key("", 0x100000 | 0x20000, 8);  // cmd+shift+c on the default US layout
    key("", 0x100000, 8);
    std::vector<std::string> pressed;
    json j = call({{"op", proto::OP_JOURNAL_READ}, {"since", 0}});
    for (const json& e : j["entries"])
        if (e["kind"] == "perform") pressed.push_back(e["element"]);
    EXPECT_EQ(pressed, (std::vector<std::string>{"copyAll", "copy"}));
    EXPECT_EQ(value("short"), "ab");
}

TEST_F(KeyboardWorldTest, LayoutsAndChanges) {
    json first = call({{"op", proto::OP_TIS_LAYOUT}});
    ASSERT_TRUE(first["v"].is_string());
    EXPECT_EQ(call({{"op", proto::OP_TIS_GENERATION}})["v"], 0);
    json bad =
        call({{"op", proto::OP_WORLD_KEYBOARD}, {"layout", {{"layers", {{"0", {{"200", "x"}}}}}}}});
    EXPECT_EQ(bad["ok"], false);
    EXPECT_EQ(call({{"op", proto::OP_WORLD_KEYBOARD}, {"layout", nullptr}})["ok"], true);
    EXPECT_FALSE(call({{"op", proto::OP_TIS_LAYOUT}}).contains("v"));
    EXPECT_EQ(call({{"op", proto::OP_TIS_GENERATION}})["v"], 1);

    auto broken = World::loadText(R"({"keyboard": {"layout": {"layers": {"x": {}}}}})");
    EXPECT_FALSE(broken.ok());
    auto unknown = World::loadText(R"({"keyboard": {"fields": {"f": {"maxLen": 3}}}})");
    EXPECT_FALSE(unknown.ok());
}

}  // namespace
}  // namespace trel::sim
