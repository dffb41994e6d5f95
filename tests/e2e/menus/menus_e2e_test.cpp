// `menu` and `jsallow` as whole trel-ax processes against trel-sim: two browsers with real-looking
// menu bars behind Finder (browsers.json). Each case starts from a fresh copy of the world, runs
// trel-ax as the desktop application does (the request on stdin) and checks the one line printed,
// the exit status, a silent stderr and what reached the simulated Mac.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/case_names.h"
#include "tests/support/harness.h"
#include "tests/support/sim_test.h"

namespace {

using nlohmann::json;
namespace support = trel::tests::support;

constexpr int WEB = 610;
constexpr int CHROMIUM = 611;
constexpr int FINDER = 620;
const char* const JS = "Allow JavaScript from Apple Events";

json worldFile(const std::string& name) {
    return support::worldFromFile(std::string(TREL_MENUS_WORLDS) + "/" + name);
}

class MenusE2E : public support::SharedSimTest<MenusE2E> {
  public:
    static const json& world() {
        static const json w = worldFile("browsers.json");
        return w;
    }

  protected:
    struct Outcome {
        json out;
        std::vector<json> journal;
    };
    Outcome run(const std::vector<std::string>& args, const std::string& input) {
        auto before = sim_->control().lastSeq();
        EXPECT_TRUE(before);
        support::RunOptions options;
        options.stdinText = input;
        auto result = sim_->runTrelAx(args, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(result.out.empty());
        if (!result.out.empty()) {
            EXPECT_EQ(result.out.back(), '\n');
        }
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line: " << result.out;
        auto journal = sim_->control().journal(before ? *before : 0);
        EXPECT_TRUE(journal);
        return {json::parse(result.out, nullptr, false), journal ? *journal : std::vector<json>()};
    }
};

std::vector<std::string> pressed(const std::vector<json>& journal) {
    std::vector<std::string> names;
    for (const json& e : journal)
        if (e.value("kind", "") == "perform") names.push_back(e.value("element", ""));
    return names;
}

// ---- Listing ------------------------------------------------------------------------------------

TEST_F(MenusE2E, ListsEveryLeafWithStateAndShortcuts) {
    Outcome o = run({"menu"}, json({{"op", "list"}, {"pid", WEB}}).dump());
    ASSERT_EQ(o.out.value("ok", false), true) << o.out.dump();
    EXPECT_EQ(o.out.size(), 6u);
    EXPECT_EQ(o.out["pid"], WEB);
    EXPECT_EQ(o.out["partial"], false);
    EXPECT_LT(o.out["ms"].get<double>(), 600.0);
    std::vector<std::string> paths;
    std::map<std::string, json> byTitle;
    for (const json& item : o.out["items"]) {
        std::string path;
        for (const json& t : item["path"])
            path += (path.empty() ? "" : " > ") + t.get<std::string>();
        paths.push_back(path);
        byTitle[item["path"].back()] = item;
    }
    EXPECT_EQ(o.out["count"], paths.size());
    const std::vector<std::string> expected{
        "Web > About Web",
        "Web > Settings\u2026",
        "Web > Hide Web",
        "Web > Hide Others",
        "Web > Quit Web",
        "File > New Window",
        "File > Open Location\u2026",
        "File > Open Recent > example.org",
        "File > Open Recent > Clear Menu",
        "File > Export as PDF\u2026",
        "File > Close Window",
        "Edit > Undo",
        "Edit > Redo",
        "Edit > Copy",
        "Edit > Delete",
        "Edit > Spelling and Grammar > Check Spelling While Typing",
        "Edit > Spelling and Grammar > Check Document Now",
        "Edit > Emoji & Symbols",
        "Develop > Allow JavaScript from Apple Events",
        "Develop > Allow Remote Automation",
        "Develop > Developer Tools > Show Web Inspector",
        "Window > Minimize",
        "Window > Bring All to Front",
        "Window > Reload All Tabs",
        "Window > Merge All Windows",
    };
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(byTitle["Quit Web"]["keys"], "cmd+q");
    EXPECT_EQ(byTitle["Hide Others"]["keys"], "cmd+alt+h");
    EXPECT_EQ(byTitle["Redo"]["keys"], "cmd+shift+z");
    EXPECT_EQ(byTitle["Delete"]["keys"], "delete");
    EXPECT_EQ(byTitle["Emoji & Symbols"]["keys"], "fn+e");
    EXPECT_EQ(byTitle["Show Web Inspector"]["keys"], "cmd+alt+i");
    EXPECT_FALSE(byTitle["About Web"].contains("keys"));
    EXPECT_EQ(byTitle["Close Window"]["enabled"], false);
    EXPECT_EQ(byTitle["Check Spelling While Typing"]["checked"], true);
    EXPECT_EQ(byTitle["Copy"]["checked"], false);
    EXPECT_TRUE(o.journal.empty()) << "listing does nothing to the Mac";
}

TEST_F(MenusE2E, ListOfAHugeMenuIsCut) {
    json w = world();
    json& items = w["apps"][0]["children"][0]["children"][2]["children"][0]["children"];
    for (int i = 0; i < 2100; ++i)
        items.push_back(
            {{"role", "AXMenuItem"},
             {"attrs", {{"AXTitle", "History " + std::to_string(i)}, {"AXEnabled", true}}}});
    ASSERT_TRUE(sim_->control().command({{"op", "world.load"}, {"world", w}}));
    Outcome o = run({"menu"}, json({{"op", "list"}, {"pid", WEB}}).dump());
    EXPECT_EQ(o.out["partial"], true);
    EXPECT_LE(o.out["count"].get<int>(), 2000);
    EXPECT_EQ(o.out["count"], o.out["items"].size());
}

// ---- Table of requests --------------------------------------------------------------------------

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    json expected;                           // keys the output must have with these values
    size_t keyCount = 0;                     // 0: the output is exactly `expected`
    std::vector<std::string> performs = {};  // elements pressed, in order
    bool untrusted = false;
};

std::string menuRequest(const char* op, int pid, const json& path = nullptr) {
    json r = {{"op", op}, {"pid", pid}};
    if (!path.is_null()) r["path"] = path;
    return r.dump();
}

std::string jsRequest(int pid, const json& path, bool force = false) {
    json r = {{"pid", pid}, {"path", path}};
    if (force) r["force"] = true;
    return r.dump();
}

json refused(const char* word) {
    return {{"ok", false}, {"error", word}};
}

json front(int pid, const char* name) {
    return {{"pid", pid}, {"name", name}};
}

class MenusE2ECases : public MenusE2E, public ::testing::WithParamInterface<Case> {};

TEST_P(MenusE2ECases, Answers) {
    const Case& c = GetParam();
    if (c.untrusted) {
        ASSERT_TRUE(sim_->control().command(
            {{"op", "world.permissions"}, {"permissions", {{"accessibility", false}}}}));
    }
    Outcome o = run(c.args, c.input);
    if (c.keyCount == 0) {
        EXPECT_EQ(o.out, c.expected);
    } else {
        EXPECT_EQ(o.out.size(), c.keyCount) << o.out.dump();
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(o.out.value(key, json()), value) << key << " in " << o.out.dump();
    }
    EXPECT_EQ(pressed(o.journal), c.performs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MenusE2ECases,
    ::testing::Values(
        // menu: refusals, in the order they are checked
        Case{"menu stdin not json", {"menu"}, "op=list", refused("invalid-request")},
        Case{"menu list without pid", {"menu"}, R"({"op":"list"})", refused("invalid-request")},
        Case{"menu list with pid 0", {"menu"}, menuRequest("list", 0), refused("invalid-request")},
        Case{"menu op in capitals", {"menu"}, menuRequest("LIST", WEB), refused("invalid-request")},
        Case{"menu untrusted",
             {"menu"},
             menuRequest("press", WEB, {"Apple", "Restart"}),
             refused("accessibility-denied"),
             0,
             {},
             true},
        Case{"menu no such process", {"menu"}, menuRequest("list", 9999), refused("not-running")},
        Case{"menu list without a menu bar",
             {"menu"},
             menuRequest("list", FINDER),
             refused("menu-bar")},
        Case{"menu press one title",
             {"menu"},
             menuRequest("press", WEB, {"File"}),
             refused("invalid-request")},
        Case{"menu press apple menu",
             {"menu"},
             menuRequest("press", WEB, {"Apple", "Restart..."}),
             refused("apple-menu")},
        Case{"menu press missing item",
             {"menu"},
             menuRequest("press", WEB, {"file", "Print"}),
             {{"ok", false},
              {"error", "not-found"},
              {"missing", "Print"},
              {"level", 1},
              {"path", {"File"}}}},
        Case{"menu press a submenu",
             {"menu"},
             menuRequest("press", WEB, {"Edit", "Spelling and Grammar"}),
             {{"ok", false},
              {"error", "not-a-command"},
              {"missing", "Spelling and Grammar"},
              {"level", 1},
              {"path", {"Edit", "Spelling and Grammar"}}}},
        Case{"menu press quit",
             {"menu"},
             menuRequest("press", WEB, {"Web", "Quit Web"}),
             {{"ok", false}, {"error", "quit-item"}, {"path", {"Web", "Quit Web"}}}},
        Case{"menu press disabled",
             {"menu"},
             menuRequest("press", WEB, {"File", "close window"}),
             {{"ok", false}, {"error", "disabled"}, {"path", {"File", "Close Window"}}}},
        // menu: presses
        Case{"menu press opens a dialog",
             {"menu"},
             menuRequest("press", WEB, {"Web", "Settings..."}),
             {{"ok", true},
              {"pressed", true},
              {"maybeLanded", false},
              {"delivery", "performed"},
              {"retryable", false},
              {"axStatus", 0},
              {"path", {"Web", "Settings\u2026"}},
              {"frontBefore", front(FINDER, "Finder")},
              {"frontAfter", front(FINDER, "Finder")},
              {"dialogsBefore", 0},
              {"dialogsAfter", 1},
              {"activated", false},
              {"checkedBefore", false}},
             14,
             {"webSettings"}},
        Case{"menu press opens a sheet",
             {"menu"},
             menuRequest("press", WEB, {"File", "Export as PDF\u2026"}),
             {{"ok", true}, {"dialogsBefore", 0}, {"dialogsAfter", 1}},
             14,
             {"webExport"}},
        Case{"menu press a checked item",
             {"menu"},
             menuRequest("press", WEB,
                         {"Edit", "Spelling and Grammar", "Check Spelling While Typing"}),
             {{"ok", true}, {"checkedBefore", true}, {"dialogsAfter", 0}},
             14,
             {"webCheckTyping"}},
        Case{"menu press activates",
             {"menu"},
             menuRequest("press", WEB, {"Window", "Bring All to Front"}),
             {{"ok", true},
              {"activated", true},
              {"frontBefore", front(FINDER, "Finder")},
              {"frontAfter", front(WEB, "Web")}},
             14,
             {"webBringFront"}},
        Case{"menu press times out in the target",
             {"menu"},
             menuRequest("press", WEB, {"Window", "Reload All Tabs"}),
             {{"ok", true},
              {"pressed", false},
              {"maybeLanded", true},
              {"delivery", "sent-unconfirmed"},
              {"retryable", false},
              {"axStatus", -25204}},
             14,
             {}},
        Case{"menu press refused by the target",
             {"menu"},
             menuRequest("press", WEB, {"Window", "Merge All Windows"}),
             {{"ok", false},
              {"error", "press-failed"},
              {"pressed", false},
              {"delivery", "failed"},
              {"retryable", true},
              {"axStatus", -25200}},
             15,
             {}},
        // jsallow
        Case{"jsallow without mode",
             {"jsallow"},
             jsRequest(WEB, {"Develop", JS}),
             refused("invalid-request")},
        Case{"jsallow leaf in another case",
             {"jsallow", "read"},
             jsRequest(WEB, {"Develop", "Allow Javascript from Apple Events"}),
             refused("invalid-request")},
        Case{"jsallow untrusted",
             {"jsallow", "read"},
             jsRequest(WEB, {"Develop", JS}),
             refused("accessibility-denied"),
             0,
             {},
             true},
        Case{"jsallow no such process",
             {"jsallow", "read"},
             jsRequest(9999, {"Develop", JS}),
             refused("not-running")},
        Case{"jsallow missing menu",
             {"jsallow", "read"},
             jsRequest(CHROMIUM, {"Develop", JS}),
             {{"ok", false}, {"error", "menu-missing"}, {"missing", "Develop"}}},
        Case{"jsallow no menu bar",
             {"jsallow", "read"},
             jsRequest(FINDER, {"Develop", JS}),
             {{"ok", false}, {"error", "menu-missing"}, {"missing", "menu-bar"}}},
        Case{"jsallow read",
             {"jsallow", "read"},
             jsRequest(WEB, {"develop", JS}),
             {{"ok", true}, {"enabled", true}, {"on", false}}},
        Case{"jsallow press with a confirmation sheet",
             {"jsallow", "press"},
             jsRequest(WEB, {"Develop", JS}),
             {{"ok", true},
              {"pressed", true},
              {"axStatus", 0},
              {"on", true},
              {"frontBefore", front(FINDER, "Finder")},
              {"frontAfter", front(FINDER, "Finder")},
              {"activated", false},
              {"dialog", true}},
             8,
             {"webAllowJS"}},
        Case{"jsallow press that activates",
             {"jsallow", "press"},
             jsRequest(CHROMIUM, {"View", "Developer", JS}),
             {{"ok", true},
              {"on", true},
              {"activated", true},
              {"dialog", false},
              {"frontAfter", front(CHROMIUM, "Chromium")}},
             8,
             {"crAllowJS"}}),
    support::CaseName());

TEST_F(MenusE2E, JsAllowLeavesACheckedItemAloneUnlessForced) {
    Outcome first = run({"jsallow", "press"}, jsRequest(CHROMIUM, {"View", "Developer", JS}));
    EXPECT_EQ(first.out["on"], true);
    Outcome again = run({"jsallow", "press"}, jsRequest(CHROMIUM, {"View", "Developer", JS}));
    EXPECT_EQ(again.out, json({{"ok", true}, {"enabled", true}, {"on", true}, {"pressed", false}}));
    EXPECT_TRUE(pressed(again.journal).empty());
    Outcome forced =
        run({"jsallow", "press"}, jsRequest(CHROMIUM, {"View", "Developer", JS}, true));
    EXPECT_EQ(forced.out["pressed"], true);
    EXPECT_EQ(pressed(forced.journal), std::vector<std::string>{"crAllowJS"});
}

}  // namespace
