// Accessibility observers of the simulated Mac, in-process: registrations answered by the world,
// notifications delivered on the main run loop to the registrations that cover them.

#include "platform/sim/accessibility/sim_ax_observer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/runloop.h"
#include "platform/services.h"
#include "platform/sim/sim_services.h"
#include "platform/testing/in_process_mac.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;
using testing::InProcessMac;

constexpr pid_t EDITOR = 10;

// An editor with a field, a second field and a button whose press removes the first field; a
// second application with a field of its own.
constexpr const char* WORLD = R"({
  "apps": [
    {"pid": 10, "bundleId": "ed", "name": "Editor", "front": true,
     "children": [
       {"id": "win", "role": "AXWindow", "frame": [0, 0, 400, 300],
        "children": [
          {"id": "field", "role": "AXTextField", "attrs": {"AXValue": "a", "AXTitle": "F"}},
          {"id": "note", "role": "AXTextField", "attrs": {"AXValue": "n"},
           "failCalls": {"addNotification": -25204}},
          {"id": "drop", "role": "AXButton", "actions": {"AXPress": [{"remove": "field"}]}}
        ]}
     ]},
    {"pid": 20, "bundleId": "other", "name": "Other",
     "children": [{"id": "otherField", "role": "AXTextField", "attrs": {"AXValue": "o"}}]}
  ]
})";

using Heard = std::pair<AXElement, std::string>;

// What one observer heard, kept by a handler that outlives the observer.
struct Ear {
    std::shared_ptr<std::vector<Heard>> heard = std::make_shared<std::vector<Heard>>();
    AXNotificationHandler handler() {
        return [heard = heard](const AXElement& e, const std::string& name) {
            heard->emplace_back(e, name);
        };
    }
};

class SimObserverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto mac = InProcessMac::fromJSON(WORLD);
        ASSERT_TRUE(mac.ok()) << mac.error().describe();
        mac_ = std::move(*mac);
    }
    AXElement named(const std::string& name) {
        return mac_->withWorld([&](trel::sim::World& w) { return w.elementNamed(name).value(); });
    }
    std::shared_ptr<AXObserver> observe(pid_t pid, Ear& ear) {
        auto created = ax().createObserver(pid, ear.handler());
        EXPECT_EQ(created.error, AXError::Success);
        return created.value;
    }
    void set(const std::string& element, json attrs) {
        ASSERT_EQ(mac_->control({{"op", "world.set"}, {"element", element}, {"attrs", attrs}}),
                  json({{"ok", true}}));
    }
    // Runs the main run loop until the ear heard `n` notifications, or five seconds passed.
    static bool waitFor(const Ear& ear, size_t n) {
        for (int i = 0; i < 500 && ear.heard->size() < n; ++i) RunLoop::main().runFor(0.01);
        return ear.heard->size() >= n;
    }

    std::unique_ptr<InProcessMac> mac_;
};

TEST_F(SimObserverTest, ASetValueIsHeardOnTheElementAndOnTheApplication) {
    Ear onField, onApp;
    auto a = observe(EDITOR, onField);
    auto b = observe(EDITOR, onApp);
    ASSERT_TRUE(a && b);
    const AXElement field = named("field");
    EXPECT_EQ(a->addNotification(field, "AXValueChanged"), AXError::Success);
    EXPECT_EQ(b->addNotification(AXElement::application(EDITOR), "AXValueChanged"),
              AXError::Success);
    set("field", {{"AXValue", "b"}});
    ASSERT_TRUE(waitFor(onField, 1));
    ASSERT_TRUE(waitFor(onApp, 1));
    // The application's registration hears the element itself, not the application.
    EXPECT_EQ(*onField.heard, (std::vector<Heard>{{field, "AXValueChanged"}}));
    EXPECT_EQ(*onApp.heard, (std::vector<Heard>{{field, "AXValueChanged"}}));
}

TEST_F(SimObserverTest, UnregisteredNamesAndOtherProcessesAreNotDelivered) {
    Ear ear;
    auto o = observe(EDITOR, ear);
    ASSERT_TRUE(o);
    const AXElement field = named("field");
    ASSERT_EQ(o->addNotification(field, "AXValueChanged"), AXError::Success);
    set("field", {{"AXTitle", "G"}});       // a name not registered
    set("note", {{"AXValue", "m"}});        // an element not registered
    set("otherField", {{"AXValue", "p"}});  // another process
    set("field", {{"AXValue", "c"}});       // heard, and after all of the above
    ASSERT_TRUE(waitFor(ear, 1));
    EXPECT_EQ(*ear.heard, (std::vector<Heard>{{field, "AXValueChanged"}}));
}

TEST_F(SimObserverTest, AnElementRemovedIsHeardDestroyed) {
    Ear onApp, onField;
    auto a = observe(EDITOR, onApp);
    auto b = observe(EDITOR, onField);
    ASSERT_TRUE(a && b);
    const AXElement field = named("field");
    ASSERT_EQ(a->addNotification(AXElement::application(EDITOR), "AXUIElementDestroyed"),
              AXError::Success);
    ASSERT_EQ(b->addNotification(field, "AXUIElementDestroyed"), AXError::Success);
    ASSERT_EQ(ax().performAction(named("drop"), "AXPress"), AXError::Success);
    ASSERT_TRUE(waitFor(onApp, 1));
    ASSERT_TRUE(waitFor(onField, 1));
    EXPECT_EQ(*onApp.heard, (std::vector<Heard>{{field, "AXUIElementDestroyed"}}));
    EXPECT_EQ(*onField.heard, (std::vector<Heard>{{field, "AXUIElementDestroyed"}}));
    // The element is gone: registering on it again is refused.
    EXPECT_EQ(b->addNotification(field, "AXValueChanged"), AXError::InvalidElement);
}

struct RegistrationCase {
    std::string name;
    std::string element;  // a world name, "app", "systemWide", "dead" or "otherProcess"
    AXError expected;
};

void PrintTo(const RegistrationCase& c, std::ostream* os) {
    *os << c.name;
}

class Registrations : public SimObserverTest,
                      public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(Registrations, AreAnsweredAsThePlatformDoes) {
    Ear ear;
    auto o = observe(EDITOR, ear);
    ASSERT_TRUE(o);
    const std::string& which = GetParam().element;
    AXElement e = which == "app"            ? AXElement::application(EDITOR)
                  : which == "systemWide"   ? AXElement::systemWide()
                  : which == "dead"         ? AXElement(EDITOR, 987654)
                  : which == "otherProcess" ? named("otherField")
                                            : named(which);
    EXPECT_EQ(o->addNotification(e, "AXValueChanged"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Registrations,
    ::testing::Values(RegistrationCase{"element", "field", AXError::Success},
                      RegistrationCase{"application", "app", AXError::Success},
                      RegistrationCase{"dead_element", "dead", AXError::InvalidElement},
                      RegistrationCase{"chosen_failure", "note", AXError::CannotComplete},
                      RegistrationCase{"system_wide", "systemWide", AXError::IllegalArgument},
                      RegistrationCase{"other_process", "otherProcess", AXError::IllegalArgument}),
    [](const auto& info) { return info.param.name; });

TEST_F(SimObserverTest, ARegistrationIsMadeOnceAndRemovedOnce) {
    Ear ear;
    auto o = observe(EDITOR, ear);
    ASSERT_TRUE(o);
    const AXElement field = named("field");
    EXPECT_EQ(o->addNotification(field, "AXValueChanged"), AXError::Success);
    EXPECT_EQ(o->addNotification(field, "AXValueChanged"), AXError::NotificationAlreadyRegistered);
    EXPECT_EQ(o->removeNotification(field, "AXValueChanged"), AXError::Success);
    EXPECT_EQ(o->removeNotification(field, "AXValueChanged"), AXError::NotificationNotRegistered);
    // Removed: the change is not delivered; the sentinel after it is.
    ASSERT_EQ(o->addNotification(field, "AXTitleChanged"), AXError::Success);
    set("field", {{"AXValue", "z"}});
    set("field", {{"AXTitle", "T"}});
    ASSERT_TRUE(waitFor(ear, 1));
    EXPECT_EQ(*ear.heard, (std::vector<Heard>{{field, "AXTitleChanged"}}));
}

TEST_F(SimObserverTest, DroppingTheObserverStopsDelivery) {
    Ear dropped, kept;
    auto a = observe(EDITOR, dropped);
    auto b = observe(EDITOR, kept);
    ASSERT_TRUE(a && b);
    const AXElement app = AXElement::application(EDITOR);
    ASSERT_EQ(a->addNotification(app, "AXValueChanged"), AXError::Success);
    ASSERT_EQ(b->addNotification(app, "AXValueChanged"), AXError::Success);
    a.reset();
    set("field", {{"AXValue", "y"}});
    ASSERT_TRUE(waitFor(kept, 1));
    EXPECT_TRUE(dropped.heard->empty());
}

TEST_F(SimObserverTest, AnObserverDroppedByItsHandlerHearsNothingMoreOfTheSameBatch) {
    auto heard = std::make_shared<int>(0);
    std::shared_ptr<AXObserver> observer;
    auto created =
        ax().createObserver(EDITOR, [&observer, heard](const AXElement&, const std::string&) {
            ++*heard;
            observer.reset();
        });
    ASSERT_EQ(created.error, AXError::Success);
    observer = std::move(created.value);
    Ear kept;
    auto sentinel = observe(EDITOR, kept);
    ASSERT_EQ(observer->addNotification(AXElement::application(EDITOR), "AXValueChanged"),
              AXError::Success);
    ASSERT_EQ(sentinel->addNotification(named("drop"), "AXTitleChanged"), AXError::Success);
    // All three changes are on the feed before the run loop reads it: one batch.
    set("field", {{"AXValue", "1"}});
    set("note", {{"AXValue", "2"}});
    set("drop", {{"AXTitle", "3"}});
    ASSERT_TRUE(waitFor(kept, 1));
    EXPECT_EQ(*heard, 1);
    EXPECT_EQ(observer, nullptr);
}

// A transport behind which no simulator answers.
class AbsentTransport final : public Transport {
  public:
    std::optional<json> exchange(const json&) override { return std::nullopt; }
};

TEST(SimObserver, WithoutASimulatorNoObserverIsMade) {
    SimServices services(std::make_shared<AbsentTransport>());
    auto created =
        services.services().ax->createObserver(EDITOR, [](const AXElement&, const std::string&) {});
    EXPECT_EQ(created.error, AXError::CannotComplete);
    EXPECT_EQ(created.value, nullptr);
}

TEST_F(SimObserverTest, AProcessIdBelowOneIsAnIllegalArgument) {
    Ear ear;
    EXPECT_EQ(ax().createObserver(0, ear.handler()).error, AXError::IllegalArgument);
    EXPECT_EQ(ax().createObserver(-4, ear.handler()).error, AXError::IllegalArgument);
}

TEST_F(SimObserverTest, AnObserverOutlivingTheSimulatorAnswersCannotComplete) {
    Ear ear;
    auto o = observe(EDITOR, ear);
    ASSERT_TRUE(o);
    const AXElement field = named("field");
    mac_.reset();
    EXPECT_EQ(o->addNotification(field, "AXValueChanged"), AXError::CannotComplete);
    RunLoop::main().runFor(0.05);  // its feed timer, if it still fired, would find nothing
    EXPECT_TRUE(ear.heard->empty());
}

}  // namespace
}  // namespace trel::platform::sim
