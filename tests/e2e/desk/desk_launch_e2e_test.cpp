// `desk` launching and adopting against trel-sim on a strip: an application launched as a new
// instance whose windows appear late (the first parked by the wait, a later one by the
// window-created observer), one the system answers with its running process, and a window of an
// application that refuses accessibility moves, placed by the "set bounds" script through the
// script tool's stand-in.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::Child;
using trel::tests::support::SimProcess;

// The title holds quotes, a backslash and a line feed: the script must carry it intact.
constexpr const char* TRICKY_TITLE = "Q \"1\" \\ 2\nend";

json world() {
    json w = json::parse(R"({
      "apps": [
        {"pid": 700, "bundleId": "com.example.writer", "name": "Writer", "running": false,
         "launchDate": 1700000500.5, "onLaunch": [
          {"after": 300, "add": {"id": "w71", "role": "AXWindow", "windowNumber": 71,
            "frame": [100, 100, 600, 400], "settable": ["AXPosition", "AXSize"]}},
          {"after": 2500, "add": {"id": "w72", "role": "AXWindow", "windowNumber": 72,
            "frame": [150, 150, 600, 400], "settable": ["AXPosition", "AXSize"]}}]},
        {"pid": 800, "bundleId": "com.example.sheets", "name": "Sheets",
         "bundlePath": "/Applications/Sheets.app", "info": {"NSAppleScriptEnabled": "YES"},
         "children": [
          {"id": "w81", "role": "AXWindow", "windowNumber": 81, "frame": [200, 200, 500, 400],
           "settable": ["AXPosition", "AXSize"], "fail": {"AXPosition": -25200}}]},
        {"pid": 900, "bundleId": "com.example.single", "name": "Single",
         "workspace": {"singleInstance": true}}
      ],
      "automation": {"com.example.sheets": {"probe": 0}},
      "displays": {"list": [{"id": 1, "bounds": [0, 0, 1920, 1080]}], "virtual": {}},
      "symbols": {"default": ["objc_msgSend", "_AXUIElementGetWindow"]},
      "permissions": {"accessibility": true},
      "clock": {"osVersion": "14.5"}
    })");
    w["apps"][1]["children"][0]["attrs"] = {{"AXTitle", TRICKY_TITLE}};
    return w;
}

class DeskLaunchE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        auto sim = SimProcess::start(world().dump());
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(sim).value();
        auto child = sim_->startTrelAx({"desk", "--ledger=" + sim_->dir().file("ledger.json")});
        ASSERT_TRUE(child.ok()) << child.error().describe();
        desk_ = std::move(child).value();
        json ready = next();
        ASSERT_EQ(ready["mode"], "virtual-display") << ready.dump() << desk_->errorText();
        strip_ = ready["bounds"];
    }
    void TearDown() override {
        if (!desk_) return;
        desk_->closeStdin();
        EXPECT_EQ(desk_->wait(60), 0) << desk_->errorText();
    }
    json next(double seconds = 20) {
        auto line = desk_->readLine(seconds);
        if (!line) return json();
        return json::parse(*line, nullptr, false);
    }
    // Lines up to the reply to `id`; the events on the way are kept.
    json replyTo(const json& id, double seconds = 20) {
        for (int i = 0; i < 200; ++i) {
            json line = next(seconds);
            if (line.is_null()) return line;
            if (line.contains("id") && line["id"] == id) return line;
            events_.push_back(line);
        }
        return json();
    }
    // Whether a "columns" event lists the window, reading events for up to `seconds`.
    bool columnsList(uint32_t window, double seconds) {
        auto lists = [&](const json& e) {
            if (e.value("event", "") != "columns") return false;
            for (const json& c : e["columns"])
                for (const json& w : c["windows"])
                    if (w == window) return true;
            return false;
        };
        for (const json& e : events_)
            if (lists(e)) return true;
        for (int i = 0; i < 50; ++i) {
            json e = next(seconds);
            if (e.is_null()) return false;
            events_.push_back(e);
            if (lists(e)) return true;
        }
        return false;
    }

    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<Child> desk_;
    json strip_;
    std::vector<json> events_;
};

TEST_F(DeskLaunchE2E, ALaunchedAppIsParkedAndItsLaterWindowsFollow) {
    ASSERT_TRUE(desk_->writeLine(
        R"({"id":1,"op":"launch","bundleId":"com.example.writer","task":"write"})"));
    json r = replyTo(1);
    EXPECT_EQ(r["ok"], true) << r.dump() << desk_->errorText();
    EXPECT_EQ(r["reason"], nullptr);
    EXPECT_EQ(r["pid"], 700);
    EXPECT_EQ(r["windows"], json({71}));
    EXPECT_EQ(r["front"], "unchanged");
    EXPECT_GE(r["launchToParkedMs"].get<double>(), 300.0);
    EXPECT_GE(r["visibleOnUserDisplaysMs"].get<double>(), 0.0);
    // The open as the desk asks for it.
    auto open = sim_->control().waitFor({{"kind", "open"}}, 5);
    ASSERT_TRUE(open.ok()) << open.error().describe();
    EXPECT_EQ((*open)["activates"], false);
    EXPECT_EQ((*open)["createsNewInstance"], true);
    EXPECT_EQ((*open)["arguments"], (json{"-ApplePersistenceIgnoreState", "YES"}));
    // The window shown later reaches the desk through the observer.
    EXPECT_TRUE(columnsList(72, 10)) << "the late window was parked";
    auto parked = sim_->control().waitFor(
        {{"kind", "set"}, {"element", "w72"}, {"attribute", "AXPosition"}}, 5);
    EXPECT_TRUE(parked.ok());
    // The ledger holds the application the desk owns.
    auto written = trel::tests::support::readFile(sim_->dir().file("ledger.json"));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(json::parse(*written)["owned"][0]["pid"], 700);
}

TEST_F(DeskLaunchE2E, AnAppThatRunsOnceAlreadyIsRefusedAndNotOwned) {
    ASSERT_TRUE(desk_->writeLine(R"({"id":"s","op":"launch","bundleId":"com.example.single"})"));
    EXPECT_EQ(replyTo("s"), json::parse(R"({"id":"s","ok":false,"reason":"single-instance-app",
                                            "pid":900})"));
    ASSERT_TRUE(desk_->writeLine(R"({"id":"x","op":"launch","bundleId":"com.apple.loginwindow"})"));
    EXPECT_EQ(replyTo("x"), json::parse(R"({"id":"x","ok":false,"reason":"app-not-installed"})"));
}

TEST_F(DeskLaunchE2E, AWindowThatRefusesAccessibilityMovesIsPlacedByScript) {
    ASSERT_TRUE(desk_->writeLine(R"({"id":2,"op":"adopt","pid":800,"windowId":81})"));
    json r = replyTo(2);
    EXPECT_EQ(r["ok"], true) << r.dump() << desk_->errorText();
    EXPECT_EQ(r["method"], "app-script");
    EXPECT_EQ(r["from"], (json{{"x", 200}, {"y", 200}, {"width", 500}, {"height", 400}}));
    EXPECT_EQ(r["now"]["x"], strip_["x"].get<double>() + 16);
    auto script = sim_->control().waitFor({{"kind", "script"}, {"script", "set-bounds"}}, 5);
    ASSERT_TRUE(script.ok()) << script.error().describe();
    EXPECT_EQ((*script)["values"]["name"], "Sheets");
    EXPECT_EQ((*script)["values"]["title"], TRICKY_TITLE) << "quotes, backslash, line feed intact";
    EXPECT_EQ((*script)["status"], 0);
    // Handed before it moved: the ledger can put it back.
    auto written = trel::tests::support::readFile(sim_->dir().file("ledger.json"));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(json::parse(*written)["handed"][0]["windowId"], 81);
    // A second adopt of the same window.
    ASSERT_TRUE(desk_->writeLine(R"({"id":3,"op":"adopt","pid":800,"windowId":81})"));
    EXPECT_EQ(replyTo(3), json::parse(R"({"id":3,"ok":false,"reason":"already-handed"})"));
}

}  // namespace
