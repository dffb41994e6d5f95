// Window and ancestry proofs, focus snapshots, selections, the Chromium test and the background
// probe, over in-process worlds.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "act/act_test_world.h"
#include "act/focus/background_probe.h"
#include "act/inspect/inspect.h"
#include "act/mutate/proofs.h"
#include "ax/ax_health.h"
#include "ax/text.h"
#include "cli/lookup.h"

namespace trel::act {
namespace {

using nlohmann::json;
using testing::EDITOR_PID;
using testing::EDITOR_WINDOW;
using testing::editorWorld;

json nested(int levels, json leaf) {
    for (int i = 0; i < levels; ++i) leaf = {{"role", "AXGroup"}, {"children", {leaf}}};
    return leaf;
}

class ProofsTest : public testing::WorldTest {
  protected:
    // Loads with the private functions hidden by the environment, as at a start with
    // TREL_AX_HIDE_PRIVATE=1.
    void loadHidden(const json& world) {
        ::setenv("TREL_AX_HIDE_PRIVATE", "1", 1);
        load(world);
        ::unsetenv("TREL_AX_HIDE_PRIVATE");
    }
};

TEST_F(ProofsTest, WindowProofWords) {
    json hiddenWindows = editorWorld(json::array());
    hiddenWindows["apps"][0]["fail"] = {{"AXWindows", -25204}};
    struct Case {
        const char* name;
        json world;
        int32_t pid;
        uint32_t window;
        const char* refusal;  // nullptr: proved
    } cases[] = {
        {"proved", editorWorld({}), EDITOR_PID, EDITOR_WINDOW, nullptr},
        {"second window", editorWorld({}), EDITOR_PID, testing::EDITOR_SECOND_WINDOW, nullptr},
        {"gone", editorWorld({}), EDITOR_PID, 999, "window-gone"},
        {"foreign", editorWorld({}), EDITOR_PID, testing::OTHER_WINDOW, "foreign-window"},
        {"not running", editorWorld({}), 777, EDITOR_WINDOW, "foreign-window"},
        {"windows hidden", hiddenWindows, EDITOR_PID, EDITOR_WINDOW, "not-in-ax-windows"},
    };
    for (const auto& c : cases) {
        load(c.world);
        WindowProof proof = provenWindow(c.pid, c.window);
        if (c.refusal) {
            EXPECT_FALSE(proof.window) << c.name;
            EXPECT_EQ(proof.refusal, c.refusal) << c.name;
        } else {
            ASSERT_TRUE(proof.window) << c.name;
            EXPECT_FALSE(proof.refusal) << c.name;
            EXPECT_EQ(*proof.window, element(c.window == EDITOR_WINDOW ? "win" : "win2")) << c.name;
        }
    }
    loadHidden(editorWorld({}));
    for (uint32_t window : {EDITOR_WINDOW, 999u}) {
        EXPECT_EQ(provenWindow(EDITOR_PID, window).refusal, "window-unresolved") << window;
    }
}

TEST_F(ProofsTest, AncestryByTheElementsWindowOrByClimbing) {
    json noWindow = {{"fail", {{"AXWindow", -25205}}}};
    json leaf39 = {{"id", "leaf39"}, {"role", "AXButton"}};
    leaf39.update(noWindow);
    json leaf40 = {{"id", "leaf40"}, {"role", "AXButton"}};
    leaf40.update(noWindow);
    json elsewhere = {{"id", "elsewhere"},
                      {"role", "AXButton"},
                      {"attrs", {{"AXWindow", {{"element", "win2"}}}}}};
    json world = editorWorld({nested(38, leaf39),
                              nested(39, leaf40),
                              elsewhere,
                              {{"id", "plain"}, {"role", "AXButton"}}});
    // Without its AXWindow, an element of the second window climbs to the application, whose
    // parent is nothing: the climb ends there, unproven.
    json stray = {{"id", "stray"}, {"role", "AXButton"}};
    stray.update(noWindow);
    world["apps"][0]["children"][1]["children"] = {stray};
    load(world);
    platform::AXElement win = element("win");
    const std::pair<const char*, bool> cases[] = {
        {"plain", true}, {"leaf39", true}, {"leaf40", false}, {"win", true}, {"stray", false},
    };
    for (auto [name, proven] : cases) EXPECT_EQ(ancestryProven(element(name), win), proven) << name;

    int64_t before = ax::axMessageCount;
    EXPECT_FALSE(ancestryProven(element("elsewhere"), win));
    EXPECT_EQ(ax::axMessageCount - before, 1);  // no climb

    before = ax::axMessageCount;
    EXPECT_FALSE(ancestryProven(element("leaf40"), win));
    EXPECT_EQ(ax::axMessageCount - before, 1 + 40);
}

TEST_F(ProofsTest, FocusStateOfTheFrontApplication) {
    json world =
        editorWorld({{{"id", "field"}, {"role", "AXTextField"}, {"attrs", {{"AXTitle", "Name"}}}}});
    world["front"] = EDITOR_PID;
    world["apps"][0]["focused"] = "field";
    load(world);
    json state = focusState();
    EXPECT_EQ(state["frontPid"], EDITOR_PID);
    EXPECT_EQ(state["keyWindowId"], EDITOR_WINDOW);
    EXPECT_EQ(state["focusedRole"], "AXTextField");
    EXPECT_EQ(state["focusedHash"], ax::boundedTextVersion(mutationSignature(element("field"))));
    EXPECT_TRUE(state.contains("cursor"));

    loadHidden(world);
    EXPECT_EQ(focusState()["keyWindowId"], -1);

    load(world);
    ASSERT_EQ(mac().control({{"op", "world.front"}, {"pid", 0}})["ok"], true);
    state = focusState();
    EXPECT_EQ(state["frontPid"], -1);
    EXPECT_FALSE(state.contains("keyWindowId"));
    EXPECT_FALSE(state.contains("focusedRole"));
}

TEST_F(ProofsTest, SelectionRange) {
    load(editorWorld({{{"id", "text"},
                       {"role", "AXTextArea"},
                       {"attrs", {{"AXSelectedTextRange", {{"range", {3, 2}}}}}}},
                      {{"id", "label"},
                       {"role", "AXStaticText"},
                       {"attrs", {{"AXSelectedTextRange", "3,2"}}}}}));
    EXPECT_EQ(selectionRange(element("text")), (platform::AXRange{3, 2}));
    EXPECT_FALSE(selectionRange(element("label")));
    EXPECT_FALSE(selectionRange(element("win")));
}

TEST_F(ProofsTest, ChromiumByBundleOrElectronFramework) {
    std::string dir = ::testing::TempDir() + "trel-electron-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir.data()));
    std::string electron = dir + "/Slack.app";
    std::filesystem::create_directories(electron +
                                        "/Contents/Frameworks/Electron Framework.framework");
    std::string plain = dir + "/Notes.app";
    std::filesystem::create_directories(plain + "/Contents/Frameworks");

    json world = editorWorld({});
    auto app = [](int pid, const std::string& bundle, const std::string& path) {
        return json{{"pid", pid}, {"bundleId", bundle}, {"bundlePath", path}};
    };
    world["apps"].push_back(app(400, "com.google.Chrome", "/Applications/Google Chrome.app"));
    world["apps"].push_back(app(401, "com.tinyspeck.slackmacgap", electron));
    world["apps"].push_back(app(402, "com.apple.Safari", "/Applications/Safari.app"));
    world["apps"].push_back(app(403, "com.example.Notes", plain));
    world["apps"].push_back(app(404, "com.brave.Browser", "/Applications/Brave.app"));
    world["apps"].push_back({{"pid", 405}, {"bundleId", "com.example.NoBundle"}});
    load(world);
    const std::pair<int32_t, bool> cases[] = {{400, true}, {401, true},  {402, false}, {403, false},
                                              {404, true}, {405, false}, {999, false}};
    for (auto [pid, chromium] : cases) EXPECT_EQ(mutationAppIsChromium(pid), chromium) << pid;

    ASSERT_EQ(mac().control({{"op", "world.quit"}, {"pid", 400}})["ok"], true);
    EXPECT_FALSE(mutationAppIsChromium(400));
    std::filesystem::remove_all(dir);
}

TEST_F(ProofsTest, BackgroundProbe) {
    json probe = {{"kind", "background-probe"}, {"pid", EDITOR_PID}, {"windowId", EDITOR_WINDOW}};
    json world = editorWorld({});
    world["permissions"] = {{"input", true}};
    load(world);
    EXPECT_EQ(backgroundProbe(probe), (json{{"status", "ok"},
                                            {"listen", true},
                                            {"records", true},
                                            {"getWindow", true},
                                            {"postToPid", true},
                                            {"window", "ok"}}));
    json foreign = probe;
    foreign["windowId"] = testing::OTHER_WINDOW;
    EXPECT_EQ(backgroundProbe(foreign)["window"], "foreign-window");
    EXPECT_EQ(backgroundProbe(foreign)["status"], "ok");
    json gone = probe;
    gone["windowId"] = 999;
    EXPECT_EQ(backgroundProbe(gone)["window"], "window-gone");
    json missing = probe;
    missing.erase("windowId");
    EXPECT_EQ(backgroundProbe(missing),
              (json{{"status", "refused"}, {"reason", "invalid-request"}}));
    json badPid = probe;
    badPid["pid"] = -3;
    EXPECT_EQ(backgroundProbe(badPid)["reason"], "invalid-request");
    // 0 is neither a pid nor a window number; 1 is the first of each.
    const struct {
        const char* key;
        int value;
        const char* status;
    } firsts[] = {
        {"pid", 0, "refused"}, {"pid", 1, "ok"}, {"windowId", 0, "refused"}, {"windowId", 1, "ok"}};
    for (const auto& c : firsts) {
        json p = probe;
        p[c.key] = c.value;
        EXPECT_EQ(backgroundProbe(p)["status"], c.status) << c.key << " " << c.value;
    }
    for (const json& wrapped : {json(EDITOR_PID + 4294967296LL), json(EDITOR_PID + 0.5)}) {
        json p = probe;
        p["pid"] = wrapped;
        EXPECT_EQ(backgroundProbe(p)["reason"], "invalid-request") << wrapped;
        p = probe;
        p["windowId"] = wrapped;
        EXPECT_EQ(backgroundProbe(p)["reason"], "invalid-request") << wrapped;
    }

    // Records are posted to a process's serial number: both functions, or no records.
    for (const char* missing : {"GetProcessForPID", "SLPSPostEventRecordTo"}) {
        json half = world;
        half["symbols"] = testing::privateSymbolsWithout(missing);
        load(half);
        EXPECT_EQ(backgroundProbe(probe)["records"], false) << missing;
        EXPECT_EQ(backgroundProbe(probe)["postToPid"], true) << missing;
    }

    loadHidden(world);
    json hidden = backgroundProbe(probe);
    EXPECT_EQ(hidden["records"], false);
    EXPECT_EQ(hidden["getWindow"], false);
    EXPECT_EQ(hidden["postToPid"], false);
    EXPECT_EQ(hidden["window"], "window-unresolved");
    EXPECT_EQ(hidden["listen"], true);

    world["permissions"] = {{"accessibility", false}};
    load(world);
    EXPECT_EQ(backgroundProbe(probe),
              (json{{"status", "refused"}, {"reason", "accessibility-denied"}}));
}

}  // namespace
}  // namespace trel::act
