// `trel-ax observe-server` hearing the simulated Mac's accessibility notifications: a wait that
// a change wakes by notification rather than by its poll, a quiet wait that names both mechanisms,
// an element read before and after a change, and an element-level subscription that alone hears
// what changed.
#include <gtest/gtest.h>

#include <string>

#include "tests/protocol/observe/observe_server_fixture.h"

namespace trel::tests {
namespace {

using nlohmann::json;

constexpr int EDITOR_PID = 300;

// An editor in front: a text area, and a segmented control whose selection change is announced
// to element-level subscriptions only (its button's selected state is in the dump).
const char* WORLD = R"({
  "symbols": {"default": ["_AXUIElementGetWindow", "GetProcessForPID"]},
  "front": 300,
  "apps": [
    {"pid": 300, "bundleId": "com.example.Editor", "name": "Editor",
     "children": [
       {"id": "win", "role": "AXWindow", "frame": [0, 0, 800, 600], "windowNumber": 42,
        "attrs": {"AXTitle": "Doc"},
        "children": [
          {"id": "body", "role": "AXTextArea", "frame": [10, 60, 400, 200],
           "attrs": {"AXIdentifier": "body-text", "AXValue": "Dear team",
                     "AXNumberOfCharacters": 9}},
          {"id": "modes", "role": "AXSegmentedControl", "frame": [10, 300, 200, 24],
           "attrs": {"AXDescription": "Modes", "AXSelectedChildren": []},
           "children": [
             {"id": "plain", "role": "AXRadioButton", "frame": [10, 300, 100, 24],
              "attrs": {"AXTitle": "Plain", "AXSelected": false}}]}
        ]}
     ]}
  ]
})";

class ObserveNotifications : public ObserveServerFixture {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startServer(WORLD)); }
    json snapshot() { return request("s", {{"kind", "snapshot"}, {"pid", EDITOR_PID}}); }
    void set(const std::string& element, const json& attrs) {
        auto done =
            sim_->control().command({{"op", "world.set"}, {"element", element}, {"attrs", attrs}});
        ASSERT_TRUE(done.ok()) << done.error().describe();
    }
    // Starts a wait on `version` and returns once its first snapshot is taken: that snapshot
    // renews the subscriptions, and the registration on `element` is journaled after its dump.
    void startWaitSubscribed(const std::string& version, const std::string& element) {
        auto seq = sim_->control().lastSeq();
        ASSERT_TRUE(seq.ok());
        ASSERT_TRUE(server_->writeLine(json{
            {"id", "w"},
            {"request",
             {{"kind", "wait_for_change"},
              {"pid", EDITOR_PID},
              {"sinceVersion", version},
              {"timeoutMs", 10000}}}}.dump()));
        auto renewed = sim_->control().waitFor(
            {{"kind", "observe"}, {"element", element}, {"add", true}}, 10, *seq);
        ASSERT_TRUE(renewed.ok()) << renewed.error().describe() << "\n" << server_->errorText();
    }
};

TEST_F(ObserveNotifications, AChangeWhileWaitingIsHeardByNotification) {
    json snap = snapshot();
    ASSERT_EQ(snap["result"]["status"], "ok") << snap;
    const std::string version = snap["result"]["version"];
    startWaitSubscribed(version, "body");
    set("body", {{"AXValue", "Dear all"}});
    json reply = readReply();
    EXPECT_EQ(reply["id"], "w");
    EXPECT_EQ(reply["result"]["status"], "ok") << reply;
    EXPECT_EQ(reply["result"]["data"]["changed"], true);
    EXPECT_EQ(reply["result"]["data"]["mechanism"], "ax-notification");
    EXPECT_NE(reply["result"]["version"], version);
    EXPECT_TRUE(row(reply, "Dear all").is_object()) << reply;
}

TEST_F(ObserveNotifications, AnElementLevelSubscriptionAloneHearsASelectionChange) {
    json snap = snapshot();
    const std::string version = snap["result"]["version"];
    ASSERT_TRUE(row(snap, "Plain").is_object()) << snap;
    startWaitSubscribed(version, "modes");
    // The button's own change announces nothing; the control's selection change is not among
    // the application-wide notifications, so only its subscription can wake the wait.
    set("plain", {{"AXSelected", true}});
    set("modes", {{"AXSelectedChildren", {{{"element", "plain"}}}}});
    json reply = readReply();
    EXPECT_EQ(reply["result"]["data"]["changed"], true) << reply;
    EXPECT_EQ(reply["result"]["data"]["mechanism"], "ax-notification");
    EXPECT_EQ(row(reply, "Plain").value("selected", json()), true) << reply;
}

TEST_F(ObserveNotifications, AQuietWaitTimesOutWithTheObserverInPlace) {
    json snap = snapshot();
    const std::string version = snap["result"]["version"];
    json reply = request("w", {{"kind", "wait_for_change"},
                               {"pid", EDITOR_PID},
                               {"sinceVersion", version},
                               {"timeoutMs", 700}});
    EXPECT_EQ(reply["result"]["status"], "ok");
    EXPECT_EQ(reply["result"]["data"],
              json::parse(R"({"changed":false,"mechanism":"ax-notification+poll-fallback"})"));
    EXPECT_EQ(reply["result"]["version"], version);
}

TEST_F(ObserveNotifications, AnElementIsReadBeforeAndAfterAChange) {
    json snap = snapshot();
    json body = row(snap, "Dear team");
    ASSERT_TRUE(body.is_object()) << snap;
    json before = request(1, {{"kind", "element"}, {"elementId", body["elementId"]}});
    ASSERT_EQ(before["result"]["status"], "ok") << before;
    EXPECT_EQ(before["result"]["data"]["numberOfCharacters"], 9);

    startWaitSubscribed(snap["result"]["version"], "body");
    set("body", {{"AXValue", "Dear all"}, {"AXNumberOfCharacters", 8}});
    json changed = readReply();
    ASSERT_EQ(changed["result"]["data"]["mechanism"], "ax-notification") << changed;

    // The old id is stale; the one of the snapshot the wait returned reads the new state.
    json stale = request(2, {{"kind", "element"}, {"elementId", body["elementId"]}});
    EXPECT_EQ(stale["result"]["reason"], "stale-or-invalid-element");
    json fresh = row(changed, "Dear all");
    ASSERT_TRUE(fresh.is_object()) << changed;
    json after = request(3, {{"kind", "element"}, {"elementId", fresh["elementId"]}});
    ASSERT_EQ(after["result"]["status"], "ok") << after;
    EXPECT_EQ(after["result"]["data"]["numberOfCharacters"], 8);
    EXPECT_EQ(after["result"]["version"], changed["result"]["version"]);
}

}  // namespace
}  // namespace trel::tests
