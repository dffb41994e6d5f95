// The desk's lifecycle on a stepped clock: "ready" on the strip and every fall-back, waiting for
// the user's displays to wake and giving up, re-placing after a screen wake, giving everything
// back, and releasing the strip at once or once the displays wake, within its longest waits.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ax/private_symbols.h"
#include "cli/lookup.h"
#include "desk/ledger/ledger.h"
#include "desk/server/desk_loop_test_stepped.h"
#include "desk/server/desk_server.h"
#include "platform/testing/in_process_mac.h"
#include "tests/support/harness.h"
#include "windows/displays/displays.h"

namespace trel::desk {
namespace {

using nlohmann::json;
using platform::testing::InProcessMac;
using platform::testing::ManualClock;
using testing::SteppedDeskLoop;
using tests::support::TempDir;

constexpr uint32_t STRIP = 16384;  // the simulator's first virtual display id

// Merged key by key; unlike a merge patch, a null stays (a display that never comes online).
void merge(json& into, const json& from) {
    for (const auto& [key, value] : from.items()) {
        if (value.is_object() && into.contains(key) && into[key].is_object())
            merge(into[key], value);
        else
            into[key] = value;
    }
}

json world(json displaysExtra = json::object(), json extra = json::object()) {
    json w = json::parse(R"({
      "displays": {"list": [{"id": 1, "bounds": [0, 0, 1920, 1080]}], "virtual": {}},
      "symbols": {"default": ["objc_msgSend", "_AXUIElementGetWindow"]},
      "permissions": {"accessibility": true},
      "clock": {"osVersion": "14.5"}
    })");
    merge(w["displays"], displaysExtra);
    merge(w, extra);
    return w;
}

// The main display asleep from the start; awake `wakeAt` seconds after the first request (never
// when negative).
json asleepWorld(double wakeAt) {
    json d = json::parse(R"({"list": [{"id": 1, "bounds": [0, 0, 1920, 1080], "asleep": true}]})");
    if (wakeAt >= 0) d["changes"] = json::array({{{"at", wakeAt}, {"id", 1}, {"asleep", false}}});
    return world(d);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool online(uint32_t id) {
    const std::vector<uint32_t> ids = windows::onlineDisplayIDs();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

struct HiddenSymbols {
    bool was = ax::privateSymbolsHidden;
    explicit HiddenSymbols(bool hidden) { ax::privateSymbolsHidden = hidden; }
    ~HiddenSymbols() { ax::privateSymbolsHidden = was; }
};

struct Desk {
    ManualClock clock;
    std::unique_ptr<InProcessMac> mac;
    SteppedDeskLoop loop{clock};
    TempDir dir = std::move(TempDir::create().value());
    std::string ledgerPath = dir.file("ledger");
    std::vector<json> out;
    std::vector<int> exits;
    std::unique_ptr<DeskServer> server;

    explicit Desk(const json& w, bool withLedger = false) {
        auto m = InProcessMac::fromJSON(w.dump(), InProcessMac::Options{&clock});
        EXPECT_TRUE(m) << m.error().describe();
        if (m) mac = std::move(*m);
        forget();
        // The displays' power is read in this process, as when no child answers.
        server = std::make_unique<DeskServer>(
            withLedger ? std::optional<std::string>(ledgerPath) : std::nullopt,
            DeskServer::Io{[this](const json& j) { out.push_back(j); },
                           [this](int c) { exits.push_back(c); },
                           [] { return std::optional<json>(); },
                           {}});
    }
    ~Desk() {
        server.reset();
        forget();
    }
    static void forget() {
        ax::axGetWindowFn.invalidate();
        ax::slEventPostToPidFn.invalidate();
    }
    std::optional<json> find(const std::string& event, size_t from = 0) const {
        for (size_t i = from; i < out.size(); ++i)
            if (out[i].value("event", "") == event) return out[i];
        return std::nullopt;
    }
    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const json& j : out)
            names.push_back(j.contains("event") ? j["event"].get<std::string>()
                                                : std::string("reply"));
        return names;
    }
    bool ended() const { return !exits.empty(); }
    // The "display-changed" event of a screen wake (the strip's own reconfigurations also say
    // "display-changed").
    std::optional<json> wakeChange() const {
        for (const json& j : out)
            if (j.value("event", "") == "display-changed" && j.value("reason", "") == "wake")
                return j;
        return std::nullopt;
    }
    // Runs the main run loop until the process would have ended, for at most `seconds`.
    void runToEnd(double seconds) {
        loop.run(seconds, [this] { return ended(); });
    }
    void control(const json& request) {
        json a = mac->control(request);
        EXPECT_EQ(a.value("ok", false), true) << a.dump();
    }
};

// ---- Ready
// ----------------------------------------------------------------------------------------

TEST(DeskReady, OnTheStripWithFourteenKeysAndTheLedgerWritten) {
    Desk d(world(json::parse(R"({"virtual": {"onlineAfterMs": 300}})")), true);
    d.server->startWhenAwake(2880, 900, false, 120);
    ASSERT_EQ(d.out.size(), 1u);
    const json& ready = d.out[0];
    EXPECT_EQ(ready.size(), 14u) << ready.dump();
    EXPECT_EQ(ready["event"], "ready");
    EXPECT_EQ(ready["mode"], "virtual-display");
    EXPECT_TRUE(ready["fallbackReason"].is_null());
    EXPECT_EQ(ready["displayId"], STRIP);
    // Placed at the main display's bottom-right corner, touching it at that point only.
    EXPECT_EQ(ready["bounds"], (json{{"x", 1920}, {"y", 1080}, {"width", 2880}, {"height", 900}}));
    EXPECT_EQ(ready["cornerOnly"], true);
    EXPECT_NEAR(ready["onlineMs"].get<double>(), 300, 10.1);
    EXPECT_EQ(ready["onlineTargetMs"], 1500);
    EXPECT_EQ(ready["onlineWithinTarget"], true);
    EXPECT_EQ(ready["classes"], true);
    EXPECT_EQ(ready["axTrusted"], true);
    EXPECT_EQ(ready["windowIdentity"], true);
    EXPECT_EQ(ready["pidClick"], false);
    EXPECT_EQ(ready["macOS"], "Version 14.5");
    EXPECT_EQ(d.server->status()["online"], true);
    // The online wait sleeps in steps of 10 ms.
    EXPECT_FALSE(d.loop.slept.empty());
    EXPECT_DOUBLE_EQ(d.loop.slept.front(), DESK_ONLINE_STEP_S);
    auto ledger = deskReadLedger(d.ledgerPath);
    ASSERT_TRUE(ledger);
    EXPECT_EQ((*ledger)["mode"], "virtual-display");
    EXPECT_EQ((*ledger)["displayId"], STRIP);
    EXPECT_EQ((*ledger)["pid"], ::getpid());
    EXPECT_EQ((*ledger)["handed"], json::array());
}

TEST(DeskReady, AStripSlowerThanTheTargetIsStillUsed) {
    Desk d(world(json::parse(R"({"virtual": {"onlineAfterMs": 1800}})")));
    d.server->start(2880, 900, false);
    ASSERT_EQ(d.out.size(), 1u);
    EXPECT_EQ(d.out[0]["mode"], "virtual-display");
    EXPECT_NEAR(d.out[0]["onlineMs"].get<double>(), 1800, 10.1);
    EXPECT_EQ(d.out[0]["onlineWithinTarget"], false);
}

struct FallbackCase {
    std::string name;
    json displays;
    bool forced = false;
    bool hidden = false;
    std::string reason;
    bool classes = true;
    double waited = 0;  // seconds spent before "ready"
};

class DeskFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(DeskFallback, ParksInTheCornerAndSaysWhy) {
    const FallbackCase& c = GetParam();
    HiddenSymbols hidden(c.hidden);
    Desk d(world(c.displays));
    const double start = d.loop.now();
    d.server->startWhenAwake(1000, 700, c.forced, 120);
    ASSERT_EQ(d.out.size(), 1u);
    const json& ready = d.out[0];
    EXPECT_EQ(ready["mode"], "corner-park");
    EXPECT_EQ(ready["fallbackReason"], c.reason);
    EXPECT_EQ(ready["displayId"], 0);
    EXPECT_EQ(ready["onlineMs"], -1);
    EXPECT_EQ(ready["onlineWithinTarget"], false);
    EXPECT_EQ(ready["cornerOnly"], false);
    EXPECT_EQ(ready["classes"], c.classes);
    EXPECT_EQ(ready["bounds"], (json{{"x", 1919}, {"y", 1079}, {"width", 1000}, {"height", 700}}));
    EXPECT_NEAR(d.loop.now() - start, c.waited, 0.011);
    EXPECT_EQ(windows::onlineDisplayIDs(), std::vector<uint32_t>{1});
    EXPECT_FALSE(d.server->display);
}

INSTANTIATE_TEST_SUITE_P(
    Desk, DeskFallback,
    ::testing::Values(
        FallbackCase{"forced", json::object(), true, false, "forced"},
        FallbackCase{"classesMissing",
                     json::parse(R"({"virtual": {"classes": ["CGVirtualDisplay"]}})"), false, false,
                     "classes-missing", false},
        FallbackCase{"symbolsHidden", json::object(), false, true, "classes-missing", false},
        FallbackCase{"createFailed", json::parse(R"({"virtual": {"init": false}})"), false, false,
                     "create-failed"},
        FallbackCase{"neverOnline", json::parse(R"({"virtual": {"onlineAfterMs": null}})"), false,
                     false, "display-never-online", true, 2.0}),
    [](const auto& info) { return info.param.name; });

// ---- Waiting for wake
// -----------------------------------------------------------------------------

TEST(DeskWake, DisplaysAsleepAtStartAreWaitedForThenTheStripIsMade) {
    Desk d(asleepWorld(3));
    d.server->startWhenAwake(2880, 900, false, 120);
    ASSERT_EQ(d.out.size(), 1u);
    EXPECT_EQ(d.out[0], json::parse(R"({"event":"waiting-for-wake","timeoutMs":120000})"));
    EXPECT_TRUE(d.server->waitingForWake);
    // Meanwhile window operations wait and status answers.
    d.server->handle(R"({"id":1,"op":"launch"})");
    EXPECT_EQ(d.out.back(), json::parse(R"({"id":1,"ok":false,"reason":"waiting-for-wake"})"));
    d.server->handle(R"({"id":2,"op":"status"})");
    EXPECT_EQ(d.out.back()["waitingForWake"], true);

    d.loop.run(10, [&] { return d.find("ready").has_value(); });
    auto woke = d.find("woke");
    ASSERT_TRUE(woke);
    EXPECT_GE((*woke)["waitedMs"].get<double>(), 4000);
    EXPECT_LE((*woke)["waitedMs"].get<double>(), 4250);
    EXPECT_EQ((*woke).size(), 2u);
    auto ready = d.find("ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["mode"], "virtual-display");
    EXPECT_FALSE(d.server->waitingForWake);
    EXPECT_TRUE(d.exits.empty());
    // The wake poll stopped.
    EXPECT_EQ(d.loop.live(), 0u);
}

struct TimeoutCase {
    std::string name;
    double timeout;
};

class DeskWakeTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(DeskWakeTimeout, DisplaysThatStayAsleepEndTheDeskWithStatusFour) {
    Desk d(asleepWorld(-1));
    const double timeout = GetParam().timeout;
    d.server->startWhenAwake(2880, 900, false, timeout);
    d.runToEnd(timeout + 5);
    ASSERT_EQ(d.exits, std::vector<int>{DESK_EXIT_DISPLAYS_ASLEEP});
    ASSERT_EQ(d.out.size(), 2u);
    EXPECT_EQ(d.out[0]["timeoutMs"], static_cast<int64_t>(timeout * 1000));
    EXPECT_EQ(d.out[1]["event"], "refused");
    EXPECT_EQ(d.out[1]["reason"], "displays-asleep");
    // The first poll past the time-out gives up.
    const double waited = d.out[1]["waitedMs"].get<double>();
    EXPECT_GT(waited, timeout * 1000);
    EXPECT_LE(waited, timeout * 1000 + 250.1);
    EXPECT_EQ(d.out[1].size(), 3u);
    // No display was made.
    EXPECT_EQ(windows::onlineDisplayIDs(), std::vector<uint32_t>{1});
}

INSTANTIATE_TEST_SUITE_P(Desk, DeskWakeTimeout,
                         ::testing::Values(TimeoutCase{"oneSecond", 1},
                                           TimeoutCase{"theDefault", 120}),
                         [](const auto& info) { return info.param.name; });

TEST(DeskWake, NoWaitWhenFallBackIsForcedOrNoStripCanBeMade) {
    {
        Desk d(asleepWorld(-1));
        d.server->startWhenAwake(2880, 900, true, 120);
        EXPECT_EQ(d.events(), std::vector<std::string>{"ready"});
    }
    {
        HiddenSymbols hidden(true);
        Desk d(asleepWorld(-1));
        d.server->startWhenAwake(2880, 900, false, 120);
        EXPECT_EQ(d.events(), std::vector<std::string>{"ready"});
        EXPECT_EQ(d.out[0]["fallbackReason"], "classes-missing");
    }
}

TEST(DeskWake, AWakeThatComesBackBeforeTheDelayEndsStillStarts) {
    // A release while waiting ends the process at once; nothing is started afterwards.
    Desk d(asleepWorld(1));
    d.server->startWhenAwake(2880, 900, false, 120);
    d.loop.run(1.3);
    d.server->handle(R"({"id":"r","op":"release"})");
    d.loop.run(5);
    EXPECT_EQ(d.events(), (std::vector<std::string>{"waiting-for-wake", "reply"}));
    EXPECT_EQ(d.out[1], json::parse(R"({"id":"r","ok":true,"canceled":"waiting-for-wake"})"));
    EXPECT_EQ(d.exits, std::vector<int>{0});
}

// ---- Screen wake
// ------------------------------------------------------------------------------------

TEST(DeskScreenWake, TheStripIsPlacedAgainAndReported) {
    Desk d(world());
    d.server->start(2880, 900, false);
    // The system put the strip beside the main display while the screens slept.
    d.control(
        {{"op", "world.displays"}, {"change", {{"id", STRIP}, {"bounds", {1920, 0, 2880, 900}}}}});
    d.server->screensWoke();
    auto changed = d.wakeChange();
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, json::parse(R"({"event":"display-changed","reason":"wake","online":true,
              "bounds":{"x":1920,"y":1080,"width":2880,"height":900},"cornerOnly":true})"));
}

TEST(DeskScreenWake, TheWorkspacesNoticeIsFollowedOneSecondLater) {
    Desk d(world());
    d.server->start(2880, 900, false);
    const size_t queued = d.loop.live();
    d.control({{"op", "world.displays"}, {"screensWake", true}});
    // The notice comes through the main run loop; the re-placing is queued for a second later.
    for (int i = 0; i < 200 && d.loop.live() == queued; ++i)
        platform::RunLoop::main().runFor(0.025);
    ASSERT_EQ(d.loop.live(), queued + 1);
    d.loop.run(0.99);
    EXPECT_FALSE(d.wakeChange());
    d.loop.run(0.02);
    auto changed = d.wakeChange();
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["reason"], "wake");
}

// ---- Teardown -----------------------------------------------------------------------------------

json appsWorld() {
    return world(json::object(), json::parse(R"({"apps": [
      {"pid": 500, "bundleId": "com.example.notes", "name": "Notes", "children": [
        {"id": "n1", "role": "AXWindow", "windowNumber": 11, "frame": [2000, 1100, 600, 400],
         "settable": ["AXPosition", "AXSize"]},
        {"id": "n2", "role": "AXWindow", "windowNumber": 12, "frame": [2100, 1100, 600, 400],
         "settable": ["AXPosition"], "fail": {"AXPosition": -25200}}]},
      {"pid": 700, "bundleId": "com.example.writer", "name": "Writer", "launchDate": 1700000500,
       "workspace": {"refusesQuit": true},
       "onQuit": [{"add": {"role": "AXSheet"}, "to": "doc"}],
       "children": [{"id": "doc", "role": "AXWindow", "windowNumber": 71,
                     "frame": [2400, 1100, 600, 400], "settable": ["AXPosition", "AXSize"]}]},
      {"pid": 800, "bundleId": "com.example.calc", "name": "Calc", "launchDate": 1700000600,
       "workspace": {"quitAfterMs": 400}}
    ]})"));
}

TEST(DeskTeardown, WindowsGoBackAppsEndAndWhatFailedStaysInTheLedger) {
    Desk d(appsWorld(), true);
    d.server->start(2880, 900, false);
    d.server->handed[11] = {500, 11, {{100, 100}, {600, 400}}, "com.example.notes"};
    d.server->handed[12] = {500, 12, {{200, 100}, {600, 400}}, "com.example.notes"};
    d.server->handed[13] = {500, 13, {{300, 100}, {600, 400}}, "com.example.notes"};
    d.server->owned[700] = {700, "com.example.writer", 1700000500, {71}, "write"};
    d.server->owned[800] = {800, "com.example.calc", 1700000600, {}, "calc"};
    d.server->columns = {{"write", {71}}};
    d.server->brought = {71};
    json t = d.server->teardown();
    ASSERT_EQ(t["restored"].size(), 3u);
    EXPECT_EQ(t["restored"][0]["ok"], true);
    EXPECT_EQ(t["restored"][1]["ok"], false);
    EXPECT_EQ(t["restored"][1]["axMove"], -25200);
    EXPECT_EQ(t["restored"][2]["reason"], "window-gone");
    ASSERT_EQ(t["ended"].size(), 2u);
    EXPECT_EQ(t["ended"][0]["reason"], "unsaved-changes");
    EXPECT_EQ(t["ended"][1]["quit"], "polite");
    EXPECT_EQ(t["kept"], json::array({t["ended"][0]}));
    EXPECT_EQ(t["stranded"], json::array({12}));
    EXPECT_TRUE(d.server->owned.empty());
    EXPECT_TRUE(d.server->columns.empty());
    EXPECT_TRUE(d.server->brought.empty());
    EXPECT_FALSE(d.server->guardTimer);
    auto ledger = deskReadLedger(d.ledgerPath);
    ASSERT_TRUE(ledger);
    EXPECT_EQ((*ledger)["handed"].size(), 1u);
    EXPECT_EQ((*ledger)["handed"][0]["windowId"], 12);
    EXPECT_EQ((*ledger)["owned"], json::array());
}

TEST(DeskTeardown, NothingLeftDeletesTheLedger) {
    Desk d(appsWorld(), true);
    d.server->start(2880, 900, true);
    ASSERT_TRUE(exists(d.ledgerPath));
    d.server->handed[11] = {500, 11, {{100, 100}, {600, 400}}, "com.example.notes"};
    json t = d.server->teardown();
    EXPECT_EQ(t["stranded"], json::array());
    EXPECT_FALSE(exists(d.ledgerPath));
}

TEST(DeskTeardown, WhatARecoveryLeftIsWrittenAtOnceAndTriedAgain) {
    Desk d(appsWorld(), true);
    // A launch of Calc asked for just before it came up, by a desk that was killed.
    DeskPendingLaunch launch;
    launch.bundleId = "com.example.calc";
    launch.requestedAt = 1700000599;
    d.server->carry({{500, 11, {{100, 100}, {600, 400}}, "com.example.notes"}},
                    {{700, "com.example.writer", 1700000500, {}, "app-700"}}, {launch});
    auto ledger = deskReadLedger(d.ledgerPath);
    ASSERT_TRUE(ledger) << "written before the desk starts";
    EXPECT_EQ((*ledger)["pid"], ::getpid());
    EXPECT_EQ((*ledger)["handed"][0]["windowId"], 11);
    EXPECT_EQ((*ledger)["owned"][0]["pid"], 700);
    EXPECT_EQ((*ledger)["pending"][0]["bundleId"], "com.example.calc");
    d.server->start(2880, 900, true);
    ledger = deskReadLedger(d.ledgerPath);
    ASSERT_TRUE(ledger);
    EXPECT_EQ((*ledger)["handed"].size(), 1u) << "start keeps what it holds";
    EXPECT_EQ(d.server->status()["handed"], json::array({11}));
    EXPECT_EQ(d.server->status()["owned"], json::array({700}));

    json t = d.server->teardown();
    ASSERT_EQ(t["restored"].size(), 1u);
    EXPECT_EQ(t["restored"][0]["ok"], true) << t.dump();
    ASSERT_EQ(t["ended"].size(), 2u);
    EXPECT_EQ(t["ended"][0]["reason"], "unsaved-changes");
    EXPECT_EQ(t["ended"][1], json::parse(R"({"pid":800,"ok":true,"app":"Calc","quit":"polite"})"));
    EXPECT_TRUE(d.server->pendingLaunches.empty());
    EXPECT_FALSE(exists(d.ledgerPath));
}

TEST(DeskTeardown, NothingCarriedWritesNothing) {
    Desk d(appsWorld(), true);
    d.server->carry({}, {}, {});
    EXPECT_FALSE(exists(d.ledgerPath));
}

// ---- Release and stop
// -----------------------------------------------------------------------------

TEST(DeskRelease, AnAwakeStripIsLetGoAtOnce) {
    Desk d(world());
    d.server->start(2880, 900, false);
    d.server->handle(R"({"id":9,"op":"release"})");
    ASSERT_EQ(d.out.size(), 3u);
    EXPECT_EQ(d.out[1], json::parse(R"({"id":9,"ok":true,"restored":[],"ended":[],
                       "stranded":[],"kept":[],"releaseDeferred":false})"));
    json released = d.out[2];
    EXPECT_EQ(released["event"], "released");
    EXPECT_EQ(released["result"]["displayReleased"], true);
    EXPECT_EQ(released["result"]["deferred"], false);
    EXPECT_DOUBLE_EQ(released["result"]["releaseWaitedMs"].get<double>(), 0);
    EXPECT_EQ(released["result"]["stranded"], json::array());
    EXPECT_EQ(d.exits, std::vector<int>{0});
    EXPECT_EQ(windows::onlineDisplayIDs(), std::vector<uint32_t>{1});
}

struct DeferCase {
    std::string name;
    bool stop;          // a stop instead of a "release" request
    double wakeAfter;   // the displays wake this long after the release; < 0: never
    double releasedAt;  // seconds after the release
};

class DeskDeferredRelease : public ::testing::TestWithParam<DeferCase> {};

TEST_P(DeskDeferredRelease, TheStripWaitsForTheDisplaysThenGoes) {
    const DeferCase& c = GetParam();
    Desk d(world());
    d.server->start(2880, 900, false);
    d.control({{"op", "world.displays"}, {"change", {{"id", 1}, {"asleep", true}}}});
    if (c.wakeAfter >= 0)
        d.control({{"op", "world.displays"},
                   {"change", {{"id", 1}, {"asleep", false}}},
                   {"after", c.wakeAfter}});
    const double start = d.loop.now();
    if (c.stop)
        d.server->stop(0);
    else
        d.server->handle(R"({"id":"r","op":"release"})");
    if (c.stop) {
        EXPECT_EQ(d.events(), (std::vector<std::string>{"ready", "stopped", "release-deferred"}));
    } else {
        EXPECT_EQ(d.events(), (std::vector<std::string>{"ready", "reply", "release-deferred"}));
        EXPECT_EQ(d.out[1]["releaseDeferred"], true);
    }
    EXPECT_TRUE(d.server->releaseDeferred);
    // Meanwhile window operations are refused and status answers.
    d.server->handle(R"({"id":1,"op":"bring-here"})");
    EXPECT_EQ(d.out.back(), json::parse(R"({"id":1,"ok":false,"reason":"releasing"})"));
    d.server->handle(R"({"id":2,"op":"status"})");
    EXPECT_EQ(d.out.back()["releaseDeferred"], true);
    EXPECT_TRUE(online(STRIP));

    d.runToEnd(c.releasedAt + 10);
    ASSERT_EQ(d.exits, std::vector<int>{0});
    json released = *d.find("released");
    EXPECT_EQ(released["result"]["deferred"], true);
    EXPECT_EQ(released["result"]["displayReleased"], true);
    // The poll that first finds the wait over (more than its longest) lets go a second later.
    EXPECT_NEAR(d.loop.now() - start, c.releasedAt, 0.011);
    EXPECT_NEAR(released["result"]["releaseWaitedMs"].get<double>(), c.releasedAt * 1000, 11);
    EXPECT_EQ(released["result"].contains("restored"), !c.stop);
    EXPECT_FALSE(online(STRIP));
}

INSTANTIATE_TEST_SUITE_P(Desk, DeskDeferredRelease,
                         ::testing::Values(DeferCase{"releaseUntilTheDisplaysWake", false, 30, 31},
                                           DeferCase{"releaseAtMostHalfAnHour", false, -1, 1801.25},
                                           DeferCase{"stopUntilTheDisplaysWake", true, 3, 4},
                                           DeferCase{"stopAtMostFifteenSeconds", true, -1, 16.25}),
                         [](const auto& info) { return info.param.name; });

TEST(DeskRelease, ASecondReleaseWhileDeferredRepeatsTheAnswerAndTheFirstToFinishEnds) {
    Desk d(world());
    d.server->start(2880, 900, false);
    d.control({{"op", "world.displays"}, {"change", {{"id", 1}, {"asleep", true}}}});
    d.control({{"op", "world.displays"}, {"change", {{"id", 1}, {"asleep", false}}}, {"after", 5}});
    d.server->handle(R"({"id":1,"op":"release"})");
    d.loop.run(2);
    d.server->handle(R"({"id":2,"op":"release"})");
    EXPECT_EQ(d.out[1]["id"], 1);
    EXPECT_EQ(d.out[3]["id"], 2);
    EXPECT_EQ(d.out[3]["releaseDeferred"], true);
    d.runToEnd(20);
    EXPECT_EQ(d.exits, std::vector<int>{0});
}

TEST(DeskRelease, AStopOrALineThatComesDuringTheQuitWaitWaitsForTheReleaseToAnswer) {
    Desk d(appsWorld());
    d.server->start(2880, 900, false);
    d.server->owned[800] = {800, "com.example.calc", 1700000600, {}, "calc"};
    // Calc takes 0.4 s to quit; meanwhile the exit gate's stop and a status line come in.
    auto arrivals = d.loop.repeat(0.15, [&] {
        d.server->stop(0);
        d.server->handle(R"({"id":"s","op":"status"})");
    });
    d.server->handle(R"({"id":"r","op":"release"})");
    arrivals->cancel();
    ASSERT_GE(d.out.size(), 3u);
    EXPECT_EQ(d.out[1]["id"], "r");
    EXPECT_EQ(d.out[1]["ended"][0]["quit"], "polite");
    EXPECT_EQ(d.out[2]["event"], "released");
    EXPECT_EQ(d.out[2]["result"]["ended"], d.out[1]["ended"]);
    // What came meanwhile ran afterwards, in order, and found nothing left to end.
    ASSERT_GE(d.out.size(), 5u);
    EXPECT_EQ(d.out[3]["event"], "stopped");
    EXPECT_EQ(d.out[3]["result"]["ended"], json::array());
    size_t polite = 0;
    for (const json& e : d.mac->journal())
        if (e.value("kind", "") == "terminate") ++polite;
    EXPECT_EQ(polite, 1u);
    EXPECT_EQ(d.exits.front(), 0);
}

TEST(DeskStop, AStopOnTheStripGivesBackThenReleases) {
    Desk d(world(), true);
    d.server->start(2880, 900, false);
    d.server->stop(0);
    EXPECT_EQ(d.events(), (std::vector<std::string>{"ready", "stopped", "released"}));
    EXPECT_EQ(d.out[1]["result"],
              json::parse(R"({"restored":[],"ended":[],"stranded":[],"kept":[]})"));
    EXPECT_EQ(d.out[2]["result"]["displayReleased"], true);
    EXPECT_EQ(d.out[2]["result"]["deferred"], false);
    EXPECT_FALSE(d.out[2]["result"].contains("restored"));
    EXPECT_EQ(d.exits, std::vector<int>{0});
    EXPECT_FALSE(exists(d.ledgerPath));
}

}  // namespace
}  // namespace trel::desk
