#include "platform/sim/sim_services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "platform/sim/events/sim_events.h"
#include "platform/sim/protocol.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

// Answers every request with one canned answer and keeps the requests.
class RecordingTransport final : public Transport {
  public:
    explicit RecordingTransport(json answer) : answer_(std::move(answer)) {}
    std::optional<json> exchange(const json& request) override {
        std::lock_guard<std::mutex> lock(m_);
        requests.push_back(request);
        return answer_;
    }
    std::vector<json> requests;

  private:
    std::mutex m_;
    json answer_;
};

std::string absentSocket() {
    return "/tmp/trel-absent-" + std::to_string(::getpid()) + "/sim.sock";
}

TEST(SimServices, EachCallIsOneExchangeCarryingTheTimeoutInForce) {
    auto transport = std::make_shared<RecordingTransport>(json{{"err", 0}, {"v", "x"}});
    SimServices sim(transport);
    Accessibility& ax = *sim.services().ax;
    const AXElement app = AXElement::application(501), field(501, 7);
    const AXElement fieldAgain(501, 7), fieldCopy = field;

    struct Step {
        AXElement setOn;
        float seconds;
        AXElement readFrom;
        double expectedT;
    };
    const Step steps[] = {
        {AXElement::systemWide(), 0, field, AX_DEFAULT_MESSAGING_TIMEOUT},
        {AXElement::systemWide(), 0.5f, field, 0.5},
        {field, 2.0f, field, 2.0},
        {field, 2.0f, app, 0.5},         // another element keeps the system-wide one
        {field, 2.0f, fieldCopy, 2.0},   // a copy is the same reference
        {field, 2.0f, fieldAgain, 0.5},  // another reference to the same element has none
        {field, 0, field, 0.5},          // 0 on an element falls back to the system-wide one
        {AXElement::systemWide(), 0, app, AX_DEFAULT_MESSAGING_TIMEOUT},
    };
    for (const auto& s : steps) {
        ASSERT_EQ(ax.setMessagingTimeout(s.setOn, s.seconds), AXError::Success);
        size_t before = transport->requests.size();
        auto v = ax.copyAttributeValue(s.readFrom, "AXTitle");
        ASSERT_EQ(transport->requests.size(), before + 1);
        EXPECT_EQ(v.value, AXValue("x"));
        const json& r = transport->requests.back();
        EXPECT_EQ(r["op"], std::string(OP_AX_GET));
        EXPECT_EQ(r["a"], "AXTitle");
        EXPECT_EQ(r["e"], json::array({s.readFrom.pid(), s.readFrom.id()}));
        EXPECT_DOUBLE_EQ(r["t"].get<double>(), s.expectedT);
    }
    EXPECT_EQ(ax.setMessagingTimeout(field, -1), AXError::IllegalArgument);
    // A null element never reaches the simulator.
    size_t before = transport->requests.size();
    EXPECT_EQ(ax.copyAttributeValue(AXElement(), "AXRole").error, AXError::IllegalArgument);
    EXPECT_EQ(transport->requests.size(), before);
}

TEST(SimServices, MalformedAnswersAreFailures) {
    struct Case {
        json answer;
        AXError expected;
    };
    const Case cases[] = {
        {json::object(), AXError::Failure},
        {{{"err", "no"}}, AXError::Failure},
        {{{"err", 0}, {"v", {{"nope", 1}}}}, AXError::Failure},
        {{{"err", -25204}}, AXError::CannotComplete},
    };
    for (const auto& c : cases) {
        SimServices sim(std::make_shared<RecordingTransport>(c.answer));
        EXPECT_EQ(sim.services().ax->copyAttributeValue(AXElement(1, 1), "AXRole").error,
                  c.expected)
            << c.answer.dump();
    }
}

TEST(SimServices, EventSourcesStampTheirEventsAndRefuseTheFailingTypes) {
    auto transport =
        std::make_shared<RecordingTransport>(json{{"v", {{"id", 7}, {"failing", {22}}}}});
    SimServices sim(transport);
    auto source = sim.services().events->createEventSource(EventSourceState::HIDSystem);
    ASSERT_TRUE(source);
    EXPECT_EQ(transport->requests.back(),
              json({{"op", std::string(OP_EV_SOURCE_CREATE)}, {"state", 1}}));
    EXPECT_EQ(source->id(), 7u);
    source->setUserData(99);
    EXPECT_EQ(transport->requests.back(),
              json({{"op", std::string(OP_EV_SOURCE_USER_DATA)}, {"id", 7}, {"data", 99}}));
    EXPECT_EQ(source->userData(), 99);

    auto key = source->keyboardEvent(12, false);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->type, EventType::KeyUp);
    EXPECT_EQ(key->keyCode, 12);
    EXPECT_EQ(key->source, EventSourceState::HIDSystem);
    EXPECT_EQ(key->fields.at(EVENT_FIELD_SOURCE_USER_DATA), 99);
    const json wire = encodeEvent(*key);
    EXPECT_EQ(wire["sourceId"], 7);
    EXPECT_EQ(wire["source"], 1);
    EXPECT_EQ(wire["fields"]["42"], 99);

    auto press = source->mouseEvent(EventType::OtherMouseDown, {3, 4}, 2);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->location, (AXPoint{3, 4}));
    EXPECT_EQ(press->fields.at(EVENT_FIELD_BUTTON_NUMBER), 2);
    // Type 22 cannot be created from this source; events carry no source number without one.
    EXPECT_FALSE(source->scrollWheelEvent(ScrollUnit::Pixel, 2, 1, 2, 3));
    EXPECT_FALSE(encodeEvent(Event{}).contains("sourceId"));

    SimServices refusing(std::make_shared<RecordingTransport>(json::object()));
    EXPECT_FALSE(refusing.services().events->createEventSource(EventSourceState::HIDSystem));
}

TEST(SimServices, ScrollWheelEventsCarryTheirWheelsByUnit) {
    SimServices sim(std::make_shared<RecordingTransport>(json{{"v", {{"id", 1}}}}));
    auto source = sim.services().events->createEventSource(EventSourceState::HIDSystem);
    ASSERT_TRUE(source);
    auto pixels = source->scrollWheelEvent(ScrollUnit::Pixel, 2, -3, 4, 9);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->type, EventType::ScrollWheel);
    EXPECT_EQ(pixels->fields.at(EVENT_FIELD_SCROLL_IS_CONTINUOUS), 1);
    EXPECT_EQ(pixels->fields.at(EVENT_FIELD_SCROLL_POINT_DELTA_AXIS_1), -3);
    EXPECT_EQ(pixels->fields.at(EVENT_FIELD_SCROLL_POINT_DELTA_AXIS_2), 4);
    // Two wheels: the third is not taken.
    EXPECT_EQ(pixels->fields.at(EVENT_FIELD_SCROLL_POINT_DELTA_AXIS_3), 0);
    auto lines = source->scrollWheelEvent(ScrollUnit::Line, 1, 5, 6, 7);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->fields.at(EVENT_FIELD_SCROLL_IS_CONTINUOUS), 0);
    EXPECT_EQ(lines->fields.at(EVENT_FIELD_SCROLL_DELTA_AXIS_1), 5);
    EXPECT_EQ(lines->fields.at(EVENT_FIELD_SCROLL_DELTA_AXIS_2), 0);
}

TEST(NoSimulator, AnswersAsAMacOnWhichNothingRuns) {
    SimServices sim(makeSocketTransport(absentSocket(), false));
    Services s = sim.services();
    ::testing::internal::CaptureStderr();

    EXPECT_FALSE(s.ax->isProcessTrusted());
    const AXElement system = AXElement::systemWide();
    EXPECT_EQ(s.ax->copyAttributeValue(system, "AXRole").value, AXValue("AXSystemWide"));
    EXPECT_EQ(s.ax->copyAttributeValue(system, "AXFocusedApplication").error, AXError::NoValue);
    EXPECT_EQ(s.ax->copyAttributeValue(system, "AXFocusedUIElement").error, AXError::NoValue);
    auto multi = s.ax->copyMultipleAttributeValues(system, {"AXRole", "AXFocusedApplication"},
                                                   MultipleAttributeOptions::None);
    ASSERT_TRUE(multi.ok());
    EXPECT_EQ(multi.value,
              (AXArray{AXValue("AXSystemWide"), AXValue(AXErrorValue{AXError::NoValue})}));
    EXPECT_EQ(s.ax->copyElementAtPosition(system, 10, 10).error, AXError::NoValue);

    const AXElement app = AXElement::application(4242);
    EXPECT_EQ(s.ax->copyAttributeValue(app, "AXRole").error, AXError::InvalidElement);
    EXPECT_EQ(s.ax->copyAttributeNames(app).error, AXError::InvalidElement);
    EXPECT_EQ(s.ax->performAction(AXElement(4242, 3), "AXPress"), AXError::InvalidElement);

    EXPECT_TRUE(s.workspace->runningApplications().empty());
    EXPECT_FALSE(s.workspace->frontmostApplication());
    EXPECT_FALSE(s.events->createEventSource(EventSourceState::HIDSystem));
    EXPECT_FALSE(s.permissions->preflightScreenCaptureAccess());
    EXPECT_FALSE(s.permissions->requestScreenCaptureAccess());
    EXPECT_FALSE(s.permissions->preflightListenEventAccess());
    EXPECT_EQ(s.permissions->audioCaptureAuthorizationStatus(), 0);
    EXPECT_EQ(s.symbols->lookupDefault("_AXUIElementGetWindow"), nullptr);
    EXPECT_EQ(s.symbols->openImage("/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight"),
              nullptr);

    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(NoSimulator, ANamedSocketNobodyAnswersOnIsSaidOnceOnStderr) {
    SimServices sim(makeSocketTransport(absentSocket(), true));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(sim.services().ax->isProcessTrusted());
    EXPECT_TRUE(sim.services().workspace->runningApplications().empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "trel-ax: no simulator answers at " + absentSocket() + "\n");
}

}  // namespace
}  // namespace trel::platform::sim
