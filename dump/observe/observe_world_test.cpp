// The observe server against a small world served in-process: the control watch and its
// throttled intervention lines, change subscriptions and their limits, finding a snapshot row's
// element again, the text selection it reports, and text recognition of a screen rectangle.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ax/ax_health.h"
#include "cli/lookup.h"
#include "dump/observe/element_observation.h"
#include "dump/observe/mutation_routing.h"
#include "dump/observe/observe_state.h"
#include "dump/observe/ocr_observation.h"
#include "dump/observe/protocol.h"
#include "dump/observe/subscriptions.h"
#include "platform/runloop.h"
#include "platform/services.h"
#include "platform/testing/in_process_mac.h"
#include "platform/testing/manual_clock.h"

namespace trel::dump {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::testing::InProcessMac;
using platform::testing::ManualClock;

constexpr int32_t EDITOR = 300;
constexpr int32_t OTHER = 301;

json world(bool inputPermission, int buttons = 3) {
    json fields = json::array();
    for (int i = 0; i < buttons; ++i)
        fields.push_back({{"id", "b" + std::to_string(i)},
                          {"role", "AXButton"},
                          {"frame", {10 + (i % 50) * 12, 300 + (i / 50) * 12, 10, 10}},
                          {"attrs", {{"AXTitle", "B" + std::to_string(i)}}}});
    return {{"symbols", {{"default", {"_AXUIElementGetWindow"}}}},
            {"front", EDITOR},
            {"permissions", {{"input", inputPermission}, {"screen", true}}},
            {"apps",
             {{{"pid", EDITOR},
               {"bundleId", "com.example.Editor"},
               {"name", "Editor"},
               {"focused", "body"},
               {"children",
                {{{"id", "win"},
                  {"role", "AXWindow"},
                  {"frame", {0, 0, 800, 600}},
                  {"windowNumber", 42},
                  {"children",
                   {{{"id", "body"},
                     {"role", "AXTextArea"},
                     {"frame", {20, 40, 400, 200}},
                     {"attrs",
                      {{"AXIdentifier", "body-text"},
                       {"AXValue", "Dear team, the plan"},
                       {"AXSelectedText", "team"},
                       {"AXSelectedTextRange", {{"range", {5, 4}}}},
                       {"AXNumberOfCharacters", 19}}},
                     {"params", {{"AXStringForRange", "Dear"}}}},
                    {{"id", "pw"},
                     {"role", "AXTextField"},
                     {"subrole", "AXSecureTextField"},
                     {"frame", {20, 250, 200, 24}},
                     {"attrs",
                      {{"AXIdentifier", "pw"},
                       {"AXValue", "hunter2"},
                       {"AXSelectedText", "hunter2"},
                       {"AXNumberOfCharacters", 7}}}},
                    {{"id", "save"},
                     {"role", "AXButton"},
                     {"frame", {500, 40, 60, 24}},
                     {"attrs", {{"AXTitle", "Save"}}}},
                    {{"id", "more"}, {"role", "AXGroup"}, {"children", fields}}}}}}}},
              {{"pid", OTHER},
               {"bundleId", "com.example.Other"},
               {"name", "Other"},
               {"children",
                {{{"id", "otherWin"},
                  {"role", "AXWindow"},
                  {"frame", {900, 0, 300, 300}},
                  {"windowNumber", 43}}}}}}}};
}

class ObserveWorldTest : public ::testing::Test {
  protected:
    void start(bool inputPermission = true, int buttons = 3) {
        auto mac = InProcessMac::fromJSON(world(inputPermission, buttons).dump(), {&clock_});
        ASSERT_TRUE(mac.ok()) << mac.error().describe();
        mac_ = std::move(*mac);
        setObservationOutput(
            [this](std::string_view line) { lines_.push_back(json::parse(line, nullptr, false)); });
    }
    void TearDown() override {
        (void)controlWatch({{"kind", "control-watch"}, {"pids", json::array()}});
        for (auto pid : std::vector<int32_t>{EDITOR, OTHER}) removeObservedProcess(pid);
        dump::observationObservers.clear();
        dump::observationGenerations.clear();
        dump::observationElements.clear();
        dump::observationUnanswered.clear();
        setObservationOutput(nullptr);
        mac_.reset();
    }
    platform::Event pointerIn(uint32_t window,
                              platform::EventType type = platform::EventType::LeftMouseDown) {
        platform::Event e;
        e.type = type;
        e.fields[EVENT_FIELD_WINDOW_UNDER_POINTER] = window;
        return e;
    }
    // Runs the main run loop until `n` lines were written or a deadline passes.
    bool waitForLines(size_t n, double seconds = 5) {
        auto& loop = platform::RunLoop::main();
        for (int i = 0; i < static_cast<int>(seconds / 0.01) && lines_.size() < n; ++i)
            loop.runFor(0.01);
        return lines_.size() >= n;
    }
    ManualClock clock_;
    std::unique_ptr<InProcessMac> mac_;
    std::vector<json> lines_;
};

struct WatchCase {
    std::string name;
    json pids;
    int watching;
};

void PrintTo(const WatchCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlWatchTest : public ObserveWorldTest,
                         public ::testing::WithParamInterface<WatchCase> {};

TEST_P(ControlWatchTest, CountsTheWatchedProcesses) {
    start(false);
    json request = {{"kind", "control-watch"}};
    if (!GetParam().pids.is_null()) request["pids"] = GetParam().pids;
    json reply = controlWatch(request);
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_EQ(reply["watching"], GetParam().watching);
    EXPECT_EQ(reply["tap"], false);  // no input-listening permission
    EXPECT_EQ(reply.contains("syntheticFocus"), GetParam().watching > 0);
}

INSTANTIATE_TEST_SUITE_P(Pids, ControlWatchTest,
                         ::testing::Values(WatchCase{"non_positive", json::array({0, -4}), 0},
                                           WatchCase{"duplicates", json::array({123, 123, 456}), 2},
                                           WatchCase{"text", json::array({"123"}), 0},
                                           WatchCase{"mixed", json::array({5, "6"}), 0},
                                           WatchCase{"not_array", 5, 0},
                                           WatchCase{"missing", nullptr, 0},
                                           WatchCase{"fraction", json::array({300.7}), 1}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ObserveWorldTest, AnEmptyWatchIsExactlyTheOffReply) {
    start(true);
    EXPECT_EQ(controlWatch({{"kind", "control-watch"}, {"pids", {0, -4}}}),
              json::parse(R"({"status":"ok","watching":0,"tap":false})"));
}

TEST_F(ObserveWorldTest, TheTapComesWithThePermissionAndGoesWithTheLastProcess) {
    start(true);
    json on = controlWatch({{"kind", "control-watch"}, {"pids", {EDITOR}}});
    EXPECT_EQ(on["tap"], true);
    ASSERT_TRUE(dump::interventionTap);
    EXPECT_TRUE(dump::interventionTap->enabled());
    (void)controlWatch({{"kind", "control-watch"}, {"pids", json::array()}});
    EXPECT_FALSE(dump::interventionTap);
}

TEST_F(ObserveWorldTest, ClicksAreReportedForWatchedApplicationsOnly) {
    start(true);
    (void)controlWatch({{"kind", "control-watch"}, {"pids", {EDITOR}}});
    interventionEvent(platform::EventType::LeftMouseDown, pointerIn(43));  // Other's window
    interventionEvent(platform::EventType::LeftMouseDown, pointerIn(0));   // no window
    EXPECT_TRUE(lines_.empty());
    interventionEvent(platform::EventType::ScrollWheel, pointerIn(42));
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0]["event"], "intervention");
    EXPECT_EQ(lines_[0]["pid"], EDITOR);
    EXPECT_EQ(lines_[0]["windowId"], 42);
    EXPECT_EQ(lines_[0]["input"], "scroll");
    EXPECT_EQ(lines_[0]["source"], "trel-ax");
    EXPECT_TRUE(lines_[0]["at"].is_number_integer());
}

TEST_F(ObserveWorldTest, AKeyPressNamesTheFrontApplicationAndNoWindow) {
    start(true);
    (void)controlWatch({{"kind", "control-watch"}, {"pids", {EDITOR}}});
    platform::Event key;
    key.type = platform::EventType::KeyDown;
    interventionEvent(key.type, key);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0]["input"], "key");
    EXPECT_EQ(lines_[0]["windowId"], 0);
}

TEST_F(ObserveWorldTest, OwnInputIsNeverAnIntervention) {
    start(true);
    (void)controlWatch({{"kind", "control-watch"}, {"pids", {EDITOR}}});
    platform::Event own = pointerIn(42);
    own.fields[EVENT_FIELD_SOURCE_UNIX_PROCESS_ID] = ::getpid();
    interventionEvent(own.type, own);
    EXPECT_TRUE(lines_.empty());
}

TEST_F(ObserveWorldTest, ThreeQuickClicksGiveOneLineNowAndTheNewestOneLater) {
    start(true);
    (void)controlWatch({{"kind", "control-watch"}, {"pids", {EDITOR}}});
    interventionEvent(platform::EventType::LeftMouseDown, pointerIn(42));
    clock_.advance(0.1);
    interventionEvent(platform::EventType::RightMouseDown, pointerIn(42));
    clock_.advance(0.1);
    interventionEvent(platform::EventType::ScrollWheel, pointerIn(42));
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0]["input"], "pointer");
    ASSERT_TRUE(waitForLines(2));
    EXPECT_EQ(lines_[1]["input"], "scroll");
    platform::RunLoop::main().runFor(0.05);
    EXPECT_EQ(lines_.size(), 2u);
}

TEST_F(ObserveWorldTest, AHeldInterventionOfAProcessNoLongerWatchedIsDropped) {
    start(true);
    (void)controlWatch({{"kind", "control-watch"}, {"pids", {EDITOR}}});
    interventionEvent(platform::EventType::LeftMouseDown, pointerIn(42));
    clock_.advance(0.1);
    interventionEvent(platform::EventType::LeftMouseDown, pointerIn(42));
    (void)controlWatch({{"kind", "control-watch"}, {"pids", {OTHER}}});
    platform::RunLoop::main().runFor(0.3);
    EXPECT_EQ(lines_.size(), 1u);
}

// Main-queue work runs inside a request's own waits: a held intervention that comes due then is
// written after the request's reply, never between the request and its reply.
TEST_F(ObserveWorldTest, AHeldInterventionWaitsForTheReplyOfTheRequestInHand) {
    start(true);
    (void)controlWatch({{"kind", "control-watch"}, {"pids", {EDITOR}}});
    interventionEvent(platform::EventType::LeftMouseDown, pointerIn(42));
    clock_.advance(0.1);
    interventionEvent(platform::EventType::ScrollWheel, pointerIn(42));
    ASSERT_EQ(lines_.size(), 1u);
    beginObservationRequest();
    platform::RunLoop::main().runFor(0.4);
    EXPECT_EQ(lines_.size(), 1u) << "held while the request is in hand";
    endObservationRequest();
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[1]["input"], "scroll");
    platform::RunLoop::main().runFor(0.05);
    EXPECT_EQ(lines_.size(), 2u) << "written once";
}

// Accessibility that hands out observers recording what is registered on them.
class RecordingAX : public platform::Accessibility {
  public:
    struct Observer : platform::AXObserver {
        std::set<std::pair<AXElement, std::string>> registered;
        // What every registration answers, and how many were asked.
        platform::AXError answer = platform::AXError::Success;
        int asked = 0;
        platform::AXError addNotification(const AXElement& e, const std::string& name) override {
            ++asked;
            if (answer != platform::AXError::Success) return answer;
            registered.insert({e, name});
            return platform::AXError::Success;
        }
        platform::AXError removeNotification(const AXElement& e, const std::string& name) override {
            registered.erase({e, name});
            return platform::AXError::Success;
        }
    };
    explicit RecordingAX(platform::Accessibility& inner) : inner_(inner) {}
    std::map<pid_t, std::shared_ptr<Observer>> observers;
    platform::AXError registrationAnswer = platform::AXError::Success;
    int created = 0;

    bool isProcessTrusted() override { return inner_.isProcessTrusted(); }
    bool isProcessTrustedWithPrompt(bool p) override {
        return inner_.isProcessTrustedWithPrompt(p);
    }
    platform::AXError setMessagingTimeout(const AXElement& e, float s) override {
        return inner_.setMessagingTimeout(e, s);
    }
    platform::AXResult<platform::AXValue> copyAttributeValue(const AXElement& e,
                                                             std::string_view a) override {
        return inner_.copyAttributeValue(e, a);
    }
    platform::AXResult<platform::AXArray> copyMultipleAttributeValues(
        const AXElement& e, const std::vector<std::string>& n,
        platform::MultipleAttributeOptions o) override {
        return inner_.copyMultipleAttributeValues(e, n, o);
    }
    platform::AXResult<std::vector<std::string>> copyAttributeNames(const AXElement& e) override {
        return inner_.copyAttributeNames(e);
    }
    platform::AXResult<int64_t> getAttributeValueCount(const AXElement& e,
                                                       std::string_view a) override {
        return inner_.getAttributeValueCount(e, a);
    }
    platform::AXResult<platform::AXArray> copyAttributeValues(const AXElement& e,
                                                              std::string_view a, int64_t i,
                                                              int64_t m) override {
        return inner_.copyAttributeValues(e, a, i, m);
    }
    platform::AXResult<bool> isAttributeSettable(const AXElement& e, std::string_view a) override {
        return inner_.isAttributeSettable(e, a);
    }
    platform::AXError setAttributeValue(const AXElement& e, std::string_view a,
                                        const platform::AXValue& v) override {
        return inner_.setAttributeValue(e, a, v);
    }
    platform::AXResult<std::vector<std::string>> copyParameterizedAttributeNames(
        const AXElement& e) override {
        return inner_.copyParameterizedAttributeNames(e);
    }
    platform::AXResult<platform::AXValue> copyParameterizedAttributeValue(
        const AXElement& e, std::string_view a, const platform::AXValue& p) override {
        return inner_.copyParameterizedAttributeValue(e, a, p);
    }
    platform::AXResult<std::vector<std::string>> copyActionNames(const AXElement& e) override {
        return inner_.copyActionNames(e);
    }
    platform::AXError performAction(const AXElement& e, std::string_view a) override {
        return inner_.performAction(e, a);
    }
    platform::AXResult<AXElement> copyElementAtPosition(const AXElement& f, float x,
                                                        float y) override {
        return inner_.copyElementAtPosition(f, x, y);
    }
    platform::AXResult<std::shared_ptr<platform::AXObserver>> createObserver(
        pid_t pid, platform::AXNotificationHandler) override {
        auto o = std::make_shared<Observer>();
        o->answer = registrationAnswer;
        ++created;
        observers[pid] = o;
        return {platform::AXError::Success, o};
    }

  private:
    platform::Accessibility& inner_;
};

class SubscriptionTest : public ObserveWorldTest {
  protected:
    void install(int buttons) {
        start(true, buttons);
        recording_ = std::make_unique<RecordingAX>(platform::ax());
        auto s = platform::services();
        s.ax = recording_.get();
        previous_ = platform::install(s);
        ax::axErrorStreak = 0;
    }
    void TearDown() override {
        if (recording_) platform::install(previous_);
        ObserveWorldTest::TearDown();
    }
    std::unique_ptr<RecordingAX> recording_;
    platform::Services previous_;
};

TEST_F(SubscriptionTest, AnObservedProcessGetsTheSixApplicationNotifications) {
    install(3);
    ASSERT_TRUE(ensureObservationNotifications(EDITOR));
    EXPECT_EQ(recording_->observers[EDITOR]->registered.size(), 6u);
    EXPECT_EQ(observationGeneration(EDITOR), 0);
    observationNotified(AXElement(EDITOR, 5), "AXValueChanged");
    observationNotified(AXElement(), "AXValueChanged");  // no process: ignored
    EXPECT_EQ(observationGeneration(EDITOR), 1);
}

TEST_F(SubscriptionTest, RefreshSubscribesControlsAndTextAndStopsAtTheCap) {
    install(1000);
    ASSERT_TRUE(ensureObservationNotifications(EDITOR));
    refreshObservationSubscriptions(EDITOR);
    const auto& subscribed = dump::observationElements[EDITOR];
    EXPECT_EQ(static_cast<int64_t>(subscribed.size()), OBSERVE_MAX_SUBSCRIBED);
    // The focused text area comes first and is met again in its window: its registrations are
    // the same ones. Each subscribed element carries the four element-level notifications.
    std::set<AXElement> distinct(subscribed.begin(), subscribed.end());
    EXPECT_EQ(recording_->observers[EDITOR]->registered.size(), 6u + 4u * distinct.size());
    refreshObservationSubscriptions(EDITOR);
    EXPECT_EQ(recording_->observers[EDITOR]->registered.size(), 6u + 4u * distinct.size());
}

// A registration that times out costs a whole messaging time-out: the first one ends the
// registering, and the process is not asked again on later requests.
TEST_F(SubscriptionTest, ARegistrationThatTimesOutIsTheLastOne) {
    install(3);
    recording_->registrationAnswer = platform::AXError::CannotComplete;
    EXPECT_FALSE(ensureObservationNotifications(OTHER));
    EXPECT_EQ(recording_->observers[OTHER]->asked, 1);
    EXPECT_FALSE(ensureObservationNotifications(OTHER));
    EXPECT_EQ(recording_->created, 1) << "the failure is remembered";

    // Element registrations stop the same way.
    recording_->registrationAnswer = platform::AXError::Success;
    ASSERT_TRUE(ensureObservationNotifications(EDITOR));
    recording_->observers[EDITOR]->answer = platform::AXError::CannotComplete;
    const int before = recording_->observers[EDITOR]->asked;
    refreshObservationSubscriptions(EDITOR);
    EXPECT_EQ(recording_->observers[EDITOR]->asked - before, 1);
}

TEST_F(SubscriptionTest, TheTwentyFifthProcessEvictsExactlyOne) {
    install(3);
    for (int32_t pid = 1000; pid < 1024; ++pid) dump::observationObservers[pid] = nullptr;
    ASSERT_TRUE(ensureObservationNotifications(EDITOR));
    EXPECT_EQ(static_cast<int64_t>(dump::observationObservers.size()), dump::MAX_OBSERVED_PIDS);
    EXPECT_TRUE(dump::observationObservers.count(EDITOR));
}

TEST_F(SubscriptionTest, ProcessesThatQuitArePruned) {
    install(3);
    ASSERT_TRUE(ensureObservationNotifications(OTHER));
    ASSERT_TRUE(mac_->control({{"op", "world.quit"}, {"pid", OTHER}})["ok"].get<bool>());
    pruneDeadObservedProcesses();
    EXPECT_FALSE(dump::observationObservers.count(OTHER));
    EXPECT_FALSE(dump::observationGenerations.count(OTHER));
}

TEST_F(ObserveWorldTest, WithoutTrustNothingIsObserved) {
    start(true);
    (void)mac_->control({{"op", "world.permissions"}, {"permissions", {{"accessibility", false}}}});
    EXPECT_FALSE(ensureObservationNotifications(EDITOR));
}

TEST_F(ObserveWorldTest, ARowWithAnIdentifierIsFoundByIt) {
    start();
    json row = {{"label", "anything"}, {"target", {{"source", "ax"}, {"id", "body-text"}}}};
    auto found = resolveFreshObservedElement(row, EDITOR);
    ASSERT_TRUE(found);
    EXPECT_EQ(mac_->control({{"op", "world.element"}, {"element", "body"}})["ref"],
              json::array({EDITOR, found->id()}));
}

// The identifier search takes at most 2,500 elements in all: in a tree whose queue never grows
// long, an element beyond them is not found (and not searched for until the deadline).
TEST(IdentifierSearch, StopsAfter2500ElementsInAll) {
    // A binary tree of 12 levels (4,095 groups); the identifier is on the last one.
    int serial = 0;
    std::function<json(int)> node = [&](int level) {
        json n = {{"role", "AXGroup"}, {"frame", {0, 0, 10, 10}}};
        n["children"] = json::array();
        if (level < 11) {
            n["children"].push_back(node(level + 1));
            n["children"].push_back(node(level + 1));
        }
        ++serial;
        return n;
    };
    json tree = node(0);
    json* last = &tree;
    while (!(*last)["children"].empty()) last = &(*last)["children"][1];
    (*last)["attrs"] = {{"AXIdentifier", "deep"}};
    tree["role"] = "AXWindow";
    json world = {{"apps", {{{"pid", EDITOR}, {"name", "Editor"}, {"children", {tree}}}}}};
    ManualClock clock;
    auto mac = InProcessMac::fromJSON(world.dump(), {&clock});
    ASSERT_TRUE(mac.ok()) << mac.error().describe();
    ax::axErrorStreak = 0;
    const uint64_t before = (*mac)->exchanges();
    json row = {{"label", "x"}, {"target", {{"source", "ax"}, {"id", "deep"}}}};
    EXPECT_FALSE(resolveFreshObservedElement(row, EDITOR));
    EXPECT_LE((*mac)->exchanges() - before, 2u * ELEMENT_SEARCH_MAX_QUEUE + 4);
    EXPECT_EQ(serial, 4095);
}

TEST_F(ObserveWorldTest, AGoneIdentifierIsNotLookedForByPosition) {
    start();
    json row = {{"label", "Save"}, {"x", 500}, {"y", 40},
                {"w", 60},         {"h", 24},  {"target", {{"source", "ax"}, {"id", "gone"}}}};
    EXPECT_FALSE(resolveFreshObservedElement(row, EDITOR));
}

struct HitCase {
    std::string name;
    json row;
    bool found;
};

void PrintTo(const HitCase& c, std::ostream* os) {
    *os << c.name;
}

class HitTestRowTest : public ObserveWorldTest, public ::testing::WithParamInterface<HitCase> {};

TEST_P(HitTestRowTest, MatchesFrameAndLabel) {
    start();
    EXPECT_EQ(resolveFreshObservedElement(GetParam().row, EDITOR).has_value(), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HitTestRowTest,
    ::testing::Values(
        HitCase{"exact", {{"label", "Save"}, {"x", 500}, {"y", 40}, {"w", 60}, {"h", 24}}, true},
        HitCase{
            "within_two", {{"label", "Save"}, {"x", 501.5}, {"y", 38}, {"w", 60}, {"h", 24}}, true},
        HitCase{"moved", {{"label", "Save"}, {"x", 504}, {"y", 40}, {"w", 60}, {"h", 24}}, false},
        HitCase{
            "relabelled", {{"label", "Open"}, {"x", 500}, {"y", 40}, {"w", 60}, {"h", 24}}, false},
        HitCase{"thin", {{"label", "Save"}, {"x", 500}, {"y", 40}, {"w", 1}, {"h", 24}}, false},
        HitCase{
            "other_process", {{"label", ""}, {"x", 900}, {"y", 0}, {"w", 300}, {"h", 300}}, false},
        HitCase{"no_frame", {{"label", "Save"}}, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(ObserveWorldTest, TheSelectionIsReadWithItsTypes) {
    start();
    auto body = resolveFreshObservedElement({{"target", {{"id", "body-text"}}}}, EDITOR);
    ASSERT_TRUE(body);
    EXPECT_EQ(selectedTextState(*body),
              json::parse(R"({"selectedText":"team","selectedTextRange":{"location":5,)"
                          R"("length":4},"numberOfCharacters":19})"));
}

// Text recognition with a screen image and a recogniser of the test's own.
class FixedImages : public platform::WindowServer {
  public:
    explicit FixedImages(platform::WindowServer& inner) : inner_(inner) {}
    std::optional<platform::AXValue> copyWindowInfo(uint32_t o, uint32_t r) override {
        return inner_.copyWindowInfo(o, r);
    }
    std::optional<platform::Image> createScreenImage(const platform::AXRect& rect, uint32_t,
                                                     uint32_t, uint32_t) override {
        asked.push_back(rect);
        return platform::Image{static_cast<uint32_t>(rect.size.width),
                               static_cast<uint32_t>(rect.size.height), "png"};
    }
    std::vector<platform::AXRect> asked;

  private:
    platform::WindowServer& inner_;
};

class FixedRecognizer : public platform::TextRecognizer {
  public:
    Result<std::vector<platform::TextObservation>> recognize(
        const platform::Image&, const platform::TextRecognitionRequest& request) override {
        lastRequest = request;
        if (fail) return Error::make(ErrorDomain::Platform, 1, "recognize");
        return observations;
    }
    std::vector<platform::TextObservation> observations;
    platform::TextRecognitionRequest lastRequest;
    bool fail = false;
};

class OcrTest : public ObserveWorldTest {
  protected:
    void SetUp() override {
        start();
        images_ = std::make_unique<FixedImages>(platform::windowServer());
        auto s = platform::services();
        s.windowServer = images_.get();
        s.textRecognizer = &recognizer_;
        previous_ = platform::install(s);
    }
    void TearDown() override {
        platform::install(previous_);
        ObserveWorldTest::TearDown();
    }
    std::unique_ptr<FixedImages> images_;
    FixedRecognizer recognizer_;
    platform::Services previous_;
};

TEST_F(OcrTest, RecognisesTheRegionAccuratelyWithoutLanguageCorrection) {
    recognizer_.observations = {{{{"Inbox", 0.98}}, {{0, 0.5}, {1, 0.5}}}};
    json record = observeOCR({{10, 20}, {200, 100}});
    EXPECT_EQ(record["status"], "ok");
    EXPECT_EQ(record["text"], "Inbox");
    EXPECT_EQ(record["lines"][0]["region"],
              json::parse(R"({"x":10.0,"y":20.0,"width":200.0,"height":50.0})"));
    EXPECT_EQ(recognizer_.lastRequest.level, platform::RecognitionLevel::Accurate);
    EXPECT_FALSE(recognizer_.lastRequest.usesLanguageCorrection);
}

TEST_F(OcrTest, RefusesOversizedAndEmptyRegionsBeforeCapturing) {
    EXPECT_EQ(observeOCR({{0, 0}, {9000, 10}})["reason"], "invalid-region");
    EXPECT_EQ(observeOCR({{0, 0}, {0, 10}})["reason"], "invalid-region");
    EXPECT_TRUE(images_->asked.empty());
    (void)observeOCR({{100, 100}, {-50, -20}});
    ASSERT_EQ(images_->asked.size(), 1u);
    EXPECT_EQ(images_->asked[0], (platform::AXRect{{50, 80}, {50, 20}}));
}

TEST_F(OcrTest, ReportsRecognitionFailureAndMissingPermission) {
    recognizer_.fail = true;
    EXPECT_EQ(observeOCR({{0, 0}, {10, 10}}),
              json::parse(R"({"status":"unavailable","reason":"ocr-failed"})"));
    (void)mac_->control({{"op", "world.permissions"}, {"permissions", {{"screen", false}}}});
    EXPECT_EQ(observeOCR({{0, 0}, {10, 10}})["reason"], "screen-permission");
}

}  // namespace
}  // namespace trel::dump
