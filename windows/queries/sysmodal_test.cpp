#include "windows/queries/sysmodal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "cli/output.h"
#include "platform/testing/in_process_mac.h"

namespace trel::windows {
namespace {

using nlohmann::json;

constexpr int AGENT = 610;
constexpr int FINDER = 600;
constexpr int NO_APP = 9999;

json extra(int number, int pid, json bounds, json more = json::object()) {
    json w = {{"number", number}, {"pid", pid}, {"bounds", bounds}};
    w.update(more);
    return w;
}

json agentWindow(const std::string& id, int number, json frame, const std::string& title) {
    json w = {{"id", id},
              {"role", "AXWindow"},
              {"subrole", "AXSystemDialog"},
              {"frame", frame},
              {"attrs", {{"AXTitle", title}}}};
    if (number > 0) w["windowNumber"] = number;
    return w;
}

// Finder's opaque window in front; the agent's windows behind and beside it; this test's parent
// process (the desktop application to the code under test) with a window in front of everything.
json baseWorld(const std::string& parentPolicy = "regular") {
    const int self = static_cast<int>(::getpid());
    const int parent = static_cast<int>(::getppid());
    json agentAlert = agentWindow("alert", 5, {500, 300, 420, 180}, "Authenticate");
    agentAlert["layer"] = 1000;
    return {{"permissions", {{"accessibility", true}}},
            {"sysctl", {{"kern.memorystatus_vm_pressure_level", 2}}},
            {"apps",
             {{{"pid", FINDER},
               {"bundleId", "com.apple.finder"},
               {"name", "Finder"},
               {"children",
                {{{"id", "finderWin"},
                  {"role", "AXWindow"},
                  {"frame", {0, 0, 1000, 800}},
                  {"windowNumber", 1}}}}},
              {{"pid", AGENT},
               {"bundleId", "com.apple.SecurityAgent"},
               {"name", "SecurityAgent"},
               {"policy", "prohibited"},
               {"children", {agentAlert}}},
              {{"pid", parent},
               {"bundleId", "ai.trel.desktop"},
               {"name", "Trel"},
               {"policy", parentPolicy}}}},
            {"windowServer",
             {{"order", {30, 1}},
              {"windows",
               {extra(30, parent, {0, 0, 3000, 3000}),
                extra(10, AGENT, {100, 100, 400, 200}),  // entirely behind Finder's window
                extra(11, AGENT, {600, 100, 401, 200}),  // one point beyond it
                extra(12, AGENT, {200, 200, 300, 150}, {{"layer", 3}}),  // covered, but above
                extra(13, AGENT, {1100, 0, 119, 300}), extra(14, AGENT, {1100, 400, 120, 44}),
                extra(15, AGENT, {1100, 500, 300, 300}, {{"alpha", 0.01}}),
                extra(16, AGENT, {1100, 500, 300, 300}, {{"alpha", 0.02}}),
                extra(17, FINDER, {0, 0, 500, 500}, {{"layer", 25}}),
                extra(18, NO_APP, {1200, 0, 300, 100}, {{"owner", "UserNotificationCenter"}}),
                extra(19, AGENT, {1100, 0, 300, 300}, {{"layer", -1}}),
                extra(20, AGENT, {0, 0, 3000, 3000}, {{"layer", -2147483623}}),
                extra(21, self, {1100, 0, 500, 500})}}}}};
}

json candidate(const std::string& owner, const std::string& bundle, int pid, int layer,
               json frame) {
    return {{"owner", owner}, {"bundle", bundle}, {"pid", pid},    {"layer", layer},
            {"x", frame[0]},  {"y", frame[1]},    {"w", frame[2]}, {"h", frame[3]}};
}

json agent(int layer, json frame) {
    return candidate("SecurityAgent", "com.apple.SecurityAgent", AGENT, layer, frame);
}

json baseCandidates() {
    return {agent(1000, {500, 300, 420, 180}),
            agent(3, {200, 200, 300, 150}),
            agent(0, {600, 100, 401, 200}),
            agent(0, {1100, 400, 120, 44}),
            agent(0, {1100, 500, 300, 300}),
            candidate("UserNotificationCenter", "", NO_APP, 0, {1200, 0, 300, 100})};
}

json axRow(int pid, const std::string& title, json frame) {
    return {{"pid", pid},    {"title", title}, {"subrole", "AXSystemDialog"},
            {"x", frame[0]}, {"y", frame[1]},  {"w", frame[2]},
            {"h", frame[3]}};
}

json run(const json& world) {
    auto mac = platform::testing::InProcessMac::fromJSON(world.dump());
    EXPECT_TRUE(mac.ok()) << (mac.ok() ? "" : mac.error().describe());
    if (!mac.ok()) return nullptr;
    ::testing::internal::CaptureStdout();
    runSysModal();
    cli::flushOutput();
    return json::parse(::testing::internal::GetCapturedStdout(), nullptr, false);
}

struct Case {
    const char* name;
    std::function<json()> world;
    std::function<json()> expected;
};

const Case CASES[] = {
    {"candidates and their accessibility windows", [] { return baseWorld(); },
     [] {
         return json{{"ok", true},
                     {"pressure", 2},
                     {"windows", baseCandidates()},
                     {"ax", {axRow(AGENT, "Authenticate", {500, 300, 420, 180})}}};
     }},
    {"a parent that is no regular application is a candidate",
     [] { return baseWorld("accessory"); },
     [] {
         json windows = baseCandidates();
         windows.insert(windows.begin() + 2,
                        candidate("Trel", "ai.trel.desktop", static_cast<int>(::getppid()), 0,
                                  {0, 0, 3000, 3000}));
         return json{{"ok", true},
                     {"pressure", 2},
                     {"windows", windows},
                     {"ax", {axRow(AGENT, "Authenticate", {500, 300, 420, 180})}}};
     }},
    {"a window not quite opaque (alpha 0.98) hides nothing behind it",
     [] {
         json w = baseWorld();
         w["windowServer"]["windows"].push_back(
             extra(1, FINDER, {0, 0, 1000, 800}, {{"alpha", 0.98}}));
         return w;
     },
     [] {
         json windows = baseCandidates();
         windows.insert(windows.begin() + 2, agent(0, {100, 100, 400, 200}));
         return json{{"ok", true},
                     {"pressure", 2},
                     {"windows", windows},
                     {"ax", {axRow(AGENT, "Authenticate", {500, 300, 420, 180})}}};
     }},
    {"a window of alpha 0.99 counts as opaque",
     [] {
         json w = baseWorld();
         w["windowServer"]["windows"].push_back(
             extra(1, FINDER, {0, 0, 1000, 800}, {{"alpha", 0.99}}));
         return w;
     },
     [] {
         return json{{"ok", true},
                     {"pressure", 2},
                     {"windows", baseCandidates()},
                     {"ax", {axRow(AGENT, "Authenticate", {500, 300, 420, 180})}}};
     }},
    {"not trusted: no accessibility rows",
     [] {
         json w = baseWorld();
         w["permissions"]["accessibility"] = false;
         return w;
     },
     [] {
         return json{
             {"ok", true}, {"pressure", 2}, {"windows", baseCandidates()}, {"ax", json::array()}};
     }},
    {"memory pressure unreadable",
     [] {
         json w = baseWorld();
         w.erase("sysctl");
         return w;
     },
     [] {
         return json{{"ok", true},
                     {"pressure", -1},
                     {"windows", baseCandidates()},
                     {"ax", {axRow(AGENT, "Authenticate", {500, 300, 420, 180})}}};
     }},
    {"window list unreadable",
     [] {
         json w = baseWorld();
         w["windowServer"]["fail"] = {17};
         return w;
     },
     [] {
         return json{
             {"ok", false}, {"pressure", 2}, {"windows", json::array()}, {"ax", json::array()}};
     }},
    {"24 candidates at most; what lies behind is not examined",
     [] {
         json windows = json::array();
         for (int i = 0; i < 24; ++i)
             windows.push_back(extra(100 + i, AGENT, {10.0 * i, 0, 200, 100}));
         // The 25th window's owner would add accessibility rows if it were examined.
         windows.push_back(extra(200, 620, {0, 500, 300, 200}));
         json late = agentWindow("late", 0, {0, 500, 300, 200}, "Late");
         return json{
             {"apps",
              {{{"pid", AGENT}, {"name", "SecurityAgent"}, {"policy", "prohibited"}},
               {{"pid", 620}, {"name", "Late"}, {"policy", "prohibited"}, {"children", {late}}}}},
             {"windowServer", {{"windows", windows}}}};
     },
     [] {
         json rows = json::array();
         for (int i = 0; i < 24; ++i)
             rows.push_back(candidate("SecurityAgent", "", AGENT, 0, {10.0 * i, 0, 200, 100}));
         return json{{"ok", true}, {"pressure", -1}, {"windows", rows}, {"ax", json::array()}};
     }},
    {"accessibility rows of six owners, four windows each",
     [] {
         json apps = json::array();
         for (int a = 0; a < 8; ++a) {
             json children = json::array();
             for (int i = 0; i < 5; ++i) {
                 const std::string id = "w" + std::to_string(a) + "_" + std::to_string(i);
                 // Two of the five are in the window list.
                 children.push_back(agentWindow(id, i < 2 ? 1000 + 10 * a + i : 0,
                                                {100.0 * a, 50.0 * i, 200, 100}, id));
             }
             apps.push_back({{"pid", 701 + a},
                             {"name", "Agent" + std::to_string(a)},
                             {"policy", "accessory"},
                             {"children", children}});
         }
         return json{{"apps", apps}};
     },
     [] {
         json windows = json::array(), ax = json::array();
         for (int a = 0; a < 8; ++a)
             for (int i = 0; i < 2; ++i)
                 windows.push_back(candidate("Agent" + std::to_string(a), "", 701 + a, 0,
                                             {100.0 * a, 50.0 * i, 200, 100}));
         for (int a = 0; a < 6; ++a)
             for (int i = 0; i < 4; ++i) {
                 const std::string id = "w" + std::to_string(a) + "_" + std::to_string(i);
                 ax.push_back(axRow(701 + a, id, {100.0 * a, 50.0 * i, 200, 100}));
             }
         return json{{"ok", true}, {"pressure", -1}, {"windows", windows}, {"ax", ax}};
     }},
    {"an owner whose windows are no list gives no rows; a window's frame needs both halves",
     [] {
         json placeless = agentWindow("placeless", 0, {300, 150, 200, 100}, "Placeless");
         placeless["fail"] = {{"AXPosition", {{"code", -25212}}}};
         json sizeless = agentWindow("sizeless", 0, {300, 300, 200, 100}, "Sizeless");
         sizeless["fail"] = {{"AXSize", {{"code", -25212}}}};
         return json{
             {"apps",
              {{{"pid", 801},
                {"name", "Odd"},
                {"policy", "accessory"},
                {"attrs", {{"AXWindows", "none"}}},
                {"children", {agentWindow("odd", 1, {0, 0, 200, 100}, "Odd")}}},
               {{"pid", 802},
                {"name", "Agent"},
                {"policy", "accessory"},
                {"children",
                 {agentWindow("whole", 2, {300, 0, 200, 100}, "Whole"), placeless, sizeless}}}}}};
     },
     [] {
         json noFrame = {{"pid", 802}, {"subrole", "AXSystemDialog"}};
         json windows = {candidate("Odd", "", 801, 0, {0, 0, 200, 100}),
                         candidate("Agent", "", 802, 0, {300, 0, 200, 100})};
         json ax = {axRow(802, "Whole", {300, 0, 200, 100}), noFrame, noFrame};
         ax[1]["title"] = "Placeless";
         ax[2]["title"] = "Sizeless";
         return json{{"ok", true}, {"pressure", -1}, {"windows", windows}, {"ax", ax}};
     }},
};

TEST(SysModal, Cases) {
    for (const Case& c : CASES) {
        const json out = run(c.world());
        EXPECT_EQ(out, c.expected()) << c.name;
    }
}

}  // namespace
}  // namespace trel::windows
