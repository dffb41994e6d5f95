// Launching and adopting on a stepped clock against small worlds: the bundle-id rules, the
// refusals in their order, the launch wait's outcomes with the application ended or kept, a
// launch still in flight when the desk is given back, the window-created callback, adopt's checks,
// the move failure that leaves nothing behind, the script fall-back through a stand-in script
// tool, and the script text itself.
#include "desk/launch/launch.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "ax/private_symbols.h"
#include "ax/windows.h"
#include "cli/lookup.h"
#include "desk/desk_state.h"
#include "desk/ledger/ledger.h"
#include "desk/server/desk_loop_test_stepped.h"
#include "desk/server/desk_server.h"
#include "platform/clock.h"
#include "platform/testing/in_process_mac.h"
#include "tests/support/harness.h"

namespace trel::desk {
namespace {

using nlohmann::json;
using platform::AXDictionary;
using platform::AXElement;
using platform::AXRect;
using platform::AXValue;
using platform::testing::InProcessMac;
using platform::testing::ManualClock;
using testing::SteppedDeskLoop;
using tests::support::TempDir;

// ---- Pure rules ------------------------------------------------------------------------------

struct BundleCase {
    std::string name;
    json value;
    bool allowed;
};

class LaunchableBundleId : public ::testing::TestWithParam<BundleCase> {};

TEST_P(LaunchableBundleId, ShapeAndDeniedWords) {
    const BundleCase& c = GetParam();
    const std::optional<std::string> got = deskLaunchableBundleId(&c.value);
    EXPECT_EQ(got.has_value(), c.allowed);
    if (c.allowed) {
        EXPECT_EQ(*got, c.value.get<std::string>());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desk, LaunchableBundleId,
    ::testing::Values(BundleCase{"plain", "com.example.editor", true},
                      BundleCase{"threeLong", "a.b", true}, BundleCase{"twoLong", "ab", false},
                      BundleCase{"oneSixty", std::string(160, 'a'), true},
                      BundleCase{"oneSixtyOne", std::string(161, 'a'), false},
                      BundleCase{"hyphensAndDigits", "org.x-1.app9", true},
                      BundleCase{"underscore", "com.example.my_app", false},
                      BundleCase{"space", "com.example app", false},
                      BundleCase{"nonASCII", "com.exampl\xc3\xa9", false},
                      BundleCase{"securityAgent", "com.apple.SecurityAgent", false},
                      BundleCase{"systemPreferencesUpper", "COM.APPLE.SYSTEMPREFERENCES", false},
                      BundleCase{"systemSettingsInside", "x.systemsettingsextra", false},
                      BundleCase{"loginWindowMixed", "com.apple.LoginWindow", false},
                      BundleCase{"number", 12, false}, BundleCase{"null", nullptr, false}),
    [](const auto& info) { return info.param.name; });

TEST(LaunchableBundleId, MissingIsRefused) {
    EXPECT_EQ(deskLaunchableBundleId(nullptr), std::nullopt);
}

struct ScriptableCase {
    std::string name;
    AXDictionary info;
    bool scriptable;
};

class AppScriptable : public ::testing::TestWithParam<ScriptableCase> {};

TEST_P(AppScriptable, FromTheInformationDictionary) {
    EXPECT_EQ(deskAppScriptable(GetParam().info), GetParam().scriptable);
}

INSTANTIATE_TEST_SUITE_P(
    Desk, AppScriptable,
    ::testing::Values(
        ScriptableCase{"enabledTrue", {{"NSAppleScriptEnabled", AXValue::boolean(true)}}, true},
        ScriptableCase{"enabledFalse", {{"NSAppleScriptEnabled", AXValue::boolean(false)}}, false},
        ScriptableCase{"yesText", {{"NSAppleScriptEnabled", AXValue("YES")}}, true},
        ScriptableCase{"yesMixedCase", {{"NSAppleScriptEnabled", AXValue("yEs")}}, true},
        ScriptableCase{"noText", {{"NSAppleScriptEnabled", AXValue("NO")}}, false},
        ScriptableCase{"oneIsNoBoolean", {{"NSAppleScriptEnabled", AXValue::integer(1)}}, false},
        ScriptableCase{"definitionAnyValue", {{"OSAScriptingDefinition", AXValue()}}, true},
        ScriptableCase{"disabledButDefined",
                       {{"NSAppleScriptEnabled", AXValue::boolean(false)},
                        {"OSAScriptingDefinition", AXValue("App.sdef")}},
                       true},
        ScriptableCase{"empty", {}, false}),
    [](const auto& info) { return info.param.name; });

struct ScriptCase {
    std::string name;
    std::string app, title;
    AXRect rect;
    std::optional<std::string> script;
};

class SetBoundsScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(SetBoundsScript, OneTellWithEscapedLiterals) {
    const ScriptCase& c = GetParam();
    EXPECT_EQ(deskSetBoundsScript(c.app, c.title, c.rect), c.script);
}

const AXRect TARGET{{1936, 1112}, {700, 852}};
const double INF = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Desk, SetBoundsScript,
    ::testing::Values(
        ScriptCase{"plain", "Editor", "Untitled", TARGET,
                   "tell application \"Editor\" to set bounds of (first window whose name is "
                   "\"Untitled\") to {1936, 1112, 2636, 1964}"},
        // Backslash first, then the quote: the quote's own backslash is not doubled.
        ScriptCase{"quotesBackslashesAndALineFeed", "My \"Best\" App\\", "a\\b \"c\"\nd", TARGET,
                   "tell application \"My \\\"Best\\\" App\\\\\" to set bounds of (first window "
                   "whose name is \"a\\\\b \\\"c\\\"\nd\") to {1936, 1112, 2636, 1964}"},
        ScriptCase{"trimmed", "  Editor\n", "\tDoc \n", TARGET,
                   "tell application \"Editor\" to set bounds of (first window whose name is "
                   "\"Doc\") to {1936, 1112, 2636, 1964}"},
        ScriptCase{"halvesAwayFromZero", "E", "T", AXRect{{-10.5, 2.5}, {1, 1}},
                   "tell application \"E\" to set bounds of (first window whose name is \"T\") "
                   "to {-11, 3, -10, 4}"},
        ScriptCase{"blankTitle", "Editor", " \n\t ", TARGET, std::nullopt},
        ScriptCase{"blankName", "", "Doc", TARGET, std::nullopt},
        ScriptCase{"infiniteEdge", "Editor", "Doc", AXRect{{INF, 0}, {1, 1}}, std::nullopt},
        ScriptCase{"notANumber", "Editor", "Doc", AXRect{{0, 0}, {std::nan(""), 1}}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct LandedCase {
    std::string name;
    std::optional<AXRect> bounds;
    bool landed;
};

class Landed : public ::testing::TestWithParam<LandedCase> {};

TEST_P(Landed, OriginWithinFourPoints) {
    EXPECT_EQ(deskLanded(GetParam().bounds, TARGET), GetParam().landed);
}

INSTANTIATE_TEST_SUITE_P(
    Desk, Landed,
    ::testing::Values(LandedCase{"exact", TARGET, true},
                      LandedCase{"fourOffBoth", AXRect{{1940, 1108}, {10, 10}}, true},
                      LandedCase{"fourAndAHalfX", AXRect{{1940.5, 1112}, {700, 852}}, false},
                      LandedCase{"fourAndAHalfY", AXRect{{1936, 1107.5}, {700, 852}}, false},
                      LandedCase{"sizeIgnored", AXRect{{1936, 1112}, {1, 1}}, true},
                      LandedCase{"none", std::nullopt, false}),
    [](const auto& info) { return info.param.name; });

TEST(DeskMs, OneDecimalHalvesAwayFromZero) {
    EXPECT_EQ(deskMs(0.12345), 123.5);
    EXPECT_EQ(deskMs(0.12344), 123.4);
    EXPECT_EQ(deskMs(0), 0.0);
    EXPECT_EQ(deskMs(-0.00005), -0.1);
}

// ---- The server ------------------------------------------------------------------------------

// The workspace of the in-process Mac, whose opens complete on the caller's thread once the
// simulator answered: the stepped clock then sees the completion in the order the desk does.
class SyncOpenWorkspace final : public platform::Workspace {
  public:
    explicit SyncOpenWorkspace(platform::Workspace& inner) : inner_(inner) {}
    std::vector<platform::RunningApplication> runningApplications() override {
        return inner_.runningApplications();
    }
    std::optional<platform::RunningApplication> frontmostApplication() override {
        return inner_.frontmostApplication();
    }
    std::optional<platform::RunningApplication> application(pid_t pid) override {
        return inner_.application(pid);
    }
    std::optional<std::string> urlForApplication(const std::string& id) override {
        return inner_.urlForApplication(id);
    }
    std::optional<AXDictionary> bundleInfo(const std::string& path) override {
        return inner_.bundleInfo(path);
    }
    platform::ProcessProbe probeProcess(pid_t pid) override { return inner_.probeProcess(pid); }
    bool activate(pid_t pid, uint32_t options) override { return inner_.activate(pid, options); }
    bool hide(pid_t pid) override { return inner_.hide(pid); }
    void openApplication(const std::string& path, const OpenConfiguration& configuration,
                         OpenCompletion completion) override {
        waited([&](OpenCompletion done) { inner_.openApplication(path, configuration, done); },
               completion);
    }
    void openFiles(const std::vector<std::string>& paths, const std::string& path,
                   const OpenConfiguration& configuration, OpenCompletion completion) override {
        waited([&](OpenCompletion done) { inner_.openFiles(paths, path, configuration, done); },
               completion);
    }

  private:
    struct Box {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::optional<platform::RunningApplication> app;
        std::optional<std::string> error;
    };
    void waited(const std::function<void(OpenCompletion)>& open, const OpenCompletion& completion) {
        auto box = std::make_shared<Box>();
        open([box](const auto& app, const auto& error) {
            std::lock_guard<std::mutex> lock(box->m);
            box->app = app;
            box->error = error;
            box->done = true;
            box->cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(box->m);
        EXPECT_TRUE(box->cv.wait_for(lock, std::chrono::seconds(10), [&] { return box->done; }));
        if (hold) return held.push_back([box, completion] { completion(box->app, box->error); });
        completion(box->app, box->error);
    }
    platform::Workspace& inner_;

  public:
    // Completions kept back for the test to deliver, as a slow launch's come late.
    bool hold = false;
    std::vector<std::function<void()>> held;
};

constexpr const char* LAUNCH_WORLD = R"({
  "apps": [
    {"pid": 500, "bundleId": "com.example.running", "name": "Running", "children": [
      {"id": "r1", "role": "AXWindow", "windowNumber": 51, "frame": [100, 100, 400, 300],
       "settable": ["AXPosition", "AXSize"], "attrs": {"AXTitle": "Notes"}},
      {"id": "full", "role": "AXWindow", "windowNumber": 52, "frame": [0, 0, 1920, 1080],
       "settable": ["AXPosition", "AXSize"], "attrs": {"AXFullScreen": true}},
      {"id": "mini", "role": "AXWindow", "windowNumber": 53, "frame": [0, 0, 400, 300],
       "settable": ["AXPosition", "AXSize"], "attrs": {"AXMinimized": true}},
      {"id": "stuckOne", "role": "AXWindow", "windowNumber": 54, "frame": [200, 200, 400, 300],
       "settable": ["AXPosition", "AXSize"], "fail": {"AXPosition": -25200},
       "attrs": {"AXTitle": "Stuck \"one\""}},
      {"id": "placed", "role": "AXWindow", "windowNumber": 55, "frame": [1936, 1112, 700, 852],
       "settable": ["AXPosition", "AXSize"], "fail": {"AXPosition": -25200},
       "attrs": {"AXTitle": "Placed"}}
    ]},
    {"pid": 510, "bundleId": "com.example.single", "name": "Single",
     "workspace": {"singleInstance": true}},
    {"pid": 520, "bundleId": "com.example.scripted", "name": "Scripted",
     "bundlePath": "/Applications/Scripted.app",
     "info": {"NSAppleScriptEnabled": true}, "children": [
      {"id": "s1", "role": "AXWindow", "windowNumber": 56, "frame": [1936, 1112, 700, 852],
       "settable": ["AXPosition", "AXSize"], "fail": {"AXPosition": -25200},
       "attrs": {"AXTitle": "Report"}},
      {"id": "s2", "role": "AXWindow", "windowNumber": 57, "frame": [100, 100, 700, 852],
       "settable": ["AXPosition", "AXSize"], "fail": {"AXPosition": -25200},
       "attrs": {"AXTitle": "Other"}}
    ]},
    {"pid": 700, "bundleId": "com.example.editor", "name": "Editor", "running": false,
     "launchDate": 1700000000, "children": [
      {"id": "e1", "role": "AXWindow", "windowNumber": 71, "frame": [100, 100, 400, 300],
       "settable": ["AXPosition", "AXSize"]}]},
    {"pid": 710, "bundleId": "com.example.late", "name": "Late", "running": false,
     "onLaunch": [{"after": 500, "add": {"id": "l1", "role": "AXWindow", "windowNumber": 72,
       "frame": [100, 100, 400, 300], "settable": ["AXPosition", "AXSize"]}}]},
    {"pid": 720, "bundleId": "com.example.empty", "name": "Empty", "running": false},
    {"pid": 730, "bundleId": "com.example.stuck", "name": "Stuck", "running": false,
     "children": [
      {"id": "k1", "role": "AXWindow", "windowNumber": 73, "frame": [100, 100, 400, 300],
       "settable": ["AXPosition", "AXSize"]}]},
    {"pid": 740, "bundleId": "com.example.broken", "name": "Broken", "running": false,
     "workspace": {"openFails": true}},
    {"pid": 750, "bundleId": "com.example.front", "name": "Front", "running": false,
     "workspace": {"launchTakesFront": true}, "children": [
      {"id": "f1", "role": "AXWindow", "windowNumber": 75, "frame": [100, 100, 400, 300],
       "settable": ["AXPosition", "AXSize"]}]}
  ],
  "automation": {"com.example.scripted": {"probe": 0}},
  "displays": [{"id": 1, "bounds": [0, 0, 1920, 1080], "main": true},
               {"id": 77, "bounds": [1920, 1080, 2880, 900]}],
  "symbols": {"default": ["_AXUIElementGetWindow"]}
})";

const AXRect STRIP{{1920, 1080}, {2880, 900}};

// On a stepped clock, or (`stepped` false) on the real clock and main run loop, for waits on a
// real child process.
struct Desk {
    ManualClock clock;
    std::unique_ptr<InProcessMac> mac;
    std::optional<SteppedDeskLoop> loop;
    std::optional<SyncOpenWorkspace> workspace;
    platform::Services previous;
    TempDir dir = std::move(TempDir::create().value());
    std::string ledgerPath = dir.file("ledger");
    std::vector<json> out;
    std::unique_ptr<DeskServer> server;

    explicit Desk(json extra = json::object(), bool stepped = true) {
        if (stepped) loop.emplace(clock);
        json w = json::parse(LAUNCH_WORLD);
        // Applications are patched by position; everything else as a merge patch.
        if (extra.contains("apps")) {
            for (size_t i = 0; i < extra["apps"].size(); ++i)
                w["apps"][i].merge_patch(extra["apps"][i]);
            extra.erase("apps");
        }
        w.merge_patch(extra);
        auto m =
            InProcessMac::fromJSON(w.dump(), InProcessMac::Options{stepped ? &clock : nullptr});
        EXPECT_TRUE(m) << m.error().describe();
        if (m) mac = std::move(*m);
        ax::axGetWindowFn.invalidate();
        platform::Services s = platform::services();
        workspace.emplace(*s.workspace);
        s.workspace = &*workspace;
        previous = platform::install(s);
        server = std::make_unique<DeskServer>(
            ledgerPath, DeskServer::Io{[this](const json& j) { out.push_back(j); },
                                       [](int) {},
                                       [] { return std::optional<json>(); },
                                       {}});
        server->mode = "virtual-display";
        server->bounds = STRIP;
        server->displayID = 77;
    }
    ~Desk() {
        server.reset();
        platform::install(previous);
        ax::axGetWindowFn.invalidate();
    }
    std::vector<json> replies() const {
        std::vector<json> found;
        for (const json& j : out)
            if (j.contains("id")) found.push_back(j);
        return found;
    }
    // Runs the loop until a reply for `id` is written, for at most `seconds`.
    std::optional<json> replyTo(const json& id, double seconds = 15) {
        auto find = [&]() -> std::optional<json> {
            for (const json& j : out)
                if (j.contains("id") && j["id"] == id) return j;
            return std::nullopt;
        };
        loop->run(seconds, [&] { return find().has_value(); });
        return find();
    }
    json ledger() const {
        std::ifstream in(ledgerPath);
        return in ? json::parse(in, nullptr, false) : json();
    }
    std::vector<json> journal(const std::string& kind) {
        std::vector<json> found;
        for (const json& e : mac->journal())
            if (e.value("kind", "") == kind) found.push_back(e);
        return found;
    }
    bool running(int32_t pid) {
        return platform::workspace().probeProcess(pid) == platform::ProcessProbe::Exists;
    }
    std::optional<AXRect> shown(uint32_t id) {
        auto row = ax::windowServerRow(id);
        if (!row) return std::nullopt;
        return ax::windowServerBounds(*row);
    }
    void launch(const json& id, json request) {
        request["op"] = "launch";
        server->launch(id, request);
    }
};

struct RefusalCase {
    std::string name;
    json request;
    std::string reason;
    bool denied = false;
    int64_t alreadyOwned = 0;
};

class LaunchRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LaunchRefusals, AnsweredAtOnceAndNothingChanges) {
    const RefusalCase& c = GetParam();
    Desk d(c.denied ? json::parse(R"({"permissions": {"accessibility": false}})") : json::object());
    ASSERT_NE(d.mac, nullptr);
    for (int64_t i = 0; i < c.alreadyOwned; ++i)
        d.server->owned[900 + static_cast<int32_t>(i)] = DeskOwned{900, "x.y", 0, {}, "t"};
    const auto owned = d.server->owned.size();
    d.launch(1, c.request);
    ASSERT_EQ(d.out.size(), 1u) << "answered before it returns";
    EXPECT_EQ(d.out[0], (json{{"id", 1}, {"ok", false}, {"reason", c.reason}}));
    EXPECT_EQ(d.server->owned.size(), owned);
    EXPECT_EQ(d.server->launchesInFlight, 0);
    EXPECT_TRUE(d.journal("open").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Desk, LaunchRefusals,
    ::testing::Values(
        RefusalCase{
            "untrusted", {{"bundleId", "com.example.editor"}}, "accessibility-denied", true},
        RefusalCase{"missingId", json::object(), "app-not-installed"},
        RefusalCase{"numberId", {{"bundleId", 7}}, "app-not-installed"},
        RefusalCase{
            "deniedWord", {{"bundleId", "com.apple.systempreferences"}}, "app-not-installed"},
        RefusalCase{"unknown", {{"bundleId", "com.example.nowhere"}}, "app-not-installed"},
        RefusalCase{"unknownBeforeFull",
                    {{"bundleId", "com.example.nowhere"}},
                    "app-not-installed",
                    false,
                    4},
        RefusalCase{
            "fourOwned", {{"bundleId", "com.example.editor"}}, "too-many-owned-apps", false, 4},
        RefusalCase{
            "fiveOwned", {{"bundleId", "com.example.editor"}}, "too-many-owned-apps", false, 5}),
    [](const auto& info) { return info.param.name; });

TEST(Launch, ThreeOwnedStillLaunches) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    for (int32_t i = 0; i < 3; ++i)
        d.server->owned[900 + i] = DeskOwned{900 + i, "x.y", 0, {}, "t"};
    d.launch(1, {{"bundleId", "com.example.editor"}});
    EXPECT_EQ(d.journal("open").size(), 1u);
}

TEST(Launch, ParksItsWindowAndRecordsItOwned) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.launch("a", {{"bundleId", "com.example.editor"}, {"task", "write"}});
    EXPECT_TRUE(d.out.empty()) << "the reply comes later";
    auto r = d.replyTo("a");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ok"], true);
    EXPECT_EQ((*r)["reason"], nullptr);
    EXPECT_EQ((*r)["pid"], 700);
    EXPECT_EQ((*r)["windows"], json({71}));
    EXPECT_EQ((*r)["front"], "unchanged");
    EXPECT_EQ((*r)["ended"], nullptr);
    // Seen on the main display at the first tick and parked then; gone at the second.
    EXPECT_EQ((*r)["visibleOnUserDisplaysMs"], 10.0);
    EXPECT_EQ((*r)["launchToParkedMs"], 20.0);
    EXPECT_EQ(r->size(), 9u) << r->dump();  // eight keys and the id
    ASSERT_EQ(d.server->owned.count(700), 1u);
    const DeskOwned& o = d.server->owned.at(700);
    EXPECT_EQ(o.bundleId, "com.example.editor");
    EXPECT_EQ(o.launchedAt, 1700000000);
    EXPECT_EQ(o.task, "write");
    EXPECT_EQ(o.windows, (std::set<uint32_t>{71}));
    EXPECT_EQ(d.server->ownedObservers.count(700), 1u);
    EXPECT_EQ(d.shown(71), (AXRect{{1936, 1112}, {700, 852}}));
    EXPECT_EQ(
        d.ledger()["owned"],
        (json{{{"bundleId", "com.example.editor"}, {"launchedAt", 1700000000}, {"pid", 700}}}));
    // The open: a new instance, not activated, not in recent items, no restored windows.
    const std::vector<json> opens = d.journal("open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]["activates"], false);
    EXPECT_EQ(opens[0]["hides"], false);
    EXPECT_EQ(opens[0]["addsToRecentItems"], false);
    EXPECT_EQ(opens[0]["createsNewInstance"], true);
    EXPECT_EQ(opens[0]["arguments"], (json{"-ApplePersistenceIgnoreState", "YES"}));
    EXPECT_FALSE(opens[0].contains("urls"));
    // The observer watches the application for windows it creates.
    const std::vector<json> observed = d.journal("observe");
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0]["notification"], "AXWindowCreated");
    d.loop->run(0.1);
    EXPECT_EQ(d.loop->live(), 0u) << "the wait's timer is gone";
}

TEST(Launch, WithoutATaskTheColumnIsTheApplications) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.launch(1, {{"bundleId", "com.example.editor"}, {"task", "not a key"}});
    ASSERT_TRUE(d.replyTo(1));
    EXPECT_EQ(d.server->owned.at(700).task, "app-700");
    ASSERT_EQ(d.server->columns.size(), 1u);
    EXPECT_EQ(d.server->columns[0].task, "app-700");
}

TEST(Launch, APathIsOpenedWithTheApplication) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.launch(1, {{"bundleId", "com.example.editor"}, {"path", "/tmp/notes.txt"}});
    ASSERT_TRUE(d.replyTo(1));
    const std::vector<json> opens = d.journal("open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]["urls"], (json{"/tmp/notes.txt"}));
    d.launch(2, {{"bundleId", "com.example.late"}, {"path", ""}});
    EXPECT_FALSE(d.journal("open").back().contains("urls")) << "an empty path opens the app";
}

TEST(Launch, ALateWindowIsParkedWhenItAppears) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.launch(1, {{"bundleId", "com.example.late"}});
    auto r = d.replyTo(1);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ok"], true);
    EXPECT_EQ((*r)["windows"], json({72}));
    EXPECT_GE((*r)["launchToParkedMs"].get<double>(), 500.0);
    EXPECT_EQ(d.server->owned.at(710).windows, (std::set<uint32_t>{72}));
}

TEST(Launch, NoWindowInTenSecondsEndsTheApplication) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.launch(1, {{"bundleId", "com.example.empty"}});
    auto r = d.replyTo(1, 30);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ok"], false);
    EXPECT_EQ((*r)["reason"], "no-window");
    EXPECT_EQ((*r)["windows"], json::array());
    EXPECT_EQ((*r)["visibleOnUserDisplaysMs"], 0.0);
    EXPECT_GE((*r)["launchToParkedMs"].get<double>(), 10000.0);
    EXPECT_LT((*r)["launchToParkedMs"].get<double>(), 10100.0);
    ASSERT_TRUE((*r)["ended"].is_object());
    EXPECT_EQ((*r)["ended"]["ok"], true);
    EXPECT_FALSE(d.running(720));
    EXPECT_TRUE(d.server->owned.empty());
    EXPECT_TRUE(d.server->ownedObservers.empty());
    EXPECT_EQ(d.ledger()["owned"], json::array());
}

TEST(Launch, AWindowThatStaysVisibleIsGivenUp) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    // A strip that reaches over the main display: parked windows stay in the user's sight.
    d.server->bounds = AXRect{{1000, 0}, {2880, 900}};
    d.launch(1, {{"bundleId", "com.example.stuck"}});
    auto r = d.replyTo(1, 30);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["reason"], "still-visible");
    EXPECT_EQ((*r)["windows"], json({73})) << "parked, but where the user sees it";
    EXPECT_GE((*r)["visibleOnUserDisplaysMs"].get<double>(), 9990.0);
    EXPECT_TRUE((*r)["ended"].is_object());
    EXPECT_FALSE(d.running(730));
    EXPECT_TRUE(d.server->columns.empty()) << "its column went with it";
}

TEST(Launch, ReleasedWhileWaitingFinishesWithoutEndingIt) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.server->bounds = AXRect{{1000, 0}, {2880, 900}};
    d.launch(1, {{"bundleId", "com.example.stuck"}});
    d.loop->run(1);
    ASSERT_EQ(d.server->owned.count(730), 1u);
    // As a hand-back would: the record goes, the application keeps running.
    d.server->owned.erase(730);
    auto r = d.replyTo(1, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["reason"], "still-visible");
    EXPECT_EQ((*r)["ended"], nullptr);
    EXPECT_TRUE(d.running(730));
}

TEST(Launch, AReusedProcessIsASingleInstanceApp) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.launch(1, {{"bundleId", "com.example.single"}});
    auto r = d.replyTo(1, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r,
              (json{{"id", 1}, {"ok", false}, {"reason", "single-instance-app"}, {"pid", 510}}));
    EXPECT_TRUE(d.server->owned.empty());
    EXPECT_EQ(d.server->launchesInFlight, 0);
    EXPECT_EQ(d.ledger()["owned"], json::array()) << "never recorded";
    EXPECT_EQ(d.ledger()["pending"], json::array());
}

TEST(Launch, AFailedOpenIsLaunchFailedWithTheSystemsWords) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.launch(1, {{"bundleId", "com.example.broken"}});
    auto r = d.replyTo(1, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (json{{"id", 1},
                        {"ok", false},
                        {"reason", "launch-failed"},
                        {"detail", "The application could not be opened."}}));
    EXPECT_EQ(d.server->launchesInFlight, 0);
}

TEST(Launch, ASecondInstanceOfARunningAppGetsItsOwnPid) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.launch(1, {{"bundleId", "com.example.running"}});
    d.loop->run(0.1);
    ASSERT_EQ(d.server->owned.size(), 1u);
    EXPECT_NE(d.server->owned.begin()->first, 500);
    EXPECT_EQ(d.server->owned.begin()->second.bundleId, "com.example.running");
}

TEST(Launch, LaunchesInFlightCountAgainstTheLimit) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    for (int32_t i = 0; i < 3; ++i)
        d.server->owned[900 + i] = DeskOwned{900 + i, "x.y", 0, {}, "t"};
    // The completion comes on the main queue, after both requests were taken.
    d.launch(1, {{"bundleId", "com.example.editor"}});
    d.launch(2, {{"bundleId", "com.example.late"}});
    ASSERT_EQ(d.replies().size(), 1u);
    EXPECT_EQ(d.replies()[0], (json{{"id", 2}, {"ok", false}, {"reason", "too-many-owned-apps"}}));
    // A launch that fails gives its place back.
    d.server->owned.erase(902);
    d.launch(3, {{"bundleId", "com.example.broken"}});
    EXPECT_EQ(d.server->launchesInFlight, 2);
    ASSERT_TRUE(d.replyTo(3, 1));
    EXPECT_EQ(d.server->launchesInFlight, 0);
}

TEST(Launch, AnApplicationThatTakesTheFrontSaysSo) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.launch(1, {{"bundleId", "com.example.front"}});
    auto r = d.replyTo(1);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["front"], "owned-app");
}

TEST(Launch, TeardownDropsTheObservers) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.launch(1, {{"bundleId", "com.example.editor"}});
    ASSERT_TRUE(d.replyTo(1));
    ASSERT_EQ(d.server->ownedObservers.size(), 1u);
    (void)d.server->teardown();
    EXPECT_TRUE(d.server->ownedObservers.empty());
}

// ---- Launches in flight ------------------------------------------------------------------------

// Delivers the completion kept back, `after` seconds from now, as a timer fires: also while
// teardown waits in the run loop.
void deliverLater(Desk& d, double after) {
    auto fired = std::make_shared<std::shared_ptr<platform::TimerSource>>();
    *fired = d.loop->repeat(after, [&d, fired] {
        if (*fired) (*fired)->cancel();
        for (auto& deliver : d.workspace->held) deliver();
        d.workspace->held.clear();
    });
}

TEST(LaunchInFlight, TheLedgerHoldsItBeforeTheRequestGoesOut) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.workspace->hold = true;
    d.server->owned[900] = DeskOwned{900, "x.y", 0, {}, "t"};
    d.clock.advance(5);
    d.launch(1, {{"bundleId", "com.example.running"}});
    ASSERT_EQ(d.server->pendingLaunches.size(), 1u);
    EXPECT_EQ(d.ledger()["pending"], (json{{{"bundleId", "com.example.running"},
                                            {"requestedAt", d.clock.wallNow()},
                                            {"runningPids", {500}}}}))
        << "its running processes are not its product";
    // Its completion takes the pending record's place with the owned one, in one write.
    for (auto& deliver : d.workspace->held) deliver();
    d.loop->run(0.005);
    EXPECT_EQ(d.ledger()["pending"], json::array());
    EXPECT_EQ(d.ledger()["owned"].size(), 2u);
    EXPECT_EQ(d.server->launchesInFlight, 0);
}

struct FlightCase {
    std::string name;
    std::string bundleId;
    double completesAfter;  // seconds after teardown began; negative: never
    json reply;             // the launch's reply, merged over the id; null: none
    json ended;             // teardown's "ended"
    bool ledgerLeft;
    bool running;  // the application still runs after teardown
    int32_t pid = 750;
    json kept = json::array();  // teardown's "kept"
    double quitWait = 0;        // how long the product is given to quit before it is kept
};

class LaunchInFlightAtTeardown : public ::testing::TestWithParam<FlightCase> {};

TEST_P(LaunchInFlightAtTeardown, IsWaitedForAndWhatItBringsUpEnded) {
    const FlightCase& c = GetParam();
    Desk d(json::parse(R"({"apps": [{}, {}, {}, {}, {}, {},
      {"workspace": {"refusesQuit": true}, "onQuit": [{"add": {"role": "AXSheet"}, "to": "k1"}]},
      {}, {"workspace": {"quitAfterMs": 300}}]})"));
    ASSERT_NE(d.mac, nullptr);
    d.workspace->hold = true;
    d.launch(1, {{"bundleId", c.bundleId}});
    ASSERT_EQ(d.server->launchesInFlight, 1);
    if (c.completesAfter >= 0) deliverLater(d, c.completesAfter);
    const double start = d.loop->now();
    json t = d.server->teardown();
    const double took = d.loop->now() - start;
    EXPECT_EQ(t["ended"], c.ended) << t.dump();
    EXPECT_EQ(t["kept"], c.kept);
    if (c.completesAfter >= 0) {
        EXPECT_GE(took, c.completesAfter + c.quitWait);
        EXPECT_LT(took, c.completesAfter + c.quitWait + 1);
    } else {
        // Bounded: one polite quit wait and a second are left of the exit gate's time.
        EXPECT_NEAR(took, DESK_EXIT_FALLBACK_S - 1 - desk::DESK_QUIT_WAIT, 0.06);
    }
    std::vector<json> replies = d.replies();
    if (c.reply.is_null()) {
        EXPECT_TRUE(replies.empty()) << replies[0].dump();
    } else {
        ASSERT_EQ(replies.size(), 1u);
        json expected = c.reply;
        expected["id"] = 1;
        if (expected.contains("launchToParkedMs"))
            expected["launchToParkedMs"] = replies[0]["launchToParkedMs"];
        EXPECT_EQ(replies[0], expected);
    }
    EXPECT_EQ(d.ledger().is_object(), c.ledgerLeft);
    if (c.ledgerLeft) {
        EXPECT_EQ(d.ledger()["pending"].size(), 1u);
    }
    EXPECT_EQ(d.running(c.pid), c.running);
    EXPECT_TRUE(d.server->owned.empty());
    EXPECT_TRUE(d.server->columns.empty()) << "nothing was parked";
}

const json FRONT_QUIT = {{"pid", 750}, {"ok", true}, {"app", "Front"}, {"quit", "polite"}};
const json STUCK_KEPT = {{"pid", 730},   {"ok", false},    {"reason", "unsaved-changes"},
                         {"kept", true}, {"app", "Stuck"}, {"windowsMovedToMain", 1}};

// The reply of a launch whose product teardown ended; "front" is looked at once it ended.
json endedAtTeardown(int32_t pid, const json& ended) {
    return {{"ok", false},
            {"reason", "no-window"},
            {"pid", pid},
            {"windows", json::array()},
            {"launchToParkedMs", 0},
            {"visibleOnUserDisplaysMs", 0.0},
            {"front", "unchanged"},
            {"ended", ended}};
}

const json LAUNCH_FAILED = {
    {"ok", false}, {"reason", "launch-failed"}, {"detail", "The application could not be opened."}};

INSTANTIATE_TEST_SUITE_P(
    Desk, LaunchInFlightAtTeardown,
    ::testing::Values(
        FlightCase{"completesLate", "com.example.front", 2.5, endedAtTeardown(750, FRONT_QUIT),
                   json::array({FRONT_QUIT}), false, false},
        FlightCase{"fails", "com.example.broken", 1, LAUNCH_FAILED, json::array(), false, false},
        FlightCase{"neverCompletes", "com.example.front", -1, nullptr, json::array(), true, true},
        // It asks the user something when asked to quit: kept for the user, and settled.
        FlightCase{"completesAndAsks", "com.example.stuck", 0.5, endedAtTeardown(730, STUCK_KEPT),
                   json::array({STUCK_KEPT}), false, true, 730, json::array({STUCK_KEPT}),
                   desk::DESK_QUIT_WAIT}),
    [](const auto& info) { return info.param.name; });

TEST(LaunchInFlight, ACompletionAfterTeardownEndsWhatItBroughtUp) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.workspace->hold = true;
    d.launch(1, {{"bundleId", "com.example.editor"}});
    json t = d.server->teardown();
    EXPECT_EQ(t["ended"], json::array());
    ASSERT_EQ(d.ledger()["pending"].size(), 1u) << "left for the next recovery";
    // A release deferred while the displays sleep: the desk still runs when it comes.
    for (auto& deliver : d.workspace->held) deliver();
    auto r = d.replyTo(1, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["reason"], "no-window");
    EXPECT_EQ((*r)["ended"]["quit"], "polite");
    EXPECT_FALSE(d.running(700));
    EXPECT_FALSE(d.ledger().is_object()) << "nothing is left, so the ledger goes";
    EXPECT_TRUE(d.server->owned.empty());
    EXPECT_TRUE(d.journal("observe").empty()) << "nothing is parked any more";
}

TEST(LaunchInFlight, ALaunchWaitingForItsWindowsAtTeardownLeavesTheEndingToIt) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.launch(1, {{"bundleId", "com.example.empty"}});
    d.loop->run(1);
    ASSERT_EQ(d.server->owned.count(720), 1u);
    json t = d.server->teardown();
    ASSERT_EQ(t["ended"].size(), 1u);
    EXPECT_EQ(t["ended"][0]["pid"], 720);
    auto r = d.replyTo(1, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["reason"], "no-window");
    EXPECT_EQ((*r)["ended"], nullptr);
    EXPECT_EQ(d.journal("terminate").size(), 1u) << "ended once";
}

TEST(Launch, AnApplicationThatWillNotEndStaysOwnedAndInTheLedger) {
    Desk d(json::parse(R"({"apps": [{}, {}, {}, {}, {}, {"workspace":
      {"refusesQuit": true, "forceQuitFails": true}}]})"));
    ASSERT_NE(d.mac, nullptr);
    d.launch(1, {{"bundleId", "com.example.empty"}});
    auto r = d.replyTo(1, 30);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["reason"], "no-window");
    EXPECT_EQ((*r)["ended"]["quit"], "forced");
    EXPECT_EQ((*r)["ended"]["ok"], false);
    EXPECT_TRUE(d.running(720));
    ASSERT_EQ(d.server->owned.count(720), 1u);
    EXPECT_TRUE(d.server->ownedObservers.empty()) << "nothing more is parked for it";
    ASSERT_EQ(d.ledger()["owned"].size(), 1u);
    EXPECT_EQ(d.ledger()["owned"][0]["pid"], 720);
    // Teardown tries again, and keeps it still.
    json t = d.server->teardown();
    EXPECT_EQ(t["ended"][0]["ok"], false);
    EXPECT_EQ(d.ledger()["owned"][0]["pid"], 720);
}

// ---- The window-created callback -------------------------------------------------------------

TEST(WindowCreated, ParksWindowsOfOwnedApplicationsOnly) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    auto element = [&](const std::string& name) {
        return d.mac->withWorld([&](trel::sim::World& w) { return *w.elementNamed(name); });
    };
    deskWindowCreated(d.server.get(), element("r1"));
    EXPECT_TRUE(d.server->columns.empty()) << "not owned";
    d.server->owned[500] = DeskOwned{500, "com.example.running", 0, {}, "mine"};
    deskWindowCreated(nullptr, element("r1"));
    EXPECT_TRUE(d.server->columns.empty()) << "no server";
    deskWindowCreated(d.server.get(), AXElement::application(500));
    EXPECT_TRUE(d.server->columns.empty()) << "not a window";
    deskWindowCreated(d.server.get(), element("r1"));
    EXPECT_EQ(d.server->owned.at(500).windows, (std::set<uint32_t>{51}));
    ASSERT_EQ(d.server->columns.size(), 1u);
    EXPECT_EQ(d.server->columns[0].task, "mine");
    EXPECT_EQ(d.shown(51), (AXRect{{1936, 1112}, {700, 852}}));
    deskWindowCreated(d.server.get(), element("stuckOne"));
    EXPECT_EQ(d.server->owned.at(500).windows, (std::set<uint32_t>{51})) << "a failed park";
}

// ---- adopt -----------------------------------------------------------------------------------

struct AdoptRefusal {
    std::string name;
    json request;
    std::string reason;
    json extraWorld = json::object();
    bool preHanded = false;
};

class AdoptRefusals : public ::testing::TestWithParam<AdoptRefusal> {};

TEST_P(AdoptRefusals, ChangeNothing) {
    const AdoptRefusal& c = GetParam();
    Desk d(c.extraWorld);
    ASSERT_NE(d.mac, nullptr);
    if (c.preHanded) d.server->handed[51] = DeskHanded{500, 51, {{1, 2}, {3, 4}}, "x"};
    const auto handed = d.server->handed.size();
    json request = c.request;
    if (request.value("pid", json()) == "self") request["pid"] = ::getpid();
    if (request.value("pid", json()) == "parent") request["pid"] = ::getppid();
    d.server->adopt(1, request);
    ASSERT_EQ(d.out.size(), 1u);
    EXPECT_EQ(d.out[0], (json{{"id", 1}, {"ok", false}, {"reason", c.reason}}));
    EXPECT_EQ(d.server->handed.size(), handed);
    EXPECT_TRUE(d.journal("set").empty()) << "nothing moved";
    EXPECT_FALSE(d.ledger().is_object()) << "no ledger written";
}

INSTANTIATE_TEST_SUITE_P(
    Desk, AdoptRefusals,
    ::testing::Values(
        AdoptRefusal{"untrusted",
                     {{"pid", 500}, {"windowId", 51}},
                     "accessibility-denied",
                     json::parse(R"({"permissions": {"accessibility": false}})")},
        AdoptRefusal{"noWindowFunction",
                     {{"pid", 500}, {"windowId", 51}},
                     "window-unresolved",
                     json::parse(R"({"symbols": {"default": []}})")},
        AdoptRefusal{"pidZero", {{"pid", 0}, {"windowId", 51}}, "invalid-request"},
        AdoptRefusal{"pidNegative", {{"pid", -5}, {"windowId", 51}}, "invalid-request"},
        AdoptRefusal{"pidText", {{"pid", "500"}, {"windowId", 51}}, "invalid-request"},
        AdoptRefusal{"pidTooLarge", {{"pid", 4294967296.0}, {"windowId", 51}}, "invalid-request"},
        AdoptRefusal{"windowZero", {{"pid", 500}, {"windowId", 0}}, "invalid-request"},
        AdoptRefusal{"windowNegative", {{"pid", 500}, {"windowId", -1}}, "invalid-request"},
        AdoptRefusal{"windowMissing", {{"pid", 500}}, "invalid-request"},
        AdoptRefusal{"pidFraction", {{"pid", 500.9}, {"windowId", 51}}, "invalid-request"},
        AdoptRefusal{"windowFraction", {{"pid", 500}, {"windowId", 51.5}}, "invalid-request"},
        AdoptRefusal{"bothFractions", {{"pid", 500.5}, {"windowId", 51.9}}, "invalid-request"},
        AdoptRefusal{"ownPid", {{"pid", "self"}, {"windowId", 51}}, "own-window"},
        AdoptRefusal{"parentPid", {{"pid", "parent"}, {"windowId", 51}}, "own-window"},
        AdoptRefusal{"handedAlready",
                     {{"pid", 500}, {"windowId", 51}},
                     "already-handed",
                     json::object(),
                     true},
        AdoptRefusal{"gone", {{"pid", 500}, {"windowId", 4444}}, "window-gone"},
        AdoptRefusal{"foreign", {{"pid", 520}, {"windowId", 51}}, "foreign-window"},
        AdoptRefusal{"notListed",
                     {{"pid", 500}, {"windowId", 51}},
                     "not-in-ax-windows",
                     json::parse(R"({"apps": [{"fail": {"AXWindows": -25200}}]})")},
        AdoptRefusal{"fullScreen", {{"pid", 500}, {"windowId", 52}}, "fullscreen"},
        AdoptRefusal{"minimised", {{"pid", 500}, {"windowId", 53}}, "minimized"}),
    [](const auto& info) { return info.param.name; });

TEST(Adopt, MovesTheWindowOntoTheDeskAndKeepsItsRecord) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    // A whole number written with a point is that number.
    d.server->adopt(1, {{"pid", 500.0}, {"windowId", 51.0}, {"task", "read"}});
    ASSERT_EQ(d.out.size(), 2u) << "a columns event, then the reply";
    const json& r = d.out[1];
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["reason"], nullptr);
    EXPECT_EQ(r["windowId"], 51);
    EXPECT_EQ(r["pid"], 500);
    EXPECT_EQ(r["from"], (json{{"x", 100}, {"y", 100}, {"width", 400}, {"height", 300}}));
    EXPECT_EQ(r["now"], (json{{"x", 1936}, {"y", 1112}, {"width", 700}, {"height", 852}}));
    EXPECT_EQ(r["method"], "ax");
    EXPECT_EQ(r["ms"], 50.0) << "the settle after the move";
    EXPECT_FALSE(r.contains("axError"));
    ASSERT_EQ(d.server->handed.count(51), 1u);
    EXPECT_EQ(d.server->handed.at(51).frame, (AXRect{{100, 100}, {400, 300}}));
    EXPECT_EQ(d.server->handed.at(51).bundleId, "com.example.running");
    EXPECT_EQ(d.server->columns[0].task, "read");
    EXPECT_EQ(d.ledger()["handed"].size(), 1u);
    EXPECT_EQ(d.loop->slept, (std::vector<double>{0.05}));
}

TEST(Adopt, WithoutATaskItsColumnIsTheWindows) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.server->adopt(1, {{"pid", 500}, {"windowId", 51}});
    EXPECT_EQ(d.server->columns[0].task, "window-51");
}

TEST(Adopt, OutsideTheStripItStaysVisibleButHanded) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    // Parked on a "strip" that lies on the user's display: moved, but still seen.
    d.server->bounds = AXRect{{0, 0}, {1920, 1080}};
    d.server->adopt(1, {{"pid", 500}, {"windowId", 51}});
    const json& r = d.out.back();
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["reason"], "still-visible");
    EXPECT_EQ(d.server->handed.count(51), 1u);
}

TEST(Adopt, AFailedMoveWithoutATargetLeavesNothingBehind) {
    Desk d;
    ASSERT_NE(d.mac, nullptr);
    d.server->mode = "corner-park";
    d.server->bounds = AXRect{};
    d.server->adopt(1, {{"pid", 500}, {"windowId", 54}});
    const json& r = d.out.back();
    EXPECT_EQ(r, (json{{"id", 1},
                       {"ok", false},
                       {"reason", "move-failed"},
                       {"axError", -25200},
                       {"fallback", nullptr}}));
    EXPECT_TRUE(d.server->handed.empty());
    EXPECT_EQ(d.ledger()["handed"], json::array()) << "written again without it";
    EXPECT_TRUE(d.journal("script").empty());
}

// ---- The script fall-back --------------------------------------------------------------------

// A stand-in script tool: a shell program the simulated platform runs in place of its own.
struct ScriptTool {
    TempDir dir = std::move(TempDir::create().value());
    std::optional<std::string> was;
    explicit ScriptTool(const std::string& body) {
        if (const char* v = ::getenv("TREL_SIM_OSASCRIPT")) was = v;
        const std::string path = dir.file("tool.sh");
        std::ofstream(path) << "#!/bin/sh\necho \"$@\" > " << dir.file("args") << "\n"
                            << body << "\n";
        ::chmod(path.c_str(), 0700);
        ::setenv("TREL_SIM_OSASCRIPT", path.c_str(), 1);
    }
    ~ScriptTool() {
        if (was)
            ::setenv("TREL_SIM_OSASCRIPT", was->c_str(), 1);
        else
            ::unsetenv("TREL_SIM_OSASCRIPT");
    }
    std::string args() const {
        std::ifstream in(dir.file("args"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

struct FallbackCase {
    std::string name;
    uint32_t window;
    json fallback;  // null: placed by the script
    std::string tool = "exit 0";
    json extraWorld = json::object();
};

class ScriptFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(ScriptFallback, TriedWhenTheAccessibilityMoveFails) {
    const FallbackCase& c = GetParam();
    ScriptTool tool(c.tool);
    Desk d(c.extraWorld, false);
    ASSERT_NE(d.mac, nullptr);
    const int32_t pid = c.window == 56 || c.window == 57 ? 520 : 500;
    d.server->adopt(1, {{"pid", pid}, {"windowId", c.window}});
    const json& r = d.out.back();
    if (c.fallback.is_null()) {
        EXPECT_EQ(r["ok"], true) << r.dump();
        EXPECT_EQ(r["method"], "app-script");
        EXPECT_EQ(d.server->handed.count(c.window), 1u);
        EXPECT_EQ(tool.args(),
                  "-e tell application \"Scripted\" to set bounds of (first window "
                  "whose name is \"Report\") to {1936, 1112, 2636, 1964}\n");
        return;
    }
    EXPECT_EQ(r["reason"], "move-failed") << r.dump();
    EXPECT_EQ(r["fallback"], c.fallback);
    EXPECT_EQ(r["axError"], -25200);
    EXPECT_TRUE(d.server->handed.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Desk, ScriptFallback,
    ::testing::Values(
        FallbackCase{"placed", 56, nullptr}, FallbackCase{"notLanded", 57, "not-landed"},
        FallbackCase{"refused", 56, "script-refused", "exit 1"},
        FallbackCase{"noBundleInformation", 54, "no-app"},
        FallbackCase{
            "notScriptable", 56, "not-scriptable", "exit 0",
            json::parse(R"({"apps": [{}, {}, {"info": {"NSAppleScriptEnabled": "NO"}}]})")},
        FallbackCase{"noBundleId", 56, "no-bundle", "exit 0",
                     json::parse(R"({"apps": [{}, {}, {"bundleId": ""}]})")},
        FallbackCase{"consentNeeded", 56, "automation-not-granted", "exit 0",
                     json::parse(R"({"automation": {"com.example.scripted": {"probe": -1744}}})")},
        FallbackCase{"denied", 56, "automation--1743", "exit 0",
                     json::parse(R"({"automation": {"com.example.scripted": {"probe": -1743}}})")},
        FallbackCase{"untitled", 56, "no-title", "exit 0",
                     json::parse(R"({"apps": [{}, {}, {"children": [{"role": "AXWindow",
                       "windowNumber": 56, "frame": [1936, 1112, 700, 852], "fail":
                       {"AXPosition": -25200}, "settable": ["AXPosition", "AXSize"],
                       "attrs": {"AXTitle": "  "}}]}]})")}),
    [](const auto& info) { return info.param.name; });

TEST(ScriptFallback, AToolThatCannotStart) {
    Desk d(json::object(), false);
    ASSERT_NE(d.mac, nullptr);
    std::optional<std::string> was;
    if (const char* v = ::getenv("TREL_SIM_OSASCRIPT")) was = v;
    ::setenv("TREL_SIM_OSASCRIPT", (d.dir.file("nothing-here")).c_str(), 1);
    d.server->adopt(1, {{"pid", 520}, {"windowId", 56}});
    if (was)
        ::setenv("TREL_SIM_OSASCRIPT", was->c_str(), 1);
    else
        ::unsetenv("TREL_SIM_OSASCRIPT");
    EXPECT_EQ(d.out.back()["fallback"], "osascript-failed");
}

TEST(ScriptFallback, AToolThatHangsIsEndedAfterThreeSeconds) {
    ScriptTool tool("exec sleep 30");
    Desk d(json::object(), false);
    ASSERT_NE(d.mac, nullptr);
    const double start = platform::clock().now();
    d.server->adopt(1, {{"pid", 520}, {"windowId", 56}});
    EXPECT_EQ(d.out.back()["fallback"], "timeout");
    EXPECT_GE(platform::clock().now() - start, DESK_SCRIPT_WAIT_S);
    EXPECT_LT(platform::clock().now() - start, DESK_SCRIPT_WAIT_S + 1.0);
}

}  // namespace
}  // namespace trel::desk
