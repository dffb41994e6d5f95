// Giving windows back and reordering them across processes, against trel-sim: a desk on the strip
// that holds two adopted Notes windows and a launched Writer reorders its columns, shows a window
// on the user's display and takes it back, restores a window and hands a task back, with the
// raise announced to the rest of the system before each window shows up; and a desk parked in the
// corner refuses to show anything. The same operations also run through `trel-ax desk` itself, on
// windows it adopted and an application it launched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::Child;
using trel::tests::support::SimProcess;

json stripWorld(bool withStrip = true) {
    json w = json::parse(R"({
      "apps": [
        {"pid": 500, "bundleId": "com.example.notes", "name": "Notes", "children": [
          {"id": "w11", "role": "AXWindow", "windowNumber": 11, "frame": [300, 300, 600, 400],
           "settable": ["AXPosition", "AXSize"]},
          {"id": "w12", "role": "AXWindow", "windowNumber": 12, "frame": [320, 320, 600, 400],
           "settable": ["AXPosition", "AXSize"]},
          {"id": "w13", "role": "AXWindow", "windowNumber": 13, "frame": [340, 340, 600, 400],
           "settable": ["AXPosition", "AXSize"], "drift": [2.5, 0]}]},
        {"pid": 700, "bundleId": "com.example.writer", "name": "Writer", "children": [
          {"id": "w21", "role": "AXWindow", "windowNumber": 21, "frame": [400, 400, 500, 300],
           "settable": ["AXPosition", "AXSize"]}]}
      ],
      "displays": {"list": [{"id": 1, "bounds": [0, 0, 1920, 1080]}], "virtual": {}},
      "symbols": {"default": ["objc_msgSend", "_AXUIElementGetWindow"]},
      "permissions": {"accessibility": true},
      "clock": {"osVersion": "14.5"}
    })");
    if (!withStrip) w["displays"].erase("virtual");
    return w;
}

const json HELD = json::parse(R"({
  "handed": [{"pid": 500, "windowId": 11, "bundleId": "com.example.notes",
              "frame": {"x": 100, "y": 120, "width": 640, "height": 480}},
             {"pid": 500, "windowId": 12, "bundleId": "com.example.notes",
              "frame": {"x": 200, "y": 220, "width": 640, "height": 480}},
             {"pid": 500, "windowId": 13, "bundleId": "com.example.notes",
              "frame": {"x": 200, "y": 220, "width": 640, "height": 480}}],
  "owned": [{"pid": 700, "bundleId": "com.example.writer", "launchedAt": 1700000500.0,
             "windows": [21], "task": "writer"}],
  "columns": [{"task": "notes", "windows": [11, 12, 13]}, {"task": "writer", "windows": [21]}]
})");

class DeskReturningE2E : public ::testing::Test {
  protected:
    void start(const json& world) {
        auto sim = SimProcess::start(world.dump());
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(sim).value();
        ledger_ = sim_->dir().file("ledger.json");
        auto child = Child::start(TREL_HELD_DESK, {ledger_}, sim_->environment());
        ASSERT_TRUE(child.ok()) << child.error().describe();
        desk_ = std::move(child).value();
        ready_ = until("event", "ready");
        ASSERT_TRUE(desk_->writeLine(HELD.dump()));
        ASSERT_EQ(until("event", "holding")["event"], "holding") << desk_->errorText();
    }
    // Lines up to the first whose `key` is `value` (events such as "columns" come between).
    json until(const std::string& key, const json& value) {
        for (;;) {
            auto line = desk_->readLine(15);
            if (!line) return json();
            json j = json::parse(*line, nullptr, false);
            if (j.is_object() && j.contains(key) && j[key] == value) return j;
        }
    }
    json ask(json request) {
        static int next = 0;
        request["id"] = ++next;
        EXPECT_TRUE(desk_->writeLine(request.dump()));
        return until("id", next);
    }
    json ledger() {
        auto text = trel::tests::support::readFile(ledger_);
        return text.ok() ? json::parse(*text, nullptr, false) : json();
    }
    // The sequence number of the first journal entry after `since` that matches.
    uint64_t seqOf(const json& pattern, uint64_t since) {
        auto found = sim_->control().waitFor(pattern, 5, since);
        EXPECT_TRUE(found.ok()) << pattern.dump();
        return found.ok() ? (*found)["seq"].get<uint64_t>() : 0;
    }

    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<Child> desk_;
    std::string ledger_;
    json ready_;
};

json rect(double x, double y, double w, double h) {
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

TEST_F(DeskReturningE2E, OrdersBringsHereSendsBackRestoresAndHandsBack) {
    start(stripWorld());
    ASSERT_EQ(ready_["mode"], "virtual-display") << ready_.dump() << desk_->errorText();
    const json strip = ready_["bounds"];

    json ordered = ask({{"op", "order"}, {"tasks", {"writer", 7, "writer", "no such"}}});
    EXPECT_EQ(ordered["ok"], true) << ordered.dump();
    EXPECT_EQ(ordered["moved"], true);
    ASSERT_EQ(ordered["columns"].size(), 2u);
    EXPECT_EQ(ordered["columns"][0]["task"], "writer");
    EXPECT_EQ(ordered["columns"][1]["windows"], (json{11, 12, 13}));
    EXPECT_EQ(ask({{"op", "order"}, {"tasks", {"writer"}}})["moved"], false);

    // Shown on the user's display, announced first.
    auto before = sim_->control().lastSeq();
    ASSERT_TRUE(before.ok());
    json brought =
        ask({{"op", "bring-here"}, {"windowId", 12}, {"frame", rect(200, 150, 800, 600)}});
    EXPECT_EQ(brought, (json{{"id", brought["id"]},
                             {"ok", true},
                             {"reason", nullptr},
                             {"windowId", 12},
                             {"pid", 500},
                             {"frame", rect(200, 150, 800, 600)},
                             {"now", rect(200, 150, 800, 600)}}));
    const uint64_t raised = seqOf(
        {{"kind", "notification"}, {"name", "ai.trel.intended-raise"}, {"object", "500"}}, *before);
    const uint64_t moved =
        seqOf({{"kind", "set"}, {"element", "w12"}, {"attribute", "AXPosition"}}, *before);
    EXPECT_LT(raised, moved);
    json narrow = ask({{"op", "bring-here"}, {"windowId", 11}, {"frame", rect(0, 0, 79, 300)}});
    EXPECT_EQ(narrow["ok"], false);
    EXPECT_EQ(narrow["reason"], "invalid-frame");

    // One that falls short stays out until sent back.
    json shortOf =
        ask({{"op", "bring-here"}, {"windowId", 13}, {"frame", rect(200, 150, 800, 600)}});
    EXPECT_EQ(shortOf["ok"], false);
    EXPECT_EQ(shortOf["reason"], "not-landed");
    EXPECT_EQ(shortOf["now"], rect(202.5, 150, 802.5, 600));

    for (int id : {12, 13}) {
        json back = ask({{"op", "send-back"}, {"windowId", id}});
        EXPECT_EQ(back["ok"], true) << back.dump();
        EXPECT_EQ(back["onDesk"], true);
        EXPECT_FALSE(back.contains("reason"));
        EXPECT_GE(back["now"]["x"].get<double>(), strip["x"].get<double>());
    }
    EXPECT_EQ(ask({{"op", "send-back"}, {"windowId", 12}})["reason"], "not-brought");

    // Restored to where it came from, and gone from the ledger.
    json restored = ask({{"op", "restore"}, {"windowId", 11}});
    EXPECT_EQ(restored["ok"], true) << restored.dump();
    EXPECT_EQ(restored["landed"], rect(100, 120, 640, 480));
    EXPECT_EQ(ask({{"op", "restore"}, {"windowId", 11}})["reason"], "not-handed");
    std::vector<json> handedIds;
    const json written = ledger();
    for (const json& h : written["handed"]) handedIds.push_back(h["windowId"]);
    EXPECT_EQ(handedIds, (std::vector<json>{12, 13}));

    // Writer is released to the main display and keeps running.
    before = sim_->control().lastSeq();
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(ask({{"op", "hand-back"}, {"task", "nope"}})["reason"], "not-in-strip");
    json handedBack = ask({{"op", "hand-back"}, {"task", "writer"}});
    EXPECT_EQ(handedBack["ok"], true) << handedBack.dump();
    EXPECT_EQ(handedBack["task"], "writer");
    EXPECT_EQ(handedBack["restored"], json::array());
    EXPECT_EQ(handedBack["handedBack"], json::array());
    EXPECT_EQ(handedBack["releasedApps"],
              json::parse(R"([{"pid":700,"app":"Writer","windowsMovedToMain":1}])"));
    (void)seqOf({{"kind", "notification"}, {"name", "ai.trel.intended-raise"}, {"object", "700"}},
                *before);
    EXPECT_EQ(ledger()["owned"], json::array());
    json status = ask({{"op", "status"}});
    EXPECT_EQ(status["owned"], json::array());
    ASSERT_EQ(status["columns"].size(), 1u) << status.dump();
    EXPECT_EQ(status["columns"][0]["task"], "notes");

    // What is left is given back at the end; Writer is not ended, it is no longer the desk's.
    desk_->closeStdin();
    json stopped = until("event", "stopped");
    ASSERT_EQ(stopped["result"]["restored"].size(), 2u) << stopped.dump();
    EXPECT_EQ(stopped["result"]["ended"], json::array());
    EXPECT_EQ(desk_->wait(30), 0);
    auto quits = sim_->control().journal(*before);
    ASSERT_TRUE(quits.ok());
    for (const json& e : *quits) EXPECT_NE(e.value("kind", ""), "terminate") << e.dump();
}

TEST_F(DeskReturningE2E, ParkedInTheCornerNothingIsBroughtHere) {
    start(stripWorld(false));
    ASSERT_EQ(ready_["mode"], "corner-park") << ready_.dump() << desk_->errorText();
    EXPECT_EQ(ask({{"op", "bring-here"},
                   {"windowId", 11},
                   {"frame", rect(200, 150, 800, 600)}})["reason"],
              "no-private-display");
    EXPECT_EQ(ask({{"op", "send-back"}, {"windowId", 11}})["reason"], "not-brought");
    json ordered = ask({{"op", "order"}, {"tasks", {"writer"}}});
    EXPECT_EQ(ordered["moved"], true);
    EXPECT_EQ(ordered["columns"][0]["task"], "writer");
    desk_->closeStdin();
    EXPECT_EQ(until("event", "stopped")["event"], "stopped");
    EXPECT_EQ(desk_->wait(30), 0);
}

// ---- Through `trel-ax desk` itself ------------------------------------------------------------

// The same Mac, with Writer installed but not running, for the desk to launch.
json launchWorld() {
    json w = stripWorld();
    w["apps"][1]["running"] = false;
    w["apps"][1]["launchDate"] = 1700000500.5;
    return w;
}

class DeskReturningThroughDeskE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        auto sim = SimProcess::start(launchWorld().dump());
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(sim).value();
        ledger_ = sim_->dir().file("ledger.json");
        auto child = sim_->startTrelAx({"desk", "--ledger=" + ledger_});
        ASSERT_TRUE(child.ok()) << child.error().describe();
        desk_ = std::move(child).value();
        ready_ = until("event", "ready");
        ASSERT_EQ(ready_["mode"], "virtual-display") << ready_.dump() << desk_->errorText();
    }
    json until(const std::string& key, const json& value) {
        for (int i = 0; i < 500; ++i) {
            auto line = desk_->readLine(15);
            if (!line) return json();
            json j = json::parse(*line, nullptr, false);
            if (j.is_object() && j.contains(key) && j[key] == value) return j;
        }
        return json();
    }
    json ask(json request) {
        request["id"] = ++next_;
        EXPECT_TRUE(desk_->writeLine(request.dump()));
        return until("id", next_);
    }
    json ledger() {
        auto text = trel::tests::support::readFile(ledger_);
        return text.ok() ? json::parse(*text, nullptr, false) : json();
    }
    uint64_t seqOf(const json& pattern, uint64_t since) {
        auto found = sim_->control().waitFor(pattern, 5, since);
        EXPECT_TRUE(found.ok()) << pattern.dump();
        return found.ok() ? (*found)["seq"].get<uint64_t>() : 0;
    }

    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<Child> desk_;
    std::string ledger_;
    json ready_;
    int next_ = 0;
};

TEST_F(DeskReturningThroughDeskE2E, OrdersBringsHereSendsBackRestoresAndHandsBack) {
    json launched = ask({{"op", "launch"}, {"bundleId", "com.example.writer"}, {"task", "writer"}});
    ASSERT_EQ(launched["ok"], true) << launched.dump() << desk_->errorText();
    ASSERT_EQ(launched["windows"], json::array({21}));
    for (int id : {11, 12, 13}) {
        json adopted = ask({{"op", "adopt"}, {"pid", 500}, {"windowId", id}, {"task", "notes"}});
        ASSERT_EQ(adopted["ok"], true) << adopted.dump();
    }

    json ordered = ask({{"op", "order"}, {"tasks", {"notes", 7, "notes", "no such"}}});
    EXPECT_EQ(ordered["moved"], true) << ordered.dump();
    ASSERT_EQ(ordered["columns"].size(), 2u);
    EXPECT_EQ(ordered["columns"][0]["task"], "notes");
    EXPECT_EQ(ordered["columns"][0]["windows"], (json{11, 12, 13}));
    EXPECT_EQ(ordered["columns"][1]["task"], "writer");
    EXPECT_EQ(ask({{"op", "order"}, {"tasks", {"notes"}}})["moved"], false);

    // Shown on the user's display, the raise announced before it moves.
    auto before = sim_->control().lastSeq();
    ASSERT_TRUE(before.ok());
    json brought =
        ask({{"op", "bring-here"}, {"windowId", 12}, {"frame", rect(200, 150, 800, 600)}});
    EXPECT_EQ(brought["ok"], true) << brought.dump();
    EXPECT_EQ(brought["now"], rect(200, 150, 800, 600));
    const uint64_t raised = seqOf(
        {{"kind", "notification"}, {"name", "ai.trel.intended-raise"}, {"object", "500"}}, *before);
    const uint64_t moved =
        seqOf({{"kind", "set"}, {"element", "w12"}, {"attribute", "AXPosition"}}, *before);
    EXPECT_LT(raised, moved);
    EXPECT_EQ(
        ask({{"op", "bring-here"}, {"windowId", 11}, {"frame", rect(0, 0, 79, 300)}})["reason"],
        "invalid-frame");
    json shortOf =
        ask({{"op", "bring-here"}, {"windowId", 13}, {"frame", rect(200, 150, 800, 600)}});
    EXPECT_EQ(shortOf["reason"], "not-landed") << shortOf.dump();
    json status = ask({{"op", "status"}});
    ASSERT_EQ(status["columns"][0]["windows"], (json{11, 12, 13})) << "brought, still in place";

    for (int id : {12, 13}) {
        json back = ask({{"op", "send-back"}, {"windowId", id}});
        EXPECT_EQ(back["ok"], true) << back.dump();
        EXPECT_EQ(back["onDesk"], true);
    }
    EXPECT_EQ(ask({{"op", "send-back"}, {"windowId", 12}})["reason"], "not-brought");

    // Back where adopt found it, and off the ledger; a fraction names no window.
    EXPECT_EQ(ask({{"op", "restore"}, {"windowId", 11.5}})["reason"], "not-handed");
    json restored = ask({{"op", "restore"}, {"windowId", 11}});
    EXPECT_EQ(restored["ok"], true) << restored.dump();
    EXPECT_EQ(restored["landed"], rect(300, 300, 600, 400));
    EXPECT_EQ(ask({{"op", "restore"}, {"windowId", 11}})["reason"], "not-handed");
    std::vector<json> handedIds;
    const json written = ledger();
    for (const json& h : written["handed"]) handedIds.push_back(h["windowId"]);
    EXPECT_EQ(handedIds, (std::vector<json>{12, 13}));

    // Writer goes to the main display and keeps running: no longer the desk's.
    before = sim_->control().lastSeq();
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(ask({{"op", "hand-back"}, {"task", "nope"}})["reason"], "not-in-strip");
    json handedBack = ask({{"op", "hand-back"}, {"task", "writer"}});
    EXPECT_EQ(handedBack["ok"], true) << handedBack.dump();
    EXPECT_EQ(handedBack["releasedApps"],
              json::parse(R"([{"pid":700,"app":"Writer","windowsMovedToMain":1}])"));
    (void)seqOf({{"kind", "notification"}, {"name", "ai.trel.intended-raise"}, {"object", "700"}},
                *before);
    EXPECT_EQ(ledger()["owned"], json::array());
    status = ask({{"op", "status"}});
    EXPECT_EQ(status["owned"], json::array());
    EXPECT_EQ(status["handed"], (json{12, 13}));

    // What is left goes back at the end; one that lands 2.5 points off stays stranded, and in the
    // ledger. Writer is not ended: it is no longer the desk's.
    desk_->closeStdin();
    json stopped = until("event", "stopped");
    ASSERT_EQ(stopped["result"]["restored"].size(), 2u) << stopped.dump();
    EXPECT_EQ(stopped["result"]["restored"][0]["ok"], true);
    EXPECT_EQ(stopped["result"]["restored"][1]["ok"], false);
    EXPECT_EQ(stopped["result"]["stranded"], json::array({13}));
    EXPECT_EQ(stopped["result"]["ended"], json::array());
    EXPECT_EQ(desk_->wait(30), 0);
    auto quits = sim_->control().journal(*before);
    ASSERT_TRUE(quits.ok());
    for (const json& e : *quits) EXPECT_NE(e.value("kind", ""), "terminate") << e.dump();
    const json left = ledger();
    ASSERT_EQ(left["handed"].size(), 1u) << left.dump();
    EXPECT_EQ(left["handed"][0]["windowId"], 13);
    EXPECT_EQ(left["handed"][0]["frame"], rect(340, 340, 600, 400));
    EXPECT_EQ(left["owned"], json::array());
}

}  // namespace
