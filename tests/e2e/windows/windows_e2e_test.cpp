// trel-ax's window, display, terminal and browser subcommands as the desktop application runs
// them, against trel-sim worlds beside this file.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/harness.h"

namespace trel::tests {
namespace {

using nlohmann::json;
using support::Environment;
using support::SimProcess;

json worldFile(const std::string& name) {
    auto text = support::readFile(std::string(TREL_WINDOWS_WORLDS) + "/" + name);
    EXPECT_TRUE(text.ok()) << name;
    if (!text.ok()) return nullptr;
    json world = json::parse(*text, nullptr, false);
    EXPECT_FALSE(world.is_discarded()) << name;
    return world;
}

struct Outcome {
    json out;
    std::string err;
    int status = support::UNKNOWN_STATUS;
};

Outcome runOn(const json& world, const std::vector<std::string>& args,
              const Environment& env = {}) {
    auto sim = SimProcess::start(world.dump());
    EXPECT_TRUE(sim.ok()) << (sim.ok() ? "" : sim.error().describe());
    if (!sim.ok()) return {};
    support::RunOptions options;
    options.env = env;
    support::ProcessResult r = (*sim)->runTrelAx(args, options);
    EXPECT_FALSE(r.timedOut);
    Outcome run{json::parse(r.out, nullptr, false), r.err, r.status};
    EXPECT_FALSE(run.out.is_discarded()) << r.out;
    return run;
}

// ---- windows and displays --------------------------------------------------------------------

json windowRow(const std::string& app, const std::string& bundle, int pid, const std::string& title,
               json frame, int display, int z, int id, bool onScreen) {
    return {{"app", app},         {"bundle", bundle}, {"pid", pid},    {"title", title},
            {"x", frame[0]},      {"y", frame[1]},    {"w", frame[2]}, {"h", frame[3]},
            {"display", display}, {"z", z},           {"id", id},      {"onScreen", onScreen}};
}

// Front to back: Preview's photo over TextEdit's report, a window of a process that is no
// application, the rest on screen, then the off-screen ones (minimised, of a hidden application).
json expectedWindows(bool probe, bool titles = true) {
    auto t = [titles](const char* title) { return std::string(titles ? title : ""); };
    json rows = {
        windowRow("Preview", "com.apple.Preview", 502, t("Photo.png"), {400, 300, 640, 480}, 1, 0,
                  21, true),
        windowRow("TextEdit", "com.apple.TextEdit", 501, t("Report.rtf"), {100.3, 100.8, 800, 600},
                  1, 1, 11, true),
        windowRow("Ghost", "", 777, t("ghost window"), {50, 50, 300, 200}, 1, 2, 51, true),
        windowRow("TextEdit", "com.apple.TextEdit", 501, t("Notes.rtf"), {1600, 100, 900, 700}, 2,
                  3, 12, true),
        // Its centre lies on the right edge of the panel: the external display's.
        windowRow("Preview", "com.apple.Preview", 502, t("Edge.png"), {1412, 100, 200, 200}, 2, 4,
                  22, true),
        windowRow("Preview", "com.apple.Preview", 502, t("Small.png"), {-20.3, 5, 100, 100}, 1, 5,
                  23, true),
        // On no display: the main one.
        windowRow("Preview", "com.apple.Preview", 502, t("Lost.png"), {3000, 2000, 300, 300}, 1, 6,
                  24, true),
        windowRow("Preview", "com.apple.Preview", 502, "", {10, 10, 200, 100}, 1, 7, 53, true),
        windowRow("Preview", "com.apple.Preview", 502, t("square"), {0, 0, 60, 60}, 1, 8, 56, true),
    };
    if (titles) {
        rows.push_back(windowRow("TextEdit", "com.apple.TextEdit", 501, "Old.rtf",
                                 {200, 200, 700, 500}, 1, 9, 13, false));
        rows.push_back(windowRow("Music", "com.apple.Music", 503, "Music", {100, 100, 900, 600}, 1,
                                 10, 31, false));
        if (probe) {
            rows[9]["minimized"] = true;
            rows[10]["minimized"] = false;
        }
    }
    return rows;
}

json displayRow(int id, bool main, bool active, bool builtin, int mirrorOf, json numbers,
                json bounds, const std::string& uuid, json visible, const std::string& name,
                double scale) {
    return {
        {"id", id},
        {"main", main},
        {"active", active},
        {"builtin", builtin},
        {"mirrorOf", mirrorOf},
        {"vendor", numbers[0]},
        {"model", numbers[1]},
        {"serial", numbers[2]},
        {"unit", numbers[3]},
        {"x", bounds[0]},
        {"y", bounds[1]},
        {"w", bounds[2]},
        {"h", bounds[3]},
        {"uuid", uuid},
        {"visible", {{"x", visible[0]}, {"y", visible[1]}, {"w", visible[2]}, {"h", visible[3]}}},
        {"name", name},
        {"scale", scale}};
}

json expectedDisplays() {
    return {
        displayRow(1, true, true, true, 0, {1552, 41007, 0, 0}, {0, 0, 1512, 982},
                   "37D8832A-2D66-02CA-B9F7-8F30A301B230", {0, 25, 1512, 895},
                   "Built-in Retina Display", 2),
        displayRow(2, false, true, false, 0, {4268, 41234, 808401484, 1}, {1512, -200, 2560, 1440},
                   "9A6F0C0E-8C1B-4C7E-9E55-2B1E1D2A3F40", {1512, -175, 2560, 1415}, "DELL U2720Q",
                   1),
        // A mirror and a sleeping display have no screen object: their bounds, no name, scale 0.
        displayRow(3, false, false, false, 2, {1552, 1, 0, 2}, {1512, -200, 2560, 1440}, "",
                   {1512, -200, 2560, 1440}, "", 0),
        displayRow(4, false, false, false, 0, {0, 0, 0, 3}, {-1920, 0, 1920, 1080},
                   "5E1D15A0-0000-4000-8000-000000000004", {-1920, 0, 1920, 1080}, "", 0),
    };
}

struct WindowsCase {
    const char* name;
    std::function<void(json& world)> change;
    std::vector<std::string> args;
    Environment env;
    std::function<json()> expected;
};

void PrintTo(const WindowsCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowsE2E : public ::testing::TestWithParam<WindowsCase> {};

TEST_P(WindowsE2E, PrintsTheList) {
    const WindowsCase& c = GetParam();
    json world = worldFile("desktop.json");
    if (c.change) c.change(world);
    Outcome run = runOn(world, c.args, c.env);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.expected()) << c.name;
}

json windowsAnswer(bool trusted, bool titles, json rows, json displays = expectedDisplays()) {
    return {{"ok", true},
            {"axTrusted", trusted},
            {"titles", titles},
            {"windows", rows},
            {"displays", displays}};
}

const WindowsCase WINDOWS_CASES[] = {
    {"every real window, minimised ones probed",
     nullptr,
     {"windows"},
     {},
     [] { return windowsAnswer(true, true, expectedWindows(true)); }},
    {"a minimised window numbered 1 is probed too",
     [](json& w) { w["apps"][0]["children"][2]["windowNumber"] = 1; },
     {"windows"},
     {},
     [] {
         json rows = expectedWindows(true);
         rows[9]["id"] = 1;
         return windowsAnswer(true, true, rows);
     }},
    {"a row that does not say it is on screen is off screen",
     [](json& w) {
         w["windowServer"]["windows"].push_back({{"number", 12}, {"onScreen", nullptr}});
     },
     {"windows"},
     {},
     [] {
         json rows = expectedWindows(true);
         json notes = rows[3];
         notes["onScreen"] = false;
         notes["minimized"] = false;
         rows.erase(rows.begin() + 3);
         rows.insert(rows.begin() + 8, notes);
         for (size_t z = 0; z < rows.size(); ++z) rows[z]["z"] = z;
         return windowsAnswer(true, true, rows);
     }},
    {"--no-ax-probe",
     nullptr,
     {"windows", "--no-ax-probe"},
     {},
     [] { return windowsAnswer(true, true, expectedWindows(false)); }},
    {"private window numbers hidden",
     nullptr,
     {"windows"},
     {{"TREL_AX_HIDE_PRIVATE", "1"}},
     [] { return windowsAnswer(true, true, expectedWindows(false)); }},
    {"not trusted",
     [](json& w) { w["permissions"]["accessibility"] = false; },
     {"windows"},
     {},
     [] { return windowsAnswer(false, true, expectedWindows(false)); }},
    {"without screen recording, titles are gone and so are untitled hidden windows",
     [](json& w) { w["permissions"]["screen"] = false; },
     {"windows"},
     {},
     [] { return windowsAnswer(true, false, expectedWindows(true, false)); }},
    {"the window list cannot be read",
     [](json& w) { w["windowServer"]["fail"] = {0}; },
     {"windows"},
     {},
     [] {
         return json{{"ok", false},
                     {"error", "cgwindowlist-failed"},
                     {"axTrusted", true},
                     {"titles", true},
                     {"windows", json::array()}};
     }},
    {"display lists cannot be read: every window on the main display, no display rows",
     [](json& w) {
         w["displays"] = {{"list", w["displays"]}, {"fail", {{"active", 1001}, {"online", 1001}}}};
     },
     {"windows"},
     {},
     [] {
         json rows = expectedWindows(true);
         for (json& row : rows) row["display"] = 1;
         return windowsAnswer(true, true, rows, json::array());
     }},
    {"displays",
     nullptr,
     {"displays"},
     {},
     [] {
         return json{{"ok", true}, {"main", 1}, {"displays", expectedDisplays()}};
     }},
    {"displays when the online list cannot be read",
     [](json& w) {
         w["displays"] = {{"list", w["displays"]}, {"fail", {{"online", 1000}}}};
     },
     {"displays"},
     {},
     [] {
         return json{{"ok", true}, {"main", 1}, {"displays", json::array()}};
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowsE2E, ::testing::ValuesIn(WINDOWS_CASES),
                         support::CaseName());

// ---- system-modal windows -------------------------------------------------------------------

// The accessory's status item grown into a system dialog above the normal layer; the window of a
// process that is no application stays a candidate because nothing opaque covers it whole.
void addSystemDialog(json& world) {
    for (json& app : world["apps"]) {
        if (app["pid"] != 504) continue;
        json& window = app["children"][0];
        window["frame"] = {1100, 40, 320, 120};
        window["subrole"] = "AXSystemDialog";
        window["attrs"] = {{"AXTitle", "Allow access?"}};
    }
    world["sysctl"] = {{"kern.memorystatus_vm_pressure_level", 2}};
}

TEST(SysModalE2E, CandidatesAndTheirOwnersAccessibilityWindows) {
    json world = worldFile("desktop.json");
    addSystemDialog(world);
    Outcome run = runOn(world, {"sysmodal"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const json dialog = {{"owner", "Menu Extra"},
                         {"bundle", "com.example.menuextra"},
                         {"pid", 504},
                         {"layer", 25},
                         {"x", 1100},
                         {"y", 40},
                         {"w", 320},
                         {"h", 120}};
    const json ghost = {{"owner", "Ghost"}, {"bundle", ""}, {"pid", 777}, {"layer", 0},
                        {"x", 50},          {"y", 50},      {"w", 300},   {"h", 200}};
    EXPECT_EQ(run.out, json({{"ok", true},
                             {"pressure", 2},
                             {"windows", {dialog, ghost}},
                             {"ax",
                              {{{"pid", 504},
                                {"title", "Allow access?"},
                                {"subrole", "AXSystemDialog"},
                                {"x", 1100},
                                {"y", 40},
                                {"w", 320},
                                {"h", 120}}}}}));
}

TEST(SysModalE2E, AnUnreadableListOrNoTrust) {
    json world = worldFile("desktop.json");
    addSystemDialog(world);
    world["windowServer"]["fail"] = {17};
    EXPECT_EQ(
        runOn(world, {"sysmodal"}).out,
        json({{"ok", false}, {"pressure", 2}, {"windows", json::array()}, {"ax", json::array()}}));
    world = worldFile("desktop.json");
    addSystemDialog(world);
    world["permissions"]["accessibility"] = false;
    Outcome run = runOn(world, {"sysmodal"});
    ASSERT_TRUE(run.out.is_object()) << run.out;
    EXPECT_EQ(run.out["windows"].size(), 2u) << run.out;
    EXPECT_EQ(run.out["ax"], json::array());
}

// ---- terminal text -------------------------------------------------------------------------

struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    json expected;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class TerminalE2E : public ::testing::TestWithParam<CommandCase> {};

TEST_P(TerminalE2E, ReadsTheFocusedPane) {
    Outcome run = runOn(worldFile("terminals.json"), GetParam().args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, GetParam().expected) << GetParam().name;
}

json terminal(const std::string& text, const std::string& title, const char* error = nullptr) {
    json r = {{"text", text},
              {"title", title},
              {"source", text.empty() ? "" : "accessibility"},
              {"truncated", false}};
    if (error) r["error"] = error;
    return r;
}

const CommandCase TERMINAL_CASES[] = {
    {"split window, focus in the lower pane",
     {"terminaltext", "901"},
     terminal("$ make test\n100% tests passed, 0 tests failed out of 42\n",
              "ax — make test — 120×40")},
    {"focus on a toolbar button between two panes",
     {"terminaltext", "902"},
     terminal("", "zsh", "ambiguous-text-areas")},
    {"a word for a pid", {"terminaltext", "abc"}, terminal("", "", "invalid-pid")},
    {"no pid", {"terminaltext"}, terminal("", "", "invalid-pid")},
    {"zero", {"terminaltext", "0"}, terminal("", "", "invalid-pid")},
    {"a pid beyond 32 bits",
     {"terminaltext", "4294968197"},
     json{{"ok", false}, {"error", "usage"}}},
    {"a process with no window", {"terminaltext", "+4242"}, terminal("", "", "no-focused-window")},
};

INSTANTIATE_TEST_SUITE_P(Cases, TerminalE2E, ::testing::ValuesIn(TERMINAL_CASES),
                         support::CaseName());

// ---- browsers ------------------------------------------------------------------------------

json tabs(std::vector<std::pair<std::string, bool>> list) {
    json out = json::array();
    for (size_t i = 0; i < list.size(); ++i)
        out.push_back({{"index", i}, {"title", list[i].first}, {"selected", list[i].second}});
    return out;
}

json frame(json row, double x, double y, double w, double h) {
    row["x"] = x;
    row["y"] = y;
    row["w"] = w;
    row["h"] = h;
    return row;
}

const json CHROME_TABS = tabs({{"trel/ax", true}, {"Issues", false}});
const json SAFARI_TABS = tabs({{"Apple", true}, {"Developer", false}});

class BrowserE2E : public ::testing::TestWithParam<CommandCase> {};

TEST_P(BrowserE2E, ReadsTheBrowsersOwnChrome) {
    Outcome run = runOn(worldFile("browsers.json"), GetParam().args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, GetParam().expected) << GetParam().name;
}

const CommandCase BROWSER_CASES[] = {
    {"url of the front browser", {"url"}, {{"ok", true}, {"url", "https://www.apple.com/"}}},
    {"browserurls primes the lazy browser",
     {"browserurls"},
     {{{"app", "Google Chrome"}, {"url", "https://github.com/trel/ax"}, {"frontmost", false}},
      {{"app", "Safari"}, {"url", "https://www.apple.com/"}, {"frontmost", true}}}},
    {"browsertabs skips a window with neither address nor tabs",
     {"browsertabs"},
     {frame({{"app", "Google Chrome"},
             {"pid", 801},
             {"window", 0},
             {"url", "https://github.com/trel/ax"},
             {"frontmost", false},
             {"tabs", CHROME_TABS}},
            0, 25, 1280, 800),
      frame({{"app", "Google Chrome"},
             {"pid", 801},
             {"window", 1},
             {"url", "https://news.ycombinator.com"},
             {"frontmost", false},
             {"tabs", tabs({{"Hacker News", true}})}},
            200.5, 150, 1000, 700),
      frame({{"app", "Safari"},
             {"pid", 802},
             {"window", 0},
             {"url", "https://www.apple.com/"},
             {"frontmost", true},
             {"tabs", SAFARI_TABS}},
            100, 60, 1200, 800),
      frame({{"app", "Safari"},
             {"pid", 802},
             {"window", 2},
             {"url", "https://developer.apple.com/documentation"},
             {"frontmost", true},
             {"tabs", tabs({{"Documentation", true}})}},
            150, 90, 1100, 750)}},
    {"apptabs lists every window",
     {"apptabs", "802"},
     {frame({{"window", 0}, {"title", "Apple"}, {"tabs", SAFARI_TABS}}, 100, 60, 1200, 800),
      frame({{"window", 1}, {"title", "Settings"}, {"tabs", json::array()}}, 300, 200, 600, 400),
      frame({{"window", 2}, {"title", "Documentation"}, {"tabs", tabs({{"Documentation", true}})}},
            150, 90, 1100, 750)}},
    {"apptabs needs a number", {"apptabs", "safari"}, {{"ok", false}, {"error", "usage"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, BrowserE2E, ::testing::ValuesIn(BROWSER_CASES),
                         support::CaseName());

TEST(BrowserE2E, PrimingSaysSoOnce) {
    Outcome run = runOn(worldFile("browsers.json"), {"browserurls"});
    EXPECT_EQ(
        run.err,
        "trel-ax: enabled AXEnhancedUserInterface on com.google.Chrome (set AXError 0) — browser "
        "will build its full web a11y tree\n");
}

TEST(BrowserE2E, NotTrusted) {
    json world = worldFile("browsers.json");
    world["permissions"]["accessibility"] = false;
    for (const char* sub : {"browserurls", "browsertabs"}) {
        EXPECT_EQ(runOn(world, {sub}).out, json::array()) << sub;
    }
    EXPECT_EQ(runOn(world, {"apptabs", "802"}).out, json::array());
    EXPECT_EQ(runOn(world, {"url"}).out, json({{"ok", false}}));
}

}  // namespace
}  // namespace trel::tests
