// `trel-ax daemon` against trel-sim: every application-control method answers through the real
// service (reads, tabs and addresses, activation, window actions, prompt buttons, output level),
// and a secure field's text reaches no reply.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/e2e/daemon/daemon_on_sim.h"
#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using nlohmann::json;

constexpr int PID = 501;
constexpr int BROWSER = 502;
const std::string SECRET = "e2e-app-s3cret";

json win(const std::string& id, int number, json frame, json extra = json::object()) {
    json w = {{"id", id},
              {"role", "AXWindow"},
              {"subrole", "AXStandardWindow"},
              {"frame", std::move(frame)},
              {"windowNumber", number},
              {"attrs", {{"AXTitle", id}, {"AXMinimized", false}, {"AXFullScreen", false}}},
              {"settable", {"AXPosition", "AXSize", "AXMain", "AXFullScreen", "AXMinimized"}},
              {"actions", {"AXRaise"}}};
    for (auto& [k, v] : extra.items()) {
        if (k == "attrs")
            w["attrs"].update(v);
        else
            w[k] = v;
    }
    return w;
}

json world() {
    json sheet = {{"id", "sheet"},
                  {"role", "AXSheet"},
                  {"children",
                   {{{"id", "dont"},
                     {"role", "AXButton"},
                     {"attrs", {{"AXTitle", "Don't Save"}}},
                     {"actions", {{"AXPress", {{{"remove", "doc"}}}}}}},
                    {{"id", "save"},
                     {"role", "AXButton"},
                     {"attrs", {{"AXTitle", "Save"}}},
                     {"actions", {"AXPress"}}}}}};
    json doc = win("doc", 21, {0, 0, 800, 600},
                   {{"attrs", {{"AXSheets", {{{"element", "sheet"}}}}}},
                    {"children",
                     {{{"id", "pw"},
                       {"role", "AXSecureTextField"},
                       {"frame", {10, 10, 200, 20}},
                       {"attrs", {{"AXTitle", "Password"}, {"AXValue", SECRET}}}},
                      sheet}}});
    json notes = win("notes", 22, {900, 0, 400, 300},
                     {{"attrs", {{"AXCloseButton", {{"element", "notes-close"}}}}},
                      {"children",
                       {{{"id", "notes-close"},
                         {"role", "AXButton"},
                         {"actions", {{"AXPress", {{{"remove", "notes"}}}}}}}}}});
    json full = win("full", 23, {0, 0, 1440, 900}, {{"attrs", {{"AXFullScreen", true}}}});
    json tab = {{"id", "strip"},
                {"role", "AXTabGroup"},
                {"children",
                 {{{"id", "t0"},
                   {"role", "AXRadioButton"},
                   {"attrs", {{"AXTitle", "Home"}, {"AXValue", 1}}}}}}};
    json page = win("page", 31, {0, 0, 1000, 700},
                    {{"attrs", {{"AXDocument", "news.example.org/today"}}}, {"children", {tab}}});
    const json pasteboard = {
        {"changeCount", 4},
        {"items", json::array({json::array({json::array({"public.utf8-plain-text", "hi"})})})}};
    const json settable = {{"value", 0}, {"settable", true}};
    const json output = {{"id", 80},
                         {"volume", {{"main", {{"value", 0.5}, {"settable", true}}}}},
                         {"mute", {{"1", settable}, {"2", settable}}}};
    const json editor = {{"pid", PID},
                         {"bundleId", "com.example.editor"},
                         {"name", "Editor"},
                         {"focused", "pw"},
                         {"children", json::array({doc, notes, full})}};
    const json reader = {{"pid", BROWSER},
                         {"bundleId", "com.example.reader"},
                         {"name", "Reader"},
                         {"children", json::array({page})}};
    json w = json::object();
    w["apps"] = json::array({editor, reader});
    w["front"] = PID;
    w["permissions"] = {{"accessibility", true}, {"screen", true}};
    w["symbols"] = {{"default", json::array({"_AXUIElementGetWindow"})}};
    w["displays"] = json::array({{{"id", 1}, {"bounds", {0, 0, 1440, 900}}}});
    w["pasteboard"] = pasteboard;
    w["audio"] = {{"defaultOutput", 80}, {"devices", json::array({output})}};
    return w;
}

class AppControlE2E : public DaemonOnSimTest {
  protected:
    AppControlE2E() : DaemonOnSimTest(SECRET) {}
    void SetUp() override { start(world()); }
    json result(const std::string& method, json params = json::object()) {
        json r = call(method, std::move(params));
        EXPECT_TRUE(r.contains("result")) << method << " " << r;
        return r.value("result", json());
    }
};

TEST_F(AppControlE2E, TheReadsAnswer) {
    EXPECT_EQ(
        result("frontapp"),
        (json{{"ok", true}, {"name", "Editor"}, {"bundle", "com.example.editor"}, {"pid", PID}}));
    json frame = result("frontwindow");
    EXPECT_EQ(frame["w"], 800.0) << frame;
    EXPECT_EQ(result("runningapps")["apps"].size(), 2u);
    json list = result("listwindows", {{"axProbe", true}});
    ASSERT_EQ(list["windows"].size(), 4u) << list;
    EXPECT_EQ(list["windows"][0]["z"], 0);
    json desk = result("desktopstate");
    EXPECT_EQ(desk["front"]["pid"], PID);
    EXPECT_EQ(desk["focused"]["role"], "AXSecureTextField");
    json pb = result("pbstate", {{"types", true}, {"fieldText", SECRET}});
    EXPECT_EQ(pb["changeCount"], 4);
    EXPECT_EQ(pb["types"], json::array({"public.utf8-plain-text"}));
    EXPECT_EQ(pb["field"], "unreadable");
    EXPECT_EQ(result("displays")["main"], 1);
    json tabs = result("apptabs", {{"pid", BROWSER}});
    EXPECT_EQ(tabs["windows"][0]["tabs"][0]["title"], "Home") << tabs;
    EXPECT_EQ(result("activate_app", {{"name", "READER"}}),
              (json{{"ok", true}, {"name", "READER"}, {"pid", BROWSER}}));
    EXPECT_EQ(result("url"), (json{{"ok", true}, {"url", "https://news.example.org/today"}}));
}

TEST_F(AppControlE2E, TheActionsAnswer) {
    EXPECT_EQ(result("raise", {{"pid", PID}, {"id", 22}}),
              (json{{"ok", true}, {"pid", PID}, {"raised", true}, {"activated", true}}));
    json moved = result("movewindow", {{"pid", PID},
                                       {"x", 100},
                                       {"y", 50},
                                       {"w", 400},
                                       {"h", 300},
                                       {"mx", 900},
                                       {"my", 0},
                                       {"mw", 400},
                                       {"mh", 300}});
    EXPECT_EQ(moved["exact"], true) << moved;
    json ambiguous = call("movewindow", {{"pid", PID}, {"x", 1}, {"y", 1}, {"w", 400}, {"h", 300}});
    EXPECT_EQ(ambiguous["error"]["data"]["error"], "ambiguous") << ambiguous;
    EXPECT_EQ(ambiguous["error"]["data"]["candidates"], 3);
    EXPECT_EQ(result("windowstate", {{"pid", PID}, {"id", 22}, {"state", "minimize"}}),
              (json{{"ok", true}, {"state", "minimized"}}));
    EXPECT_EQ(result("windowstate", {{"pid", PID}, {"id", 22}, {"state", "restore"}})["state"],
              "restored");
    json missing = call("windowstate", {{"pid", PID}, {"id", 99}, {"state", "minimize"}});
    EXPECT_EQ(missing["error"]["data"]["error"], "window-not-found") << missing;
    EXPECT_EQ(result("closewindow", {{"pid", PID}, {"id", 22}}),
              (json{{"ok", true}, {"pid", PID}, {"closed", true}, {"asked", false}}));
    EXPECT_EQ(result("leavefullscreen", {{"pid", PID}}),
              (json{{"ok", true}, {"left", 1}, {"windows", 2}}));
    EXPECT_EQ(result("promptbutton", {{"pid", PID}, {"id", 21}, {"choice", "discard"}}),
              (json{{"ok", true}, {"pressed", true}, {"closed", true}}));
}

TEST_F(AppControlE2E, AWindowAskedForByNumberIsNeverStoodInFor) {
    const json params = {
        {"pid", PID}, {"id", 99}, {"asked", true}, {"choice", "discard"}, {"state", "minimize"}};
    for (const char* method : {"closewindow", "promptbutton", "windowstate"}) {
        json r = call(method, params);
        EXPECT_EQ(r["error"]["message"], "window-not-found") << method << " " << r;
    }
    EXPECT_EQ(journal("perform"), json::array());
    EXPECT_EQ(journal("set"), json::array());
    EXPECT_EQ(journal("terminate"), json::array());
}

TEST_F(AppControlE2E, AClosePermittedToQuitAsksTheApplication) {
    // The full-screen window has no close button: the whole application is asked to quit.
    EXPECT_EQ(result("closewindow", {{"pid", PID}, {"id", 23}, {"asked", true}}),
              (json{{"ok", true}, {"pid", PID}, {"closed", true}, {"asked", true}}));
    json quits = journal("terminate");
    ASSERT_EQ(quits.size(), 1u) << quits;
    EXPECT_EQ(quits[0]["to"], PID);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    json apps;
    do {
        apps = result("runningapps")["apps"];
    } while (apps.size() != 1 && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(apps.size(), 1u) << apps;
    EXPECT_EQ(apps[0]["pid"], BROWSER);
    // Not permitted, a window without a close button is refused.
    json refused = call("closewindow", {{"pid", BROWSER}});
    EXPECT_EQ(refused["error"]["message"], "no-close-button") << refused;
}

TEST_F(AppControlE2E, TheOutputLevelAnswers) {
    EXPECT_EQ(result("audiovol"), (json{{"ok", true}, {"volume", 0.5}}));
    EXPECT_EQ(result("audiovol", {{"volume", 0.3}}), (json{{"ok", true}, {"volume", 0.3}}));
    EXPECT_EQ(result("audiovol", {{"volume", 7}}), (json{{"ok", true}, {"volume", 1.0}}));
    json huge = call("audiovol", {{"volume", 1e40}});
    EXPECT_EQ(huge["error"]["data"]["error"], "invalid_params") << huge;
    EXPECT_EQ(result("audiovol"), (json{{"ok", true}, {"volume", 1.0}}));
    EXPECT_EQ(result("audiomute"), (json{{"ok", true}, {"muted", false}}));
    EXPECT_EQ(result("audiomute", {{"mute", true}}), (json{{"ok", true}, {"muted", true}}));
    EXPECT_EQ(result("audiomute"), (json{{"ok", true}, {"muted", true}}));
}

}  // namespace
}  // namespace trel::tests
