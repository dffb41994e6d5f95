// The crash ledger: writing it whole with sorted keys, reading only a file of this user that
// nobody else may write, and recovering one: windows put back where they came from, owned
// applications ended in each of their ways, what could not be settled handed over to the next
// desk, what a launch left pending brought up ended, the earlier strip waited for, ghost displays
// listed, and `desk-restore` with its three refusals.
#include "desk/ledger/ledger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ax/private_symbols.h"
#include "ax/windows.h"
#include "desk/desk_state.h"
#include "desk/server/desk_lock.h"
#include "desk/server/desk_loop_test_stepped.h"
#include "desk/server/desk_server.h"
#include "platform/posix/state_dir.h"
#include "platform/testing/in_process_mac.h"
#include "tests/support/harness.h"

namespace trel::desk {
namespace {

using nlohmann::json;
using platform::testing::InProcessMac;
using platform::testing::ManualClock;
using testing::SteppedDeskLoop;
using tests::support::TempDir;

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

struct Dir {
    TempDir dir = std::move(TempDir::create().value());
    std::string ledger = dir.file("desk.ledger");
    void put(const json& j, mode_t mode = 0600) const {
        ASSERT_TRUE(dir.write("desk.ledger", j.dump()).ok());
        ::chmod(ledger.c_str(), mode);
    }
};

// ---- Writing and reading ----------------------------------------------------------------------

TEST(LedgerFile, WrittenWholeWithSortedKeysForTheUserAlone) {
    Dir d;
    const json ledger = {
        {"pid", 5},
        {"owned", json::array({{{"pid", 9}, {"launchedAt", 1.5}, {"bundleId", "b"}}})},
        {"mode", "corner-park"},
        {"handed", json::array({{{"windowId", 3},
                                 {"pid", 4},
                                 {"frame", {{"y", 2}, {"x", 1}, {"width", 3}, {"height", 4}}},
                                 {"bundleId", ""}}})},
        {"displayId", 0}};
    deskWriteLedger(d.ledger, ledger);
    EXPECT_EQ(
        slurp(d.ledger),
        R"({"displayId":0,"handed":[{"bundleId":"","frame":{"height":4,"width":3,"x":1,"y":2},)"
        R"("pid":4,"windowId":3}],"mode":"corner-park","owned":[{"bundleId":"b",)"
        R"("launchedAt":1.5,"pid":9}],"pid":5})");
    struct stat st {};
    ASSERT_EQ(::stat(d.ledger.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(exists(d.ledger + ".tmp"));
    EXPECT_EQ(deskReadLedger(d.ledger), ledger);
}

TEST(LedgerFile, AStaleTemporaryFileOrLinkIsRemovedNotFollowed) {
    Dir d;
    const std::string victim = d.dir.file("victim");
    ASSERT_TRUE(d.dir.write("victim", "keep").ok());
    ASSERT_EQ(::symlink(victim.c_str(), (d.ledger + ".tmp").c_str()), 0);
    deskWriteLedger(d.ledger, {{"pid", 1}});
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_EQ(slurp(d.ledger), R"({"pid":1})");
    EXPECT_FALSE(exists(d.ledger + ".tmp"));
    // A new ledger replaces the old one.
    deskWriteLedger(d.ledger, {{"pid", 2}});
    EXPECT_EQ(slurp(d.ledger), R"({"pid":2})");
}

TEST(LedgerFile, WithoutAPathNothingIsWritten) {
    Dir d;
    deskWriteLedger(std::nullopt, {{"pid", 1}});
    EXPECT_FALSE(exists(d.ledger));
    // A path whose directory is missing fails quietly.
    deskWriteLedger(d.dir.file("no/such/dir/ledger"), {{"pid", 1}});
    EXPECT_FALSE(exists(d.dir.file("no")));
}

struct ReadCase {
    std::string name;
    std::function<void(const Dir&)> make;
    bool usable;
};

class LedgerRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(LedgerRead, OnlyARegularFileOfThisUserThatOthersCannotWrite) {
    Dir d;
    GetParam().make(d);
    if (IsSkipped()) return;
    EXPECT_EQ(deskReadLedger(d.ledger).has_value(), GetParam().usable);
    if (!GetParam().usable && exists(d.ledger)) {
        // Recovering an unusable ledger leaves it alone.
        EXPECT_EQ(deskRestoreLedger(d.ledger), json::parse(R"({"ok":true,"restored":[],
                  "ended":[],"ledger":"none"})"));
        EXPECT_TRUE(exists(d.ledger));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desk, LedgerRead,
    ::testing::Values(
        ReadCase{"usable",
                 [](const Dir& d) {
                     d.put({{"pid", 1}});
                 },
                 true},
        ReadCase{"readableByOthers",
                 [](const Dir& d) {
                     d.put({{"pid", 1}}, 0644);
                 },
                 true},
        ReadCase{"missing", [](const Dir&) {}, false},
        ReadCase{"groupWritable",
                 [](const Dir& d) {
                     d.put({{"pid", 1}}, 0620);
                 },
                 false},
        ReadCase{"othersWritable",
                 [](const Dir& d) {
                     d.put({{"pid", 1}}, 0602);
                 },
                 false},
        ReadCase{"anotherUsersFile",
                 [](const Dir& d) {
                     d.put({{"pid", 1}});
                     // Only a privileged test run can give a file to someone else.
                     if (::chown(d.ledger.c_str(), 65534, 65534) != 0)
                         GTEST_SKIP() << "cannot give the file to another user";
                 },
                 false},
        ReadCase{"directory", [](const Dir& d) { ::mkdir(d.ledger.c_str(), 0700); }, false},
        ReadCase{"link",
                 [](const Dir& d) {
                     (void)d.dir.write("real", R"({"pid":1})");
                     ::chmod(d.dir.file("real").c_str(), 0600);
                     (void)::symlink(d.dir.file("real").c_str(), d.ledger.c_str());
                 },
                 false},
        ReadCase{"notJSON",
                 [](const Dir& d) {
                     (void)d.dir.write("desk.ledger", "{pid");
                     ::chmod(d.ledger.c_str(), 0600);
                 },
                 false},
        ReadCase{"notAnObject", [](const Dir& d) { d.put(json::array({1})); }, false}),
    [](const auto& info) { return info.param.name; });

// ---- Recovery ----------------------------------------------------------------------------------

// Notes (pid 500) has windows 11 to 14; window 13 lands 3 points off, 14 two; window 54 of it is
// only in the window server's list. Display 77 is the strip an earlier desk left online.
json world(json extra = json::object()) {
    json w = json::parse(R"({
      "apps": [
        {"pid": 500, "bundleId": "com.example.notes", "name": "Notes", "launchDate": 1700000000.25,
         "children": [
          {"id": "w11", "role": "AXWindow", "windowNumber": 11, "frame": [2000, 1100, 600, 400],
           "settable": ["AXPosition", "AXSize"]},
          {"id": "w12", "role": "AXWindow", "windowNumber": 12, "frame": [2100, 1100, 1900, 1000],
           "settable": ["AXPosition", "AXSize"]},
          {"id": "w13", "role": "AXWindow", "windowNumber": 13, "frame": [2200, 1100, 600, 400],
           "settable": ["AXPosition", "AXSize"], "drift": [3, 0]},
          {"id": "w14", "role": "AXWindow", "windowNumber": 14, "frame": [2300, 1100, 600, 400],
           "settable": ["AXPosition", "AXSize"], "drift": [2, 2]}
        ]},
        {"pid": 600, "bundleId": "com.example.other", "name": "Other", "launchDate": 1700000100}
      ],
      "displays": [{"id": 1, "bounds": [0, 0, 1920, 1080]},
                   {"id": 2, "bounds": [1920, 0, 1280, 1024]}],
      "windowServer": {"windows": [{"number": 54, "pid": 500, "bounds": [0, 0, 10, 10]}]},
      "symbols": {"default": ["_AXUIElementGetWindow"]},
      "permissions": {"accessibility": true}
    })");
    w.merge_patch(extra);
    return w;
}

json handed(int64_t pid, int64_t windowId, json frame) {
    return {
        {"bundleId", "com.example.notes"}, {"pid", pid}, {"windowId", windowId}, {"frame", frame}};
}

json rect(double x, double y, double w, double h) {
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

struct Recovery {
    ManualClock clock;
    std::unique_ptr<InProcessMac> mac;
    SteppedDeskLoop loop{clock};
    Dir d;
    explicit Recovery(const json& w = world()) {
        auto m = InProcessMac::fromJSON(w.dump(), InProcessMac::Options{&clock});
        EXPECT_TRUE(m) << m.error().describe();
        if (m) mac = std::move(*m);
        ax::axGetWindowFn.invalidate();
    }
    ~Recovery() { ax::axGetWindowFn.invalidate(); }
    std::optional<platform::AXRect> shown(uint32_t id) {
        auto row = ax::windowServerRow(id);
        return row ? ax::windowServerBounds(*row) : std::nullopt;
    }
    std::vector<json> journal(const std::string& kind) {
        std::vector<json> found;
        for (const json& e : mac->journal())
            if (e.value("kind", "") == kind) found.push_back(e);
        return found;
    }
};

TEST(LedgerRecovery, AnEmptyLedgerIsDeleted) {
    Recovery r;
    r.d.put({{"displayId", 0}, {"handed", json::array()}, {"owned", json::array()}, {"pid", 1}});
    EXPECT_EQ(deskRestoreLedger(r.d.ledger), json::parse(R"({"ok":true,"restored":[],"ended":[],
              "pending":[],"ghostDisplays":[]})"));
    EXPECT_FALSE(exists(r.d.ledger));
    // Lists that are missing count as empty.
    r.d.put({{"displayId", 0}, {"pid", 1}});
    EXPECT_EQ(deskRestoreLedger(r.d.ledger), json::parse(R"({"ok":true,"restored":[],"ended":[],
              "pending":[],"ghostDisplays":[]})"));
    EXPECT_FALSE(exists(r.d.ledger));
}

TEST(LedgerRecovery, AMissingLedgerIsNoneAndNothingIsCreated) {
    Recovery r;
    EXPECT_EQ(deskRestoreLedger(r.d.ledger),
              json::parse(R"({"ok":true,"restored":[],"ended":[],"ledger":"none"})"));
    EXPECT_FALSE(exists(r.d.ledger));
}

struct WindowCase {
    std::string name;
    json entry;
    json expected;
    bool kept;  // the ledger stays
    json worldExtra = json::object();
};

class WindowReturn : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowReturn, EachWindowGoesBackOrSaysWhyNot) {
    const WindowCase& c = GetParam();
    Recovery r(world(c.worldExtra));
    r.d.put({{"displayId", 0}, {"handed", json::array({c.entry})}, {"owned", json::array()}});
    json result = deskRestoreLedger(r.d.ledger);
    ASSERT_EQ(result["restored"].size(), 1u) << result.dump();
    EXPECT_EQ(result["restored"][0], c.expected);
    EXPECT_EQ(result["ok"], !c.kept);
    EXPECT_EQ(exists(r.d.ledger), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Desk, WindowReturn,
    ::testing::Values(WindowCase{"landsOnItsFrame",
                                 handed(500, 11, rect(100, 120, 640, 480)),
                                 {{"windowId", 11},
                                  {"ok", true},
                                  {"axMove", 0},
                                  {"axSize", 0},
                                  {"frame", rect(100, 120, 640, 480)},
                                  {"landed", rect(100, 120, 640, 480)}},
                                 false},
                      WindowCase{"onNoDisplayGoesToTheMainDisplay",
                                 handed(500, 11, rect(9000, 9000, 640, 480)),
                                 {{"windowId", 11},
                                  {"ok", true},
                                  {"axMove", 0},
                                  {"axSize", 0},
                                  {"frame", rect(40, 60, 640, 480)},
                                  {"landed", rect(40, 60, 640, 480)}},
                                 false},
                      WindowCase{"threePointsOff",
                                 handed(500, 13, rect(100, 120, 640, 480)),
                                 {{"windowId", 13},
                                  {"ok", false},
                                  {"axMove", 0},
                                  {"axSize", 0},
                                  {"frame", rect(100, 120, 640, 480)},
                                  {"landed", rect(103, 120, 643, 480)}},
                                 true},
                      WindowCase{"twoPointsOffLands",
                                 handed(500, 14, rect(100, 120, 640, 480)),
                                 {{"windowId", 14},
                                  {"ok", true},
                                  {"axMove", 0},
                                  {"axSize", 0},
                                  {"frame", rect(100, 120, 640, 480)},
                                  {"landed", rect(102, 122, 642, 482)}},
                                 false},
                      WindowCase{"notInAXWindows",
                                 handed(500, 54, rect(100, 120, 640, 480)),
                                 {{"windowId", 54}, {"ok", false}, {"reason", "not-in-ax-windows"}},
                                 true},
                      WindowCase{"gone",
                                 handed(500, 99, rect(100, 120, 640, 480)),
                                 {{"windowId", 99}, {"ok", false}, {"reason", "window-gone"}},
                                 true},
                      WindowCase{"unresolved",
                                 handed(500, 11, rect(100, 120, 640, 480)),
                                 {{"windowId", 11}, {"ok", false}, {"reason", "window-unresolved"}},
                                 true,
                                 json::parse(R"({"symbols": {"default": []}})")},
                      WindowCase{
                          "accessibilityDenied",
                          handed(500, 11, rect(100, 120, 640, 480)),
                          {{"windowId", 11}, {"ok", false}, {"reason", "accessibility-denied"}},
                          true,
                          json::parse(R"({"permissions": {"accessibility": false}})")}),
    [](const auto& info) { return info.param.name; });

TEST(LedgerRecovery, IncompleteEntriesAreSkippedWithoutFailing) {
    Recovery r;
    json entries = json::array({handed(500, 11, rect(1, 2, 300, 200)),
                                {{"pid", 500}, {"windowId", 12}},
                                {{"pid", "500"}, {"windowId", 12}, {"frame", rect(1, 2, 3, 4)}},
                                {{"pid", 500}, {"windowId", -1}, {"frame", rect(1, 2, 3, 4)}},
                                {{"pid", 500}, {"windowId", 12}, {"frame", {{"x", 1}}}},
                                "not an entry"});
    json owned = json::array({{{"pid", 600}, {"bundleId", "com.example.other"}},
                              {{"pid", 600}, {"launchedAt", 1}},
                              {{"bundleId", "x"}, {"launchedAt", 1}}});
    r.d.put({{"handed", entries}, {"owned", owned}, {"displayId", "x"}});
    json result = deskRestoreLedger(r.d.ledger);
    EXPECT_EQ(result["ok"], true) << result.dump();
    ASSERT_EQ(result["restored"].size(), 1u);
    EXPECT_EQ(result["restored"][0]["windowId"], 11);
    EXPECT_EQ(result["ended"], json::array());
    EXPECT_TRUE(r.journal("terminate").empty());
    EXPECT_FALSE(exists(r.d.ledger));
}

TEST(LedgerRecovery, ItWaitsForTheEarlierStripToGoOffline) {
    json extra = json::parse(R"({"displays": {
        "list": [{"id": 1, "bounds": [0, 0, 1920, 1080]},
                 {"id": 77, "bounds": [1920, 1080, 2880, 900], "vendor": 31345, "model": 17491}],
        "changes": [{"at": 0.5, "id": 77, "online": false}]}})");
    Recovery r(world(extra));
    r.d.put({{"displayId", 77}, {"handed", json::array()}, {"owned", json::array()}});
    const double start = r.loop.now();
    json result = deskRestoreLedger(r.d.ledger);
    EXPECT_EQ(result["ghostDisplays"], json::array());
    EXPECT_NEAR(r.loop.now() - start, 0.5, 0.021);
    for (double s : r.loop.slept) EXPECT_DOUBLE_EQ(s, 0.02);
}

TEST(LedgerRecovery, AStripThatStaysIsWaitedForTwoSecondsAndReportedAsAGhost) {
    json extra = json::parse(R"({"displays": [
        {"id": 1, "bounds": [0, 0, 1920, 1080]},
        {"id": 78, "bounds": [-800, 0, 800, 600], "vendor": 31345, "model": 17491},
        {"id": 77, "bounds": [1920, 1080, 2880, 900], "vendor": 31345, "model": 17491}]})");
    Recovery r(world(extra));
    r.d.put({{"displayId", 77}, {"handed", json::array()}, {"owned", json::array()}});
    const double start = r.loop.now();
    json result = deskRestoreLedger(r.d.ledger);
    EXPECT_EQ(result["ghostDisplays"], json::array({78, 77}));
    EXPECT_NEAR(r.loop.now() - start, 2.0, 0.021);
    EXPECT_EQ(result["ok"], true);
}

// ---- Ending owned applications ------------------------------------------------------------------

struct EndCase {
    std::string name;
    json app;  // the application running as pid 700, merged over a plain one; null: none
    std::string bundleId = "com.example.writer";
    double launchedAt = 1700000500.0;
    json expected;
    bool trusted = true;
    double waited = 0;  // clock time the call took
    bool terminateSent = true;
    bool forced = false;
};

json writer(json patch = json::object()) {
    json app = json::parse(R"({"pid": 700, "bundleId": "com.example.writer", "name": "Writer",
      "launchDate": 1700000500.5, "children": [
        {"id": "doc1", "role": "AXWindow", "windowNumber": 71, "frame": [3000, 1200, 2000, 1000],
         "settable": ["AXPosition", "AXSize"]},
        {"id": "doc2", "role": "AXWindow", "windowNumber": 72, "frame": [3100, 1200, 500, 400],
         "settable": ["AXPosition", "AXSize"]}]})");
    app.merge_patch(patch);
    return app;
}

class EndOwned : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndOwned, EachWayAnOwnedApplicationEnds) {
    const EndCase& c = GetParam();
    json w = world();
    if (!c.app.is_null()) w["apps"].push_back(c.app);
    w["permissions"]["accessibility"] = c.trusted;
    Recovery r(w);
    const double start = r.loop.now();
    json result = deskEndOwnedApp(700, c.bundleId, c.launchedAt, desk::DESK_QUIT_WAIT);
    EXPECT_EQ(result, c.expected);
    EXPECT_NEAR(r.loop.now() - start, c.waited, 0.11);
    EXPECT_EQ(r.journal("terminate").size(), c.terminateSent ? 1u : 0u);
    EXPECT_EQ(r.journal("force-terminate").size(), c.forced ? 1u : 0u);
}

json kept(const char* reason, int64_t moved) {
    return {{"pid", 700},   {"ok", false},     {"reason", reason},
            {"kept", true}, {"app", "Writer"}, {"windowsMovedToMain", moved}};
}

const json FORCED = {
    {"pid", 700}, {"ok", true}, {"app", "Writer"}, {"quit", "forced"}, {"politeQuitSent", true}};

INSTANTIATE_TEST_SUITE_P(
    Desk, EndOwned,
    ::testing::Values(
        EndCase{"alreadyExited",
                nullptr,
                "com.example.writer",
                1700000500.0,
                {{"pid", 700}, {"ok", true}, {"already", "exited"}},
                true,
                0,
                false},
        EndCase{"notRunning",
                writer({{"running", false}}),
                "com.example.writer",
                1700000500.0,
                {{"pid", 700}, {"ok", true}, {"already", "exited"}},
                true,
                0,
                false},
        EndCase{"otherBundle",
                writer({{"bundleId", "com.example.game"}}),
                "com.example.writer",
                1700000500.0,
                {{"pid", 700}, {"ok", false}, {"reason", "pid-reused"}},
                true,
                0,
                false},
        EndCase{"noBundle",
                writer({{"bundleId", nullptr}}),
                "com.example.writer",
                1700000500.0,
                {{"pid", 700}, {"ok", false}, {"reason", "pid-reused"}},
                true,
                0,
                false},
        EndCase{"otherLaunch",
                writer(),
                "com.example.writer",
                1700000499.5,
                {{"pid", 700}, {"ok", false}, {"reason", "pid-reused"}},
                true,
                0,
                false},
        EndCase{"launchWithinASecond",
                writer(),
                "com.example.writer",
                1700000499.6,
                {{"pid", 700}, {"ok", true}, {"app", "Writer"}, {"quit", "polite"}}},
        EndCase{"noLaunchDateBundleDecides",
                writer({{"launchDate", nullptr}}),
                "com.example.writer",
                12.0,
                {{"pid", 700}, {"ok", true}, {"app", "Writer"}, {"quit", "polite"}}},
        EndCase{"politeWithinTheWait",
                writer({{"workspace", {{"quitAfterMs", 1500}}}}),
                "com.example.writer",
                1700000500.0,
                {{"pid", 700}, {"ok", true}, {"app", "Writer"}, {"quit", "polite"}},
                true,
                1.5},
        EndCase{"noNameGivesTheBundleId",
                writer({{"name", nullptr}, {"workspace", {{"quitAfterMs", 200}}}}),
                "com.example.writer",
                1700000500.0,
                {{"pid", 700}, {"ok", true}, {"app", "com.example.writer"}, {"quit", "polite"}},
                true,
                0.2},
        EndCase{"tooSlowIsForced", writer({{"workspace", {{"quitAfterMs", 6000}}}}),
                "com.example.writer", 1700000500.0, FORCED, true, 5.0, true, true},
        EndCase{"refusesIsForced", writer({{"workspace", {{"refusesQuit", true}}}}),
                "com.example.writer", 1700000500.0, FORCED, true, 5.0, true, true},
        EndCase{"forceFails",
                writer({{"workspace", {{"refusesQuit", true}, {"forceQuitFails", true}}}}),
                "com.example.writer",
                1700000500.0,
                {{"pid", 700},
                 {"ok", false},
                 {"app", "Writer"},
                 {"quit", "forced"},
                 {"politeQuitSent", true}},
                true,
                5.0,
                true,
                true},
        EndCase{
            "sheetKeepsIt",
            writer({{"workspace", {{"refusesQuit", true}}},
                    {"onQuit", json::parse(R"([{"add": {"role": "AXSheet"}, "to": "doc1"}])")}}),
            "com.example.writer", 1700000500.0, kept("unsaved-changes", 2), true, 5.0},
        EndCase{"dialogKeepsIt",
                writer({{"workspace", {{"refusesQuit", true}}},
                        {"onQuit", json::parse(R"([{"after": 300, "add": {"role": "AXWindow",
                          "subrole": "AXDialog", "windowNumber": 73, "frame": [3000, 1300, 300, 200],
                          "settable": ["AXPosition"]}}])")}}),
                "com.example.writer", 1700000500.0, kept("unsaved-changes", 3), true, 5.0},
        EndCase{"systemDialogKeepsIt",
                writer({{"workspace", {{"refusesQuit", true}}},
                        {"onQuit", json::parse(R"([{"add": {"role": "AXWindow",
                          "subrole": "AXSystemDialog", "windowNumber": 74,
                          "frame": [3000, 1300, 300, 200], "settable": ["AXPosition"]}}])")}}),
                "com.example.writer", 1700000500.0, kept("unsaved-changes", 3), true, 5.0},
        EndCase{"modalKeepsIt",
                writer({{"workspace", {{"refusesQuit", true}}},
                        {"onQuit", json::parse(R"([{"set": {"AXModal": true}, "on": "doc2"}])")}}),
                "com.example.writer", 1700000500.0, kept("unsaved-changes", 2), true, 5.0},
        EndCase{"untrustedIsNeverForced", writer({{"workspace", {{"refusesQuit", true}}}}),
                "com.example.writer", 1700000500.0, kept("accessibility-denied", 0), false, 5.0}),
    [](const auto& info) { return info.param.name; });

TEST(EndOwnedApp, AKeptApplicationsWindowsCascadeOntoTheMainDisplayShrunkToFit) {
    json w = world();
    json app = writer({{"workspace", {{"refusesQuit", true}}},
                       {"onQuit", json::parse(R"([{"add": {"role": "AXSheet"}, "to": "doc1"}])")}});
    w["apps"].push_back(app);
    Recovery r(w);
    (void)deskEndOwnedApp(700, "com.example.writer", 1700000500.0, desk::DESK_QUIT_WAIT);
    // 1920 x 1080 main display: at most 1840 x 960, from (40, 60), 28 points apart.
    EXPECT_EQ(r.shown(71), (platform::AXRect{{40, 60}, {1840, 960}}));
    EXPECT_EQ(r.shown(72), (platform::AXRect{{68, 88}, {500, 400}}));
}

TEST(EndOwnedApp, ThePoliteWaitRunsTheRunLoopInTenthsOfASecond) {
    json w = world();
    w["apps"].push_back(writer({{"workspace", {{"quitAfterMs", 950}}}}));
    Recovery r(w);
    (void)deskEndOwnedApp(700, "com.example.writer", 1700000500.0, desk::DESK_QUIT_WAIT);
    ASSERT_FALSE(r.loop.slices.empty());
    for (double s : r.loop.slices) EXPECT_DOUBLE_EQ(s, DESK_QUIT_SLICE_S);
    EXPECT_EQ(r.loop.slices.size(), 10u);
}

TEST(LedgerRecovery, KeptApplicationsCountAsSuccessButAReusedPidKeepsTheLedger) {
    json w = world();
    w["apps"].push_back(writer({{"workspace", {{"refusesQuit", true}}},
                                {"onQuit", json::parse(R"([{"add": {"role": "AXSheet"},
                                                            "to": "doc1"}])")}}));
    Recovery r(w);
    json writerEntry = {
        {"pid", 700}, {"bundleId", "com.example.writer"}, {"launchedAt", 1700000500.0}};
    json gone = {{"pid", 800}, {"bundleId", "com.example.gone"}, {"launchedAt", 1.0}};
    r.d.put({{"handed", json::array()}, {"owned", json::array({writerEntry, gone})}});
    json result = deskRestoreLedger(r.d.ledger);
    EXPECT_EQ(result["ok"], true) << result.dump();
    ASSERT_EQ(result["ended"].size(), 2u);
    EXPECT_EQ(result["ended"][0]["reason"], "unsaved-changes");
    EXPECT_EQ(result["ended"][1]["already"], "exited");
    EXPECT_FALSE(exists(r.d.ledger));

    json reused = {{"pid", 600}, {"bundleId", "com.example.notes"}, {"launchedAt", 1.0}};
    r.d.put({{"handed", json::array()}, {"owned", json::array({reused})}});
    result = deskRestoreLedger(r.d.ledger);
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["ended"][0]["reason"], "pid-reused");
    EXPECT_TRUE(exists(r.d.ledger));
}

TEST(LedgerRecovery, WhatIsNotSettledIsHandedOverForADeskToKeepTrying) {
    json w = world();
    w["apps"].push_back(writer({{"workspace", {{"refusesQuit", true}, {"forceQuitFails", true}}}}));
    Recovery r(w);
    json stuck = {{"pid", 700}, {"bundleId", "com.example.writer"}, {"launchedAt", 1700000500.0}};
    json reused = {{"pid", 600}, {"bundleId", "com.example.notes"}, {"launchedAt", 1.0}};
    json gone = {{"pid", 800}, {"bundleId", "com.example.gone"}, {"launchedAt", 1.0}};
    r.d.put({{"handed", json::array({handed(500, 11, rect(100, 120, 640, 480)),
                                     handed(500, 13, rect(100, 120, 640, 480)),
                                     handed(500, 54, rect(100, 120, 640, 480)),
                                     handed(500, 99, rect(100, 120, 640, 480))})},
             {"owned", json::array({stuck, reused, gone})}});
    DeskRecovery got = deskRecoverLedger(r.d.ledger);
    EXPECT_EQ(got.result["ok"], false) << got.result.dump();
    EXPECT_TRUE(exists(r.d.ledger)) << "kept for a later attempt";
    // Put back (11) and gone (99) are settled; landing off (13) and not reachable (54) are not.
    std::vector<uint32_t> ids;
    for (const DeskHanded& h : got.handed) ids.push_back(h.windowId);
    EXPECT_EQ(ids, (std::vector<uint32_t>{13, 54}));
    EXPECT_EQ(got.handed[1].pid, 500);
    EXPECT_EQ(got.handed[1].frame, (platform::AXRect{{100, 120}, {640, 480}}));
    EXPECT_EQ(got.handed[1].bundleId, "com.example.notes");
    // Only the application that would not end is still the desk's: a reused pid names a process
    // that is not, and one that exited is gone.
    ASSERT_EQ(got.owned.size(), 1u);
    EXPECT_EQ(got.owned[0].pid, 700);
    EXPECT_EQ(got.owned[0].bundleId, "com.example.writer");
    EXPECT_EQ(got.owned[0].launchedAt, 1700000500.0);
    EXPECT_TRUE(got.pending.empty());
}

TEST(LedgerRecovery, UntrustedEveryWindowIsHandedOver) {
    json w = world();
    w["permissions"]["accessibility"] = false;
    Recovery r(w);
    r.d.put({{"handed", json::array({handed(500, 11, rect(100, 120, 640, 480))})}});
    DeskRecovery got = deskRecoverLedger(r.d.ledger);
    EXPECT_EQ(got.result["restored"][0]["reason"], "accessibility-denied");
    ASSERT_EQ(got.handed.size(), 1u);
    EXPECT_EQ(got.handed[0].windowId, 11u);
}

TEST(EndSettled, WhatLeavesNothingOfTheDeskRunning) {
    EXPECT_TRUE(deskEndSettled({{"ok", true}, {"already", "exited"}}));
    EXPECT_TRUE(deskEndSettled({{"ok", true}, {"quit", "polite"}}));
    EXPECT_TRUE(deskEndSettled({{"ok", false}, {"reason", "unsaved-changes"}, {"kept", true}}));
    EXPECT_TRUE(deskEndSettled({{"ok", false}, {"reason", "pid-reused"}}));
    EXPECT_FALSE(deskEndSettled({{"ok", false}, {"quit", "forced"}, {"politeQuitSent", true}}));
    EXPECT_FALSE(deskEndSettled({{"ok", "yes"}, {"kept", 1}}));
}

// ---- Launches whose product was not settled ---------------------------------------------------

// The manual clock's wall time at the start: 1.7e9 s. Requests are 10 s later.
constexpr double REQUESTED = 1700000010.0;

struct PendingCase {
    std::string name;
    json app;             // the com.example.writer process, merged over writer(); null: none
    json entry;           // merged over {"bundleId", "requestedAt"}
    double later = 0;     // how long after the start the recovery runs
    json ended;           // the recovery's "ended"
    bool settled = true;  // nothing is left pending and the ledger goes
    size_t carriedOwned = 0;
    json owned = json::array();  // the ledger's owned entries
};

class PendingRecovery : public ::testing::TestWithParam<PendingCase> {};

TEST_P(PendingRecovery, WhatALaunchBroughtUpIsEndedAndOnlyThat) {
    const PendingCase& c = GetParam();
    json w = world();
    if (!c.app.is_null()) w["apps"].push_back(writer(c.app));
    Recovery r(w);
    r.clock.advance(c.later);
    json entry = {{"bundleId", "com.example.writer"},
                  {"requestedAt", REQUESTED},
                  {"runningPids", json::array()}};
    if (c.entry.is_object()) entry.merge_patch(c.entry);
    r.d.put({{"owned", c.owned}, {"pending", json::array({entry})}});
    DeskRecovery got = deskRecoverLedger(r.d.ledger);
    EXPECT_EQ(got.result["ended"], c.ended) << got.result.dump();
    EXPECT_EQ(got.result["ok"], c.settled && c.carriedOwned == 0);
    EXPECT_EQ(got.pending.empty(), c.settled);
    EXPECT_EQ(got.result["pending"].size(), c.settled ? 0u : 1u);
    if (!c.settled) {
        EXPECT_EQ(got.result["pending"][0], entry);
        EXPECT_EQ(got.pending[0].bundleId, "com.example.writer");
        EXPECT_EQ(got.pending[0].requestedAt, REQUESTED);
        EXPECT_EQ(got.pending[0].runningPids, entry.value("runningPids", std::vector<int32_t>{}));
    }
    EXPECT_EQ(got.owned.size(), c.carriedOwned);
    EXPECT_EQ(exists(r.d.ledger), !(c.settled && c.carriedOwned == 0));
}

const json QUIT = {{"pid", 700}, {"ok", true}, {"app", "Writer"}, {"quit", "polite"}};

INSTANTIATE_TEST_SUITE_P(
    Desk, PendingRecovery,
    ::testing::Values(
        PendingCase{"launchedAfterTheRequest",
                    {{"launchDate", REQUESTED + 2}},
                    {},
                    20,
                    json::array({QUIT})},
        PendingCase{
            "launchedAtTheRequest", {{"launchDate", REQUESTED}}, {}, 20, json::array({QUIT})},
        PendingCase{"launchedAtTheHorizon",
                    {{"launchDate", REQUESTED + DESK_LAUNCH_HORIZON_S}},
                    {},
                    100,
                    json::array({QUIT})},
        // Running before the request: the user's, not the launch's; still waited for.
        PendingCase{
            "launchedBefore", {{"launchDate", REQUESTED - 0.5}}, {}, 20, json::array(), false},
        PendingCase{"launchedPastTheHorizon",
                    {{"launchDate", REQUESTED + DESK_LAUNCH_HORIZON_S + 0.5}},
                    {},
                    100,
                    json::array()},
        PendingCase{"nothingYet", nullptr, {}, 20, json::array(), false},
        PendingCase{
            "nothingWithinTheHorizon", nullptr, {}, 10 + DESK_LAUNCH_HORIZON_S + 1, json::array()},
        PendingCase{"nothingUntilTheHorizon",
                    nullptr,
                    {},
                    10 + DESK_LAUNCH_HORIZON_S,
                    json::array(),
                    false},
        PendingCase{"undatedAndNew",
                    {{"launchDate", nullptr}},
                    {{"runningPids", {600}}},
                    20,
                    json::array({QUIT})},
        PendingCase{"undatedButRunningAtTheRequest",
                    {{"launchDate", nullptr}},
                    {{"runningPids", {699, 700}}},
                    20,
                    json::array(),
                    false},
        PendingCase{"undatedPastTheHorizon",
                    {{"launchDate", nullptr}},
                    {},
                    10 + DESK_LAUNCH_HORIZON_S + 1,
                    json::array()},
        PendingCase{"otherBundle",
                    {{"launchDate", REQUESTED + 2}, {"bundleId", "com.example.game"}},
                    {},
                    20,
                    json::array(),
                    false},
        PendingCase{"oneThatWillNotEnd",
                    {{"launchDate", REQUESTED + 2},
                     {"workspace", {{"refusesQuit", true}, {"forceQuitFails", true}}}},
                    {},
                    20,
                    json::array({{{"pid", 700},
                                  {"ok", false},
                                  {"app", "Writer"},
                                  {"quit", "forced"},
                                  {"politeQuitSent", true}}}),
                    true,
                    1},
        // Already the ledger's owned application: ended once, as that.
        PendingCase{"alreadyOwned",
                    {{"launchDate", REQUESTED + 2}},
                    {},
                    20,
                    json::array({QUIT}),
                    false,
                    0,
                    json::array({{{"pid", 700},
                                  {"bundleId", "com.example.writer"},
                                  {"launchedAt", REQUESTED + 2}}})}),
    [](const auto& info) { return info.param.name; });

TEST(PendingRecovery, RunningPidsOutsideThirtyTwoBitsOrNotWholeAreLeftOut) {
    Recovery r;
    json entry = {
        {"bundleId", "com.example.notes"},
        {"requestedAt", REQUESTED},
        {"runningPids", {INT32_MIN, -2147483649.0, 500, 2147483647, 2147483648u, 500.5, "600"}}};
    r.d.put({{"pending", json::array({entry})}});
    DeskRecovery got = deskRecoverLedger(r.d.ledger);
    ASSERT_EQ(got.pending.size(), 1u) << got.result.dump();
    EXPECT_EQ(got.pending[0].runningPids, (std::vector<int32_t>{INT32_MIN, 500, INT32_MAX}));
    EXPECT_EQ(got.result["ended"], json::array()) << "Notes ran at the request";
}

// ---- desk-restore
// ---------------------------------------------------------------------------------

// The lock lives in the user's state directory, here a private temporary one.
struct StateDir {
    TempDir dir = std::move(TempDir::create().value());
    std::optional<std::string> old;
    StateDir() {
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) old = v;
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    }
    ~StateDir() {
        if (old)
            ::setenv("XDG_RUNTIME_DIR", old->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    // Held for the object's life, as another desk process would hold it.
    struct Held {
        int fd;
        explicit Held(const std::string& path)
            : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
            EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        }
        ~Held() { ::close(fd); }
    };
    Held hold() {
        auto state = platform::posix::userStateDirectory();
        EXPECT_TRUE(state.ok());
        return Held(*state + "/" + std::string(DESK_LOCK_NAME));
    }
};

pid_t finishedPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(DeskRestore, WithoutTheLedgerFlagItIsRequired) {
    EXPECT_EQ(deskRestore({}), json::parse(R"({"ok":false,"reason":"ledger-required"})"));
    EXPECT_EQ(deskRestore({"--ledgerx=a", "ledger=b"}),
              json::parse(R"({"ok":false,"reason":"ledger-required"})"));
}

TEST(DeskRestore, AnEmptyPathIsNoLedger) {
    Recovery r;
    StateDir state;
    EXPECT_EQ(deskRestore({"--ledger="}),
              json::parse(R"({"ok":true,"restored":[],"ended":[],"ledger":"none"})"));
}

TEST(DeskRestore, ADeskThatStillRunsIsNeverUndone) {
    Recovery r;
    StateDir state;
    const json ledger = {{"displayId", 0},
                         {"handed", json::array({handed(500, 11, rect(100, 120, 640, 480))})},
                         {"owned", json::array()},
                         {"pid", ::getpid()}};
    r.d.put(ledger);
    {
        auto held = state.hold();
        EXPECT_EQ(deskRestore({"--ledger=" + r.d.ledger}),
                  json::parse(R"({"ok":false,"reason":"desk-running"})"));
        EXPECT_TRUE(exists(r.d.ledger));
        EXPECT_TRUE(r.journal("set").empty());
        // The lock held by a process that is not the ledger's: that desk ended, its ledger goes.
        json other = ledger;
        other["pid"] = finishedPid();
        r.d.put(other);
        EXPECT_EQ(deskRestore({"--ledger=" + r.d.ledger})["ok"], true);
        EXPECT_FALSE(exists(r.d.ledger));
        // Nor is a pid that names no single process (0 would be this process's group).
        other["pid"] = 0;
        r.d.put(other);
        EXPECT_EQ(deskRestore({"--ledger=" + r.d.ledger})["ok"], true);
        EXPECT_FALSE(exists(r.d.ledger));
    }
    // No desk holds the lock: the ledger's process does not matter.
    r.d.put(ledger);
    json result = deskRestore({"--ledger=" + r.d.ledger, "--ledger=/other"});
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["restored"][0]["windowId"], 11);
    EXPECT_FALSE(exists(r.d.ledger));
}

}  // namespace
}  // namespace trel::desk
