// The desk's command line, request lines in and reply lines out, the status report, the lines
// that wait for the server, and the corner-park start and stop.
#include "desk/server/desk_server.h"

#include <gtest/gtest.h>

#include "ax/private_symbols.h"
#include "desk/desk_state.h"
#include "desk/server/desk_args.h"
#include "desk/server/line_cell.h"
#include "platform/testing/in_process_mac.h"

namespace trel::desk {
namespace {

using nlohmann::json;
using platform::testing::InProcessMac;

// ---- Command line ----------------------------------------------------------------------------

struct ArgsCase {
    std::string name;
    std::vector<std::string> args;
    int64_t width, height;
    double wakeTimeout;
    bool fallback;
    std::optional<std::string> ledger;
};

class DeskFlags : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(DeskFlags, UnusableValuesKeepTheirDefaults) {
    const ArgsCase& c = GetParam();
    DeskArgs a = readDeskArgs(c.args);
    EXPECT_EQ(a.width, c.width);
    EXPECT_EQ(a.height, c.height);
    EXPECT_DOUBLE_EQ(a.wakeTimeout, c.wakeTimeout);
    EXPECT_EQ(a.fallback, c.fallback);
    EXPECT_EQ(a.ledgerPath, c.ledger);
}

INSTANTIATE_TEST_SUITE_P(
    Desk, DeskFlags,
    ::testing::Values(
        ArgsCase{"none", {}, 2880, 900, 120, false, std::nullopt},
        ArgsCase{"widthBelow", {"--width=100"}, 640, 900, 120, false, std::nullopt},
        ArgsCase{"widthAbove", {"--width=99999"}, 3840, 900, 120, false, std::nullopt},
        ArgsCase{"widthEmpty", {"--width="}, 2880, 900, 120, false, std::nullopt},
        ArgsCase{"widthText", {"--width=abc"}, 2880, 900, 120, false, std::nullopt},
        ArgsCase{
            "widthFirstOnly", {"--width=abc", "--width=1000"}, 2880, 900, 120, false, std::nullopt},
        ArgsCase{"widthInside", {"--width=1000"}, 1000, 900, 120, false, std::nullopt},
        ArgsCase{
            "widthHuge", {"--width=99999999999999999999999"}, 3840, 900, 120, false, std::nullopt},
        ArgsCase{"widthTrailing", {"--width=1000px"}, 2880, 900, 120, false, std::nullopt},
        ArgsCase{"heightBelow", {"--height=5"}, 2880, 640, 120, false, std::nullopt},
        ArgsCase{"heightInside", {"--height=1000"}, 2880, 1000, 120, false, std::nullopt},
        ArgsCase{"wakeBelow", {"--wake-timeout=0.2"}, 2880, 900, 1, false, std::nullopt},
        ArgsCase{"wakeAbove", {"--wake-timeout=9999"}, 2880, 900, 3600, false, std::nullopt},
        ArgsCase{"wakeText", {"--wake-timeout=x"}, 2880, 900, 120, false, std::nullopt},
        ArgsCase{"wakeInside", {"--wake-timeout=7.5"}, 2880, 900, 7.5, false, std::nullopt},
        ArgsCase{"wakeNaN", {"--wake-timeout=nan"}, 2880, 900, 3600, false, std::nullopt},
        ArgsCase{"fallbackExact", {"--fallback"}, 2880, 900, 120, true, std::nullopt},
        ArgsCase{"fallbackLonger", {"--fallbackx"}, 2880, 900, 120, false, std::nullopt},
        ArgsCase{"ledger",
                 {"--ledger=/no/such/file"},
                 2880,
                 900,
                 120,
                 false,
                 std::string("/no/such/file")},
        ArgsCase{
            "ledgerFirst", {"--ledger=a", "--ledger=b"}, 2880, 900, 120, false, std::string("a")},
        ArgsCase{"ledgerEmpty", {"--ledger="}, 2880, 900, 120, false, std::nullopt},
        ArgsCase{
            "ledgerEmptyFirst", {"--ledger=", "--ledger=b"}, 2880, 900, 120, false, std::nullopt},
        ArgsCase{"unknownIgnored", {"--colour=red", "x"}, 2880, 900, 120, false, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// ---- Request lines ----------------------------------------------------------------------------

struct Lines {
    std::vector<json> out;
    std::vector<int> exits;
    DeskServer::Io io() {
        return {[this](const json& j) { out.push_back(j); },
                [this](int c) { exits.push_back(c); },
                [] { return std::optional<json>(); },
                {}};
    }
};

struct LineCase {
    std::string name;
    std::string line;
    json expected;
    bool waiting = false;
    bool releasing = false;
};

class RequestLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(RequestLines, EachLineIsAnsweredOnce) {
    const LineCase& c = GetParam();
    Lines lines;
    DeskServer server(std::nullopt, lines.io());
    server.waitingForWake = c.waiting;
    server.releaseDeferred = c.releasing;
    server.handle(c.line);
    ASSERT_EQ(lines.out.size(), 1u);
    EXPECT_EQ(lines.out[0], c.expected);
}

const json INVALID = {{"id", nullptr}, {"ok", false}, {"reason", "invalid-request"}};

json unsupported(json id) {
    return {{"id", id}, {"ok", false}, {"reason", "unsupported-op"}};
}

INSTANTIATE_TEST_SUITE_P(
    Desk, RequestLines,
    ::testing::Values(
        LineCase{"empty", "", INVALID}, LineCase{"notJSON", "{id:1", INVALID},
        LineCase{"array", "[1,2]", INVALID}, LineCase{"emptyObject", "{}", INVALID},
        LineCase{"noId", R"({"op":"status"})", INVALID},
        LineCase{"notUTF8", "{\"id\":\"\xff\",\"op\":\"x\"}", INVALID},
        LineCase{"noOp", R"({"id":7})", unsupported(7)},
        LineCase{"opNotText", R"({"id":7,"op":5})", unsupported(7)},
        LineCase{"unknownOp", R"({"id":"a","op":"dance"})", unsupported("a")},
        LineCase{"objectId", R"({"id":{"k":[1,2]},"op":"dance"})", unsupported({{"k", {1, 2}}})},
        LineCase{"nullId", R"({"id":null,"op":"dance"})", unsupported(nullptr)},
        LineCase{"waitingRefusesLaunch",
                 R"({"id":1,"op":"launch"})",
                 {{"id", 1}, {"ok", false}, {"reason", "waiting-for-wake"}},
                 true},
        LineCase{"waitingWinsOverReleasing",
                 R"({"id":1,"op":"send-back"})",
                 {{"id", 1}, {"ok", false}, {"reason", "waiting-for-wake"}},
                 true,
                 true},
        LineCase{"releasingRefusesAdopt",
                 R"({"id":1,"op":"adopt"})",
                 {{"id", 1}, {"ok", false}, {"reason", "releasing"}},
                 false,
                 true},
        LineCase{"waitingStillSaysUnsupported", R"({"id":1,"op":"dance"})", unsupported(1), true},
        LineCase{"waitingAnswersOrder",
                 R"({"id":1,"op":"order"})",
                 {{"id", 1}, {"ok", true}, {"moved", false}, {"columns", json::array()}},
                 true},
        LineCase{"windowOpReachesItsOperation",
                 R"({"id":2,"op":"restore","windowId":11})",
                 {{"id", 2}, {"ok", false}, {"reason", "not-handed"}}}),
    [](const auto& info) { return info.param.name; });

TEST(DeskLines, TheLineLimitIsInBytes) {
    Lines lines;
    DeskServer server(std::nullopt, lines.io());
    // A valid request padded to exactly the limit is answered; one byte more is not.
    auto padded = [](size_t size) {
        std::string line = R"({"id":1,"op":"dance","pad":")";
        line += std::string(size - line.size() - 2, 'x');
        return line + "\"}";
    };
    server.handle(padded(DESK_LINE_MAX));
    server.handle(padded(DESK_LINE_MAX + 1));
    server.handle("", true);
    ASSERT_EQ(lines.out.size(), 3u);
    EXPECT_EQ(lines.out[0], unsupported(1));
    EXPECT_EQ(lines.out[1], INVALID);
    EXPECT_EQ(lines.out[2], INVALID);
}

TEST(DeskLines, APayloadKeepsItsOwnOkAndLosesItsId) {
    Lines lines;
    DeskServer server(std::nullopt, lines.io());
    server.reply("req", {{"ok", false}, {"id", 99}, {"reason", "x"}});
    server.reply(5, {{"id", "other"}});
    ASSERT_EQ(lines.out.size(), 2u);
    EXPECT_EQ(lines.out[0], (json{{"id", "req"}, {"ok", false}, {"reason", "x"}}));
    EXPECT_EQ(lines.out[1], (json{{"id", 5}, {"ok", true}}));
}

TEST(DeskLines, LinesBeforeTheServerAcceptsWaitUpToTheLimit) {
    DeskLineCell cell(DESK_PENDING_MAX);
    for (int i = 0; i < 70; ++i) cell.accept(std::to_string(i), i == 3);
    std::vector<std::string> handled;
    std::vector<bool> oversized;
    cell.open([&](std::string_view line, bool over) {
        handled.emplace_back(line);
        oversized.push_back(over);
    });
    ASSERT_EQ(handled.size(), DESK_PENDING_MAX);
    for (size_t i = 0; i < handled.size(); ++i) EXPECT_EQ(handled[i], std::to_string(i));
    EXPECT_TRUE(oversized[3]);
    EXPECT_FALSE(oversized[4]);
    cell.accept("later", false);
    EXPECT_EQ(handled.back(), "later");
}

// ---- Status, start and stop ----------------------------------------------------------------

const char* WORLD = R"({
  "displays": [{"id": 1, "bounds": [0, 0, 1920, 1080]},
               {"id": 2, "bounds": [1920, 200, 1280, 1024]},
               {"id": 3, "bounds": [0, 1080, 800, 600], "asleep": true}],
  "permissions": {"accessibility": false},
  "clock": {"osVersion": "14.2.1"}
})";

std::unique_ptr<InProcessMac> mac(const char* world = WORLD) {
    auto m = InProcessMac::fromJSON(world);
    EXPECT_TRUE(m) << m.error().describe();
    return m ? std::move(*m) : nullptr;
}

// The private functions resolve through the Mac in force when first read.
struct FreshSymbols {
    FreshSymbols() { forget(); }
    ~FreshSymbols() { forget(); }
    static void forget() {
        ax::axGetWindowFn.invalidate();
        ax::slEventPostToPidFn.invalidate();
    }
};

TEST(DeskStatus, FifteenKeysWithSortedIdsAndInProcessPower) {
    auto m = mac();
    ASSERT_NE(m, nullptr);
    FreshSymbols fresh;
    Lines lines;
    DeskServer server(std::nullopt, lines.io());
    server.handed[30] = {};
    server.handed[4] = {};
    server.handed[12] = {};
    server.owned[900] = {};
    server.owned[-1] = {};
    server.owned[77] = {};
    server.guardWarps = 3;
    server.handle(R"({"id":1,"op":"status"})");
    ASSERT_EQ(lines.out.size(), 1u);
    json s = lines.out[0];
    EXPECT_EQ(s.size(), 17u) << s.dump();  // fifteen keys, "id" and "ok"
    EXPECT_EQ(s["id"], 1);
    EXPECT_EQ(s["ok"], true);
    EXPECT_EQ(s["mode"], "none");
    EXPECT_EQ(s["displayId"], 0);
    EXPECT_EQ(s["bounds"], (json{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}));
    EXPECT_EQ(s["cornerOnly"], false);
    EXPECT_EQ(s["onlineMs"], -1);
    EXPECT_EQ(s["online"], false);
    EXPECT_EQ(s["handed"], json::array({4, 12, 30}));
    EXPECT_EQ(s["owned"], json::array({-1, 77, 900}));
    EXPECT_EQ(s["cursorGuardWarps"], 3);
    EXPECT_EQ(s["waitingForWake"], false);
    EXPECT_EQ(s["releaseDeferred"], false);
    EXPECT_EQ(s["displayPower"], deskDisplayPower());
    EXPECT_EQ(s["displayPower"].size(), 3u);
    EXPECT_EQ(s["axTrusted"], false);
    EXPECT_EQ(s["windowIdentity"], false);
    EXPECT_EQ(s["columns"], json::array());
}

struct PowerCase {
    std::string name;
    std::optional<json> child;
    bool fromChild;
};

class StatusPower : public ::testing::TestWithParam<PowerCase> {};

TEST_P(StatusPower, TheChildsDisplaysElseTheInProcessReading) {
    const PowerCase& c = GetParam();
    auto m = mac();
    ASSERT_NE(m, nullptr);
    Lines lines;
    DeskServer::Io io = lines.io();
    io.childDisplayPower = [&c] { return c.child; };
    DeskServer server(std::nullopt, io);
    json s = server.status();
    EXPECT_EQ(s["displayPower"], c.fromChild ? (*c.child)["displays"] : deskDisplayPower());
}

INSTANTIATE_TEST_SUITE_P(
    Desk, StatusPower,
    ::testing::Values(PowerCase{"child", json{{"displays", {{{"id", 42}}}}}, true},
                      PowerCase{"childAnyValue", json{{"displays", "odd"}}, true},
                      PowerCase{"nothing", std::nullopt, false},
                      PowerCase{"notAnObject", json::array({1}), false},
                      PowerCase{"noDisplaysKey", json{{"other", 1}}, false}),
    [](const auto& info) { return info.param.name; });

TEST(DeskStart, CornerParkStartsOnePointInsideTheBottomRightCorner) {
    auto m = mac();
    ASSERT_NE(m, nullptr);
    FreshSymbols fresh;
    Lines lines;
    DeskServer server(std::nullopt, lines.io());
    server.startWhenAwake(1000, 700, true, 120);
    ASSERT_EQ(lines.out.size(), 1u);
    const json& ready = lines.out[0];
    EXPECT_EQ(ready["event"], "ready");
    EXPECT_EQ(ready["mode"], "corner-park");
    EXPECT_EQ(ready["fallbackReason"], "forced");
    EXPECT_EQ(ready["displayId"], 0);
    // The asleep display is not active, so it is not part of the arrangement.
    EXPECT_EQ(ready["bounds"], (json{{"x", 3199}, {"y", 1223}, {"width", 1000}, {"height", 700}}));
    EXPECT_EQ(ready["cornerOnly"], false);
    EXPECT_EQ(ready["onlineMs"], -1);
    EXPECT_EQ(ready["onlineTargetMs"], 1500);
    EXPECT_EQ(ready["onlineWithinTarget"], false);
    EXPECT_EQ(ready["classes"], false);
    EXPECT_EQ(ready["axTrusted"], false);
    EXPECT_EQ(ready["windowIdentity"], false);
    EXPECT_EQ(ready["pidClick"], false);
    EXPECT_EQ(ready["macOS"], "Version 14.2.1");
    EXPECT_EQ(ready.size(), 14u);
    EXPECT_EQ(server.status()["online"], true);
    EXPECT_EQ(server.startedWidth, 1000);
}

TEST(DeskStart, WithoutAnyDisplayTheParkedAreaStartsAtTheOrigin) {
    auto m = mac(R"({"displays": []})");
    ASSERT_NE(m, nullptr);
    Lines lines;
    DeskServer server(std::nullopt, lines.io());
    server.start(640, 640, true);
    ASSERT_EQ(lines.out.size(), 1u);
    EXPECT_EQ(lines.out[0]["bounds"], (json{{"x", 0}, {"y", 0}, {"width", 640}, {"height", 640}}));
}

TEST(DeskStart, ReadyAndStatusReportTrustAndThePrivateFunctionsPresent) {
    auto m = mac(R"({
      "permissions": {"accessibility": true},
      "symbols": {"default": ["_AXUIElementGetWindow"],
                  "images": {"/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight":
                             ["SLEventPostToPid"]}},
      "displays": {"list": [{"id": 1, "bounds": [0, 0, 1920, 1080]}], "virtual": {}}
    })");
    ASSERT_NE(m, nullptr);
    FreshSymbols fresh;
    Lines lines;
    DeskServer server(std::nullopt, lines.io());
    server.start(2880, 900, true);
    ASSERT_EQ(lines.out.size(), 1u);
    EXPECT_EQ(lines.out[0]["axTrusted"], true);
    EXPECT_EQ(lines.out[0]["windowIdentity"], true);
    EXPECT_EQ(lines.out[0]["pidClick"], true);
    EXPECT_EQ(lines.out[0]["classes"], true);
    EXPECT_EQ(lines.out[0]["bounds"],
              (json{{"x", 1919}, {"y", 1079}, {"width", 2880}, {"height", 900}}));
    json s = server.status();
    EXPECT_EQ(s["axTrusted"], true);
    EXPECT_EQ(s["windowIdentity"], true);
}

TEST(DeskStop, AStopWritesStoppedThenReleasedAndExitsWithItsCode) {
    Lines lines;
    DeskServer server(std::nullopt, lines.io());
    server.stop(0);
    ASSERT_EQ(lines.out.size(), 2u);
    EXPECT_EQ(lines.out[0], json::parse(R"({"event":"stopped","result":{"restored":[],
                             "ended":[],"stranded":[],"kept":[]}})"));
    EXPECT_EQ(lines.out[1],
              json::parse(R"({"event":"released","result":{"displayReleased":true}})"));
    EXPECT_EQ(lines.exits, std::vector<int>{0});
}

TEST(DeskStop, TheExitGateForcesTheEndAfterFourQuitWaitsAndFiveSeconds) {
    EXPECT_DOUBLE_EQ(DESK_EXIT_FALLBACK_S, desk::DESK_QUIT_WAIT * 4 + 5);
    EXPECT_DOUBLE_EQ(DESK_EXIT_FALLBACK_S, 25.0);
}

TEST(DeskStop, AStopWhileWaitingForWakeCancelsTheWait) {
    Lines lines;
    DeskServer server(std::nullopt, lines.io());
    server.waitingForWake = true;
    server.stop(0);
    ASSERT_EQ(lines.out.size(), 1u);
    EXPECT_EQ(lines.out[0],
              json::parse(R"({"event":"stopped","result":{"canceled":"waiting-for-wake"}})"));
    EXPECT_EQ(lines.exits, std::vector<int>{0});
}

TEST(DeskRelease, AReleaseInCornerParkAnswersThenReleasesAtOnce) {
    auto m = mac();
    ASSERT_NE(m, nullptr);
    Lines lines;
    DeskServer server(std::nullopt, lines.io());
    server.start(2880, 900, true);
    server.handle(R"({"id":9,"op":"release"})");
    ASSERT_EQ(lines.out.size(), 3u);
    EXPECT_EQ(lines.out[1], json::parse(R"({"id":9,"ok":true,"restored":[],"ended":[],
                             "stranded":[],"kept":[],"releaseDeferred":false})"));
    EXPECT_EQ(lines.out[2], json::parse(R"({"event":"released","result":{"restored":[],
                             "ended":[],"stranded":[],"kept":[],"displayReleased":true}})"));
    EXPECT_EQ(lines.exits, std::vector<int>{0});
}

TEST(DeskRelease, AReleaseWhileWaitingForWakeCancelsIt) {
    Lines lines;
    DeskServer server(std::nullopt, lines.io());
    server.waitingForWake = true;
    server.handle(R"({"id":"r","op":"release"})");
    ASSERT_EQ(lines.out.size(), 1u);
    EXPECT_EQ(lines.out[0], json::parse(R"({"id":"r","ok":true,"canceled":"waiting-for-wake"})"));
    EXPECT_EQ(lines.exits, std::vector<int>{0});
}

}  // namespace
}  // namespace trel::desk
