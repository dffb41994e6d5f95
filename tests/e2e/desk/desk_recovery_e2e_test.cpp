// `desk` loses nothing across processes, against trel-sim: a recovery that could not put a window
// back hands it to the new desk, whose ledger, teardown and a later `desk-restore` keep trying; a
// launch still in flight when the desk stops, or is killed, is in the ledger and what it brings
// up is ended; an empty `--ledger=` keeps no ledger; `adopt` refuses fractional ids.
#include <dirent.h>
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
using trel::tests::support::CaseName;
using trel::tests::support::Child;
using trel::tests::support::SimProcess;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

json readJSON(const std::string& path) {
    auto text = trel::tests::support::readFile(path);
    return text.ok() ? json::parse(*text, nullptr, false) : json();
}

json rect(double x, double y, double w, double h) {
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

// A Mac with a strip where Notes shows window 11 (left on an earlier desk's strip, which is gone)
// and Writer is installed but not running; `notes` and `writer` are merged over them.
json world(const json& notes = json::object(), const json& writer = json::object()) {
    json w = json::parse(R"({
      "apps": [
        {"pid": 500, "bundleId": "com.example.notes", "name": "Notes", "children": [
          {"id": "w11", "role": "AXWindow", "windowNumber": 11, "frame": [2000, 1100, 600, 400],
           "settable": ["AXPosition", "AXSize"]}]},
        {"pid": 700, "bundleId": "com.example.writer", "name": "Writer", "running": false,
         "onLaunch": [
          {"after": 100, "add": {"id": "w71", "role": "AXWindow", "windowNumber": 71,
            "frame": [300, 300, 600, 400], "settable": ["AXPosition", "AXSize"]}}]}
      ],
      "displays": {"list": [{"id": 1, "bounds": [0, 0, 1920, 1080]}], "virtual": {}},
      "symbols": {"default": ["objc_msgSend", "_AXUIElementGetWindow"]},
      "permissions": {"accessibility": true},
      "clock": {"osVersion": "14.5"}
    })");
    w["apps"][0].merge_patch(notes);
    w["apps"][1].merge_patch(writer);
    return w;
}

// A `desk` process and the lines it wrote.
struct Desk {
    std::unique_ptr<Child> child;
    std::vector<json> seen;

    static Desk start(SimProcess& sim, const std::vector<std::string>& args) {
        std::vector<std::string> all = {"desk"};
        all.insert(all.end(), args.begin(), args.end());
        auto started = sim.startTrelAx(all);
        EXPECT_TRUE(started.ok()) << started.error().describe();
        return Desk{started.ok() ? std::move(started).value() : nullptr, {}};
    }
    // Lines up to the first whose `key` is `value`; the others are kept in `seen`.
    json until(const std::string& key, const json& value, double seconds = 15) {
        for (int i = 0; child && i < 200; ++i) {
            auto line = child->readLine(seconds);
            if (!line) return json();
            json j = json::parse(*line, nullptr, false);
            if (j.is_object() && j.contains(key) && j[key] == value) return j;
            seen.push_back(j);
        }
        return json();
    }
    json ask(const json& request) {
        EXPECT_TRUE(child->writeLine(request.dump()));
        return until("id", request["id"]);
    }
};

// ---- A failed recovery is kept ----------------------------------------------------------------

const json LEFT = json::parse(R"({"displayId": 0, "mode": "virtual-display", "pid": 1,
  "handed": [{"bundleId": "com.example.notes", "pid": 500, "windowId": 11,
              "frame": {"x": 100, "y": 120, "width": 640, "height": 480}}],
  "owned": []})");

enum class Retry { Restore, EndOfInput, KillThenDeskRestore };

struct KeptCase {
    std::string name;
    json notes;       // how Notes fails the recovery's look at its windows
    json recovered;   // the recovery's result for window 11
    json responsive;  // a control request that mends Notes before the retry; null: none
    Retry retry;
};

class DeskKeepsAFailedRecovery : public ::testing::TestWithParam<KeptCase> {};

TEST_P(DeskKeepsAFailedRecovery, TheWindowIsTheNewDesksUntilItIsBack) {
    const KeptCase& c = GetParam();
    auto sim = SimProcess::start(world(c.notes).dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    const std::string path = (*sim)->dir().file("ledger.json");
    ASSERT_TRUE((*sim)->dir().write("ledger.json", LEFT.dump()).ok());
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    Desk d = Desk::start(**sim, {"--ledger=" + path});
    ASSERT_TRUE(d.child);

    json recovered = d.until("event", "recovered");
    EXPECT_EQ(recovered["result"]["ok"], false) << recovered.dump() << d.child->errorText();
    EXPECT_EQ(recovered["result"]["restored"], json::array({c.recovered}));
    json ready = d.until("event", "ready");
    ASSERT_EQ(ready["mode"], "virtual-display") << ready.dump();
    // The new desk holds the window, and its ledger says so: never an empty one over the kept.
    json ledger = readJSON(path);
    EXPECT_EQ(ledger["pid"], d.child->pid()) << ledger.dump();
    EXPECT_EQ(ledger["handed"], LEFT["handed"]);
    json status = d.ask({{"id", "s"}, {"op", "status"}});
    EXPECT_EQ(status["handed"], json::array({11}));

    if (!c.responsive.is_null()) {
        auto mended = (*sim)->control().command(c.responsive);
        ASSERT_TRUE(mended.ok()) << mended.error().describe();
    }
    json back;
    switch (c.retry) {
        case Retry::Restore:
            back = d.ask({{"id", "r"}, {"op", "restore"}, {"windowId", 11}});
            EXPECT_EQ(readJSON(path)["handed"], json::array()) << "taken off the ledger";
            d.child->closeStdin();
            EXPECT_EQ(d.until("event", "stopped")["result"]["restored"], json::array());
            break;
        case Retry::EndOfInput:
            d.child->closeStdin();
            back = d.until("event", "stopped")["result"]["restored"][0];
            break;
        case Retry::KillThenDeskRestore: {
            ASSERT_TRUE(d.child->signal(SIGKILL));
            EXPECT_EQ(d.child->wait(10), 128 + SIGKILL);
            EXPECT_EQ(readJSON(path)["handed"], LEFT["handed"]) << "still in the ledger";
            auto r = (*sim)->runTrelAx({"desk-restore", "--ledger=" + path});
            json result = json::parse(r.out, nullptr, false);
            EXPECT_EQ(result["ok"], true) << r.out << r.err;
            back = result["restored"][0];
            break;
        }
    }
    EXPECT_EQ(back["ok"], true) << back.dump();
    EXPECT_EQ(back["windowId"], 11);
    EXPECT_EQ(back["landed"], rect(100, 120, 640, 480));
    if (c.retry != Retry::KillThenDeskRestore) {
        EXPECT_EQ(d.child->wait(30), 0);
    }
    EXPECT_FALSE(exists(path)) << "nothing is left, so the ledger goes";
}

const json NOT_LISTED = {{"windowId", 11}, {"ok", false}, {"reason", "not-in-ax-windows"}};

INSTANTIATE_TEST_SUITE_P(
    Desk, DeskKeepsAFailedRecovery,
    ::testing::Values(
        KeptCase{"windowsUnreadableOnceThenRestored",
                 json::parse(R"({"fail": {"AXWindows": {"code": -25204, "times": 1}}})"),
                 NOT_LISTED, nullptr, Retry::Restore},
        KeptCase{"windowsUnreadableOnceThenGivenBackAtTheEnd",
                 json::parse(R"({"fail": {"AXWindows": {"code": -25204, "times": 1}}})"),
                 NOT_LISTED, nullptr, Retry::EndOfInput},
        KeptCase{"unresponsiveThenKilledThenDeskRestore",
                 {{"unresponsive", true}},
                 NOT_LISTED,
                 {{"op", "world.latency"}, {"pid", 500}, {"unresponsive", false}},
                 Retry::KillThenDeskRestore}),
    CaseName());

// ---- A launch in flight is owned ---------------------------------------------------------------

enum class Then { EndOfInput, Release, KillThenDeskRestore, KillThenNextDesk };

struct FlightCase {
    std::string name;
    double openMs;  // how long Writer takes to open
    Then then;
};

class DeskLaunchInFlight : public ::testing::TestWithParam<FlightCase> {};

const json WRITER_QUIT = json::parse(R"({"pid":700,"ok":true,"app":"Writer","quit":"polite"})");

TEST_P(DeskLaunchInFlight, IsInTheLedgerAndWhatItBringsUpIsEnded) {
    const FlightCase& c = GetParam();
    auto sim = SimProcess::start(
        world(json::object(), {{"workspace", {{"openLatencyMs", c.openMs}}}}).dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    const std::string path = (*sim)->dir().file("ledger.json");
    Desk d = Desk::start(**sim, {"--ledger=" + path});
    ASSERT_TRUE(d.child);
    ASSERT_EQ(d.until("event", "ready")["mode"], "virtual-display") << d.child->errorText();

    ASSERT_TRUE(d.child->writeLine(
        R"({"id":"l","op":"launch","bundleId":"com.example.writer","task":"write"})"));
    // Answered after the launch request was handled: the ledger holds it before it went out.
    json status = d.ask({{"id", "s"}, {"op", "status"}});
    EXPECT_EQ(status["owned"], json::array());
    json ledger = readJSON(path);
    ASSERT_EQ(ledger["pending"].size(), 1u) << ledger.dump();
    EXPECT_EQ(ledger["pending"][0]["bundleId"], "com.example.writer");
    EXPECT_EQ(ledger["pending"][0]["runningPids"], json::array());
    EXPECT_GT(ledger["pending"][0]["requestedAt"].get<double>(), 1.7e9);
    EXPECT_EQ(ledger["owned"], json::array());

    auto opened = [&] {
        auto open = (*sim)->control().waitFor({{"kind", "open"}}, 30);
        ASSERT_TRUE(open.ok()) << open.error().describe();
        EXPECT_EQ((*open)["answer"], (json{{"pid", 700}}));
    };
    switch (c.then) {
        case Then::EndOfInput:
        case Then::Release: {
            json ended;
            if (c.then == Then::EndOfInput) {
                d.child->closeStdin();
            } else {
                ASSERT_TRUE(d.child->writeLine(R"({"id":"r","op":"release"})"));
            }
            // The launch is answered once what it brought up was ended.
            json launched = d.until("id", "l");
            EXPECT_EQ(launched["ok"], false) << launched.dump() << d.child->errorText();
            EXPECT_EQ(launched["reason"], "no-window");
            EXPECT_EQ(launched["pid"], 700);
            EXPECT_EQ(launched["windows"], json::array());
            EXPECT_EQ(launched["ended"], WRITER_QUIT);
            EXPECT_GE(launched["launchToParkedMs"].get<double>(), c.openMs);
            if (c.then == Then::EndOfInput)
                ended = d.until("event", "stopped")["result"]["ended"];
            else
                ended = d.until("id", "r")["ended"];
            EXPECT_EQ(ended, json::array({WRITER_QUIT}));
            EXPECT_EQ(d.until("event", "released")["event"], "released");
            EXPECT_EQ(d.child->wait(30), 0);
            break;
        }
        case Then::KillThenDeskRestore: {
            ASSERT_TRUE(d.child->signal(SIGKILL));
            EXPECT_EQ(d.child->wait(10), 128 + SIGKILL);
            // Before the launch brought anything up, the ledger stays for a later attempt.
            auto early = (*sim)->runTrelAx({"desk-restore", "--ledger=" + path});
            json first = json::parse(early.out, nullptr, false);
            auto journal = (*sim)->control().journal();
            ASSERT_TRUE(journal.ok());
            bool openedYet = false;
            for (const json& e : *journal) openedYet |= e.value("kind", "") == "open";
            ASSERT_FALSE(openedYet) << "the open must still be under way for this row";
            EXPECT_EQ(first["ok"], false) << early.out << early.err;
            EXPECT_EQ(first["ended"], json::array());
            EXPECT_EQ(first["pending"], ledger["pending"]);
            EXPECT_TRUE(exists(path));
            opened();
            auto late = (*sim)->runTrelAx({"desk-restore", "--ledger=" + path});
            json second = json::parse(late.out, nullptr, false);
            EXPECT_EQ(second["ok"], true) << late.out << late.err;
            EXPECT_EQ(second["ended"], json::array({WRITER_QUIT}));
            EXPECT_EQ(second["pending"], json::array());
            break;
        }
        case Then::KillThenNextDesk: {
            ASSERT_TRUE(d.child->signal(SIGKILL));
            EXPECT_EQ(d.child->wait(10), 128 + SIGKILL);
            opened();
            Desk next = Desk::start(**sim, {"--ledger=" + path});
            ASSERT_TRUE(next.child);
            json recovered = next.until("event", "recovered");
            EXPECT_EQ(recovered["result"]["ok"], true) << recovered.dump();
            EXPECT_EQ(recovered["result"]["ended"], json::array({WRITER_QUIT}));
            EXPECT_EQ(next.until("event", "ready")["mode"], "virtual-display");
            EXPECT_EQ(readJSON(path)["pending"], json::array());
            next.child->closeStdin();
            EXPECT_EQ(next.until("event", "stopped")["result"]["ended"], json::array());
            EXPECT_EQ(next.child->wait(30), 0);
            break;
        }
    }
    EXPECT_FALSE(exists(path)) << "nothing is left, so the ledger goes";
    // Writer was asked to quit once, and it did.
    auto journal = (*sim)->control().journal();
    ASSERT_TRUE(journal.ok());
    std::vector<json> quits;
    for (const json& e : *journal)
        if (e.value("kind", "") == "terminate") quits.push_back(e);
    ASSERT_EQ(quits.size(), 1u);
    EXPECT_EQ(quits[0]["to"], 700);
    EXPECT_EQ(quits[0]["answer"], true);
}

INSTANTIATE_TEST_SUITE_P(
    Desk, DeskLaunchInFlight,
    ::testing::Values(FlightCase{"endOfInputWaitsForIt", 2500, Then::EndOfInput},
                      FlightCase{"releaseWaitsForIt", 1500, Then::Release},
                      // Its desk, the kill and a desk-restore all come before the open ends,
                      // however loaded the machine.
                      FlightCase{"killedItIsLeftToDeskRestore", 10000, Then::KillThenDeskRestore},
                      FlightCase{"killedItIsLeftToTheNextDesk", 1000, Then::KillThenNextDesk}),
    CaseName());

// ---- No ledger, and ids that name nothing -----------------------------------------------------

TEST(DeskLedgerPath, AnEmptyOneKeepsNoLedgerAtAll) {
    auto sim = SimProcess::start(world().dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    // The desk's working directory: where an empty path's PATH.tmp would land.
    const std::string cwd = (*sim)->dir().file("cwd");
    ASSERT_EQ(::mkdir(cwd.c_str(), 0700), 0);
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    Desk d = Desk::start(**sim, {"--ledger="});
    ASSERT_EQ(::chdir(previous), 0);
    ASSERT_TRUE(d.child);
    EXPECT_EQ(d.until("event", "ready")["mode"], "virtual-display") << d.child->errorText();
    EXPECT_EQ(d.ask({{"id", 1}, {"op", "adopt"}, {"pid", 500}, {"windowId", 11}})["ok"], true);
    d.child->closeStdin();
    EXPECT_EQ(d.until("event", "stopped")["result"]["restored"].size(), 1u);
    EXPECT_EQ(d.child->wait(30), 0);
    DIR* dir = ::opendir(cwd.c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    ::closedir(dir);
    EXPECT_EQ(names, std::vector<std::string>{}) << "no ledger and no temporary file";
}

struct AdoptIdCase {
    std::string name;
    json pid, windowId;
    std::string reason;  // "" for a window adopted
};

class DeskAdoptIds : public ::testing::TestWithParam<AdoptIdCase> {};

TEST_P(DeskAdoptIds, OnlyWholeNumbersNameAWindow) {
    const AdoptIdCase& c = GetParam();
    auto sim = SimProcess::start(world().dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    const std::string path = (*sim)->dir().file("ledger.json");
    Desk d = Desk::start(**sim, {"--fallback", "--ledger=" + path});
    ASSERT_TRUE(d.child);
    ASSERT_EQ(d.until("event", "ready")["event"], "ready") << d.child->errorText();
    json r = d.ask({{"id", 1}, {"op", "adopt"}, {"pid", c.pid}, {"windowId", c.windowId}});
    if (c.reason.empty()) {
        EXPECT_EQ(r["windowId"], 11) << r.dump();
        EXPECT_EQ(r["pid"], 500);
        EXPECT_EQ(readJSON(path)["handed"][0]["windowId"], 11);
    } else {
        EXPECT_EQ(r, (json{{"id", 1}, {"ok", false}, {"reason", c.reason}}));
        EXPECT_EQ(readJSON(path)["handed"], json::array()) << "nothing recorded";
        auto journal = (*sim)->control().journal();
        ASSERT_TRUE(journal.ok());
        for (const json& e : *journal) EXPECT_NE(e.value("kind", ""), "set") << "nothing moved";
    }
    d.child->closeStdin();
    EXPECT_EQ(d.child->wait(30), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Desk, DeskAdoptIds,
    ::testing::Values(AdoptIdCase{"fractionalBoth", 500.9, 11.5, "invalid-request"},
                      AdoptIdCase{"fractionalPid", 500.5, 11, "invalid-request"},
                      AdoptIdCase{"fractionalWindow", 500, 11.25, "invalid-request"},
                      AdoptIdCase{"wholeWithAPoint", 500.0, 11.0, ""}),
    CaseName());

}  // namespace
