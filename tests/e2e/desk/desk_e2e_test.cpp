// `desk`, `desk-restore`, `desk-layout` and `display-power` as the desktop application runs them,
// against trel-sim: request lines on stdin, replies and events on stdout, the single-instance lock,
// the crash ledger, the strip and waking displays, and the ways a desk stops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

const json DISPLAYS = json::array(
    {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}},
     {{"id", 2}, {"bounds", {1920, 0, 1280, 1024}}, {"asleep", true}},
     {{"id", 7}, {"bounds", {-800, 0, 800, 600}}, {"vendor", 0x7A71}, {"model", 0x4453}}});

json world(const json& displays = DISPLAYS) {
    return {{"displays", displays}, {"clock", {{"osVersion", "14.5"}}}};
}

class DeskE2E : public ::testing::Test {
  protected:
    void start(const json& w = world()) {
        auto sim = SimProcess::start(w.dump());
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(sim).value();
    }
    void SetUp() override { start(); }

    std::unique_ptr<Child> desk(const std::vector<std::string>& flags = {"--fallback"}) {
        std::vector<std::string> args = {"desk"};
        args.insert(args.end(), flags.begin(), flags.end());
        auto child = sim_->startTrelAx(args);
        EXPECT_TRUE(child.ok()) << child.error().describe();
        return child.ok() ? std::move(child).value() : nullptr;
    }
    std::unique_ptr<Child> deskUnderParent() {
        auto child = sim_->startTrelAxUnderParent({"desk", "--fallback"});
        EXPECT_TRUE(child.ok()) << child.error().describe();
        return child.ok() ? std::move(child).value() : nullptr;
    }
    static json next(Child& c, double seconds = 15) {
        auto line = c.readLine(seconds);
        if (!line) return json();
        return json::parse(*line, nullptr, false);
    }
    // The lines a stop writes, then its exit status.
    static void expectStopped(Child& c) {
        json stopped = next(c);
        EXPECT_EQ(stopped["event"], "stopped") << stopped.dump();
        EXPECT_EQ(stopped["result"],
                  json::parse(R"({"restored":[],"ended":[],"stranded":[],"kept":[]})"));
        json released = next(c);
        EXPECT_EQ(released,
                  json::parse(R"({"event":"released","result":{"displayReleased":true}})"));
        EXPECT_EQ(c.wait(30), 0);
    }

    // The user's private state directory, as trel-ax finds it under this simulator's environment.
    std::string lockPath() const { return sim_->dir().file("trel-ax/trel-desk.lock"); }

    std::unique_ptr<SimProcess> sim_;
};

TEST_F(DeskE2E, ParksInTheCornerAnswersStatusAndStopsAtTheEndOfInput) {
    auto d = desk({"--fallback", "--width=1000", "--height=700"});
    ASSERT_NE(d, nullptr);
    json ready = next(*d);
    EXPECT_EQ(ready["event"], "ready") << ready.dump() << d->errorText();
    EXPECT_EQ(ready["mode"], "corner-park");
    EXPECT_EQ(ready["fallbackReason"], "forced");
    EXPECT_EQ(ready["bounds"], (json{{"x", 1919}, {"y", 1079}, {"width", 1000}, {"height", 700}}));
    EXPECT_EQ(ready["macOS"], "Version 14.5");
    ASSERT_TRUE(d->writeLine(R"({"id":{"n":1},"op":"status"})"));
    json status = next(*d);
    EXPECT_EQ(status["id"], (json{{"n", 1}}));
    EXPECT_EQ(status["ok"], true);
    EXPECT_EQ(status.size(), 17u) << status.dump();
    EXPECT_EQ(status["mode"], "corner-park");
    EXPECT_EQ(status["online"], true);
    // The child `display-power` sees the same Mac.
    EXPECT_EQ(status["displayPower"],
              json::parse(R"([{"id":1,"asleep":false,"active":true,"desk":false},
                              {"id":2,"asleep":true,"active":false,"desk":false},
                              {"id":7,"asleep":false,"active":true,"desk":true}])"));
    d->closeStdin();
    expectStopped(*d);
    EXPECT_EQ(d->errorText(), "");
}

TEST_F(DeskE2E, ASecondDeskIsRefusedWithOneLineAndStatusThree) {
    auto first = desk();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(next(*first)["event"], "ready");
    ASSERT_TRUE(sim_->dir().write("ledger.json", "{}").ok());
    auto second =
        sim_->runTrelAx({"desk", "--fallback", "--ledger=" + sim_->dir().file("ledger.json")});
    EXPECT_EQ(second.out, "{\"event\":\"refused\",\"reason\":\"desk-already-running\"}\n");
    EXPECT_EQ(second.status, 3);
    // The lock is a private file in the user's private state directory.
    struct stat st {};
    ASSERT_EQ(::lstat(lockPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    first->closeStdin();
    expectStopped(*first);
}

TEST_F(DeskE2E, ALockPathThatIsALinkIsNeverFollowed) {
    ASSERT_EQ(::mkdir(sim_->dir().file("trel-ax").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(sim_->dir().file("elsewhere").c_str(), lockPath().c_str()), 0);
    auto r = sim_->runTrelAx({"desk", "--fallback"});
    EXPECT_EQ(r.out, "{\"event\":\"refused\",\"reason\":\"desk-already-running\"}\n");
    EXPECT_EQ(r.status, 3);
    struct stat st {};
    EXPECT_NE(::lstat(sim_->dir().file("elsewhere").c_str(), &st), 0) << "nothing was created";
}

TEST_F(DeskE2E, ALedgerThatExistsIsReportedBeforeReadyAndAMissingOneIsNot) {
    ASSERT_TRUE(sim_->dir().write("ledger.json", "{}").ok());
    for (bool exists : {true, false}) {
        const std::string path = sim_->dir().file(exists ? "ledger.json" : "none.json");
        auto d = desk({"--fallback", "--ledger=" + path});
        ASSERT_NE(d, nullptr);
        json first = next(*d);
        if (exists) {
            EXPECT_EQ(first["event"], "recovered") << first.dump();
            first = next(*d);
        }
        EXPECT_EQ(first["event"], "ready") << first.dump();
        d->closeStdin();
        expectStopped(*d);
    }
}

TEST_F(DeskE2E, SigtermStopsThroughTheExitGate) {
    auto d = desk();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(next(*d)["event"], "ready");
    ASSERT_TRUE(d->signal(SIGTERM));
    expectStopped(*d);
}

TEST_F(DeskE2E, TheParentsDeathStopsTheDesk) {
    auto d = deskUnderParent();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(next(*d)["event"], "ready");
    ASSERT_TRUE(d->killParent());
    expectStopped(*d);
}

TEST_F(DeskE2E, AnOversizedLineIsAnsweredOnceAndTheNextLineStillCounts) {
    auto d = desk();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(next(*d)["event"], "ready");
    ASSERT_TRUE(d->write(R"({"id":1,"op":"status","pad":")" + std::string(200000, 'x') + "\"}\n"));
    ASSERT_TRUE(d->writeLine(R"({"id":2,"op":"dance"})"));
    EXPECT_EQ(next(*d), json::parse(R"({"id":null,"ok":false,"reason":"invalid-request"})"));
    EXPECT_EQ(next(*d), json::parse(R"({"id":2,"ok":false,"reason":"unsupported-op"})"));
    d->closeStdin();
    expectStopped(*d);
}

TEST_F(DeskE2E, WithoutTheForcedFallbackTheReasonSaysWhy) {
    // No private classes on this Mac.
    auto d = desk({});
    ASSERT_NE(d, nullptr);
    json ready = next(*d);
    EXPECT_EQ(ready["fallbackReason"], "classes-missing") << ready.dump();
    EXPECT_EQ(ready["classes"], false);
    d->closeStdin();
    expectStopped(*d);
}

TEST_F(DeskE2E, AReleaseRequestReleasesAndEnds) {
    auto d = desk();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(next(*d)["event"], "ready");
    ASSERT_TRUE(d->writeLine(R"({"id":"r","op":"release"})"));
    EXPECT_EQ(next(*d)["releaseDeferred"], false);
    EXPECT_EQ(next(*d)["event"], "released");
    EXPECT_EQ(d->wait(30), 0);
}

// ---- The strip, waking, the crash ledger and desk-restore -------------------------------------

// A Mac that can make the strip, with Notes holding a window the desk once took, and Writer, which
// the desk once launched.
json stripWorld(const json& main = {{"id", 1}, {"bounds", {0, 0, 1920, 1080}}}) {
    json w = json::parse(R"({
      "apps": [
        {"pid": 500, "bundleId": "com.example.notes", "name": "Notes", "children": [
          {"id": "w11", "role": "AXWindow", "windowNumber": 11, "frame": [2000, 1100, 600, 400],
           "settable": ["AXPosition", "AXSize"]}]},
        {"pid": 700, "bundleId": "com.example.writer", "name": "Writer",
         "launchDate": 1700000500.5, "workspace": {"quitAfterMs": 300}}
      ],
      "displays": {"list": [], "virtual": {}},
      "symbols": {"default": ["objc_msgSend", "_AXUIElementGetWindow"]},
      "permissions": {"accessibility": true},
      "clock": {"osVersion": "14.5"}
    })");
    w["displays"]["list"].push_back(main);
    return w;
}

const json LEDGER = json::parse(R"({"displayId": 0, "mode": "virtual-display", "pid": 1,
  "handed": [{"bundleId": "com.example.notes", "pid": 500, "windowId": 11,
              "frame": {"x": 100, "y": 120, "width": 640, "height": 480}}],
  "owned": [{"bundleId": "com.example.writer", "launchedAt": 1700000500.0, "pid": 700}]})");

TEST_F(DeskE2E, DeskRestoreNeedsItsLedgerFlag) {
    auto r = sim_->runTrelAx({"desk-restore"});
    EXPECT_EQ(r.out, "{\"ok\":false,\"reason\":\"ledger-required\"}\n");
    EXPECT_EQ(r.status, 0);
    r = sim_->runTrelAx({"desk-restore", "--ledger="});
    EXPECT_EQ(json::parse(r.out),
              json::parse(R"({"ok":true,"restored":[],"ended":[],"ledger":"none"})"));
    EXPECT_EQ(r.status, 0);
}

TEST_F(DeskE2E, DeskRestorePutsWindowsBackEndsAppsAndDeletesTheLedger) {
    start(stripWorld());
    ASSERT_TRUE(sim_->dir().write("ledger.json", LEDGER.dump()).ok());
    const std::string path = sim_->dir().file("ledger.json");
    auto r = sim_->runTrelAx({"desk-restore", "--ledger=" + path});
    ASSERT_EQ(r.status, 0);
    json result = json::parse(r.out);
    EXPECT_EQ(result["ok"], true) << r.out << r.err;
    EXPECT_EQ(result["restored"][0]["landed"],
              (json{{"x", 100}, {"y", 120}, {"width", 640}, {"height", 480}}));
    EXPECT_EQ(result["ended"][0],
              json::parse(R"({"pid":700,"ok":true,"app":"Writer","quit":"polite"})"));
    EXPECT_EQ(result["ghostDisplays"], json::array());
    struct stat st {};
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << "the ledger is gone";
}

TEST_F(DeskE2E, ADeskRecoversTheLedgerThenKeepsItsOwnOnTheStrip) {
    start(stripWorld());
    ASSERT_TRUE(sim_->dir().write("ledger.json", LEDGER.dump()).ok());
    const std::string path = sim_->dir().file("ledger.json");
    auto d = desk({"--ledger=" + path});
    ASSERT_NE(d, nullptr);
    json recovered = next(*d);
    EXPECT_EQ(recovered["event"], "recovered") << recovered.dump() << d->errorText();
    EXPECT_EQ(recovered["result"]["ok"], true) << recovered.dump();
    json ready = next(*d);
    EXPECT_EQ(ready["mode"], "virtual-display") << ready.dump();
    EXPECT_TRUE(ready["fallbackReason"].is_null());
    EXPECT_EQ(ready["cornerOnly"], true);
    // The new desk's own ledger.
    auto written = trel::tests::support::readFile(path);
    ASSERT_TRUE(written.ok());
    json ledger = json::parse(*written);
    EXPECT_EQ(ledger["mode"], "virtual-display");
    EXPECT_EQ(ledger["displayId"], ready["displayId"]);
    EXPECT_EQ(ledger["pid"], d->pid());
    // Ending with nothing held deletes it.
    d->closeStdin();
    json stopped = next(*d);
    EXPECT_EQ(stopped["event"], "stopped");
    json released = next(*d);
    EXPECT_EQ(released["result"]["displayReleased"], true) << released.dump();
    EXPECT_EQ(released["result"]["deferred"], false);
    EXPECT_EQ(d->wait(30), 0);
    struct stat st {};
    EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST_F(DeskE2E, DeskRestoreNeverUndoesARunningDesk) {
    start(stripWorld());
    const std::string path = sim_->dir().file("ledger.json");
    auto d = desk({"--fallback", "--ledger=" + path});
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(next(*d)["event"], "ready");
    auto r = sim_->runTrelAx({"desk-restore", "--ledger=" + path});
    EXPECT_EQ(r.out, "{\"ok\":false,\"reason\":\"desk-running\"}\n");
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << "the ledger stays";
    d->closeStdin();
    expectStopped(*d);
}

TEST_F(DeskE2E, TheStripEndedByTheSystemAndAScreenWakeAreReported) {
    start(stripWorld());
    auto d = desk({});
    ASSERT_NE(d, nullptr);
    json ready = next(*d);
    ASSERT_EQ(ready["mode"], "virtual-display") << ready.dump() << d->errorText();
    auto woke = sim_->control().command({{"op", "world.displays"}, {"screensWake", true}});
    ASSERT_TRUE(woke.ok()) << woke.error().describe();
    // Other display events may come between; the wake's comes about a second later.
    json changed = json::object();
    for (int i = 0; i < 10 && changed.value("reason", "") != "wake"; ++i) changed = next(*d, 10);
    EXPECT_EQ(changed["event"], "display-changed") << changed.dump();
    EXPECT_EQ(changed["online"], true);
    EXPECT_EQ(changed["cornerOnly"], true);
    auto ended = sim_->control().command({{"op", "world.displays"}, {"terminate", true}});
    ASSERT_TRUE(ended.ok()) << ended.error().describe();
    json terminated = json::object();
    for (int i = 0; i < 10 && terminated.value("event", "") != "display-terminated"; ++i)
        terminated = next(*d, 10);
    EXPECT_EQ(terminated, json::parse(R"({"event":"display-terminated"})"));
    d->closeStdin();
    json stopped = json::object();
    for (int i = 0; i < 10 && stopped.value("event", "") != "stopped"; ++i) stopped = next(*d, 10);
    EXPECT_EQ(stopped["event"], "stopped");
    EXPECT_EQ(d->wait(30), 0);
}

TEST_F(DeskE2E, DisplaysAsleepAreWaitedForAndAStartThatWaitsTooLongIsRefused) {
    json asleep = {{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"asleep", true}};
    start(stripWorld(asleep));
    auto refused = desk({"--wake-timeout=1"});
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(next(*refused), json::parse(R"({"event":"waiting-for-wake","timeoutMs":1000})"));
    json gaveUp = next(*refused);
    EXPECT_EQ(gaveUp["event"], "refused") << gaveUp.dump();
    EXPECT_EQ(gaveUp["reason"], "displays-asleep");
    EXPECT_GT(gaveUp["waitedMs"].get<double>(), 1000);
    EXPECT_EQ(refused->wait(30), 4);

    auto d = desk({});
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(next(*d)["event"], "waiting-for-wake");
    ASSERT_TRUE(d->writeLine(R"({"id":1,"op":"adopt"})"));
    EXPECT_EQ(next(*d), json::parse(R"({"id":1,"ok":false,"reason":"waiting-for-wake"})"));
    auto wake = sim_->control().command(
        {{"op", "world.displays"}, {"change", {{"id", 1}, {"asleep", false}}}});
    ASSERT_TRUE(wake.ok()) << wake.error().describe();
    json woke = next(*d);
    EXPECT_EQ(woke["event"], "woke") << woke.dump();
    EXPECT_GE(woke["waitedMs"].get<double>(), 1000);
    json ready = next(*d);
    EXPECT_EQ(ready["mode"], "virtual-display") << ready.dump();
    d->closeStdin();
    EXPECT_EQ(next(*d)["event"], "stopped");
    EXPECT_EQ(next(*d)["event"], "released");
    EXPECT_EQ(d->wait(30), 0);
}

// ---- Ending a desk that holds something
// ----------------------------------------------------------

// A Mac with a strip where Notes shows a window the desk adopts and Writer is the application the
// desk launches; `writer` changes how Writer takes a quit request.
json holdingWorld(const json& writer) {
    json w = json::parse(R"({
      "apps": [
        {"pid": 500, "bundleId": "com.example.notes", "name": "Notes", "children": [
          {"id": "w11", "role": "AXWindow", "windowNumber": 11, "frame": [100, 120, 640, 480],
           "settable": ["AXPosition", "AXSize"]}]},
        {"pid": 700, "bundleId": "com.example.writer", "name": "Writer", "running": false,
         "launchDate": 1700000500.5, "onLaunch": [
          {"after": 200, "add": {"id": "w71", "role": "AXWindow", "windowNumber": 71,
            "frame": [300, 300, 600, 400], "settable": ["AXPosition", "AXSize"]}}]}
      ],
      "displays": {"list": [{"id": 1, "bounds": [0, 0, 1920, 1080]}], "virtual": {}},
      "symbols": {"default": ["objc_msgSend", "_AXUIElementGetWindow"]},
      "permissions": {"accessibility": true},
      "clock": {"osVersion": "14.5"}
    })");
    w["apps"][1].merge_patch(writer);
    return w;
}

enum class Ending { Sigterm, EndOfInput, Release, ReleaseThenEndOfInput };

struct EndingCase {
    std::string name;
    json writer;  // how Writer takes a quit request
    Ending ending;
    json ended;   // the desk's result for Writer
    bool forced;  // a forced end was sent
    // Control requests to the simulator once the desk holds everything.
    json meanwhile = json::array();
    size_t polite = 1;  // polite quit requests sent
    // Writer would not end: it stays in the ledger, which a later desk-restore settles.
    bool writerLeft = false;
};

class DeskEndingE2E : public ::testing::TestWithParam<EndingCase> {};

// Lines up to the first whose `key` is `value`, the others kept in `seen`.
json lineWith(Child& c, const std::string& key, const json& value, std::vector<json>& seen) {
    for (int i = 0; i < 100; ++i) {
        auto line = c.readLine(15);
        if (!line) return json();
        json j = json::parse(*line, nullptr, false);
        if (j.is_object() && j.contains(key) && j[key] == value) return j;
        seen.push_back(j);
    }
    return json();
}

TEST_P(DeskEndingE2E, EverythingHeldIsGivenBackAndTheLaunchedAppEnded) {
    const EndingCase& c = GetParam();
    auto sim = SimProcess::start(holdingWorld(c.writer).dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    const std::string path = (*sim)->dir().file("ledger.json");
    auto started = (*sim)->startTrelAx({"desk", "--ledger=" + path});
    ASSERT_TRUE(started.ok()) << started.error().describe();
    Child& d = **started;
    std::vector<json> seen;
    json ready = lineWith(d, "event", "ready", seen);
    ASSERT_EQ(ready["mode"], "virtual-display") << ready.dump() << d.errorText();
    EXPECT_EQ(ready.size(), 14u) << ready.dump();

    ASSERT_TRUE(d.writeLine(R"({"id":1,"op":"adopt","pid":500,"windowId":11})"));
    json adopted = lineWith(d, "id", 1, seen);
    ASSERT_EQ(adopted["ok"], true) << adopted.dump() << d.errorText();
    ASSERT_TRUE(d.writeLine(R"({"id":2,"op":"launch","bundleId":"com.example.writer"})"));
    json launched = lineWith(d, "id", 2, seen);
    ASSERT_EQ(launched["ok"], true) << launched.dump() << d.errorText();
    ASSERT_EQ(launched["pid"], 700);
    json held = json::parse(*trel::tests::support::readFile(path));
    ASSERT_EQ(held["handed"].size(), 1u) << held.dump();
    ASSERT_EQ(held["owned"].size(), 1u) << held.dump();
    for (const json& request : c.meanwhile) {
        auto done = (*sim)->control().command(request);
        ASSERT_TRUE(done.ok()) << request.dump() << done.error().describe();
    }

    switch (c.ending) {
        case Ending::Sigterm:
            ASSERT_TRUE(d.signal(SIGTERM));
            break;
        case Ending::EndOfInput:
            d.closeStdin();
            break;
        case Ending::Release:
            ASSERT_TRUE(d.writeLine(R"({"id":"r","op":"release"})"));
            break;
        case Ending::ReleaseThenEndOfInput:
            // The desktop application often lets go of the desk's input right after asking.
            ASSERT_TRUE(d.writeLine(R"({"id":"r","op":"release"})"));
            d.closeStdin();
            break;
    }
    const bool released = c.ending == Ending::Release || c.ending == Ending::ReleaseThenEndOfInput;
    json result =
        released ? lineWith(d, "id", "r", seen) : lineWith(d, "event", "stopped", seen)["result"];
    ASSERT_TRUE(result.is_object()) << d.errorText();
    ASSERT_EQ(result["restored"].size(), 1u) << result.dump();
    EXPECT_EQ(result["restored"][0]["ok"], true) << result.dump();
    EXPECT_EQ(result["restored"][0]["landed"],
              (json{{"x", 100}, {"y", 120}, {"width", 640}, {"height", 480}}));
    EXPECT_EQ(result["ended"], json::array({c.ended})) << result.dump();
    EXPECT_EQ(result["stranded"], json::array());
    EXPECT_EQ(result["kept"],
              c.ended.value("kept", false) ? json::array({c.ended}) : json::array());
    if (released) {
        EXPECT_EQ(result["releaseDeferred"], false);
    }

    json last = lineWith(d, "event", "released", seen);
    EXPECT_EQ(last["result"]["displayReleased"], true) << last.dump();
    EXPECT_EQ(last["result"]["deferred"], false);
    EXPECT_EQ(last["result"].contains("restored"), released);
    EXPECT_EQ(d.wait(30), 0);
    // Only one way of ending ran: no second "stopped" or reply came after the first.
    for (const json& j : seen) EXPECT_NE(j.value("event", ""), "stopped") << j.dump();
    std::optional<std::string> after = d.readLine(1);
    EXPECT_FALSE(after) << *after;
    struct stat st {};
    if (c.writerLeft) {
        auto kept = trel::tests::support::readFile(path);
        ASSERT_TRUE(kept.ok()) << "the ledger stays while Writer runs";
        json ledger = json::parse(*kept);
        EXPECT_EQ(ledger["handed"], json::array());
        ASSERT_EQ(ledger["owned"].size(), 1u) << ledger.dump();
        EXPECT_EQ(ledger["owned"][0]["pid"], 700);
        EXPECT_EQ(ledger["owned"][0]["bundleId"], "com.example.writer");
        // Once it is gone, desk-restore settles the ledger.
        auto quit = (*sim)->control().command({{"op", "world.quit"}, {"pid", 700}});
        ASSERT_TRUE(quit.ok()) << quit.error().describe();
        auto restore = (*sim)->runTrelAx({"desk-restore", "--ledger=" + path});
        json restored = json::parse(restore.out, nullptr, false);
        EXPECT_EQ(restored["ok"], true) << restore.out << restore.err;
        EXPECT_EQ(restored["ended"], json::parse(R"([{"pid":700,"ok":true,"already":"exited"}])"));
    }
    // Nothing is left to give back, so the ledger goes.
    EXPECT_NE(::lstat(path.c_str(), &st), 0);

    // One polite request (none to a process that is no longer Writer), and a forced end only when
    // it came to that.
    auto journal = (*sim)->control().journal();
    ASSERT_TRUE(journal.ok());
    size_t polite = 0, forced = 0;
    for (const json& e : *journal) {
        if (e.value("kind", "") == "terminate" && e["to"] == 700) ++polite;
        if (e.value("kind", "") == "force-terminate" && e["to"] == 700) ++forced;
    }
    EXPECT_EQ(polite, c.polite);
    EXPECT_EQ(forced, c.forced ? 1u : 0u);
}

const json POLITE = json::parse(R"({"pid":700,"ok":true,"app":"Writer","quit":"polite"})");

INSTANTIATE_TEST_SUITE_P(
    Desk, DeskEndingE2E,
    ::testing::Values(
        EndingCase{"sigtermQuitsPolitely",
                   {{"workspace", {{"quitAfterMs", 300}}}},
                   Ending::Sigterm,
                   POLITE,
                   false},
        EndingCase{"endOfInputKeepsAnAppThatAsks",
                   json::parse(R"({"workspace": {"refusesQuit": true},
                                   "onQuit": [{"add": {"role": "AXSheet"}, "to": "w71"}]})"),
                   Ending::EndOfInput,
                   json::parse(R"({"pid":700,"ok":false,"reason":"unsaved-changes","kept":true,
                                   "app":"Writer","windowsMovedToMain":1})"),
                   false},
        EndingCase{"releaseForcesAnAppThatRefuses",
                   {{"workspace", {{"refusesQuit", true}}}},
                   Ending::Release,
                   json::parse(R"({"pid":700,"ok":true,"app":"Writer","quit":"forced",
                                   "politeQuitSent":true})"),
                   true},
        EndingCase{"aPidNowOfAnotherAppIsSentNothing", json::object(), Ending::Sigterm,
                   json::parse(R"({"pid":700,"ok":false,"reason":"pid-reused"})"), false,
                   json::parse(R"([{"op": "world.quit", "pid": 700},
                                   {"op": "world.launch", "pid": 700, "app": {"pid": 700,
                                    "bundleId": "com.example.game", "name": "Game"}}])"),
                   0},
        EndingCase{"releaseThenEndOfInputAnswersTheRelease",
                   {{"workspace", {{"quitAfterMs", 1500}}}},
                   Ending::ReleaseThenEndOfInput,
                   POLITE,
                   false},
        EndingCase{"anAppThatWillNotEndStaysInTheLedger",
                   {{"workspace", {{"refusesQuit", true}, {"forceQuitFails", true}}}},
                   Ending::EndOfInput,
                   json::parse(R"({"pid":700,"ok":false,"app":"Writer","quit":"forced",
                                   "politeQuitSent":true})"),
                   true,
                   json::array(),
                   1,
                   true}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeskE2E, AReleaseWhileTheDisplaysSleepWaitsForThemToWake) {
    start(stripWorld());
    auto d = desk({});
    ASSERT_NE(d, nullptr);
    json ready = next(*d);
    ASSERT_EQ(ready["mode"], "virtual-display") << ready.dump() << d->errorText();
    auto slept = sim_->control().command(
        {{"op", "world.displays"}, {"change", {{"id", 1}, {"asleep", true}}}});
    ASSERT_TRUE(slept.ok()) << slept.error().describe();
    ASSERT_TRUE(d->writeLine(R"({"id":"r","op":"release"})"));
    std::vector<json> seen;
    json answer = lineWith(*d, "id", "r", seen);
    EXPECT_EQ(answer["releaseDeferred"], true) << answer.dump();
    EXPECT_EQ(lineWith(*d, "event", "release-deferred", seen)["reason"], "displays-asleep");
    // Meanwhile window operations are refused and status still answers.
    ASSERT_TRUE(d->writeLine(R"({"id":1,"op":"adopt","pid":500,"windowId":11})"));
    EXPECT_EQ(lineWith(*d, "id", 1, seen),
              json::parse(R"({"id":1,"ok":false,"reason":"releasing"})"));
    ASSERT_TRUE(d->writeLine(R"({"id":2,"op":"status"})"));
    json status = lineWith(*d, "id", 2, seen);
    EXPECT_EQ(status["releaseDeferred"], true);
    EXPECT_EQ(status["online"], true);
    auto woke = sim_->control().command(
        {{"op", "world.displays"}, {"change", {{"id", 1}, {"asleep", false}}}});
    ASSERT_TRUE(woke.ok()) << woke.error().describe();
    json released = lineWith(*d, "event", "released", seen);
    EXPECT_EQ(released["result"]["deferred"], true) << released.dump();
    EXPECT_EQ(released["result"]["displayReleased"], true);
    EXPECT_GE(released["result"]["releaseWaitedMs"].get<double>(), 1000);
    EXPECT_EQ(d->wait(30), 0);
}

struct FallbackE2ECase {
    std::string name;
    json virtualDisplays;
    std::string reason;
};

class DeskFallbackE2E : public ::testing::TestWithParam<FallbackE2ECase> {};

TEST_P(DeskFallbackE2E, AStripThatCannotBeUsedParksInTheCorner) {
    json w = stripWorld();
    w["displays"]["virtual"] = GetParam().virtualDisplays;
    auto sim = SimProcess::start(w.dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    auto d = (*sim)->startTrelAx({"desk", "--width=1000", "--height=700"});
    ASSERT_TRUE(d.ok()) << d.error().describe();
    std::vector<json> seen;
    json ready = lineWith(**d, "event", "ready", seen);
    EXPECT_EQ(ready.size(), 14u) << ready.dump() << (*d)->errorText();
    EXPECT_EQ(ready["mode"], "corner-park");
    EXPECT_EQ(ready["fallbackReason"], GetParam().reason);
    EXPECT_EQ(ready["displayId"], 0);
    EXPECT_EQ(ready["onlineMs"], -1);
    EXPECT_EQ(ready["classes"], true);
    EXPECT_EQ(ready["bounds"], (json{{"x", 1919}, {"y", 1079}, {"width", 1000}, {"height", 700}}));
    (*d)->closeStdin();
    EXPECT_EQ(lineWith(**d, "event", "released", seen)["result"],
              (json{{"displayReleased", true}}));
    EXPECT_EQ((*d)->wait(30), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Desk, DeskFallbackE2E,
    ::testing::Values(FallbackE2ECase{"createFailed", {{"init", false}}, "create-failed"},
                      FallbackE2ECase{
                          "neverOnline", {{"onlineAfterMs", nullptr}}, "display-never-online"}),
    [](const auto& info) { return info.param.name; });

struct PowerCase {
    std::string name;
    json displays;
    std::string out;
};

class DisplayPowerE2E : public ::testing::TestWithParam<PowerCase> {};

TEST_P(DisplayPowerE2E, OneLineOfRowsPerOnlineDisplay) {
    const PowerCase& c = GetParam();
    auto sim = SimProcess::start(world(c.displays).dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    auto r = (*sim)->runTrelAx({"display-power"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Desk, DisplayPowerE2E,
    ::testing::Values(PowerCase{"none", json::array(), R"({"displays":[]})"},
                      PowerCase{"listFails",
                                {{"list", {{{"id", 1}, {"bounds", {0, 0, 10, 10}}}}},
                                 {"fail", {{"online", 1001}}}},
                                R"({"displays":[]})"},
                      PowerCase{
                          "asleepActiveAndGhost", DISPLAYS,
                          R"({"displays":[{"active":true,"asleep":false,"desk":false,"id":1},)"
                          R"({"active":false,"asleep":true,"desk":false,"id":2},)"
                          R"({"active":true,"asleep":false,"desk":true,"id":7}]})"}),
    [](const auto& info) { return info.param.name; });

struct LayoutCase {
    std::string name;
    std::vector<std::string> args;
    std::string out;
};

class DeskLayoutE2E : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DeskLayoutE2E, OneLineOfGeometryAndStatusZero) {
    const LayoutCase& c = GetParam();
    auto sim = SimProcess::start(world().dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    std::vector<std::string> args = {"desk-layout"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = (*sim)->runTrelAx(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Desk, DeskLayoutE2E,
    ::testing::Values(LayoutCase{"defaults",
                                 {},
                                 R"({"columns":[{"height":852,"width":700,"x":16,"y":32}],)"
                                 R"("ok":true,"stack3":[{"height":273,"width":700,"x":16,"y":32},)"
                                 R"({"height":273,"width":700,"x":16,"y":321},)"
                                 R"({"height":273,"width":700,"x":16,"y":610}]})"},
                      LayoutCase{"none", {"--count=0"}, R"({"columns":[],"ok":true,"stack3":[]})"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
