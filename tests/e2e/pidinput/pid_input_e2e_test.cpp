// pidclick, pidscroll, scrollto, watchclicks and pbstate as whole trel-ax processes against
// trel-sim: the output, the exit status, and from the journal what was posted to which process
// and what the world did.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::SimProcess;

constexpr int EDITOR_PID = 5200;
constexpr int EDITOR_WINDOW = 61;

// A reader in the background with a button, a scroll area and a long list; a window of the
// desktop application (this test process starts trel-ax, so it stands in for it); a pasteboard.
json world(bool inputMonitoring = true) {
    return json::parse(R"({
      "symbols": {"images": {"/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight":
                             ["SLPSPostEventRecordTo", "SLEventPostToPid"]},
                  "default": ["_AXUIElementGetWindow", "GetProcessForPID"]},
      "front": 5300,
      "permissions": {"input": )" +
                       std::string(inputMonitoring ? "true" : "false") + R"(},
      "pasteboard": {"changeCount": 41, "items": [
        [["public.utf8-plain-text", "hi"], ["public.rtf", "{\\rtf1 hi}"]]]},
      "apps": [
        {"pid": 5200, "bundleId": "com.example.reader", "name": "Reader", "focused": "note",
         "children": [
          {"id": "win", "role": "AXWindow", "frame": [0, 0, 800, 600], "windowNumber": 61,
           "attrs": {"AXTitle": "Reader"},
           "children": [
            {"id": "send", "role": "AXButton", "frame": [10, 10, 100, 30],
             "attrs": {"AXTitle": "Send"},
             "onEvent": {"leftMouseUp": [{"set": {"AXTitle": "Sent"}}]}},
            {"id": "note", "role": "AXTextArea", "frame": [10, 50, 300, 40],
             "attrs": {"AXValue": "say hello, hello"}},
            {"id": "area", "role": "AXScrollArea", "frame": [0, 100, 400, 300],
             "attrs": {"AXVerticalScrollBar": {"element": "vbar"}},
             "children": [
              {"id": "rows", "role": "AXGroup", "frame": [0, 100, 385, 2000],
               "onEvent": {"scrollDown": [{"set": {"AXPosition": {"point": [0, 40]}}}]},
               "children": [
                {"id": "far", "role": "AXStaticText", "frame": [10, 1500, 200, 20],
                 "attrs": {"AXValue": "Chapter Nine"},
                 "actions": {"AXScrollToVisible": [
                   {"after": 50, "set": {"AXPosition": {"point": [10, 300]}}}]}}]},
              {"id": "vbar", "role": "AXScrollBar", "frame": [385, 100, 15, 300],
               "attrs": {"AXValue": {"float": 0}}, "settable": ["AXValue"],
               "onSet": {"AXValue": [{"set": {"AXPosition": {"point": [0, 70]}}, "on": "rows"}]}}
             ]}
           ]}
         ]},
        {"pid": 5300, "bundleId": "com.example.front", "name": "Front",
         "children": [{"id": "frontWin", "role": "AXWindow", "frame": [900, 0, 300, 300],
                       "windowNumber": 62}]},
        {"pid": )" + std::to_string(getpid()) +
                       R"(, "bundleId": "ai.trel.desktop",
         "children": [{"role": "AXWindow", "frame": [1300, 0, 300, 300]}]}
      ]})");
}

class PidInputE2E : public ::testing::Test {
  protected:
    void SetUp() override { start(world()); }
    void start(const json& w) {
        sim_.reset();
        auto sim = SimProcess::start(w.dump());
        ASSERT_TRUE(sim) << sim.error().describe();
        sim_ = std::move(*sim);
    }
    uint64_t lastSeq() {
        auto seq = sim_->control().lastSeq();
        EXPECT_TRUE(seq);
        return seq ? *seq : 0;
    }
    std::vector<json> entries(uint64_t since, const std::string& kind) {
        std::vector<json> out;
        auto journal = sim_->control().journal(since);
        EXPECT_TRUE(journal);
        if (!journal) return out;
        for (auto& e : *journal)
            if (e.value("kind", "") == kind) out.push_back(e);
        return out;
    }
    // One JSON line on stdout, status 0, nothing on stderr.
    json run(const std::vector<std::string>& args, const std::string& stdinText = "") {
        trel::tests::support::RunOptions options;
        options.stdinText = stdinText;
        auto r = sim_->runTrelAx(args, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(r.out.empty());
        if (!r.out.empty()) {
            EXPECT_EQ(r.out.back(), '\n');
        }
        return json::parse(r.out, nullptr, false);
    }
    json attrsOf(const std::string& name) {
        auto r = sim_->control().command({{"op", "world.element"}, {"element", name}});
        EXPECT_TRUE(r);
        return r ? (*r)["attrs"] : json();
    }
    void userEvent(const json& event) {
        json op = event;
        op["op"] = "world.event";
        ASSERT_TRUE(sim_->control().command(op)) << op.dump();
    }
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(PidInputE2E, PidClickRefusesAnUnknownKindBeforePostingAnything) {
    const uint64_t since = lastSeq();
    // An argument that is no UTF-8 is repaired at start-up, so the refusal still serialises.
    for (const char* kind : {"--kind=quadruple", "--kind=Left", "--kind=\xff"}) {
        json out = run({"pidclick", "20", "20", kind});
        EXPECT_EQ(out["ok"], false) << kind << " " << out;
        EXPECT_EQ(out["error"], "unknown-kind") << kind << " " << out;
    }
    EXPECT_TRUE(entries(since, "post-event").empty());
    EXPECT_EQ(attrsOf("send")["AXTitle"], "Send");
}

TEST_F(PidInputE2E, PidClickPressesTheBackgroundButton) {
    const uint64_t since = lastSeq();
    json out = run({"pidclick", "20", "20", "--kind=double", "--mods=cmd"});
    EXPECT_EQ(out["ok"], true);
    EXPECT_EQ(out["pid"], EDITOR_PID);
    EXPECT_EQ(out["windowId"], EDITOR_WINDOW);
    EXPECT_EQ(out["kind"], "double");
    EXPECT_EQ(out["changed"], true);
    EXPECT_EQ(out["syntheticFocus"], true);
    EXPECT_EQ(out["hit"], json({{"role", "button"}, {"label", "Send"}}));
    EXPECT_EQ(attrsOf("send")["AXTitle"], "Sent");

    auto posted = entries(since, "post-event");
    ASSERT_EQ(posted.size(), 4u);
    std::vector<int> types, states;
    for (const auto& p : posted) {
        EXPECT_EQ(p["to"], EDITOR_PID);
        EXPECT_EQ(p["event"]["flags"], 0x100000);
        EXPECT_EQ(p["event"]["fields"]["91"], EDITOR_WINDOW);
        EXPECT_EQ(p["event"]["fields"]["92"], EDITOR_WINDOW);
        types.push_back(p["event"]["type"].get<int>());
        states.push_back(p["event"]["fields"]["1"].get<int>());
    }
    EXPECT_EQ(types, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(states, (std::vector<int>{1, 1, 2, 2}));
    EXPECT_GE(posted[2]["t"].get<double>() - posted[1]["t"].get<double>(), 0.035);
    auto records = entries(since, "post-record");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["record"]["focus"], true);
    EXPECT_EQ(records[1]["record"]["focus"], false);
}

TEST_F(PidInputE2E, Refusals) {
    const uint64_t since = lastSeq();
    EXPECT_EQ(run({"pidclick", "1400", "100"}), json({{"ok", false}, {"error", "own-window"}}));
    EXPECT_EQ(run({"pidscroll", "1400", "100"}), json({{"ok", false}, {"error", "own-window"}}));
    EXPECT_EQ(run({"pidclick", "20", "20", "--mods=cmd+hyper"}),
              json({{"ok", false}, {"error", "unknown-modifier"}}));
    EXPECT_EQ(run({"pidscroll", "20", "200", "--dir=sideways"}),
              json({{"ok", false}, {"error", "usage"}}));
    EXPECT_EQ(run({"pidclick", "20"}), json({{"ok", false}, {"error", "usage"}}));
    EXPECT_EQ(run({"scrollto", "--pid=12a", "--text=x"}),
              json({{"ok", false}, {"error", "usage"}}));
    EXPECT_TRUE(entries(since, "post-event").empty());
}

TEST_F(PidInputE2E, PidScrollThroughTheBarThenTheWheel) {
    uint64_t since = lastSeq();
    json out = run({"pidscroll", "100", "200"});
    EXPECT_EQ(out["method"], "ax-scroll");
    EXPECT_EQ(out["changed"], true);
    EXPECT_FALSE(out.contains("windowId"));
    auto sets = entries(since, "set");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]["element"], "vbar");
    EXPECT_TRUE(entries(since, "post-event").empty());

    since = lastSeq();
    out = run({"pidscroll", "100", "200", "--mods=ctrl", "--amount=2.5"});
    EXPECT_EQ(out["method"], "pid-post");
    EXPECT_EQ(out["changed"], true);
    EXPECT_EQ(out["windowId"], EDITOR_WINDOW);
    EXPECT_EQ(out["evidence"], "the content under the point moved after the posted scroll");
    auto posted = entries(since, "post-event");
    ASSERT_EQ(posted.size(), 3u);
    for (const auto& p : posted) {
        EXPECT_EQ(p["to"], EDITOR_PID);
        EXPECT_EQ(p["event"]["type"], 22);
        EXPECT_EQ(p["event"]["flags"], 0x40000);
        EXPECT_EQ(p["event"]["fields"]["96"], -30);
        EXPECT_EQ(p["event"]["fields"]["97"], 0);
    }
    EXPECT_EQ(attrsOf("rows")["AXPosition"], json({{"point", {0, 40}}}));
}

TEST_F(PidInputE2E, ScrollToRevealsTheRow) {
    const uint64_t since = lastSeq();
    json out = run({"scrollto", "--pid=5200", "--text=chapter  nine"});
    EXPECT_EQ(out["ok"], true);
    EXPECT_EQ(out["method"], "ax-scroll-to-visible");
    EXPECT_EQ(out["exact"], true);
    auto performed = entries(since, "perform");
    ASSERT_EQ(performed.size(), 1u);
    EXPECT_EQ(performed[0]["element"], "far");
    EXPECT_EQ(performed[0]["action"], "AXScrollToVisible");
    out = run({"scrollto", "--pid=5200", "--text=chapter ten"});
    EXPECT_EQ(out["error"], "not-found");
    EXPECT_EQ(out["visited"], 7);
}

TEST_F(PidInputE2E, PasteboardState) {
    // The field is asked for where the user types: the front application's focused element.
    ASSERT_TRUE(sim_->control().command({{"op", "world.front"}, {"pid", EDITOR_PID}}));
    EXPECT_EQ(run({"pbstate"}), json({{"ok", true}, {"changeCount", 41}}));
    EXPECT_EQ(run({"pbstate", "--types"}),
              json({{"ok", true},
                    {"changeCount", 41},
                    {"types", {"public.utf8-plain-text", "public.rtf"}},
                    {"items", 1}}));
    EXPECT_EQ(run({"pbstate", "--field"}, R"({"text":"hello"})"),
              json({{"ok", true}, {"changeCount", 41}, {"field", "contains"}, {"occurrences", 2}}));
    EXPECT_EQ(run({"pbstate", "--field"}, ""),
              json({{"ok", true}, {"changeCount", 41}, {"field", "unreadable"}}));
}

TEST_F(PidInputE2E, WatchClicksPrintsClicksAndThrottledScrolls) {
    auto child = sim_->startTrelAx({"watchclicks"});
    ASSERT_TRUE(child) << child.error().describe();
    // The tap exists once a click comes back as a line.
    std::optional<std::string> line;
    for (int i = 0; i < 100 && !line; ++i) {
        userEvent({{"type", 1}, {"location", {1.2, 2.6}}});
        line = (*child)->readLine(0.1);
    }
    ASSERT_EQ(line, "click 1 3");
    // Lines of clicks sent while the tap was being created.
    while ((line = (*child)->readLine(0.3)) && *line == "click 1 3") {
    }
    ASSERT_FALSE(line) << *line;

    userEvent({{"type", 22}, {"location", {5, 5}}});
    userEvent({{"type", 22}, {"location", {5, 5}}});
    userEvent({{"type", 3}, {"location", {9, 9}}});  // a right click: not watched
    userEvent({{"type", 1}, {"location", {100.5, 200.49}}});
    EXPECT_EQ((*child)->readLine(5), "scroll");
    EXPECT_EQ((*child)->readLine(5), "click 101 200");

    // The system switches the tap off; the watcher switches it on again.
    userEvent({{"type", 4294967294u}});
    userEvent({{"type", 1}, {"location", {-0.5, 3}}});
    EXPECT_EQ((*child)->readLine(5), "click -1 3");

    ASSERT_TRUE((*child)->signal(SIGTERM));
    EXPECT_TRUE((*child)->wait(10));
    EXPECT_EQ((*child)->errorText(), "");
}

TEST_F(PidInputE2E, WatchClicksWithoutATapExits1) {
    start(world(/*inputMonitoring=*/false));
    auto r = sim_->runTrelAx({"watchclicks"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "trel-ax: watchclicks tap creation failed (no Accessibility grant?)\n");
}

}  // namespace
