#include "windows/focus_guard/focus_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/lines.h"
#include "platform/testing/in_process_mac.h"
#include "platform/testing/manual_clock.h"
#include "tests/support/case_names.h"

namespace trel::windows {
namespace {

using nlohmann::json;
using platform::testing::InProcessMac;
using platform::testing::ManualClock;
using V = FocusGuardVerdict;

constexpr double NOW = 1000.0;
constexpr int32_t USER = 100, OTHER = 200, TREL = 300;

// ---- the decision --------------------------------------------------------------------------

struct DecideCase {
    const char* name;
    FocusGuardState state;
    int32_t activated, front;
    bool alive;
    FocusGuardVerdict verdict;
};

}  // namespace

void PrintTo(const FocusGuardVerdict& v, std::ostream* os) {
    *os << static_cast<int>(v.kind) << " " << v.word;
}

namespace {

void PrintTo(const DecideCase& c, std::ostream* os) {
    *os << c.name;
}

class FocusGuardDecideTest : public ::testing::TestWithParam<DecideCase> {};

TEST_P(FocusGuardDecideTest, Decides) {
    const DecideCase& c = GetParam();
    EXPECT_EQ(focusGuardDecide(c.state, c.activated, c.front, NOW, c.alive), c.verdict);
}

FocusGuardState armed(int32_t user = USER) {
    return FocusGuardState(true, 0, 0, 0, user, -1000.0, {TREL});
}
FocusGuardState withInput(double at) {
    FocusGuardState s = armed();
    s.userInputAt = at;
    return s;
}
FocusGuardState allowing(double until, int32_t pid) {
    FocusGuardState s = armed();
    s.allowUntil = until;
    s.allowPid = pid;
    return s;
}

const DecideCase DECIDE_CASES[] = {
    {"excluded process", armed(), TREL, TREL, true, V::ignore("trel")},
    {"idle", FocusGuardState(false, 0, 0, 0, USER, -1000.0, {TREL}), OTHER, OTHER, true,
     V::accept("idle")},
    {"excluded while idle", FocusGuardState(false, 0, 0, 0, USER, -1000.0, {TREL}), TREL, TREL,
     true, V::ignore("trel")},
    {"tail after disarm", FocusGuardState(false, NOW + 1, 0, 0, USER, -1000.0, {TREL}), OTHER,
     OTHER, true, V::refront()},
    {"the user application", armed(), USER, USER, true, V::accept("user-app")},
    {"input just within", withInput(NOW - 0.59), OTHER, OTHER, true, V::accept("user-input")},
    {"input too old", withInput(NOW - 0.61), OTHER, OTHER, true, V::refront()},
    {"allowance for that pid", allowing(NOW, OTHER), OTHER, OTHER, true,
     V::accept("intended-raise")},
    {"allowance for any pid", allowing(NOW + 2, 0), OTHER, OTHER, true,
     V::accept("intended-raise")},
    {"allowance for another pid", allowing(NOW + 2, 999), OTHER, OTHER, true, V::refront()},
    {"allowance ended", allowing(NOW - 0.01, 0), OTHER, OTHER, true, V::refront()},
    {"user application gone", armed(), OTHER, OTHER, false, V::accept("no-user-app")},
    {"no user application", armed(0), OTHER, OTHER, true, V::accept("no-user-app")},
    {"stolen and still in front", armed(), OTHER, OTHER, true, V::refront()},
    {"stolen but gone from the front", armed(), OTHER, 400, true, V::ignore("gone")},
};

INSTANTIATE_TEST_SUITE_P(Cases, FocusGuardDecideTest, ::testing::ValuesIn(DECIDE_CASES),
                         [](const ::testing::TestParamInfo<DecideCase>& info) {
                             return tests::support::caseNameOf(info.param.name);
                         });

TEST(FocusGuardKeyIsSwitch, CommandOrConfirmingKeys) {
    EXPECT_TRUE(focusGuardKeyIsSwitch(0, true));
    EXPECT_TRUE(focusGuardKeyIsSwitch(36, false));
    EXPECT_TRUE(focusGuardKeyIsSwitch(53, false));
    EXPECT_TRUE(focusGuardKeyIsSwitch(76, false));
    EXPECT_FALSE(focusGuardKeyIsSwitch(0, false));   // "a"
    EXPECT_FALSE(focusGuardKeyIsSwitch(48, false));  // Tab
}

TEST(FocusGuardRaisePid, ReadsADecimalPidOrAllowsAny) {
    EXPECT_EQ(focusGuardRaisePid(std::string("501")), 501);
    EXPECT_EQ(focusGuardRaisePid(std::string("+501")), 501);
    EXPECT_EQ(focusGuardRaisePid(std::string("-7")), -7);
    EXPECT_EQ(focusGuardRaisePid(std::string("+-7")), 0);
    EXPECT_EQ(focusGuardRaisePid(std::string("501 ")), 0);
    EXPECT_EQ(focusGuardRaisePid(std::string("Safari")), 0);
    EXPECT_EQ(focusGuardRaisePid(std::string("2147483648")), 0);
    EXPECT_EQ(focusGuardRaisePid(std::string("")), 0);
    EXPECT_EQ(focusGuardRaisePid(std::nullopt), 0);
}

// ---- requests and judgements against a world -----------------------------------------------

constexpr const char* WORLD = R"({
  "front": 100,
  "apps": [
    {"pid": 100, "bundleId": "com.example.user", "name": "User App"},
    {"pid": 200, "bundleId": "com.example.thief", "name": "Thief"},
    {"pid": 300, "bundleId": "ai.trel.desktop", "name": "Trel"},
    {"pid": 400, "bundleId": "com.example.third", "name": "Third"}
  ]
})";

class FocusGuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto mac = InProcessMac::fromJSON(WORLD, {&clock_});
        ASSERT_TRUE(mac.ok()) << mac.error().describe();
        mac_ = std::move(*mac);
        guard_ = std::make_unique<FocusGuard>([this](const json& e) { events_.push_back(e); });
        guard_->tap = nullptr;
    }
    void front(int32_t pid) { mac_->control({{"op", "world.front"}, {"pid", pid}}); }
    double now() { return clock_.wallNow(); }

    ManualClock clock_;
    std::unique_ptr<InProcessMac> mac_;
    std::unique_ptr<FocusGuard> guard_;
    std::vector<json> events_;
};

TEST_F(FocusGuardTest, ArmRepliesAndFallsBackToTheFrontApplication) {
    guard_->handle(R"({"op":"arm","exclude":[300, 2.9, "x"],"userPid":300,"tailMs":50000})");
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0], json({{"event", "armed"}, {"userPid", 100}, {"userApp", "User App"}}));
    EXPECT_TRUE(guard_->state.armed);
    EXPECT_EQ(guard_->state.excluded,
              (std::set<int32_t>{2, 300, static_cast<int32_t>(::getpid())}));
    EXPECT_EQ(guard_->tailMs, 10000);
    // The front application excluded too: the previous user application stays.
    front(300);
    guard_->handle(R"({"op":"arm","exclude":[300],"tailMs":-1})");
    EXPECT_EQ(events_.back()["userPid"], 100);
    EXPECT_EQ(guard_->tailMs, 10000);
}

TEST_F(FocusGuardTest, AllowWindowsAndTheirBounds) {
    struct Case {
        const char* line;
        double seconds;
        int32_t pid;
    };
    const Case cases[] = {
        {R"({"op":"allow"})", 3.0, 0},
        {R"({"op":"allow","ms":20000,"pid":200})", 10.0, 200},
        {R"({"op":"allow","ms":-5})", 0.0, 0},
        {R"({"op":"allow","ms":"soon","pid":"200"})", 3.0, 0},
    };
    for (const auto& c : cases) {
        guard_->handle(c.line);
        EXPECT_DOUBLE_EQ(guard_->state.allowUntil, now() + c.seconds) << c.line;
        EXPECT_EQ(guard_->state.allowPid, c.pid) << c.line;
    }
    EXPECT_TRUE(events_.empty());
}

TEST_F(FocusGuardTest, BadLinesAreDropped) {
    for (const char* line :
         {"", "not json", "[1]", R"({"op":1})", R"({"op":"explode"})", "{\"op\":\"arm\xff\"}"})
        guard_->handle(line);
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(guard_->state.armed);
}

TEST_F(FocusGuardTest, LinesBeyondTheLimitsAreDropped) {
    // A good request, padded one byte past the line limit or nested one level too deep.
    std::string padded = R"({"op":"arm","userPid":100})";
    padded.insert(padded.size() - 1, cli::INPUT_LINE_MAX + 1 - padded.size(), ' ');
    const std::string deep = R"({"op":"arm","userPid":100,"x":)" +
                             std::string(cli::JSON_NESTING_MAX, '[') +
                             std::string(cli::JSON_NESTING_MAX, ']') + "}";
    for (const std::string& line : {padded, deep}) guard_->handle(line);
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(guard_->state.armed);
    // At the limits exactly, the same requests are heard.
    padded.erase(padded.size() - 2, 1);
    guard_->handle(padded);
    EXPECT_TRUE(guard_->state.armed);
}

TEST_F(FocusGuardTest, IdleActivationsFollowTheUser) {
    front(200);
    guard_->judge(200);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0],
              json({{"event", "accept"}, {"pid", 200}, {"app", "Thief"}, {"why", "idle"}}));
    EXPECT_EQ(guard_->state.userPid, 200);
    guard_->judge(200);  // the user application again: accepted silently
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(FocusGuardTest, ATheftIsUndone) {
    guard_->handle(R"({"op":"arm","userPid":100})");
    events_.clear();
    front(200);
    guard_->judge(200);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0], json({{"event", "refront"},
                                {"pid", 200},
                                {"app", "Thief"},
                                {"bundle", "com.example.thief"},
                                {"to", 100},
                                {"toApp", "User App"},
                                {"restored", true}}));
    EXPECT_EQ(mac_->withWorld([](trel::sim::World& w) { return w.front(); }), 100);
    // Gone from the front by the time of judgement: nothing.
    front(400);
    guard_->judge(200);
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(FocusGuardTest, AnnouncedRaisesAndRecentInputAreAccepted) {
    guard_->handle(R"({"op":"arm","userPid":100})");
    events_.clear();
    guard_->intendedRaise(std::string("not a pid"));
    front(200);
    guard_->judge(200);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0]["why"], "intended-raise");
    EXPECT_EQ(guard_->state.userPid, 200);

    clock_.advance(4);
    mac_->control({{"op", "world.event"}, {"type", 1}});  // a click, seen by the event system
    front(400);
    guard_->judge(400);
    EXPECT_EQ(events_.back()["why"], "user-input");
}

// An announced raise allows activations for three seconds, no longer.
TEST_F(FocusGuardTest, AnAnnouncedRaiseAllowsThreeSeconds) {
    struct Case {
        double after;
        const char* event;
    } cases[] = {{2.9, "accept"}, {3.1, "refront"}};
    for (const Case& c : cases) {
        front(100);
        guard_->handle(R"({"op":"arm","userPid":100})");
        events_.clear();
        guard_->intendedRaise(std::string("200"));
        clock_.advance(c.after);
        front(200);
        guard_->judge(200);
        ASSERT_EQ(events_.size(), 1u) << c.after;
        EXPECT_EQ(events_[0]["event"], c.event) << c.after;
    }
}

TEST_F(FocusGuardTest, TheTapCountsOnlySwitchingKeys) {
    guard_->handle(R"({"op":"arm","userPid":100})");
    platform::Event letter;
    letter.keyCode = 0;
    guard_->tapEvent(platform::EventType::KeyDown, letter);
    EXPECT_EQ(guard_->state.userInputAt, -1000.0);
    platform::Event command = letter;
    command.flags = platform::EVENT_FLAG_MASK_COMMAND;
    guard_->tapEvent(platform::EventType::KeyDown, command);
    EXPECT_EQ(guard_->state.userInputAt, now());
}

TEST_F(FocusGuardTest, DisarmKeepsGuardingForTheTail) {
    guard_->handle(R"({"op":"arm","userPid":100})");
    guard_->handle(R"({"op":"disarm"})");
    events_.clear();
    clock_.advance(1.9);
    front(200);
    guard_->judge(200);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0]["event"], "refront");
    clock_.advance(0.2);
    front(200);
    guard_->judge(200);
    EXPECT_EQ(events_.back()["why"], "idle");
}

}  // namespace
}  // namespace trel::windows
