// What the simulated Mac adds for driving applications from outside: keys without text running
// the focused element's effects, Command-V pasting the pasteboard's text, events posted into the
// event stream reaching the application under the pointer or in front, a copy effect filling the
// pasteboard, and focus records moving keyboard focus into their window.
#include <gtest/gtest.h>

#include "platform/sim/protocol.h"
#include "sim/world/simulator.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

constexpr const char* WORLD = R"({
  "front": 10,
  "symbols": {"default": ["GetProcessForPID"],
              "images": {"/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight": ["SLPSPostEventRecordTo"]}},
  "pasteboard": {"changeCount": 3, "items": [[["public.utf8-plain-text", "pasted"]]]},
  "apps": [
    {"pid": 10, "bundleId": "browser", "focused": "field",
     "children": [
       {"id": "win", "role": "AXWindow", "frame": [0, 0, 500, 500], "windowNumber": 5, "children": [
         {"id": "field", "role": "AXTextField", "frame": [10, 10, 200, 20],
          "attrs": {"AXValue": "https://a.example/"},
          "onEvent": {"key36": [{"copy": "AXValue", "into": "AXURL", "as": "url", "on": "page"}]}},
         {"id": "page", "role": "AXWebArea", "frame": [0, 50, 500, 450],
          "attrs": {"AXURL": {"url": "https://old.example/"}}, "children": [
           {"id": "copy", "role": "AXButton", "frame": [10, 60, 50, 20],
            "onEvent": {"leftMouseUp": [{"pasteboard": "AXValue", "from": "field"}]}}]}]},
       {"id": "other", "role": "AXWindow", "frame": [600, 0, 300, 300], "windowNumber": 6}]},
    {"pid": 20, "bundleId": "chat", "focused": "box", "records": {"keyboardIgnored": true},
     "children": [
       {"id": "chatWin", "role": "AXWindow", "frame": [1000, 0, 500, 500], "windowNumber": 7, "children": [
         {"id": "box", "role": "AXTextArea", "frame": [1000, 400, 500, 50], "attrs": {"AXValue": ""}}]},
       {"id": "chatOther", "role": "AXWindow", "frame": [1000, 0, 500, 500], "windowNumber": 8}]}
  ]
})";

class InputRoutingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto w = World::loadText(WORLD);
        ASSERT_TRUE(w.ok()) << w.error().describe();
        sim_ = std::make_unique<Simulator>(std::move(*w), realTimebase());
    }
    json call(json r) { return sim_->handle(r, Peer{99}); }
    json attrs(const std::string& name) {
        return call({{"op", "world.element"}, {"element", name}})["attrs"];
    }
    json event(int type, int keyCode = 0, uint64_t flags = 0, json location = nullptr) {
        json e = {{"type", type}, {"keyCode", keyCode}, {"flags", flags}, {"unicode", ""}};
        if (!location.is_null()) e["location"] = location;
        return e;
    }
    void post(const json& e, int tap = 0) {
        call({{"op", proto::OP_EV_POST}, {"tap", tap}, {"event", e}});
    }
    void postToPid(int pid, const json& e) {
        call({{"op", proto::OP_EV_POST_TO_PID}, {"pid", pid}, {"event", e}});
    }
    std::unique_ptr<Simulator> sim_;
};

TEST_F(InputRoutingTest, AKeyWithoutTextRunsTheFocusedElementsEffects) {
    postToPid(10, event(10, 36));
    EXPECT_EQ(attrs("page")["AXURL"], (json{{"url", "https://a.example/"}}));
}

TEST_F(InputRoutingTest, AnotherKeyWithoutTextDoesNothing) {
    postToPid(10, event(10, 53));
    EXPECT_EQ(attrs("page")["AXURL"], (json{{"url", "https://old.example/"}}));
}

TEST_F(InputRoutingTest, KeysIntoTheStreamReachTheFrontApplication) {
    post(event(10, 36), 2);  // the annotated session comes after the taps: nobody gets it
    EXPECT_EQ(attrs("page")["AXURL"], (json{{"url", "https://old.example/"}}));
    post(event(10, 36));
    EXPECT_EQ(attrs("page")["AXURL"], (json{{"url", "https://a.example/"}}));
}

TEST_F(InputRoutingTest, CommandVPastesThePasteboardText) {
    call({{"op", "world.front"}, {"pid", 20}});
    post(event(10, 9, 0x100000));
    EXPECT_EQ(attrs("box")["AXValue"], "pasted");
    post(event(10, 9, 0x100000 | 0x20000));  // with Shift it is another shortcut
    EXPECT_EQ(attrs("box")["AXValue"], "pasted");
}

TEST_F(InputRoutingTest, AClickInTheStreamReachesTheElementUnderThePointer) {
    post(event(1, 0, 0, {30, 70}));
    post(event(2, 0, 0, {30, 70}));
    json state = call({{"op", proto::OP_PB_STATE}})["v"];
    EXPECT_EQ(state["changeCount"], 4);
    EXPECT_EQ(call({{"op", proto::OP_PB_STRING}}), (json{{"v", "https://a.example/"}}));
    post(event(2, 0, 0, {700, 700}));  // nothing there
    EXPECT_EQ(call({{"op", proto::OP_PB_STATE}})["v"]["changeCount"], 4);
}

std::string focusRecord(uint32_t window, bool focus) {
    std::string r(248, '\0');
    r[4] = static_cast<char>(0xF8);
    r[8] = 0x0D;
    for (int i = 0; i < 4; ++i) r[60 + i] = static_cast<char>((window >> (8 * i)) & 0xFF);
    r[138] = focus ? 1 : 2;
    return r;
}

TEST_F(InputRoutingTest, AFocusRecordMovesKeyboardFocusIntoItsWindow) {
    auto focusedOf = [&](int pid) {
        return sim_->withWorld([&](World& w) {
            App* a = w.runningApp(pid);
            return a->focused ? w.nameOf(platform::AXElement(pid, *a->focused)) : std::string();
        });
    };
    auto record = [&](int pid, uint32_t window) {
        sim_->withWorld([&](World& w) {
            return postEventRecord(w, *w.runningApp(pid), focusRecord(window, true));
        });
    };
    record(10, 5);
    EXPECT_EQ(focusedOf(10), "field");  // already inside
    record(10, 6);
    record(20, 8);
    EXPECT_EQ(focusedOf(10), "other");
    EXPECT_EQ(focusedOf(20), "box");  // this application keeps its keyboard focus
}

TEST(InputRoutingWorld, CopyingVerbsAreChecked) {
    auto bad = World::loadText(R"({"apps": [{"pid": 1, "children": [{"id": "b", "role": "AXButton",
        "actions": {"AXPress": [{"copy": "AXValue", "as": "number"}]}}]}]})");
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().describe().find(".as"), std::string::npos) << bad.error().describe();
    auto good = World::loadText(R"({"apps": [{"pid": 1, "children": [{"id": "b", "role": "AXButton",
        "onEvent": {"key9999": [{"pasteboard": "AXTitle"}]}}]}]})");
    EXPECT_TRUE(good.ok()) << good.error().describe();
    auto unknown =
        World::loadText(R"({"apps": [{"pid": 1, "children": [{"id": "b", "role": "AXButton",
        "onEvent": {"keyX": []}}]}]})");
    EXPECT_FALSE(unknown.ok());
}

}  // namespace
}  // namespace trel::sim
