// Synthetic focus and make-key records posted to the simulated window server, the key-window
// wait, the keyboard candidates and the user's typing gap.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "act/act_test_world.h"
#include "act/focus/synthetic_focus.h"
#include "platform/clock.h"
#include "platform/runloop.h"
#include "platform/sim/codec.h"

namespace trel::act {
namespace {

using nlohmann::json;
using testing::EDITOR_PID;
using testing::EDITOR_SECOND_WINDOW;
using testing::EDITOR_WINDOW;
using testing::editorWorld;

// Loose enough for a loaded sanitizer build, tight enough that a wait running to its 0.25 s
// deadline instead of ending when the window turns key still fails.
constexpr double SLACK_S = 0.15;

double nowS() {
    return platform::clock().now();
}

class SyntheticFocusTest : public testing::WorldTest {
  protected:
    void SetUp() override { load(world()); }
    static json world(json records = nullptr) {
        json w = editorWorld({});
        w["apps"][0]["id"] = "editor";
        if (!records.is_null()) w["apps"][0]["records"] = records;
        return w;
    }
    uint64_t lastSeq() {
        auto entries = mac().journal(0);
        return entries.empty() ? 0 : entries.back()["seq"].get<uint64_t>();
    }
    std::vector<json> posted(uint64_t since) {
        std::vector<json> out;
        for (auto& e : mac().journal(since))
            if (e["kind"] == "post-record") out.push_back(e);
        return out;
    }
    static std::string hexOf(const SyntheticRecord& r) {
        return platform::sim::hexEncode(std::string(r.begin(), r.end()));
    }
    void input(const json& changes) {
        json op = changes;
        op["op"] = "world.input";
        ASSERT_EQ(mac().control(op).value("ok", false), true) << op.dump();
    }
};

TEST_F(SyntheticFocusTest, AFocusRecordReachesTheProcess) {
    for (bool focus : {true, false}) {
        uint64_t since = lastSeq();
        EXPECT_TRUE(postSyntheticFocus(EDITOR_PID, EDITOR_WINDOW, focus));
        auto records = posted(since);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["to"], EDITOR_PID);
        EXPECT_EQ(records[0]["bytes"], hexOf(syntheticFocusRecord(EDITOR_WINDOW, focus)));
        EXPECT_EQ(records[0]["record"],
                  (json{{"type", "focus"}, {"window", EDITOR_WINDOW}, {"focus", focus}}));
    }
}

TEST_F(SyntheticFocusTest, NothingIsPostedWithoutTheMeans) {
    uint64_t since = lastSeq();
    EXPECT_FALSE(postSyntheticFocus(777, EDITOR_WINDOW, true));  // no such process
    EXPECT_FALSE(postMakeKey(777, EDITOR_WINDOW));
    ::setenv("TREL_AX_HIDE_PRIVATE", "1", 1);
    load(world());
    ::unsetenv("TREL_AX_HIDE_PRIVATE");
    EXPECT_FALSE(postSyntheticFocus(EDITOR_PID, EDITOR_WINDOW, true));
    EXPECT_FALSE(postMakeKey(EDITOR_PID, EDITOR_WINDOW));
    EXPECT_TRUE(posted(since).empty());

    // A record needs both the process's serial number and the function that posts it.
    for (const char* missing : {"GetProcessForPID", "SLPSPostEventRecordTo"}) {
        json w = world();
        w["symbols"] = testing::privateSymbolsWithout(missing);
        load(w);
        uint64_t before = lastSeq();
        EXPECT_FALSE(postSyntheticFocus(EDITOR_PID, EDITOR_WINDOW, true)) << missing;
        EXPECT_FALSE(postMakeKey(EDITOR_PID, EDITOR_WINDOW)) << missing;
        EXPECT_TRUE(posted(before).empty()) << missing;
    }
}

TEST_F(SyntheticFocusTest, MakeKeyPostsTwoRecordsAndMovesTheKeyWindow) {
    ASSERT_EQ(focusedWindowNumber(EDITOR_PID), EDITOR_WINDOW);
    uint64_t since = lastSeq();
    EXPECT_TRUE(postMakeKey(EDITOR_PID, EDITOR_SECOND_WINDOW));
    auto records = posted(since);
    ASSERT_EQ(records.size(), 2u);
    auto expected = makeKeyRecords(EDITOR_SECOND_WINDOW);
    EXPECT_EQ(records[0]["bytes"], hexOf(expected[0]));
    EXPECT_EQ(records[1]["bytes"], hexOf(expected[1]));
    EXPECT_EQ(focusedWindowNumber(EDITOR_PID), EDITOR_SECOND_WINDOW);
}

TEST_F(SyntheticFocusTest, RefusedRecords) {
    load(world({{"refuse", {{"code", 1001}, {"times", 1}}}}));
    uint64_t since = lastSeq();
    EXPECT_FALSE(postMakeKey(EDITOR_PID, EDITOR_SECOND_WINDOW));
    EXPECT_EQ(posted(since).size(), 1u);  // the first refusal stops the posting
    EXPECT_EQ(focusedWindowNumber(EDITOR_PID), EDITOR_WINDOW);
    EXPECT_TRUE(postMakeKey(EDITOR_PID, EDITOR_SECOND_WINDOW));  // only one was refused

    load(world({{"refuse", 1000}}));
    EXPECT_FALSE(postSyntheticFocus(EDITOR_PID, EDITOR_WINDOW, true));
}

TEST_F(SyntheticFocusTest, FocusedWindowNumber) {
    EXPECT_EQ(focusedWindowNumber(EDITOR_PID), EDITOR_WINDOW);
    EXPECT_FALSE(focusedWindowNumber(777));
    json noNumber = world();
    noNumber["apps"][0]["children"][0].erase("windowNumber");
    load(noNumber);
    EXPECT_FALSE(focusedWindowNumber(EDITOR_PID));
}

TEST_F(SyntheticFocusTest, WaitingForTheKeyWindow) {
    // A window already key is seen by the first read, before the run loop runs: a timer due at
    // once has not fired when the wait returns (told by the loop, not by a clock a busy machine
    // can stretch).
    bool pumped = false;
    auto due = platform::TimerSource::create(platform::RunLoop::main().queue(), 0, 0,
                                             [&pumped] { pumped = true; });
    EXPECT_TRUE(waitForFocusedWindow(EDITOR_PID, EDITOR_WINDOW));
    EXPECT_FALSE(pumped);

    ASSERT_TRUE(postMakeKey(EDITOR_PID, EDITOR_SECOND_WINDOW));
    EXPECT_TRUE(waitForFocusedWindow(EDITOR_PID, EDITOR_SECOND_WINDOW));

    // The application makes the window key 50 ms later, from the main run loop: the wait sees it
    // only if it keeps that loop running.
    auto timer = platform::TimerSource::create(platform::RunLoop::main().queue(), 0.05, 0, [&] {
        mac().control({{"op", "world.set"},
                       {"element", "editor"},
                       {"attrs", {{"AXFocusedWindow", {{"element", "win"}}}}}});
    });
    double start = nowS();
    EXPECT_TRUE(waitForFocusedWindow(EDITOR_PID, EDITOR_WINDOW));
    EXPECT_GE(nowS() - start, 0.045);
    EXPECT_LT(nowS() - start, 0.05 + SLACK_S);

    load(world({{"keyIgnored", true}}));
    ASSERT_TRUE(postMakeKey(EDITOR_PID, EDITOR_SECOND_WINDOW));
    start = nowS();
    EXPECT_FALSE(waitForFocusedWindow(EDITOR_PID, EDITOR_SECOND_WINDOW));
    EXPECT_GE(nowS() - start, 0.249);
    EXPECT_LT(nowS() - start, 0.25 + SLACK_S);
}

TEST_F(SyntheticFocusTest, KeyCandidates) {
    json w = world();
    json& windows = w["apps"][0]["children"];
    windows.push_back({{"id", "minimised"},
                       {"role", "AXWindow"},
                       {"windowNumber", 45},
                       {"attrs", {{"AXMinimized", true}}}});
    windows.push_back({{"id", "panel"}, {"role", "AXWindow"}, {"windowNumber", 46}, {"layer", 3}});
    windows.push_back({{"id", "unnumbered"}, {"role", "AXWindow"}});
    load(w);
    EXPECT_EQ(keyCandidateWindows(EDITOR_PID),
              (std::vector<uint32_t>{EDITOR_WINDOW, EDITOR_SECOND_WINDOW}));
    EXPECT_EQ(keyCandidateWindows(testing::OTHER_PID),
              (std::vector<uint32_t>{testing::OTHER_WINDOW}));
    EXPECT_TRUE(keyCandidateWindows(777).empty());

    // Without the window list no window is known to be on the normal layer.
    w["windowServer"] = {{"fail", {0}}};
    load(w);
    EXPECT_TRUE(keyCandidateWindows(EDITOR_PID).empty());
}

TEST_F(SyntheticFocusTest, TypingGap) {
    input({{"keyDownAgoMs", 500}});
    EXPECT_NEAR(secondsSinceUserKey(), 0.5, 0.05);
    double start = nowS();
    EXPECT_TRUE(waitForUserTypingGap());
    EXPECT_LT(nowS() - start, 0.01);

    // The user stopped 0.2 s ago: the gap of 0.4 s comes within the budget.
    input({{"keyDownAgoMs", 200}});
    start = nowS();
    EXPECT_TRUE(waitForUserTypingGap());
    EXPECT_GE(nowS() - start, 0.19);
    EXPECT_LT(nowS() - start, 0.25 + SLACK_S);

    // A user who keeps typing, every 100 ms, from the main run loop.
    input({{"keyDown", true}});
    auto typing = platform::TimerSource::create(platform::RunLoop::main().queue(), 0, 0.1, [&] {
        input({{"keyDown", true}});
    });
    start = nowS();
    EXPECT_FALSE(waitForUserTypingGap());
    EXPECT_GE(nowS() - start, 1.2);
    EXPECT_LT(nowS() - start, 1.2 + 0.05 + SLACK_S);
    typing->cancel();

    input({{"noKeys", true}});
    EXPECT_GT(secondsSinceUserKey(), 1e6);
}

}  // namespace
}  // namespace trel::act
