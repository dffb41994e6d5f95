// The application-control window actions, prompt buttons and output level against small
// simulated Macs: what each one changes, what it answers and what it leaves alone.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "backends/app_control/app_control_test_world.h"
#include "backends/app_control/mac_app_control_backend.h"

namespace trel::backends::app_control_test {
namespace {

using platform::AXElement;

json editor(json windows, json extra = json::object()) {
    json a = app(PID, "com.example.editor", "Editor", std::move(windows),
                 {{"id", "editor"}, {"bundlePath", "/Applications/Editor.app"}});
    a.update(extra);
    return a;
}
const json OTHER = app(600, "com.example.other", "Other", json::array(), {{"front", true}});

// A close button whose press removes its window (after `afterMs`, when above 0).
json closeButton(const std::string& win, int afterMs = 0) {
    json effect = {{"remove", win}};
    if (afterMs > 0) effect["after"] = afterMs;
    return {{"id", win + "-close"}, {"role", "AXButton"}, {"actions", {{"AXPress", {effect}}}}};
}
json closable(const std::string& id, int number, int afterMs = 0) {
    return window(id, number, {0, 0, 400, 300},
                  {{"attrs", {{"AXCloseButton", {{"element", id + "-close"}}}}},
                   {"children", {closeButton(id, afterMs)}}});
}

std::vector<std::string> performed(const std::vector<json>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e["action"].get<std::string>() + "@" + e["element"].get<std::string>());
    return out;
}

// ---- raiseWindow ---------------------------------------------------------------------------

TEST_F(AppControlTest, RaiseRefusesAMissingProcessOrOneWithoutWindows) {
    load({editor(json::array()), OTHER});
    expectFailure(backend_->raiseWindow(999, std::nullopt, std::nullopt), "unavailable",
                  "no-such-pid", {{"ok", false}, {"error", "unavailable"}});
    expectFailure(backend_->raiseWindow(PID, std::nullopt, std::nullopt), "unavailable",
                  "no-windows", {{"ok", false}, {"error", "unavailable"}});
    EXPECT_TRUE(journalOf("perform").empty());
}

TEST_F(AppControlTest, RaiseFindsTheWindowByNumberThenRectangleIgnoringHeight) {
    load(
        {editor({window("a", 11, {0, 0, 400, 300}), window("b", 12, {500, 40, 600, 300})}), OTHER});
    BackendResult r = backend_->raiseWindow(PID, std::nullopt, daemon::Rect{505, 45, 610, 400});
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data, (json{{"ok", true}, {"pid", PID}, {"raised", true}, {"activated", true}}));
    EXPECT_EQ(performed(journalOf("perform")), (std::vector<std::string>{"AXRaise@b"}));
    // 12 points off is too far: the first window.
    load(
        {editor({window("a", 11, {0, 0, 400, 300}), window("b", 12, {500, 40, 600, 300})}), OTHER});
    ASSERT_TRUE(backend_->raiseWindow(PID, std::nullopt, daemon::Rect{512, 40, 600, 300}).ok);
    EXPECT_EQ(performed(journalOf("perform")), (std::vector<std::string>{"AXRaise@a"}));
    // A number that no window has falls back to the rectangle.
    load(
        {editor({window("a", 11, {0, 0, 400, 300}), window("b", 12, {500, 40, 600, 300})}), OTHER});
    ASSERT_TRUE(backend_->raiseWindow(PID, 77u, daemon::Rect{500, 40, 600, 300}).ok);
    EXPECT_EQ(performed(journalOf("perform")), (std::vector<std::string>{"AXRaise@b"}));
    load(
        {editor({window("a", 11, {0, 0, 400, 300}), window("b", 12, {500, 40, 600, 300})}), OTHER});
    ASSERT_TRUE(backend_->raiseWindow(PID, 12u, std::nullopt).ok);
    EXPECT_EQ(performed(journalOf("perform")), (std::vector<std::string>{"AXRaise@b"}));
}

TEST_F(AppControlTest, RaiseOfAStubbornWindowStillActivates) {
    json stubborn = window("a", 11, {0, 0, 400, 300});
    stubborn["actions"] = json::array();
    stubborn["settable"] = json::array();
    load({editor({stubborn}), OTHER});
    BackendResult r = backend_->raiseWindow(PID, std::nullopt, std::nullopt);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, (json{{"ok", true}, {"pid", PID}, {"raised", false}, {"activated", true}}));
    // Neither the window nor the application moves: raise-failed.
    load({editor({stubborn}, {{"workspace", {{"refuseActivation", true}, {"openFails", true}}},
                              {"failCalls", {{"setAttributeValue", -25200}}}}),
          OTHER});
    expectFailure(backend_->raiseWindow(PID, std::nullopt, std::nullopt), "unavailable",
                  "raise-failed", {{"ok", false}, {"error", "unavailable"}});
}

TEST_F(AppControlTest, RaiseOfARefusedRaiseMakesTheWindowMain) {
    json w = window("a", 11, {0, 0, 400, 300});
    w["actions"] = json::array();
    load({editor({w}, {{"workspace", {{"refuseActivation", true}, {"openFails", true}}}}), OTHER});
    BackendResult r = backend_->raiseWindow(PID, std::nullopt, std::nullopt);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data["raised"], true);
    EXPECT_EQ(attrsOf("a")["AXMain"], true);
}

// ---- closeWindow ---------------------------------------------------------------------------

TEST_F(AppControlTest, CloseFollowsTheWindowUntilItIsGone) {
    load({editor({closable("a", 11), closable("b", 12, 30)}), OTHER});
    BackendResult r = backend_->closeWindow(PID, 12u, false);
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data, (json{{"ok", true}, {"pid", PID}, {"closed", true}, {"asked", false}}));
    EXPECT_EQ(performed(journalOf("perform")), (std::vector<std::string>{"AXPress@b-close"}));
    EXPECT_EQ(pauses_, (std::vector<int64_t>{20, 20}));
}

TEST_F(AppControlTest, CloseThatBringsUpASavePromptAnswersNotClosed) {
    json w = closable("a", 11);
    w["children"][0]["actions"]["AXPress"] = {{{"add", {{"id", "sheet"}, {"role", "AXSheet"}}}}};
    load({editor({w}), OTHER});
    BackendResult r = backend_->closeWindow(PID, std::nullopt, false);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data["closed"], false);
    EXPECT_EQ(pauses_, std::vector<int64_t>(10, 20));
}

TEST_F(AppControlTest, CloseOfAnUnknownWindowActsOnNothing) {
    load({editor({closable("a", 11)}), OTHER});
    expectFailure(backend_->closeWindow(PID, 99u, true), "unavailable", "window-not-found",
                  {{"ok", false}, {"error", "unavailable"}});
    load({editor(json::array()), OTHER});
    expectFailure(backend_->closeWindow(PID, std::nullopt, true), "unavailable", "window-not-found",
                  {{"ok", false}, {"error", "unavailable"}});
    EXPECT_TRUE(journalOf("perform").empty());
    EXPECT_TRUE(journalOf("terminate").empty());
}

struct QuitCase {
    const char* name;
    json window;
    json appExtra;
    bool asked;
    bool ok;
    json data;            // on success
    std::string message;  // on failure
    size_t terminates;
};

void PrintTo(const QuitCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseQuitTest : public AppControlTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(CloseQuitTest, QuitsOnlyWhenAsked) {
    const QuitCase& c = GetParam();
    load({editor({c.window}, c.appExtra), OTHER});
    BackendResult r = backend_->closeWindow(PID, std::nullopt, c.asked);
    EXPECT_EQ(r.ok, c.ok) << r.data;
    if (c.ok) {
        EXPECT_EQ(r.data, c.data);
    } else {
        expectFailure(r, "unavailable", c.message, {{"ok", false}, {"error", "unavailable"}});
    }
    EXPECT_EQ(journalOf("terminate").size(), c.terminates);
}

json pressFails() {
    json w = closable("a", 11);
    w["children"][0]["fail"] = {{"AXPress", -25200}};
    return w;
}

const QuitCase QUIT_CASES[] = {
    {"no close button, not asked", window("a", 11, {0, 0, 400, 300}), json::object(), false, false,
     nullptr, "no-close-button", 0},
    {"no close button, asked",
     window("a", 11, {0, 0, 400, 300}),
     json::object(),
     true,
     true,
     {{"ok", true}, {"pid", PID}, {"closed", true}, {"asked", true}},
     "",
     1},
    {"press fails, not asked", pressFails(), json::object(), false, false, nullptr, "close-failed",
     0},
    {"press fails, asked",
     pressFails(),
     json::object(),
     true,
     true,
     {{"ok", true}, {"pid", PID}, {"closed", true}, {"asked", true}},
     "",
     1},
};

INSTANTIATE_TEST_SUITE_P(Cases, CloseQuitTest, ::testing::ValuesIn(QUIT_CASES),
                         tests::support::CaseName());

// ---- moveWindow ----------------------------------------------------------------------------

TEST_F(AppControlTest, MoveWithTwoWindowsAndNoMatchIsAmbiguous) {
    load({editor({window("a", 11, {0, 0, 400, 300}), window("b", 12, {500, 0, 400, 300})}), OTHER});
    expectFailure(backend_->moveWindow(PID, {10, 10, 300, 200}, std::nullopt), "invalid_params",
                  "ambiguous", {{"ok", false}, {"error", "ambiguous"}, {"candidates", 2}});
    expectFailure(backend_->moveWindow(PID, {10, 10, 300, 200}, daemon::Rect{250, 0, 400, 300}),
                  "unavailable", "window-not-found",
                  {{"ok", false}, {"error", "window-not-found"}, {"candidates", 2}});
    EXPECT_TRUE(journalOf("set").empty());
}

struct MoveRefusalCase {
    const char* name;
    json window;
    json world;
    std::string reason;
    std::string word;
};

void PrintTo(const MoveRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class MoveRefusalTest : public AppControlTest,
                        public ::testing::WithParamInterface<MoveRefusalCase> {};

TEST_P(MoveRefusalTest, MovesNothing) {
    const MoveRefusalCase& c = GetParam();
    json windows = c.window.is_null() ? json::array() : json::array({c.window});
    load({editor(windows), OTHER}, c.world);
    expectFailure(backend_->moveWindow(PID, {10, 10, 300, 200}, std::nullopt), c.reason, c.word,
                  {{"ok", false}, {"error", c.word}});
    EXPECT_TRUE(journalOf("set").empty());
}

const MoveRefusalCase MOVE_REFUSAL_CASES[] = {
    {"untrusted",
     window("a", 11, {0, 0, 400, 300}),
     {{"permissions", {{"accessibility", false}}}},
     "permission_denied",
     "not-trusted"},
    {"no windows", nullptr, json::object(), "unavailable", "no-windows"},
    {"full screen", window("a", 11, {0, 0, 400, 300}, {{"attrs", {{"AXFullScreen", true}}}}),
     json::object(), "unavailable", "fullscreen"},
    {"minimised", window("a", 11, {0, 0, 400, 300}, {{"attrs", {{"AXMinimized", true}}}}),
     json::object(), "unavailable", "minimized"},
    {"position not settable", window("a", 11, {0, 0, 400, 300}, {{"settable", {"AXSize"}}}),
     json::object(), "unavailable", "position-not-settable"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MoveRefusalTest, ::testing::ValuesIn(MOVE_REFUSAL_CASES),
                         tests::support::CaseName());

struct MoveCase {
    const char* name;
    json windowExtra;
    bool exact;
    bool resized;
    json applied;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class MoveTest : public AppControlTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTest, ReportsWhatLanded) {
    const MoveCase& c = GetParam();
    load({editor({window("a", 11, {0, 0, 400, 300}, c.windowExtra)}), OTHER});
    BackendResult r = backend_->moveWindow(PID, {100, 50, 600, 400}, std::nullopt);
    ASSERT_TRUE(r.ok) << r.data;
    json expected = {{"ok", true},
                     {"pid", PID},
                     {"exact", c.exact},
                     {"resized", c.resized},
                     {"applied", c.applied}};
    expected.update(c.applied);
    EXPECT_EQ(r.data, expected);
    std::vector<std::string> sets;
    for (const auto& e : journalOf("set")) sets.push_back(e["attribute"]);
    const std::vector<std::string> order =
        c.resized ? std::vector<std::string>{"AXPosition", "AXSize", "AXPosition"}
                  : std::vector<std::string>{"AXPosition", "AXPosition"};
    EXPECT_EQ(sets, order);
}

const MoveCase MOVE_CASES[] = {
    {"exact", json::object(), true, true, {{"x", 100.0}, {"y", 50.0}, {"w", 600.0}, {"h", 400.0}}},
    {"two points off is exact",
     {{"drift", {2, 2}}},
     true,
     true,
     {{"x", 102.0}, {"y", 52.0}, {"w", 602.0}, {"h", 402.0}}},
    {"kept smaller is not exact",
     {{"drift", {0, -150}}},
     false,
     true,
     {{"x", 100.0}, {"y", -100.0}, {"w", 600.0}, {"h", 250.0}}},
    {"size not settable",
     {{"settable", {"AXPosition"}}},
     false,
     false,
     {{"x", 100.0}, {"y", 50.0}, {"w", 400.0}, {"h", 300.0}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MoveTest, ::testing::ValuesIn(MOVE_CASES),
                         tests::support::CaseName());

TEST_F(AppControlTest, AFrameBeyondReportableNumbersIsNotReadBack) {
    load({editor({window("a", 11, {0, 0, 400, 300}, {{"drift", {1e308, 0}}})}), OTHER});
    expectFailure(backend_->moveWindow(PID, {100, 50, 600, 400}, std::nullopt), "unavailable",
                  "readback-failed", {{"ok", false}, {"error", "readback-failed"}});
    // Where the window landed is unreadable to the tab listing too.
    const json row = backend_->appTabs(PID).data["windows"][0];
    EXPECT_EQ(row["x"], 0.0) << row;
    EXPECT_EQ(row["w"], 0.0) << row;
}

TEST_F(AppControlTest, MoveMatchesByFrame) {
    load({editor({window("a", 11, {0, 0, 400, 300}), window("b", 12, {500, 0, 400, 300})}), OTHER});
    ASSERT_TRUE(backend_->moveWindow(PID, {10, 10, 300, 200}, daemon::Rect{505, 5, 400, 300}).ok);
    for (const auto& e : journalOf("set")) EXPECT_EQ(e["element"], "b");
}

// ---- windowState ---------------------------------------------------------------------------

TEST_F(AppControlTest, WindowStateMinimisesAndRestoresInAnyCase) {
    load({editor({window("a", 11, {0, 0, 400, 300}), window("b", 12, {500, 0, 400, 300})}), OTHER});
    BackendResult r = backend_->windowState(PID, 12u, "MINIMIZE");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, (json{{"ok", true}, {"state", "minimized"}}));
    EXPECT_EQ(attrsOf("b")["AXMinimized"], true);
    EXPECT_EQ(attrsOf("a")["AXMinimized"], false);
    EXPECT_EQ(backend_->windowState(PID, 12u, "Restore").data,
              (json{{"ok", true}, {"state", "restored"}}));
    EXPECT_EQ(attrsOf("b")["AXMinimized"], false);
    expectFailure(backend_->windowState(PID, std::nullopt, "Shrink"), "invalid_params",
                  "Unknown window state: Shrink", {{"ok", false}, {"error", "invalid_params"}});
}

TEST_F(AppControlTest, WindowStateRefusals) {
    load({editor({window("a", 11, {0, 0, 400, 300})}), OTHER});
    expectFailure(backend_->windowState(PID, 99u, "minimize"), "unavailable", "window-not-found",
                  {{"ok", false}, {"error", "window-not-found"}});
    EXPECT_TRUE(journalOf("set").empty());
    load({editor(json::array()), OTHER});
    // No windows is answered before the state word is looked at.
    expectFailure(backend_->windowState(PID, std::nullopt, "shrink"), "unavailable",
                  "window-not-found", {{"ok", false}, {"error", "window-not-found"}});
    load({editor({window("a", 11, {0, 0, 400, 300}, {{"settable", json::array()}})}), OTHER});
    expectFailure(backend_->windowState(PID, std::nullopt, "minimize"), "unavailable",
                  "minimize-failed", {{"ok", false}, {"error", "minimize-failed"}});
    expectFailure(backend_->windowState(PID, std::nullopt, "restore"), "unavailable",
                  "restore-failed", {{"ok", false}, {"error", "restore-failed"}});
}

// ---- leaveFullscreen -----------------------------------------------------------------------

TEST_F(AppControlTest, LeaveFullscreenAnnouncesTheRaiseOnceBeforeAnyWindow) {
    json full = window("a", 11, {0, 0, 400, 300}, {{"attrs", {{"AXFullScreen", true}}}});
    json fixed = window("b", 12, {0, 0, 400, 300},
                        {{"attrs", {{"AXFullScreen", true}}}, {"settable", json::array()}});
    json plain = window("c", 13, {0, 0, 400, 300});
    load({editor({full, fixed, plain}), OTHER});
    BackendResult r = backend_->leaveFullscreen(PID);
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data, (json{{"ok", true}, {"left", 1}, {"windows", 3}, {"failed", 1}}));
    EXPECT_EQ(attrsOf("a")["AXFullScreen"], false);
    std::vector<std::string> kinds;
    for (auto& e : mac_->journal())
        if (e["kind"] == "notification" || e["kind"] == "set") kinds.push_back(e["kind"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"notification", "set"}));
    auto notes = journalOf("notification");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["name"], "ai.trel.intended-raise");
    EXPECT_EQ(notes[0]["object"], std::to_string(PID));
    EXPECT_EQ(notes[0]["immediate"], true);
}

TEST_F(AppControlTest, LeaveFullscreenWithNothingInFullScreenStillAnnounces) {
    load({editor({window("a", 11, {0, 0, 400, 300}), window("b", 12, {0, 0, 400, 300})}), OTHER});
    EXPECT_EQ(backend_->leaveFullscreen(PID).data,
              (json{{"ok", true}, {"left", 0}, {"windows", 2}}));
    EXPECT_EQ(journalOf("notification").size(), 1u);
}

TEST_F(AppControlTest, LeaveFullscreenRefusals) {
    json fixed = window("b", 12, {0, 0, 400, 300},
                        {{"attrs", {{"AXFullScreen", true}}}, {"settable", json::array()}});
    load({editor({fixed}), OTHER});
    expectFailure(backend_->leaveFullscreen(PID), "unavailable", "set-failed",
                  {{"ok", false}, {"error", "set-failed"}, {"windows", 1}, {"failed", 1}});
    load({editor(json::array()), OTHER});
    expectFailure(backend_->leaveFullscreen(PID), "unavailable", "no-windows",
                  {{"ok", false}, {"error", "no-windows"}});
    expectFailure(backend_->leaveFullscreen(999), "unavailable", "no-such-pid",
                  {{"ok", false}, {"error", "no-such-pid"}});
    EXPECT_TRUE(journalOf("notification").empty());
    load({editor({fixed}), OTHER}, {{"permissions", {{"accessibility", false}}}});
    expectFailure(backend_->leaveFullscreen(PID), "permission_denied", "not-trusted",
                  {{"ok", false}, {"error", "not-trusted"}});
}

// ---- promptButton --------------------------------------------------------------------------

PromptCandidate candidate(std::string title, bool isDefault = false, bool isCancel = false) {
    return {AXElement(), std::move(title), isDefault, isCancel};
}

struct ChoiceCase {
    const char* name;
    std::vector<PromptCandidate> candidates;
    std::string choice;
    std::optional<size_t> chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class ChoosePromptButtonTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoosePromptButtonTest, Chooses) {
    EXPECT_EQ(choosePromptButton(GetParam().candidates, GetParam().choice), GetParam().chosen);
}

const ChoiceCase CHOICE_CASES[] = {
    {"discard straight apostrophe", {candidate("save"), candidate("don't save")}, "discard", 1},
    {"discard without apostrophe", {candidate("dont save")}, "discard", 0},
    {"discard typographic apostrophe matches nothing",
     {candidate("save", true), candidate("don\u2019t save")},
     "discard",
     std::nullopt},
    {"discard typographic apostrophe with discard",
     {candidate("don\u2019t save, discard")},
     "discard",
     0},
    {"discard delete", {candidate("cancel"), candidate("delete")}, "discard", 1},
    {"discard no", {candidate("yes"), candidate("no")}, "discard", 1},
    {"discard is not delete all", {candidate("delete all")}, "discard", std::nullopt},
    {"save by label", {candidate("cancel"), candidate("save...")}, "save", 1},
    {"save yes", {candidate("no"), candidate("yes")}, "save", 1},
    {"save ellipsis character falls to the default",
     {candidate("delete"), candidate("cancel"), candidate("save\u2026", true)},
     "save",
     2},
    {"save ellipsis character without a default",
     {candidate("delete"), candidate("cancel"), candidate("save\u2026")},
     "save",
     std::nullopt},
    {"cancel by flag first",
     {candidate("keep editing"), candidate("stop", false, true)},
     "cancel",
     1},
    {"cancel keep editing", {candidate("keep editing"), candidate("discard")}, "cancel", 0},
    {"cancel nothing", {candidate("ok")}, "cancel", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChoosePromptButtonTest, ::testing::ValuesIn(CHOICE_CASES),
                         tests::support::CaseName());

json button(const std::string& id, const std::string& title, json extra = json::object()) {
    json b = {{"id", id},
              {"role", "AXButton"},
              {"attrs", {{"AXTitle", title}}},
              {"actions", {"AXPress"}}};
    for (auto& [k, v] : extra.items()) {
        if (k == "attrs")
            b["attrs"].update(v);
        else
            b[k] = v;
    }
    return b;
}

json documentWithSheet(json buttons) {
    json sheet = {{"id", "sheet"}, {"role", "AXSheet"}, {"children", std::move(buttons)}};
    return window("doc", 11, {0, 0, 400, 300},
                  {{"attrs", {{"AXSheets", {{{"element", "sheet"}}}}}},
                   {"children", {button("toolbar-save", "Save"), sheet}}});
}

TEST_F(AppControlTest, PromptButtonPressesTheSheetsButtonAndFollowsTheWindow) {
    json dontSave = button("dont", " Don't Save ",
                           {{"actions", {{"AXPress", {{{"after", 50}, {"remove", "doc"}}}}}}});
    load({editor({documentWithSheet(
              {button("cancel", "Cancel"), dontSave,
               button("save", "Save", {{"attrs", {{"AXDefaultButton", true}}}})})}),
          OTHER});
    BackendResult r = backend_->promptButton(PID, std::nullopt, "Discard");
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data, (json{{"ok", true}, {"pressed", true}, {"closed", true}}));
    EXPECT_EQ(performed(journalOf("perform")), (std::vector<std::string>{"AXPress@dont"}));
    EXPECT_EQ(pauses_, (std::vector<int64_t>{20, 20, 20}));
}

TEST_F(AppControlTest, PromptButtonLooksInDialogWindowsWhenTheTargetHasNone) {
    json dialog = window(
        "dialog", 12, {0, 0, 300, 200},
        {{"subrole", "AXDialog"},
         {"children",
          {{{"id", "g"},
            {"role", "AXGroup"},
            {"children", {button("keep", "Keep Editing"), button("discard", "Discard")}}}}}});
    load({editor({window("doc", 11, {0, 0, 400, 300}), dialog}), OTHER});
    BackendResult r = backend_->promptButton(PID, 11u, "cancel");
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data["closed"], false);
    EXPECT_EQ(pauses_, std::vector<int64_t>(8, 20));
    EXPECT_EQ(performed(journalOf("perform")), (std::vector<std::string>{"AXPress@keep"}));
}

TEST_F(AppControlTest, WindowsWithoutANumberAreFollowedByIdentity) {
    // The prompt's press takes another window away: the one acted on is still there.
    json doc = documentWithSheet(
        {button("dont", "Don't Save", {{"actions", {{"AXPress", {{{"remove", "aux"}}}}}}})});
    doc.erase("windowNumber");
    json aux = window("aux", 12, {500, 0, 300, 200});
    aux.erase("windowNumber");
    load({editor({doc, aux}), OTHER});
    BackendResult r = backend_->promptButton(PID, std::nullopt, "discard");
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data["closed"], false);
    EXPECT_EQ(pauses_, std::vector<int64_t>(8, 20));
    // A close that takes the window away is seen at the first poll.
    json closing = closable("a", 11);
    closing.erase("windowNumber");
    aux = window("aux", 12, {500, 0, 300, 200});
    aux.erase("windowNumber");
    load({editor({closing, aux}), OTHER});
    EXPECT_EQ(backend_->closeWindow(PID, std::nullopt, false).data["closed"], true);
    EXPECT_EQ(pauses_, (std::vector<int64_t>{20}));
}

struct PromptRefusalCase {
    const char* name;
    json windows;
    json world;
    std::optional<uint32_t> id;
    std::string choice;
    std::string reason;
    std::string word;
};

void PrintTo(const PromptRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class PromptRefusalTest : public AppControlTest,
                          public ::testing::WithParamInterface<PromptRefusalCase> {};

TEST_P(PromptRefusalTest, PressesNothing) {
    const PromptRefusalCase& c = GetParam();
    load({editor(c.windows), OTHER}, c.world);
    expectFailure(backend_->promptButton(PID, c.id, c.choice), c.reason, c.word,
                  {{"ok", false}, {"error", c.word}});
    for (const auto& e : journalOf("perform")) EXPECT_EQ(e["element"], "stuck") << c.name;
}

const json SAVE_PROMPT = {documentWithSheet(
    {button("delete", "Delete"), button("cancel", "Cancel"), button("save", "Save\u2026")})};

const PromptRefusalCase PROMPT_REFUSAL_CASES[] = {
    {"untrusted",
     SAVE_PROMPT,
     {{"permissions", {{"accessibility", false}}}},
     std::nullopt,
     "save",
     "permission_denied",
     "not-trusted"},
    {"unknown choice", SAVE_PROMPT, json::object(), std::nullopt, "keep", "invalid_params",
     "usage"},
    {"no default for save", SAVE_PROMPT, json::object(), std::nullopt, "save", "unavailable",
     "no-prompt"},
    {"no buttons anywhere",
     {window("doc", 11, {0, 0, 400, 300})},
     json::object(),
     std::nullopt,
     "cancel",
     "unavailable",
     "no-prompt"},
    {"no windows", json::array(), json::object(), std::nullopt, "cancel", "unavailable",
     "no-prompt"},
    {"unknown window number", SAVE_PROMPT, json::object(), 99u, "cancel", "unavailable",
     "window-not-found"},
    {"press fails",
     {documentWithSheet({button("stuck", "Cancel", {{"fail", {{"AXPress", -25200}}}})})},
     json::object(),
     std::nullopt,
     "cancel",
     "unavailable",
     "press-failed"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PromptRefusalTest, ::testing::ValuesIn(PROMPT_REFUSAL_CASES),
                         tests::support::CaseName());

TEST_F(AppControlTest, PromptSaveWithAnEllipsisPicksTheDefault) {
    load({editor({documentWithSheet(
              {button("delete", "Delete"), button("cancel", "Cancel"),
               button("save", "Save\u2026", {{"subrole", "AXDefaultButton"}})})}),
          OTHER});
    ASSERT_TRUE(backend_->promptButton(PID, std::nullopt, "SAVE").ok);
    EXPECT_EQ(performed(journalOf("perform")), (std::vector<std::string>{"AXPress@save"}));
}

// ---- audio ---------------------------------------------------------------------------------

uint32_t bitsOf(float v) {
    return std::bit_cast<uint32_t>(v);
}

json device(json volume, json mute) {
    return {{"defaultOutput", 80},
            {"devices", {{{"id", 80}, {"volume", std::move(volume)}, {"mute", std::move(mute)}}}}};
}

std::vector<json> audioSets(std::vector<json> entries) {
    for (auto& e : entries) {
        e.erase("seq");
        e.erase("t");
        e.erase("pid");
        e.erase("kind");
        e.erase("device");
    }
    return entries;
}

TEST_F(AppControlTest, VolumeIsReadAndSetClamped) {
    const json settable = {{"value", 0.25}, {"settable", true}};
    load(json::array(), {{"audio", device({{"main", settable}}, json::object())}});
    EXPECT_EQ(backend_->audioVolume(std::nullopt).data, (json{{"ok", true}, {"volume", 0.25}}));
    EXPECT_EQ(backend_->audioVolume(0.3f).data, (json{{"ok", true}, {"volume", 0.3}}));
    EXPECT_EQ(backend_->audioVolume(1.5f).data, (json{{"ok", true}, {"volume", 1.0}}));
    EXPECT_EQ(backend_->audioVolume(-2.0f).data, (json{{"ok", true}, {"volume", 0.0}}));
    auto sets = journalOf("audio.set");
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0]["bits"], bitsOf(0.3f));
    EXPECT_EQ(sets[1]["bits"], bitsOf(1.0f));
    EXPECT_EQ(sets[2]["bits"], bitsOf(0.0f));
    for (float bad : {std::numeric_limits<float>::infinity(), std::nanf("")}) {
        expectFailure(backend_->audioVolume(bad), "invalid_params", "Invalid volume",
                      {{"ok", false}, {"error", "invalid_params"}});
    }
    EXPECT_EQ(journalOf("audio.set").size(), 3u);
}

TEST_F(AppControlTest, VolumeWithoutADeviceOrANumberIsUnavailable) {
    const json unavailableData = {{"ok", false}, {"error", "unavailable"}};
    load(json::array());
    expectFailure(backend_->audioVolume(std::nullopt), "unavailable", "audio-volume-unavailable",
                  unavailableData);
    expectFailure(backend_->audioVolume(0.5f), "unavailable", "audio-volume-unavailable",
                  unavailableData);
    expectFailure(backend_->audioMute(std::nullopt), "unavailable", "audio-mute-unavailable",
                  unavailableData);
    expectFailure(backend_->audioMute(true), "unavailable", "audio-mute-unavailable",
                  unavailableData);
    // Beyond a float's range: the device reports an infinite volume.
    load(json::array(), {{"audio", device({{"main", {{"value", 1e39}}}}, json::object())}});
    expectFailure(backend_->audioVolume(std::nullopt), "unavailable", "audio-volume-unavailable",
                  unavailableData);
}

TEST_F(AppControlTest, MuteGoesToBothChannelsWhenTheMainElementHasNone) {
    const json channel = {{"value", 0}, {"settable", true}};
    load(json::array(), {{"audio", device(json::object(), {{"1", channel}, {"2", channel}})}});
    EXPECT_EQ(backend_->audioMute(std::nullopt).data, (json{{"ok", true}, {"muted", false}}));
    EXPECT_EQ(backend_->audioMute(true).data, (json{{"ok", true}, {"muted", true}}));
    auto sets = audioSets(journalOf("audio.set"));
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0]["element"], 1);
    EXPECT_EQ(sets[1]["element"], 2);
    EXPECT_EQ(sets[1]["bits"], 1);
}

TEST_F(AppControlTest, MuteOnTheMainElementLeavesTheChannels) {
    const json settable = {{"value", 1}, {"settable", true}};
    load(json::array(), {{"audio", device(json::object(), {{"main", settable}, {"1", settable}})}});
    EXPECT_EQ(backend_->audioMute(false).data, (json{{"ok", true}, {"muted", false}}));
    auto sets = audioSets(journalOf("audio.set"));
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]["element"], 0);
    // Written but not readable back: the requested state.
    load(json::array(),
         {{"audio", device(json::object(),
                           {{"main", {{"value", 0}, {"settable", true}, {"get", "fails"}}}})}});
    EXPECT_EQ(backend_->audioMute(true).data, (json{{"ok", true}, {"muted", true}}));
    // Nothing settable.
    load(json::array(),
         {{"audio", device(json::object(), {{"main", {{"value", 0}, {"settable", false}}}})}});
    expectFailure(backend_->audioMute(true), "unavailable", "audio-mute-unavailable",
                  {{"ok", false}, {"error", "unavailable"}});
}

}  // namespace
}  // namespace trel::backends::app_control_test
