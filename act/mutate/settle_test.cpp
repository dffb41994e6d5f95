// Settling in real time: how each wait ends, that the main run loop keeps running meanwhile,
// the postconditions over a world and the fingerprint.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "act/act_test_world.h"
#include "act/mutate/mutation_state.h"
#include "act/mutate/settle.h"
#include "ax/ax_health.h"
#include "platform/clock.h"
#include "platform/runloop.h"

namespace trel::act {
namespace {

using nlohmann::json;
using platform::AXError;
using platform::AXValue;
using testing::editorWorld;

// Sanitizer builds on a busy machine: generous upper bounds, exact lower ones.
constexpr double SLACK_MS = 60;

double nowS() {
    return platform::clock().now();
}

TEST(Settle, WithoutTestOrWindowItLastsTheCap) {
    SettleResult r = settleAfterMutation(0.05, {});
    EXPECT_EQ(r.by, "cap");
    EXPECT_GE(r.ms, 49.5);
    EXPECT_LT(r.ms, 50 + SLACK_MS);
}

TEST(Settle, APostconditionThatHoldsAtOnce) {
    SettleResult noGrace = settleAfterMutation(
        1.0, [] { return true; }, 0.0);
    EXPECT_EQ(noGrace.by, "postcondition");
    EXPECT_LT(noGrace.ms, 10);

    SettleResult grace = settleAfterMutation(
        1.0, [] { return true; }, 0.02);
    EXPECT_EQ(grace.by, "postcondition");
    EXPECT_GE(grace.ms, 19.5);
    EXPECT_LT(grace.ms, 20 + SLACK_MS);

    // Work already queued on the main run loop runs before the answer, with or without a grace.
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) platform::RunLoop::main().perform([&] { ++ran; });
    EXPECT_EQ(settleAfterMutation(
                  1.0, [] { return true; }, 0.0)
                  .by,
              "postcondition");
    EXPECT_EQ(ran, 3);

    // The grace never runs past the deadline.
    SettleResult capped = settleAfterMutation(
        0.005, [] { return true; }, 0.5);
    EXPECT_EQ(capped.by, "postcondition");
    EXPECT_LT(capped.ms, 5 + SLACK_MS);
}

TEST(Settle, ACapOfZeroAsksNothingButTakesTheProbeOnce) {
    int asked = 0, probed = 0;
    SettleResult r = settleAfterMutation(
        0, [&] { return ++asked > 0; }, 0.02, 0.005,
        QuietProbe{0.015, [&] { return std::to_string(++probed); }});
    EXPECT_EQ(r.by, "cap");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(probed, 1);
}

TEST(Settle, QuietOnceTheProbeStaysTheSame) {
    SettleResult r =
        settleAfterMutation(1.0, {}, 0.02, 0.005, QuietProbe{0.015, [] { return "same"; }});
    EXPECT_EQ(r.by, "quiet");
    EXPECT_GE(r.ms, 14.5);
    EXPECT_LT(r.ms, 15 + SLACK_MS);

    int n = 0;
    SettleResult busy = settleAfterMutation(0.08, {}, 0.02, 0.005,
                                            QuietProbe{0.015, [&] { return std::to_string(++n); }});
    EXPECT_EQ(busy.by, "cap");
    EXPECT_GE(busy.ms, 79.5);
}

TEST(Settle, TheRunLoopKeepsRunningWhileWaiting) {
    // A timer on the main run loop is what ends the wait: it only fires if the settle pumps.
    std::atomic<bool> fired{false};
    double start = nowS();
    auto timer = platform::TimerSource::create(platform::RunLoop::main().queue(), 0.03, 0,
                                               [&] { fired = true; });
    SettleResult r = settleAfterMutation(
        1.0, [&] { return fired.load(); }, 0.0);
    EXPECT_EQ(r.by, "postcondition");
    EXPECT_GE(nowS() - start, 0.029);
    EXPECT_LT(r.ms, 30 + SLACK_MS);

    // Work queued on the main run loop runs during a plain pump too.
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) platform::RunLoop::main().perform([&] { ++ran; });
    pumpRunLoop(nowS() + 0.02);
    EXPECT_EQ(ran, 5);
    for (int i = 0; i < 5; ++i) platform::RunLoop::main().perform([&] { ++ran; });
    drainRunLoop();
    EXPECT_EQ(ran, 10);

    // Each handler queues the next: a pump runs them back to back, with no pause between two.
    int chained = 0;
    std::function<void()> next = [&] {
        if (++chained < 300) platform::RunLoop::main().perform(next);
    };
    platform::RunLoop::main().perform(next);
    pumpRunLoop(nowS() + 0.2);
    EXPECT_EQ(chained, 300);
}

// A drain is 32 zero-time runs: it ends even while the handlers keep queuing more work.
TEST(Settle, ADrainEndsThoughTheWorkNeverDoes) {
    bool going = true;
    int ran = 0;
    std::function<void()> again = [&] {
        ++ran;
        if (going) platform::RunLoop::main().perform(again);
    };
    platform::RunLoop::main().perform(again);
    drainRunLoop();
    EXPECT_EQ(ran, 32);
    going = false;
    drainRunLoop();
    EXPECT_EQ(ran, 33);
}

// Asked to end (SIGTERM in the observe server), a settle ends at its next wait, whatever it waits
// for, so the mutation's restore steps come in time.
TEST(Settle, AStopAskedDuringTheWaitEndsIt) {
    int n = 0;
    struct Case {
        const char* name;
        std::function<bool()> ready;
        std::optional<QuietProbe> quiet;
    } cases[] = {
        {"plain wait", {}, std::nullopt},
        {"a postcondition that never holds", [] { return false; }, std::nullopt},
        {"a probe that never settles", {}, QuietProbe{0.015, [&] { return std::to_string(++n); }}},
    };
    for (const Case& c : cases) {
        act::stopRequested = false;
        auto timer = platform::TimerSource::create(platform::RunLoop::main().queue(), 0.02, 0,
                                                   [] { act::stopRequested = true; });
        SettleResult r = settleAfterMutation(2.0, c.ready, 0.0, 0.005, c.quiet);
        EXPECT_EQ(r.by, "stopped") << c.name;
        EXPECT_LT(r.ms, 20 + SLACK_MS) << c.name;
        const double start = nowS();
        pumpRunLoop(start + 1.0);
        EXPECT_LT(nowS() - start, 0.01) << c.name << ": a pump asked to end returns at once";
    }
    act::stopRequested = false;

    // A handler that asks to end ends the pump before the next handler runs.
    bool later = false;
    platform::RunLoop::main().perform([&] {
        act::stopRequested = true;
        platform::RunLoop::main().perform([&] { later = true; });
    });
    pumpRunLoop(nowS() + 1.0);
    EXPECT_FALSE(later);
    act::stopRequested = false;
    drainRunLoop();
    EXPECT_TRUE(later);
}

TEST(Settle, PumpingStopsJustBeforeItsTarget) {
    double start = nowS();
    pumpRunLoop(start + 0.03);
    double took = nowS() - start;
    EXPECT_GE(took, 0.03 - 0.0005 - 1e-4);
    EXPECT_LT(took, 0.03 + SLACK_MS / 1000);
    start = nowS();
    pumpRunLoop(start - 1);  // a target in the past returns at once
    EXPECT_LT(nowS() - start, 0.005);
}

class PostconditionTest : public testing::WorldTest {
  protected:
    void SetUp() override {
        load(editorWorld({
            {{"id", "field"},
             {"role", "AXTextField"},
             {"attrs",
              {{"AXValue", "Hello"},
               {"AXFocused", false},
               {"AXSelectedTextRange", {{"range", {3, 2}}}}}},
             {"settable", {"AXValue", "AXFocused"}}},
            {{"id", "toggle"},
             {"role", "AXCheckBox"},
             {"attrs", {{"AXValue", 0}}},
             {"actions", {{"AXPress", {{{"after", 30}, {"set", {{"AXValue", 1}}}}}}}}},
            {{"id", "static"}, {"role", "AXStaticText"}},
        }));
    }
    std::function<bool()> post(const char* action, AXError status, const std::string& name,
                               const std::string& text, std::vector<std::string> keys = {},
                               std::optional<AXValue> rawBefore = std::nullopt,
                               std::optional<bool> focusedBefore = std::nullopt) {
        platform::AXElement e = element(name);
        std::string role = name == "field" ? "AXTextField" : "AXCheckBox";
        return mutationPostcondition(action, status, e, role, text, keys, "Hello", rawBefore,
                                     platform::AXRange{3, 2}, focusedBefore);
    }
};

TEST_F(PostconditionTest, WhichActionsHaveOne) {
    const AXError ok = AXError::Success, failed = AXError::CannotComplete;
    EXPECT_TRUE(post("insert-text", ok, "field", "p!"));
    EXPECT_FALSE(post("insert-text", failed, "field", "p!"));
    EXPECT_TRUE(post("set-value", ok, "field", "x"));
    EXPECT_FALSE(post("set-value", failed, "field", "x"));
    EXPECT_TRUE(post("keys", ok, "field", "p!"));
    EXPECT_FALSE(post("keys", ok, "field", "p!", {"cmd+a"}));
    EXPECT_FALSE(post("keys", ok, "field", ""));
    EXPECT_FALSE(post("keys", ok, "toggle", "p!"));  // not a text role
    EXPECT_TRUE(post("press", ok, "toggle", ""));
    EXPECT_FALSE(post("press", failed, "toggle", ""));
    EXPECT_TRUE(post("click", failed, "toggle", ""));
    EXPECT_FALSE(post("scroll", ok, "toggle", ""));
}

TEST_F(PostconditionTest, TextWritesCompareTheValue) {
    auto insert = post("insert-text", AXError::Success, "field", "p!");
    auto setValue = post("set-value", AXError::Success, "field", "Help!");
    auto typed = post("keys", AXError::Success, "field", "p!");
    EXPECT_FALSE(insert());
    EXPECT_FALSE(typed());
    set("field", {{"AXValue", "Help!"}});
    EXPECT_TRUE(insert());
    EXPECT_TRUE(setValue());
    EXPECT_TRUE(typed());
}

TEST_F(PostconditionTest, ClicksCountFocusOnlyWhenItWasOff) {
    AXValue raw = AXValue("Hello");
    auto wasUnfocused = post("click", AXError::Success, "field", "", {}, raw, false);
    auto wasFocused = post("click", AXError::Success, "field", "", {}, raw, true);
    auto unknown = post("click", AXError::Success, "field", "", {}, raw, std::nullopt);
    EXPECT_FALSE(wasUnfocused());
    set("field", {{"AXFocused", true}});
    EXPECT_TRUE(wasUnfocused());
    EXPECT_FALSE(wasFocused());
    EXPECT_FALSE(unknown());
    set("field", {{"AXValue", "Hello!"}});
    EXPECT_TRUE(wasFocused());

    // A target without AXFocused never counts as focused.
    auto noFocus = post("click", AXError::Success, "toggle", "", {}, AXValue::integer(0), false);
    EXPECT_FALSE(noFocus());
}

TEST_F(PostconditionTest, TheValueChangeTest) {
    // Absent before and absent now is no change; present on one side only is one.
    struct Case {
        const char* name;
        const char* element;
        std::optional<AXValue> before;
        bool changed;
    } cases[] = {
        {"absent, still absent", "static", std::nullopt, false},
        {"present, now absent", "static", AXValue("x"), true},
        {"absent, now present", "toggle", std::nullopt, true},
        {"the same", "toggle", AXValue::integer(0), false},
        {"another", "toggle", AXValue::integer(1), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(post("press", AXError::Success, c.element, "", {}, c.before)(), c.changed)
            << c.name;
}

TEST_F(PostconditionTest, SettlesWhenADelayedEffectLands) {
    platform::AXElement toggle = element("toggle");
    AXValue before = AXValue::integer(0);
    ASSERT_EQ(platform::ax().performAction(toggle, "AXPress"), AXError::Success);
    double start = nowS();
    auto ready = mutationPostcondition("press", AXError::Success, toggle, "AXCheckBox", "", {}, "",
                                       before, std::nullopt, std::nullopt);
    SettleResult r = settleAfterMutation(1.0, ready, act::MUTATION_SETTLE_GRACE_SEMANTIC);
    EXPECT_EQ(r.by, "postcondition");
    EXPECT_GE(nowS() - start, 0.025);
    EXPECT_LT(r.ms, 30 + SLACK_MS);
}

TEST_F(PostconditionTest, FingerprintSlots) {
    platform::AXElement field = element("field");
    platform::AXElement app = platform::AXElement::application(testing::EDITOR_PID);
    std::string a = mutationFingerprint(field, app, 0);
    EXPECT_EQ(a, mutationFingerprint(field, app, 0));
    // Five target slots, two application slots, the front pid and the activations.
    auto parts = [](const std::string& s, char sep) {
        std::vector<std::string> out(1);
        for (char c : s) {
            if (c == sep) {
                out.emplace_back();
            } else {
                out.back().push_back(c);
            }
        }
        return out;
    };
    auto fields = parts(a, '|');
    ASSERT_EQ(fields.size(), 4u) << a;
    EXPECT_EQ(parts(fields[0], ',').size(), 5u);
    EXPECT_EQ(parts(fields[0], ',')[4], "-");  // AXEnabled is absent: its error placeholder
    EXPECT_EQ(fields[2], std::to_string(testing::OTHER_PID));
    EXPECT_EQ(fields[3], "0");
    EXPECT_NE(mutationFingerprint(field, app, 1), a);

    int64_t messages = ax::axMessageCount;
    set("field", {{"AXValue", "Changed"}});
    EXPECT_NE(mutationFingerprint(field, app, 0), a);
    EXPECT_EQ(ax::axMessageCount, messages);  // the fingerprint is not counted

    ASSERT_EQ(mac().control({{"op", "world.front"}, {"pid", 0}})["ok"], true);
    EXPECT_EQ(parts(mutationFingerprint(field, app, 0), '|')[2], "-1");  // no front application

    platform::AXElement gone(testing::EDITOR_PID, 987654);
    std::string dead = mutationFingerprint(gone, app, 0);
    EXPECT_EQ(parts(dead, '|')[0], "e-25202");
    SettleResult r = settleAfterMutation(
        1.0, {}, 0.02, 0.005, QuietProbe{0.015, [&] { return mutationFingerprint(gone, app, 0); }});
    EXPECT_EQ(r.by, "quiet");
}

}  // namespace
}  // namespace trel::act
