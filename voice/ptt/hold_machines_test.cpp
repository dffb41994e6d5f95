// The hold machines driven through the tap callback, on a manual clock against an in-process
// world whose event-source state follows the keys the script presses.
#include "voice/ptt/hold_machines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "voice/ptt/ptt_state.h"
#include "voice/ptt/ptt_test_world.h"
#include "voice/ptt/trigger.h"

namespace trel::voice {
namespace {

using Lines = std::vector<std::string>;

struct HoldCase {
    std::string name;
    PttTrigger trigger;
    std::vector<std::string> steps;
    Lines out;
    int64_t lostUps = 0;
};

void PrintTo(const HoldCase& c, std::ostream* os) {
    *os << c.name;
}

const Lines FN_CTRL_DOWN = {"mods fn=1 ctrl=0", "mods fn=1 ctrl=1", "down"};
const Lines GUIDE_DOWN = {"mods fn=1 ctrl=0", "mods fn=1 ctrl=1", "guide-down"};

Lines join(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const HoldCase HOLD_CASES[] = {
    {"right_command_tap_too_short_cancels",
     PttTrigger::rightCommand,
     {"+rcmd", "wait:10", "-rcmd"},
     {"down", "cancel"}},
    {"right_command_just_under_the_minimum_cancels",
     PttTrigger::rightCommand,
     {"+rcmd", "wait:24.9", "-rcmd"},
     {"down", "cancel"}},
    {"right_command_just_over_the_minimum_sends",
     PttTrigger::rightCommand,
     {"+rcmd", "wait:25.1", "-rcmd"},
     {"down", "up"}},
    {"right_command_held_sends",
     PttTrigger::rightCommand,
     {"+rcmd", "wait:500", "-rcmd"},
     {"down", "up"}},
    {"right_command_after_shift_opens_nothing",
     PttTrigger::rightCommand,
     {"+shift", "+rcmd", "wait:500", "-rcmd", "-shift"},
     {}},
    {"right_command_joined_by_shift_cancels_at_release",
     PttTrigger::rightCommand,
     {"+rcmd", "+shift", "-shift", "wait:500", "-rcmd"},
     {"down", "cancel"}},
    {"right_command_with_a_letter_typed_cancels",
     PttTrigger::rightCommand,
     {"+rcmd", "type", "wait:500", "-rcmd"},
     {"down", "cancel"}},
    {"right_command_with_a_click_cancels",
     PttTrigger::rightCommand,
     {"+rcmd", "oclick", "wait:500", "-rcmd"},
     {"down", "cancel"}},
    {"right_command_joined_by_left_command_cancels_at_release",
     PttTrigger::rightCommand,
     {"+rcmd", "+lcmd", "wait:500", "-rcmd", "-lcmd"},
     {"down", "cancel"}},
    {"caps_lock_during_a_hold_is_no_chord",
     PttTrigger::rightCommand,
     {"+rcmd", "caps", "wait:500", "-rcmd"},
     {"down", "up"}},
    {"right_command_reported_down_with_shift_cancels_at_once",
     PttTrigger::rightCommand,
     {"+rcmd", "~+shift", "again:rcmd", "wait:500", "-rcmd", "-shift"},
     {"down", "cancel"}},
    {"right_command_release_seen_on_another_key_recovers",
     PttTrigger::rightCommand,
     {"+rcmd", "wait:300", "~-rcmd", "+shift", "-shift"},
     {"down", "up"},
     1},
    {"another_key_without_a_press_does_nothing",
     PttTrigger::rightCommand,
     {"+shift", "-shift", "+lcmd", "-lcmd"},
     {}},
    {"fn_control_press_and_release_sends",
     PttTrigger::fnControl,
     {"+fn", "+ctrl", "wait:5", "-ctrl", "-fn"},
     join(FN_CTRL_DOWN, {"mods fn=1 ctrl=0", "up", "mods fn=0 ctrl=0"})},
    {"fn_right_control_sends",
     PttTrigger::fnControl,
     {"+fn", "+rctrl", "-rctrl", "-fn"},
     join(FN_CTRL_DOWN, {"mods fn=1 ctrl=0", "up", "mods fn=0 ctrl=0"})},
    {"act_tolerates_one_key",
     PttTrigger::fnControl,
     {"+fn", "+ctrl", "type", "-ctrl", "-fn"},
     join(FN_CTRL_DOWN, {"mods fn=1 ctrl=0", "up", "mods fn=0 ctrl=0"})},
    {"act_tolerates_one_click",
     PttTrigger::fnControl,
     {"+fn", "+ctrl", "rclick", "-ctrl", "-fn"},
     join(FN_CTRL_DOWN, {"mods fn=1 ctrl=0", "up", "mods fn=0 ctrl=0"})},
    {"act_cancels_on_two_inputs",
     PttTrigger::fnControl,
     {"+fn", "+ctrl", "type", "click", "-ctrl", "-fn"},
     join(FN_CTRL_DOWN, {"mods fn=1 ctrl=0", "cancel", "mods fn=0 ctrl=0"})},
    {"guide_sends",
     PttTrigger::fnControl,
     {"+opt", "+ctrl", "-ctrl", "-opt"},
     join(GUIDE_DOWN, {"mods fn=1 ctrl=0", "up", "mods fn=0 ctrl=0"})},
    {"guide_cancels_on_any_input",
     PttTrigger::fnControl,
     {"+opt", "+ctrl", "click", "-ctrl", "-opt"},
     join(GUIDE_DOWN, {"mods fn=1 ctrl=0", "cancel", "mods fn=0 ctrl=0"})},
    {"control_first_then_fn_opens_on_fn",
     PttTrigger::fnControl,
     {"+ctrl", "+fn", "-fn", "-ctrl"},
     {"mods fn=0 ctrl=1", "mods fn=1 ctrl=1", "down", "mods fn=0 ctrl=1", "up",
      "mods fn=0 ctrl=0"}},
    {"fn_control_with_shift_down_opens_nothing",
     PttTrigger::fnControl,
     {"+shift", "+fn", "+ctrl", "-ctrl", "-fn", "-shift", "+fn", "+ctrl"},
     {"mods fn=0 ctrl=0", "mods fn=1 ctrl=0", "mods fn=1 ctrl=1", "mods fn=1 ctrl=0",
      "mods fn=0 ctrl=0", "mods fn=1 ctrl=0", "mods fn=1 ctrl=1", "down"}},
    {"command_during_fn_control_cancels_at_once",
     PttTrigger::fnControl,
     {"+fn", "+ctrl", "+lcmd", "-lcmd", "-ctrl", "-fn"},
     join(FN_CTRL_DOWN, {"cancel", "mods fn=1 ctrl=0", "mods fn=0 ctrl=0"})},
    {"shift_during_fn_control_cancels_at_once",
     PttTrigger::fnControl,
     {"+fn", "+ctrl", "+shift", "-shift", "-ctrl", "-fn"},
     join(FN_CTRL_DOWN, {"cancel", "mods fn=1 ctrl=0", "mods fn=0 ctrl=0"})},
    {"a_stray_key_between_presses_opens_nothing_new",
     PttTrigger::fnControl,
     {"+fn", "+ctrl", "-ctrl", "+shift", "-shift", "+ctrl", "-ctrl", "-fn"},
     join(FN_CTRL_DOWN,
          {"mods fn=1 ctrl=0", "up", "mods fn=1 ctrl=1", "mods fn=1 ctrl=0", "mods fn=0 ctrl=0"})},
    {"control_again_while_fn_stays_gives_no_second_down",
     PttTrigger::fnControl,
     {"+fn", "+ctrl", "-ctrl", "+ctrl", "-ctrl", "-fn"},
     join(FN_CTRL_DOWN,
          {"mods fn=1 ctrl=0", "up", "mods fn=1 ctrl=1", "mods fn=1 ctrl=0", "mods fn=0 ctrl=0"})},
    {"a_release_seen_on_a_foreign_key_cancels",
     PttTrigger::fnControl,
     {"+fn", "+ctrl", "~-ctrl", "~-fn", "+shift"},
     join(FN_CTRL_DOWN, {"mods fn=0 ctrl=0", "cancel"})},
    {"held_on_a_foreign_keys_event_opens_nothing",
     PttTrigger::fnControl,
     {"~+fn", "~+ctrl", "+shift", "-shift", "-ctrl", "-fn", "+fn", "+ctrl"},
     {"mods fn=1 ctrl=1", "mods fn=1 ctrl=0", "mods fn=0 ctrl=0", "mods fn=1 ctrl=0",
      "mods fn=1 ctrl=1", "down"}},
    {"fn_control_is_not_watched_by_right_command",
     PttTrigger::rightCommand,
     {"+fn", "+ctrl", "-ctrl", "-fn"},
     {}},
    {"right_command_is_not_watched_by_fn_control",
     PttTrigger::fnControl,
     {"+rcmd", "wait:500", "-rcmd"},
     {"mods fn=0 ctrl=0"}},
    {"both_watch_each_combination",
     PttTrigger::both,
     {"+rcmd", "wait:100", "-rcmd", "+fn", "+ctrl", "-ctrl", "-fn"},
     {"down", "mods fn=0 ctrl=0", "up", "mods fn=1 ctrl=0", "mods fn=1 ctrl=1", "down",
      "mods fn=1 ctrl=0", "up", "mods fn=0 ctrl=0"}},
    // The hold poll.
    {"a_missed_release_ends_after_two_released_polls",
     PttTrigger::rightCommand,
     {"+rcmd", "wait:250", "tick", "~-rcmd", "wait:250", "tick", "wait:250", "tick"},
     {"down", "up"},
     1},
    {"one_released_poll_ends_nothing",
     PttTrigger::rightCommand,
     {"+rcmd", "~-rcmd", "tick"},
     {"down"}},
    {"a_held_poll_starts_the_count_again",
     PttTrigger::rightCommand,
     {"+rcmd", "~-rcmd", "tick", "~+rcmd", "tick", "~-rcmd", "tick", "wait:30", "tick"},
     {"down", "up"},
     1},
    {"a_missed_short_release_still_cancels",
     PttTrigger::rightCommand,
     {"+rcmd", "~-rcmd", "tick", "tick"},
     {"down", "cancel"},
     1},
    {"an_untrusted_poll_never_ends_a_hold",
     PttTrigger::rightCommand,
     {"!+rcmd", "tick", "tick", "tick", "tick"},
     {"down"}},
    {"secure_input_ends_an_untrusted_hold_at_the_next_poll",
     PttTrigger::rightCommand,
     {"!+rcmd", "wait:100", "tick", "secure", "tick"},
     {"down", "up"},
     1},
    {"secure_input_ends_a_trusted_hold_at_the_next_poll",
     PttTrigger::fnControl,
     {"+fn", "+ctrl", "tick", "secure", "tick"},
     join(FN_CTRL_DOWN, {"mods fn=0 ctrl=0", "up"}),
     1},
    {"a_missed_fn_control_release_ends_after_two_polls",
     PttTrigger::fnControl,
     {"+fn", "+ctrl", "~-ctrl", "tick", "tick"},
     join(FN_CTRL_DOWN, {"mods fn=0 ctrl=0", "up"}),
     1},
    {"fn_control_held_by_option_counts_as_held",
     PttTrigger::fnControl,
     {"+opt", "+ctrl", "tick", "tick", "~-ctrl", "tick", "tick"},
     join(GUIDE_DOWN, {"mods fn=0 ctrl=0", "up"}),
     1},
    {"polls_after_the_hold_ended_do_nothing",
     PttTrigger::rightCommand,
     {"+rcmd", "wait:100", "-rcmd", "tick", "tick", "tick"},
     {"down", "up"}},
};

class HoldMachines : public testing::PttWorld, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(HoldMachines, PrintTheHoldWords) {
    const HoldCase& c = GetParam();
    voice::pttTrigger = c.trigger;
    run(c.steps);
    EXPECT_EQ(out_, c.out);
    EXPECT_EQ(voice::pttLostUps, c.lostUps);
    // Every "down" has its end word, and the counters agree with the words printed.
    int64_t downs = 0, cancels = 0;
    for (const auto& l : out_) {
        downs += l == "down" || l == "guide-down";
        cancels += l == "cancel";
    }
    EXPECT_EQ(voice::pttHolds, downs);
    EXPECT_EQ(voice::pttRejects, cancels);
}

INSTANTIATE_TEST_SUITE_P(Cases, HoldMachines, ::testing::ValuesIn(HOLD_CASES),
                         tests::support::CaseName());

class HoldLines : public testing::PttWorld {};

TEST_F(HoldLines, ReleaseRecoveryIsReportedOnStandardError) {
    voice::pttTrigger = PttTrigger::rightCommand;
    run({"+rcmd", "wait:300", "~-rcmd", "+shift"});
    EXPECT_EQ(err_, std::vector<std::string>{"trel-ax: ptt-monitor — release recovered from a "
                                             "modifier event (right ⌘ no longer down)"});
    err_.clear();
    run({"-shift", "+rcmd", "~-rcmd", "tick", "tick"});
    EXPECT_EQ(err_, std::vector<std::string>{"trel-ax: ptt-monitor — release recovered from key "
                                             "state (key state shows the trigger released)"});
    err_.clear();
    run({"+rcmd", "secure", "tick"});
    EXPECT_EQ(err_, std::vector<std::string>{"trel-ax: ptt-monitor — release recovered from key "
                                             "state (Secure Event Input switched on mid-hold)"});
}

struct DebugCase {
    std::string name;
    PttTrigger trigger;
    std::vector<std::string> steps;
    std::string reason;  // the last debug line of the hold machines
};

void PrintTo(const DebugCase& c, std::ostream* os) {
    *os << c.name;
}

const DebugCase DEBUG_CASES[] = {
    {"right_command_opened", PttTrigger::rightCommand, {"+rcmd"}, "hold OPENED (right ⌘)"},
    {"right_command_sent",
     PttTrigger::rightCommand,
     {"+rcmd", "wait:512.4", "-rcmd"},
     "hold RELEASED, sending (right ⌘, 512ms)"},
    {"right_command_too_short",
     PttTrigger::rightCommand,
     {"+rcmd", "wait:10.6", "-rcmd"},
     "hold CANCELLED (right ⌘ released after only 11ms)"},
    {"right_command_chord",
     PttTrigger::rightCommand,
     {"+rcmd", "+shift", "-shift", "wait:40", "-rcmd"},
     "hold CANCELLED (right ⌘ after 40ms (chord: modifiers=yes otherInput=no))"},
    {"right_command_other_input",
     PttTrigger::rightCommand,
     {"+rcmd", "type", "wait:41", "-rcmd"},
     "hold CANCELLED (right ⌘ after 41ms (chord: modifiers=no otherInput=yes))"},
    {"right_command_joined",
     PttTrigger::rightCommand,
     {"+rcmd", "~+shift", "again:rcmd"},
     "hold CANCELLED (another modifier joined the right ⌘ hold)"},
    {"act_opened", PttTrigger::fnControl, {"+fn", "+ctrl"}, "hold OPENED (fn+control (act))"},
    {"guide_opened",
     PttTrigger::fnControl,
     {"+opt", "+ctrl"},
     "hold OPENED (option+control (guide))"},
    {"act_sent",
     PttTrigger::fnControl,
     {"+fn", "+ctrl", "-ctrl"},
     "hold RELEASED, sending (fn+control)"},
    {"guide_sent",
     PttTrigger::fnControl,
     {"+opt", "+ctrl", "-opt"},
     "hold RELEASED, sending (fn+control)"},
    {"act_joined",
     PttTrigger::fnControl,
     {"+fn", "+ctrl", "+shift"},
     "hold CANCELLED (another modifier joined the hold)"},
    {"act_other_input",
     PttTrigger::fnControl,
     {"+fn", "+ctrl", "type", "click", "oclick", "-ctrl"},
     "hold CANCELLED (chord=no otherInput=yes)"},
    {"act_never_released",
     PttTrigger::fnControl,
     {"+fn", "+ctrl", "~-ctrl", "~-fn", "+shift"},
     "hold CANCELLED (release never observed)"},
};

class HoldDebugLines : public testing::PttWorld, public ::testing::WithParamInterface<DebugCase> {};

TEST_P(HoldDebugLines, NameTheReason) {
    const DebugCase& c = GetParam();
    voice::pttTrigger = c.trigger;
    voice::pttDebug = true;
    run(c.steps);
    std::vector<std::string> machine;
    for (const auto& l : err_)
        if (l.find("debug — hold") != std::string::npos) machine.push_back(l);
    ASSERT_FALSE(machine.empty());
    EXPECT_EQ(machine.back(), "trel-ax: ptt-monitor debug — " + c.reason);
}

INSTANTIATE_TEST_SUITE_P(Cases, HoldDebugLines, ::testing::ValuesIn(DEBUG_CASES),
                         tests::support::CaseName());

TEST_F(HoldLines, CounterDeltasPrecedeAnOtherInputCancel) {
    voice::pttDebug = true;
    run({"+fn", "+ctrl", "type", "type", "rclick", "oclick", "oclick", "oclick", "-ctrl"});
    ASSERT_GE(err_.size(), 2u);
    EXPECT_EQ(err_[err_.size() - 2],
              "trel-ax: ptt-monitor debug — counter deltas key=2 lmb=0 rmb=1 omb=3");
    EXPECT_EQ(err_.back(), "trel-ax: ptt-monitor debug — hold CANCELLED (chord=no otherInput=yes)");
}

TEST_F(HoldLines, NoDebugLinesWithoutDebugging) {
    run({"+fn", "+ctrl", "type", "type", "-ctrl", "-fn"});
    EXPECT_EQ(err_, std::vector<std::string>{});
}

TEST_F(HoldLines, CountersThatWrapAroundStillCount) {
    // One key press short of the wrap, then two across it: the act hold sees two inputs.
    startWorld({{"counters", {{"10", 4294967295u}, {"1", 4294967290u}}}});
    run({"+fn", "+ctrl", "type", "click", "-ctrl", "-fn"});
    EXPECT_EQ(out_, join(FN_CTRL_DOWN, {"mods fn=1 ctrl=0", "cancel", "mods fn=0 ctrl=0"}));
    out_.clear();
    // One input across the wrap is tolerated; a right-Command hold across it is still clean.
    run({"+fn", "+ctrl", "type", "-ctrl", "-fn"});
    EXPECT_EQ(out_, join(FN_CTRL_DOWN, {"mods fn=1 ctrl=0", "up", "mods fn=0 ctrl=0"}));
}

TEST_F(HoldLines, RightCommandAcrossACounterWrapIsClean) {
    startWorld({{"counters", {{"10", 4294967295u}, {"3", 1}}}});
    voice::pttTrigger = PttTrigger::rightCommand;
    run({"+rcmd", "wait:100", "-rcmd"});
    EXPECT_EQ(out_, (Lines{"down", "up"}));
}

// Hold-length measurement on the monotonic clock: a press in progress is its own flag, so a
// press at clock time 0 is a press like any other.
TEST_F(HoldLines, APressAtTimeZeroIsStillAPress) {
    voice::pttTrigger = PttTrigger::rightCommand;
    run({"+rcmd"});
    voice::pttPressAt = 0;  // as if the clock read 0 at the press
    // Another key while the press is in progress makes it a chord.
    run({"wait:200", "+shift", "-shift", "-rcmd"});
    EXPECT_EQ(out_, (Lines{"down", "cancel"}));
}

TEST_F(HoldLines, BothMachinesShareOnePollTimer) {
    voice::pttTrigger = PttTrigger::both;
    pttHandleRightCommand(true, false);
    auto first = voice::pttHoldResyncTimer;
    ASSERT_TRUE(first);
    // A down of the other machine starts the poll again.
    pttHandleFnControl(true, true, false, true, false);
    ASSERT_TRUE(voice::pttHoldResyncTimer);
    EXPECT_NE(voice::pttHoldResyncTimer, first);
    // Its end stops the poll, though the right-Command hold is still open.
    pttHandleFnControl(false, false, false, true, false);
    EXPECT_FALSE(voice::pttHoldResyncTimer);
    EXPECT_TRUE(voice::pttPressOpen);
    clock_.advance(0.1);
    pttHandleRightCommand(false, false);
    EXPECT_EQ(out_, (Lines{"down", "mods fn=1 ctrl=1", "down", "mods fn=0 ctrl=0", "up", "up"}));
}

TEST_F(HoldLines, APollWithNoHoldOpenStopsItself) {
    voice::pttTrigger = PttTrigger::rightCommand;
    run({"+rcmd"});
    ASSERT_TRUE(voice::pttHoldResyncTimer);
    voice::pttPressOpen = false;
    voice::pttHoldResyncMisses = 1;
    pttHoldResyncTick();
    EXPECT_FALSE(voice::pttHoldResyncTimer);
    EXPECT_EQ(voice::pttHoldResyncMisses, 0);
}

struct HeldCase {
    std::string name;
    bool rightCommandOpen, fnOpen;
    uint64_t flags;
    std::optional<bool> held;
};

void PrintTo(const HeldCase& c, std::ostream* os) {
    *os << c.name;
}

using namespace testing;  // the flag bits

const HeldCase HELD_CASES[] = {
    {"no_hold", false, false, FLAG_COMMAND, std::nullopt},
    {"right_command_by_command", true, false, FLAG_COMMAND, true},
    {"right_command_by_either_side", true, false, FLAG_COMMAND | 0x08, true},
    {"right_command_released", true, false, FLAG_CONTROL | FLAG_FN, false},
    {"fn_control", false, true, FLAG_FN | FLAG_CONTROL, true},
    {"option_control", false, true, FLAG_OPTION | FLAG_CONTROL, true},
    {"fn_alone", false, true, FLAG_FN, false},
    {"control_alone", false, true, FLAG_CONTROL, false},
    {"right_command_first", true, true, FLAG_FN | FLAG_CONTROL, false},
};

class TriggerHeld : public PttWorld, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(TriggerHeld, ReadsTheSessionsFlags) {
    const HeldCase& c = GetParam();
    control({{"op", "world.eventSource"}, {"flags", c.flags}});
    voice::pttPressOpen = c.rightCommandOpen;
    voice::pttFnPending = c.fnOpen;
    EXPECT_EQ(pttTriggerHeldPerKeyState(), c.held);
}

INSTANTIATE_TEST_SUITE_P(Cases, TriggerHeld, ::testing::ValuesIn(HELD_CASES),
                         tests::support::CaseName());

TEST(RightCommandDown, ByTheDeviceBitsOrWithoutThem) {
    EXPECT_TRUE(pttRightCommandDown(FLAG_COMMAND | 0x10));
    EXPECT_TRUE(pttRightCommandDown(FLAG_COMMAND | 0x18));
    EXPECT_TRUE(pttRightCommandDown(FLAG_COMMAND));
    EXPECT_FALSE(pttRightCommandDown(FLAG_COMMAND | 0x08));
    EXPECT_FALSE(pttRightCommandDown(0x10));
}

}  // namespace
}  // namespace trel::voice
