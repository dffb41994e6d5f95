// The key monitor's frame in-process: start-up and its refusals, the tap callback's routing and
// counters, the heartbeat line, tap re-arming and the stall watch.
#include "voice/ptt/key_monitor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/runloop.h"
#include "tests/support/case_names.h"
#include "voice/ptt/ptt_state.h"
#include "voice/ptt/ptt_test_world.h"
#include "voice/ptt/trigger.h"

namespace trel::voice {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;
using testing::PttWorld;

const std::string NOT_TRUSTED =
    "trel-ax: ptt-monitor requires Accessibility — not trusted (grant Trel Desktop in System "
    "Settings › Privacy & Security › Accessibility)";
const std::string NO_INPUT_MONITORING =
    "trel-ax: ptt-monitor — Input Monitoring is NOT granted (System Settings › Privacy & "
    "Security › Input Monitoring). Arming the tap anyway; on some macOS versions the "
    "Accessibility grant covers it.";

struct StartCase {
    std::string name;
    json permissions;
    json eventSource;
    std::optional<std::string> trigger;
    int status;
    Lines out, err;
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

const StartCase START_CASES[] = {
    {"ready_with_the_default_trigger",
     {{"input", true}},
     json::object(),
     std::nullopt,
     0,
     {"ready hb=10 tapmax=600 trigger=fn-control"},
     {}},
    {"ready_with_both",
     {{"input", true}},
     json::object(),
     "both",
     0,
     {"ready hb=10 tapmax=600 trigger=both"},
     {}},
    {"ready_with_right_command",
     {{"input", true}},
     json::object(),
     "right-command",
     0,
     {"ready hb=10 tapmax=600 trigger=right-command"},
     {}},
    {"an_unknown_trigger_keeps_fn_control",
     {{"input", true}},
     json::object(),
     "Both",
     0,
     {"ready hb=10 tapmax=600 trigger=fn-control"},
     {"trel-ax: ptt-monitor — unknown --trigger=Both; using fn-control"}},
    {"not_trusted",
     {{"accessibility", false}, {"input", true}},
     json::object(),
     std::nullopt,
     1,
     {},
     {"ptt-monitor-reason: not-trusted", NOT_TRUSTED}},
    {"not_trusted_after_the_trigger_warning",
     {{"accessibility", false}, {"input", true}},
     json::object(),
     "left-command",
     1,
     {},
     {"trel-ax: ptt-monitor — unknown --trigger=left-command; using fn-control",
      "ptt-monitor-reason: not-trusted", NOT_TRUSTED}},
    {"missing_input_monitoring_only_warns",
     {{"input", false}},
     {{"tapCreation", "succeeds"}},
     std::nullopt,
     0,
     {"ready hb=10 tapmax=600 trigger=fn-control"},
     {"ptt-monitor-reason: input-monitoring-denied", NO_INPUT_MONITORING}},
    {"tap_refused_without_input_monitoring",
     {{"input", false}},
     json::object(),
     std::nullopt,
     1,
     {},
     {"ptt-monitor-reason: input-monitoring-denied", NO_INPUT_MONITORING,
      "ptt-monitor-reason: input-monitoring-denied",
      "trel-ax: ptt-monitor — flagsChanged tap creation failed (Accessibility trusted=true, "
      "input-monitoring=false)"}},
    {"tap_refused_with_input_monitoring",
     {{"input", true}},
     {{"tapCreation", "fails"}},
     std::nullopt,
     1,
     {},
     {"ptt-monitor-reason: tap-create-failed",
      "trel-ax: ptt-monitor — flagsChanged tap creation failed (Accessibility trusted=true, "
      "input-monitoring=true)"}},
};

class MonitorStart : public PttWorld, public ::testing::WithParamInterface<StartCase> {};

TEST_P(MonitorStart, ReadyOrRefused) {
    const StartCase& c = GetParam();
    startWorld(c.eventSource, c.permissions);
    EXPECT_EQ(pttMonitorStart(c.trigger), c.status);
    EXPECT_EQ(out_, c.out);
    EXPECT_EQ(err_, c.err);
    EXPECT_EQ(voice::pttTap != nullptr, c.status == 0);
    if (c.status == 0) {
        EXPECT_TRUE(voice::pttTap->enabled());
        ASSERT_TRUE(voice::pttActivity);
        EXPECT_EQ(voice::pttActivity->reason(), "Trel push-to-talk key monitor");
        EXPECT_TRUE(voice::pttStallTimer);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MonitorStart, ::testing::ValuesIn(START_CASES),
                         tests::support::CaseName());

class Monitor : public PttWorld {
  protected:
    void SetUp() override {
        PttWorld::SetUp();
        ASSERT_EQ(pttMonitorStart(std::nullopt), 0);
        out_.clear();
    }
    void notice(platform::EventType type) {
        platform::Event e;
        e.type = type;
        pttTapCallback(type, e);
    }
};

TEST_F(Monitor, TheHeartbeatCarriesEveryCounterInItsOrder) {
    EXPECT_FALSE(voice::pttDebug);
    pttHeartbeat();
    EXPECT_EQ(out_, Lines{"alive 1 tap=1 secure=0 disables=0 fn=0 fnkey=0 flags=0 holds=0 "
                          "cancels=0 longs=0 resyncs=0 lostups=0"});
    out_.clear();
    // A hold sent, a hold cancelled, a missed release, a foreign key's event, secure input.
    run({"+fn", "+ctrl", "-ctrl", "-fn", "+fn", "+ctrl", "+shift", "-shift", "-ctrl", "-fn"});
    run({"+fn", "+ctrl", "~-ctrl", "tick", "tick", "~-fn", "kc0", "secure"});
    notice(platform::EventType::TapDisabledByUserInput);
    out_.clear();
    pttHeartbeat();
    EXPECT_EQ(out_, Lines{"alive 2 tap=1 secure=1 disables=1 fn=1 fnkey=1 flags=13 holds=3 "
                          "cancels=1 longs=0 resyncs=1 lostups=1"});
}

TEST_F(Monitor, TheFnFlagWithoutTheFnKeyIsSeenButNotTheKey) {
    // Globe-less keyboards report the secondary-fn bit on other keys (arrows, for one).
    deliver(123, testing::FLAG_FN);
    deliver(59, testing::FLAG_FN | testing::FLAG_CONTROL);
    pttHeartbeat();
    EXPECT_EQ(out_.size(), 3u);
    EXPECT_NE(out_.back().find(" fn=1 fnkey=0 flags=2 "), std::string::npos) << out_.back();
    EXPECT_NE(out_.back().find(" resyncs=1 "), std::string::npos) << out_.back();
}

TEST_F(Monitor, AFlagsEventOfAnOrdinaryKeyIsOnlyCounted) {
    voice::pttTrigger = PttTrigger::both;
    run({"kc0"});
    EXPECT_EQ(out_, Lines{});
    EXPECT_EQ(voice::pttResyncs, 1);
    EXPECT_EQ(voice::pttFlagEvents, 1);
    // Key code 64 is just past the modifier keys.
    deliver(64, testing::FLAG_CONTROL | testing::FLAG_FN);
    EXPECT_EQ(out_, Lines{});
    EXPECT_EQ(voice::pttResyncs, 2);
}

TEST_F(Monitor, ElevenDisablesGiveTenWarningsThenSilence) {
    for (int i = 0; i < 11; ++i) {
        voice::pttTap->enable(false);
        notice(i % 2 ? platform::EventType::TapDisabledByUserInput
                     : platform::EventType::TapDisabledByTimeout);
        EXPECT_TRUE(voice::pttTap->enabled()) << i;
    }
    ASSERT_EQ(err_.size(), 11u);
    EXPECT_EQ(err_[0], "trel-ax: ptt-monitor — tap disabled by timeout (#1) — re-arming");
    EXPECT_EQ(err_[1], "trel-ax: ptt-monitor — tap disabled by user-input (#2) — re-arming");
    EXPECT_EQ(err_[9], "trel-ax: ptt-monitor — tap disabled by user-input (#10) — re-arming");
    EXPECT_EQ(err_[10],
              "trel-ax: ptt-monitor — further tap disables will only be counted (see "
              "`disables=` on the heartbeat)");
    EXPECT_EQ(voice::pttFlagEvents, 0);
    pttHeartbeat();
    ASSERT_EQ(out_.size(), 1u);
    EXPECT_NE(out_[0].find(" tap=1 secure=0 disables=11 "), std::string::npos) << out_[0];
}

TEST_F(Monitor, TheHeartbeatRearmsATapFoundOff) {
    voice::pttTap->enable(false);
    pttHeartbeat();
    EXPECT_EQ(err_, Lines{"trel-ax: ptt-monitor — tap found DISABLED at heartbeat — re-arming"});
    ASSERT_EQ(out_.size(), 1u);
    EXPECT_EQ(out_[0].rfind("alive 1 tap=0 secure=0 disables=0 ", 0), 0u) << out_[0];
    EXPECT_TRUE(voice::pttTap->enabled());
    pttHeartbeat();
    EXPECT_EQ(out_[1].rfind("alive 2 tap=1 ", 0), 0u) << out_[1];
    EXPECT_EQ(err_.size(), 1u);
}

TEST_F(Monitor, ATapSwitchedOffSilentlyIsFoundAtTheHeartbeat) {
    // What the simulated Mac does to the tap itself, as the system does it: no notice comes.
    control({{"op", "world.event"}, {"type", 4294967294u}, {"silent", true}});
    // The tap reads the world's feed from the main run loop.
    for (int i = 0; i < 500 && voice::pttTap->enabled(); ++i)
        platform::RunLoop::main().runFor(0.02);
    EXPECT_FALSE(voice::pttTap->enabled());
    EXPECT_EQ(voice::pttTapDisables, 0);
    pttHeartbeat();
    EXPECT_EQ(err_, Lines{"trel-ax: ptt-monitor — tap found DISABLED at heartbeat — re-arming"});
}

TEST_F(Monitor, DebugLinesShowEveryFlagsEvent) {
    voice::pttDebug = true;
    deliver(63, 0x800100);
    deliver(0, 0x40000);
    EXPECT_EQ(err_, (Lines{"trel-ax: ptt-monitor debug — flagsChanged kc=63 raw=0x00800100",
                           "trel-ax: ptt-monitor debug — flagsChanged kc=0 raw=0x00040000",
                           "trel-ax: ptt-monitor debug — ignoring modifier resync kc=0 "
                           "raw=0x00040000"}));
}

TEST_F(Monitor, TheDebugSwitchIsTheEnvironmentVariable) {
    for (const char* value : {"1", "0", "true", ""}) {
        pttResetMonitorState();
        ::setenv("TREL_PTT_DEBUG", value, 1);
        ASSERT_EQ(pttMonitorStart(std::nullopt), 0);
        EXPECT_EQ(voice::pttDebug, std::string(value) == "1") << value;
    }
    ::unsetenv("TREL_PTT_DEBUG");
}

struct StallCase {
    std::string name;
    std::vector<std::pair<double, bool>> ticks;  // (seconds since the beat, beat again first)
    Lines err;
};

void PrintTo(const StallCase& c, std::ostream* os) {
    *os << c.name;
}

const StallCase STALL_CASES[] = {
    {"fresh_beats_report_nothing", {{5, false}, {10, false}, {15, false}}, {}},
    {"a_stall_is_reported_once",
     {{10, false}, {15.5, false}, {20, false}, {25, false}},
     {"ptt-monitor-stall: main=15500"}},
    {"a_new_stall_after_a_fresh_beat_is_reported_again",
     {{20, false}, {2, true}, {16, false}, {21, false}},
     {"ptt-monitor-stall: main=20000", "ptt-monitor-stall: main=16000"}},
    {"a_beat_from_the_future_is_no_stall", {{-30, false}}, {}},
};

class StallWatch : public PttWorld, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StallWatch, ReportsEachStallOnce) {
    pttStampMainBeat();
    uint64_t beat = pttUptimeNanoseconds();
    for (const auto& [after, beatFirst] : GetParam().ticks) {
        if (beatFirst) {
            clock_.advance(after);
            pttStampMainBeat();
            beat = pttUptimeNanoseconds();
            pttStallWatchTick(beat);
            continue;
        }
        pttStallWatchTick(static_cast<uint64_t>(static_cast<double>(beat) + after * 1e9));
    }
    EXPECT_EQ(err_, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(Cases, StallWatch, ::testing::ValuesIn(STALL_CASES),
                         tests::support::CaseName());

TEST(PttTrigger, RawValuesAndWhatEachWatches) {
    EXPECT_EQ(pttTriggerFromRawValue("fn-control"), PttTrigger::fnControl);
    EXPECT_EQ(pttTriggerFromRawValue("right-command"), PttTrigger::rightCommand);
    EXPECT_EQ(pttTriggerFromRawValue("both"), PttTrigger::both);
    EXPECT_EQ(pttTriggerFromRawValue("fn-control "), std::nullopt);
    EXPECT_EQ(pttTriggerFromRawValue(""), std::nullopt);
    for (PttTrigger t : {PttTrigger::fnControl, PttTrigger::rightCommand, PttTrigger::both})
        EXPECT_EQ(pttTriggerFromRawValue(pttTriggerRawValue(t)), t);
    EXPECT_FALSE(pttWatchesRightCommand(PttTrigger::fnControl));
    EXPECT_TRUE(pttWatchesFnControl(PttTrigger::fnControl));
    EXPECT_TRUE(pttWatchesRightCommand(PttTrigger::rightCommand));
    EXPECT_FALSE(pttWatchesFnControl(PttTrigger::rightCommand));
    EXPECT_TRUE(pttWatchesRightCommand(PttTrigger::both));
    EXPECT_TRUE(pttWatchesFnControl(PttTrigger::both));
    EXPECT_EQ(static_cast<int>(PttTrigger{}), static_cast<int>(PttTrigger::fnControl));
}

}  // namespace
}  // namespace trel::voice
