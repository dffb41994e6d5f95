// Change generations of the observe server fed by the simulated Mac's accessibility
// notifications, in-process: application-wide notifications from the observer's creation on,
// element-level ones once the subscriptions are refreshed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ax/ax_health.h"
#include "dump/observe/observe_state.h"
#include "dump/observe/subscriptions.h"
#include "platform/runloop.h"
#include "platform/testing/in_process_mac.h"

namespace trel::dump {
namespace {

using nlohmann::json;
using platform::testing::InProcessMac;

constexpr int32_t EDITOR = 300;
constexpr int32_t OTHER = 301;

// An editor whose window holds a text area and a segmented control (selection changes of the
// latter are announced only to element-level subscriptions); a second application.
constexpr const char* WORLD = R"({
  "front": 300,
  "apps": [
    {"pid": 300, "bundleId": "com.example.Editor", "name": "Editor",
     "children": [
       {"id": "win", "role": "AXWindow", "frame": [0, 0, 800, 600],
        "children": [
          {"id": "body", "role": "AXTextArea", "frame": [10, 10, 300, 100],
           "attrs": {"AXValue": "Dear team"}},
          {"id": "modes", "role": "AXSegmentedControl", "frame": [10, 200, 120, 20],
           "attrs": {"AXSelectedChildren": []},
           "children": [{"id": "modeA", "role": "AXRadioButton", "frame": [10, 200, 60, 20]}]}
        ]}
     ]},
    {"pid": 301, "bundleId": "com.example.Other", "name": "Other",
     "children": [{"id": "otherWin", "role": "AXWindow", "frame": [900, 0, 300, 300],
                   "children": [{"id": "otherField", "role": "AXTextField",
                                 "attrs": {"AXValue": "x"}}]}]}
  ]
})";

class ObservedGenerations : public ::testing::Test {
  protected:
    void SetUp() override {
        auto mac = InProcessMac::fromJSON(WORLD);
        ASSERT_TRUE(mac.ok()) << mac.error().describe();
        mac_ = std::move(*mac);
        ax::axErrorStreak = 0;
    }
    void TearDown() override {
        for (auto pid : {EDITOR, OTHER}) removeObservedProcess(pid);
        mac_.reset();
    }
    void set(const std::string& element, json attrs) {
        ASSERT_EQ(mac_->control({{"op", "world.set"}, {"element", element}, {"attrs", attrs}}),
                  json({{"ok", true}}));
    }
    // Runs the main run loop until the process's generation reaches `n`, or five seconds passed.
    static bool waitForGeneration(int32_t pid, int64_t n) {
        for (int i = 0; i < 500 && observationGeneration(pid) < n; ++i)
            platform::RunLoop::main().runFor(0.01);
        return observationGeneration(pid) >= n;
    }

    std::unique_ptr<InProcessMac> mac_;
};

TEST_F(ObservedGenerations, AValueChangeRaisesTheGenerationOfItsProcessOnly) {
    ASSERT_TRUE(ensureObservationNotifications(EDITOR));
    ASSERT_TRUE(ensureObservationNotifications(OTHER));
    EXPECT_EQ(observationGeneration(EDITOR), 0);
    set("body", {{"AXValue", "Dear all"}});
    ASSERT_TRUE(waitForGeneration(EDITOR, 1));
    // Another process's change comes after and is heard by its own observer alone.
    set("otherField", {{"AXValue", "y"}});
    ASSERT_TRUE(waitForGeneration(OTHER, 1));
    EXPECT_EQ(observationGeneration(EDITOR), 1);
}

TEST_F(ObservedGenerations, ElementLevelChangesAreHeardOnceSubscribed) {
    ASSERT_TRUE(ensureObservationNotifications(EDITOR));
    // Not an application-wide notification: unheard before the subscriptions, the value change
    // after it is the first thing heard.
    set("modes", {{"AXSelectedChildren", {{{"element", "modeA"}}}}});
    set("body", {{"AXValue", "Dear all"}});
    ASSERT_TRUE(waitForGeneration(EDITOR, 1));
    EXPECT_EQ(observationGeneration(EDITOR), 1);

    refreshObservationSubscriptions(EDITOR);
    // The text area, the control and its button.
    EXPECT_EQ(dump::observationElements[EDITOR].size(), 3u);
    set("modes", {{"AXSelectedChildren", json::array()}});
    ASSERT_TRUE(waitForGeneration(EDITOR, 2));
}

TEST_F(ObservedGenerations, TheGenerationStopsWithTheObserver) {
    ASSERT_TRUE(ensureObservationNotifications(EDITOR));
    ASSERT_TRUE(ensureObservationNotifications(OTHER));
    removeObservedProcess(EDITOR);
    set("body", {{"AXValue", "Dear all"}});
    set("otherField", {{"AXValue", "y"}});
    ASSERT_TRUE(waitForGeneration(OTHER, 1));
    EXPECT_EQ(observationGeneration(EDITOR), 0);
    EXPECT_EQ(dump::observationGenerations.count(EDITOR), 0u);
}

}  // namespace
}  // namespace trel::dump
