// ptt-monitor as the desktop application runs it, against trel-sim: the user's modifier keys come
// from the simulated Mac's keyboard (world.event), the hold words and the heartbeat are read from
// standard output, the warnings from standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/case_names.h"
#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::Child;
using trel::tests::support::SimProcess;

// Keys with the flags they hold while down (device bits included), the platform's values.
struct Key {
    int keyCode;
    uint64_t flags;
};
constexpr Key FN{63, 0x800000}, CONTROL{59, 0x40001}, OPTION{58, 0x80020},
    RIGHT_COMMAND{54, 0x100010}, SHIFT{56, 0x20002};

constexpr uint32_t TAP_OFF_BY_TIMEOUT = 4294967294u, TAP_OFF_BY_USER_INPUT = 4294967295u;

json world(bool input = true, const char* tapCreation = "permission", bool trusted = true) {
    return {{"permissions", {{"accessibility", trusted}, {"input", input}}},
            {"eventSource", {{"tapCreation", tapCreation}}}};
}

class PttMonitorE2E : public ::testing::Test {
  protected:
    void start(const json& w = world()) {
        auto sim = SimProcess::start(w.dump());
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(sim).value();
    }
    void SetUp() override { start(); }

    void control(const json& request) {
        auto r = sim_->control().command(request);
        ASSERT_TRUE(r.ok()) << r.error().describe();
    }
    // A hardware event; `unseen`: one the tap misses.
    void event(json e, bool unseen = false) {
        e["op"] = "world.event";
        if (unseen) e["unseen"] = true;
        control(e);
    }
    // The keyboard: presses and releases change the held flags and send a flags-changed event.
    void press(const Key& k, bool unseen = false) {
        flags_ |= k.flags;
        event({{"type", 12}, {"keyCode", k.keyCode}, {"flags", flags_}}, unseen);
    }
    void release(const Key& k, bool unseen = false) {
        flags_ &= ~k.flags;
        event({{"type", 12}, {"keyCode", k.keyCode}, {"flags", flags_}}, unseen);
    }

    // The monitor, once its ready line came.
    std::unique_ptr<Child> monitor(const std::vector<std::string>& args,
                                   const trel::tests::support::Environment& env = {},
                                   bool underParent = false) {
        std::vector<std::string> all = {"ptt-monitor"};
        all.insert(all.end(), args.begin(), args.end());
        auto child =
            underParent ? sim_->startTrelAxUnderParent(all, env) : sim_->startTrelAx(all, env);
        EXPECT_TRUE(child.ok()) << child.error().describe();
        if (!child.ok()) return nullptr;
        auto line = (*child)->readLine(15);
        EXPECT_TRUE(line && line->rfind("ready hb=10 tapmax=600 trigger=", 0) == 0)
            << line.value_or("(no line)") << " " << (*child)->errorText();
        return std::move(child).value();
    }
    // The next lines of standard output, each within a deadline.
    std::vector<std::string> lines(Child& c, size_t n, double seconds = 10) {
        std::vector<std::string> out;
        while (out.size() < n) {
            auto l = c.readLine(seconds);
            if (!l) break;
            out.push_back(*l);
        }
        return out;
    }
    // Waits until standard error holds `text`.
    bool errorShows(Child& c, const std::string& text, double seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (c.errorText().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            // Reading pumps both pipes; a stdout line here would be a failure of the caller's.
            if (auto l = c.readLine(0.05)) unexpected_.push_back(*l);
        }
        return true;
    }

    std::unique_ptr<SimProcess> sim_;
    uint64_t flags_ = 0;
    std::vector<std::string> unexpected_;
};

TEST_F(PttMonitorE2E, AnActHoldGoesDownAndUp) {
    auto m = monitor({});
    ASSERT_TRUE(m);
    press(FN);
    press(CONTROL);
    EXPECT_EQ(lines(*m, 3),
              (std::vector<std::string>{"mods fn=1 ctrl=0", "mods fn=1 ctrl=1", "down"}));
    release(CONTROL);
    release(FN);
    EXPECT_EQ(lines(*m, 3),
              (std::vector<std::string>{"mods fn=1 ctrl=0", "up", "mods fn=0 ctrl=0"}));
    EXPECT_EQ(m->errorText(), "");
}

TEST_F(PttMonitorE2E, AGuideHoldIsCancelledByAClick) {
    auto m = monitor({"--trigger=fn-control"});
    ASSERT_TRUE(m);
    press(OPTION);
    press(CONTROL);
    ASSERT_EQ(lines(*m, 3),
              (std::vector<std::string>{"mods fn=1 ctrl=0", "mods fn=1 ctrl=1", "guide-down"}));
    event({{"type", 1}, {"location", {10, 10}}});
    release(CONTROL);
    EXPECT_EQ(lines(*m, 2), (std::vector<std::string>{"mods fn=1 ctrl=0", "cancel"}));
}

TEST_F(PttMonitorE2E, ARightCommandChordIsCancelled) {
    auto m = monitor({"right-command"});
    ASSERT_TRUE(m);
    press(RIGHT_COMMAND);
    ASSERT_EQ(m->readLine(10), "down");
    press(SHIFT);
    release(SHIFT);
    release(RIGHT_COMMAND);
    EXPECT_EQ(m->readLine(10), "cancel");
}

TEST_F(PttMonitorE2E, AMissedReleaseIsRecoveredFromTheKeyState) {
    // The debug line after "down" tells that the poll has read the key state at the hold's
    // start: only a hold that was seen held then is ended by the poll.
    auto m = monitor({"--trigger=right-command"}, {{"TREL_PTT_DEBUG", "1"}});
    ASSERT_TRUE(m);
    press(RIGHT_COMMAND);
    ASSERT_EQ(m->readLine(10), "down");
    ASSERT_TRUE(errorShows(*m, "hold OPENED (right ⌘)\n"));
    release(RIGHT_COMMAND, /*unseen=*/true);
    // Two released polls, 0.25 s apart; the hold has lasted longer than a tap by then.
    EXPECT_EQ(m->readLine(10), "up");
    EXPECT_TRUE(errorShows(*m,
                           "trel-ax: ptt-monitor — release recovered from key state (key state "
                           "shows the trigger released)\n"))
        << m->errorText();
}

TEST_F(PttMonitorE2E, SecureEventInputEndsAHold) {
    auto m = monitor({"both"});
    ASSERT_TRUE(m);
    press(FN);
    press(CONTROL);
    ASSERT_EQ(lines(*m, 3),
              (std::vector<std::string>{"mods fn=1 ctrl=0", "mods fn=1 ctrl=1", "down"}));
    control({{"op", "world.eventSource"}, {"secureEventInput", true}});
    EXPECT_EQ(lines(*m, 2), (std::vector<std::string>{"mods fn=0 ctrl=0", "up"}));
    EXPECT_TRUE(errorShows(*m,
                           "release recovered from key state (Secure Event Input switched on "
                           "mid-hold)"))
        << m->errorText();
}

struct RefusalCase {
    std::string name;
    json world;
    std::string err;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string NO_INPUT_MONITORING =
    "trel-ax: ptt-monitor — Input Monitoring is NOT granted (System Settings › Privacy & "
    "Security › Input Monitoring). Arming the tap anyway; on some macOS versions the "
    "Accessibility grant covers it.\n";

class PttMonitorRefusals : public PttMonitorE2E, public ::testing::WithParamInterface<RefusalCase> {
  protected:
    void SetUp() override { start(GetParam().world); }
};

TEST_P(PttMonitorRefusals, ExitWithStatus1AndNothingOnStdout) {
    trel::tests::support::RunOptions options;
    options.timeout = 20;
    auto r = sim_->runTrelAx({"ptt-monitor"}, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PttMonitorRefusals,
    ::testing::Values(
        RefusalCase{"not_trusted", world(true, "permission", false),
                    "ptt-monitor-reason: not-trusted\ntrel-ax: ptt-monitor requires "
                    "Accessibility — not trusted (grant Trel Desktop in System Settings › "
                    "Privacy & Security › Accessibility)\n"},
        RefusalCase{"tap_create_failed", world(true, "fails"),
                    "ptt-monitor-reason: tap-create-failed\ntrel-ax: ptt-monitor — flagsChanged "
                    "tap creation failed (Accessibility trusted=true, input-monitoring=true)\n"},
        RefusalCase{"input_monitoring_denied", world(false),
                    "ptt-monitor-reason: input-monitoring-denied\n" + NO_INPUT_MONITORING +
                        "ptt-monitor-reason: input-monitoring-denied\ntrel-ax: ptt-monitor — "
                        "flagsChanged tap creation failed (Accessibility trusted=true, "
                        "input-monitoring=false)\n"}),
    trel::tests::support::CaseName());

TEST_F(PttMonitorE2E, MissingListenAccessOnlyWarns) {
    start(world(false, "succeeds"));
    auto m = monitor({});
    ASSERT_TRUE(m);
    EXPECT_TRUE(
        errorShows(*m, "ptt-monitor-reason: input-monitoring-denied\n" + NO_INPUT_MONITORING));
    press(FN);
    EXPECT_EQ(m->readLine(10), "mods fn=1 ctrl=0");
}

TEST_F(PttMonitorE2E, AnUnknownTriggerIsReportedAndFnControlKept) {
    auto m = monitor({"--mic-tap-ms=5", "--trigger=sideways"});
    ASSERT_TRUE(m);
    EXPECT_TRUE(errorShows(*m,
                           "trel-ax: ptt-monitor — unknown --trigger=sideways; using "
                           "fn-control\n"));
    m->signal(SIGTERM);
    EXPECT_TRUE(m->wait(10));
    EXPECT_EQ(m->errorText(),
              "trel-ax: ptt-monitor — unknown --trigger=sideways; using fn-control\n");
}

TEST_F(PttMonitorE2E, ABareTriggerWordIsTheTrigger) {
    auto child = sim_->startTrelAx({"ptt-monitor", "both", "--mic-linger-ms=1"});
    ASSERT_TRUE(child.ok());
    EXPECT_EQ((*child)->readLine(15), "ready hb=10 tapmax=600 trigger=both");
}

TEST_F(PttMonitorE2E, DebugLinesFollowEveryFlagsEvent) {
    auto m = monitor({}, {{"TREL_PTT_DEBUG", "1"}});
    ASSERT_TRUE(m);
    press(FN);
    press(CONTROL);
    ASSERT_EQ(lines(*m, 3),
              (std::vector<std::string>{"mods fn=1 ctrl=0", "mods fn=1 ctrl=1", "down"}));
    EXPECT_TRUE(errorShows(*m,
                           "trel-ax: ptt-monitor debug — flagsChanged kc=63 raw=0x00800000\n"
                           "trel-ax: ptt-monitor debug — flagsChanged kc=59 raw=0x00840001\n"
                           "trel-ax: ptt-monitor debug — hold OPENED (fn+control (act))\n"))
        << m->errorText();
}

// The heartbeat comes every ten seconds: one test waits for it, after the tap was switched off
// eleven times with notice and once without.
TEST_F(PttMonitorE2E, TheHeartbeatReportsTapTroubleAndRearmsTheTap) {
    auto m = monitor({});
    ASSERT_TRUE(m);
    for (int i = 0; i < 11; ++i)
        event({{"type", i % 2 ? TAP_OFF_BY_USER_INPUT : TAP_OFF_BY_TIMEOUT}});
    ASSERT_TRUE(errorShows(*m, "(see `disables=` on the heartbeat)\n"));
    // An event after the notices still arrives: the callback switched the tap on again.
    press(FN);
    ASSERT_EQ(m->readLine(10), "mods fn=1 ctrl=0");
    event({{"type", TAP_OFF_BY_TIMEOUT}, {"silent", true}});
    control({{"op", "world.eventSource"}, {"secureEventInput", true}});
    release(FN);  // missed: the tap is off
    EXPECT_EQ(m->readLine(15),
              "alive 1 tap=0 secure=1 disables=11 fn=1 fnkey=1 flags=1 holds=0 cancels=0 "
              "longs=0 resyncs=0 lostups=0");
    ASSERT_TRUE(errorShows(*m, "tap found DISABLED at heartbeat — re-arming\n"));
    std::string err = m->errorText();
    std::vector<std::string> errLines;
    for (size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1)
        errLines.push_back(err.substr(at, nl - at));
    ASSERT_EQ(errLines.size(), 12u) << err;
    EXPECT_EQ(errLines[0], "trel-ax: ptt-monitor — tap disabled by timeout (#1) — re-arming");
    EXPECT_EQ(errLines[9], "trel-ax: ptt-monitor — tap disabled by user-input (#10) — re-arming");
    EXPECT_EQ(errLines[10],
              "trel-ax: ptt-monitor — further tap disables will only be counted (see "
              "`disables=` on the heartbeat)");
    EXPECT_EQ(errLines[11], "trel-ax: ptt-monitor — tap found DISABLED at heartbeat — re-arming");
    // Re-armed: the next key is seen.
    press(CONTROL);
    EXPECT_EQ(m->readLine(10), "mods fn=0 ctrl=1");
    EXPECT_EQ(unexpected_, std::vector<std::string>{});
}

TEST_F(PttMonitorE2E, RunsPastTheEndOfInputUntilItsParentDies) {
    auto m = monitor({}, {}, /*underParent=*/true);
    ASSERT_TRUE(m);
    m->closeStdin();
    press(CONTROL);
    EXPECT_EQ(m->readLine(10), "mods fn=0 ctrl=1");
    EXPECT_TRUE(m->running());
    ASSERT_TRUE(m->killParent());
    EXPECT_EQ(m->wait(10), 0);
}

}  // namespace
