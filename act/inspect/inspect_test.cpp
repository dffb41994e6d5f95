// Window inspection over in-process worlds: refusals, rows, labels and secrets, dialogs and
// sheets, the walk limits and the record kept for the next action.
#include <gtest/gtest.h>

#include "act/act_test_world.h"
#include "act/inspect/inspect.h"
#include "act/mutate/mutation_state.h"
#include "ax/ax_health.h"
#include "ax/text.h"
#include "cli/lookup.h"
#include "platform/testing/manual_clock.h"

namespace trel::act {
namespace {

using nlohmann::json;
using testing::EDITOR_PID;
using testing::EDITOR_WINDOW;
using testing::editorWorld;

json inspectRequest(json pid = EDITOR_PID, json windowId = EDITOR_WINDOW) {
    return {{"kind", "window-inspect"}, {"pid", pid}, {"windowId", windowId}};
}

json button(const std::string& id, const std::string& title, json extra = json::object()) {
    json b = {{"id", id},
              {"role", "AXButton"},
              {"attrs", {{"AXTitle", title}}},
              {"actions", {"AXPress"}}};
    b.update(extra);
    return b;
}

class InspectTest : public testing::WorldTest {
  protected:
    json inspect(json request = inspectRequest()) { return windowInspect(request); }
    // The rows of an inspection that must succeed.
    json rows(json request = inspectRequest()) {
        json reply = inspect(request);
        EXPECT_EQ(reply["status"], "ok") << reply.dump();
        return reply.value("rows", json::array());
    }
    static const json* rowLabelled(const json& rows, const std::string& label) {
        for (const auto& r : rows)
            if (r["label"] == label) return &r;
        return nullptr;
    }
};

TEST_F(InspectTest, RefusesWithoutChangingTheSequence) {
    struct Case {
        const char* name;
        json world;
        json request;
        const char* reason;
    };
    json untrusted = editorWorld(json::array());
    untrusted["permissions"] = {{"accessibility", false}};
    json noPrivate = editorWorld(json::array());
    noPrivate.erase("symbols");
    json hiddenWindows = editorWorld(json::array());
    hiddenWindows["apps"][0]["fail"] = {{"AXWindows", -25204}};
    const Case cases[] = {
        {"untrusted", untrusted, inspectRequest(), "accessibility-denied"},
        {"pid 0", editorWorld({}), inspectRequest(0), "invalid-request"},
        {"pid as text", editorWorld({}), inspectRequest("300"), "invalid-request"},
        {"window as text", editorWorld({}), inspectRequest(EDITOR_PID, "42"), "invalid-request"},
        {"window 0", editorWorld({}), inspectRequest(EDITOR_PID, 0), "invalid-request"},
        // Never wrapped or cut onto another process or window.
        {"fractional pid", editorWorld({}), inspectRequest(EDITOR_PID + 0.5), "invalid-request"},
        {"pid beyond 32 bits", editorWorld({}), inspectRequest(EDITOR_PID + 4294967296LL),
         "invalid-request"},
        {"fractional window", editorWorld({}), inspectRequest(EDITOR_PID, EDITOR_WINDOW + 0.25),
         "invalid-request"},
        {"window beyond 32 bits", editorWorld({}),
         inspectRequest(EDITOR_PID, EDITOR_WINDOW + 4294967296LL), "invalid-request"},
        {"no window", editorWorld({}), json{{"pid", EDITOR_PID}}, "invalid-request"},
        {"no private function", noPrivate, inspectRequest(), "window-unresolved"},
        {"unknown window", editorWorld({}), inspectRequest(EDITOR_PID, 999), "window-gone"},
        {"another's window", editorWorld({}), inspectRequest(EDITOR_PID, testing::OTHER_WINDOW),
         "foreign-window"},
        {"windows unreadable", hiddenWindows, inspectRequest(), "not-in-ax-windows"},
    };
    for (const auto& c : cases) {
        load(c.world);
        int64_t sequence = act::mutationSequence;
        json reply = inspect(c.request);
        EXPECT_EQ(reply, (json{{"status", "refused"}, {"reason", c.reason}})) << c.name;
        EXPECT_EQ(act::mutationSequence, sequence) << c.name;
    }
}

TEST_F(InspectTest, RowsCarryEveryKeyOfTheirElement) {
    load(editorWorld({
        button(
            "save", "Save",
            {{"frame", {10, 20, 60, 24}}, {"attrs", {{"AXTitle", "Save"}, {"AXEnabled", false}}}}),
        {{"id", "note"}, {"role", "AXStaticText"}, {"attrs", {{"AXValue", "Hello world"}}}},
        {{"id", "name"},
         {"role", "AXTextField"},
         {"attrs", {{"AXValue", " Ada "}, {"AXTitle", "Name"}}},
         {"settable", {"AXValue"}}},
        {{"id", "readonly"},
         {"role", "AXTextArea"},
         {"attrs", {{"AXDescription", "Log"}, {"AXValue", ""}}}},
        {{"id", "close"},
         {"role", "AXButton"},
         {"subrole", "AXCloseButton"},
         {"actions", {"AXPress"}}},
    }));
    json r = rows();
    ASSERT_EQ(r.size(), 6u) << r.dump();  // the window itself has a title
    EXPECT_EQ(r[0]["role"], "AXWindow");
    EXPECT_EQ(r[0]["label"], "Document");
    EXPECT_EQ(r[0]["subrole"], "AXStandardWindow");

    EXPECT_EQ(r[1],
              (json{{"i", 1},
                    {"role", "AXButton"},
                    {"label", "Save"},
                    {"press", true},
                    {"text", false},
                    {"enabled", false},
                    {"web", false},
                    {"frame", {{"x", 10.0}, {"y", 20.0}, {"width", 60.0}, {"height", 24.0}}}}));
    EXPECT_EQ(r[2], (json{{"i", 2},
                          {"role", "AXStaticText"},
                          {"label", "Hello world"},
                          {"press", false},
                          {"text", false},
                          {"enabled", true},
                          {"web", false},
                          {"valueLength", 11},
                          {"valueHash", ax::boundedTextVersion("Hello world")},
                          {"labelFromValue", true}}));
    EXPECT_EQ(r[3]["text"], true);
    EXPECT_EQ(r[3]["label"], "Name");
    EXPECT_EQ(r[3]["valueLength"], 5);  // the raw value, untrimmed
    EXPECT_EQ(r[3]["valueHash"], ax::boundedTextVersion(" Ada "));
    EXPECT_FALSE(r[3].contains("labelFromValue"));
    EXPECT_EQ(r[4]["text"], false);  // a text role whose value cannot be set
    EXPECT_EQ(r[4]["label"], "Log");
    EXPECT_EQ(r[5]["label"], "");  // pressable without a label
    EXPECT_EQ(r[5]["subrole"], "AXCloseButton");
}

TEST_F(InspectTest, LabelsAreCutByCharacters) {
    std::string longValue;
    for (int i = 0; i < 100; ++i) longValue += "\xC3\xA9";  // é, two bytes each
    std::string longTitle(300, 'x');
    load(editorWorld({
        {{"role", "AXStaticText"}, {"attrs", {{"AXValue", longValue}}}},
        {{"role", "AXStaticText"}, {"attrs", {{"AXTitle", longTitle}}}},
    }));
    json r = rows();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(ax::characterCount(r[1]["label"].get<std::string>()), 80);
    EXPECT_EQ(r[1]["labelFromValue"], true);
    EXPECT_EQ(r[1]["valueLength"], 100);
    EXPECT_EQ(r[2]["label"].get<std::string>().size(), 250u);
}

TEST_F(InspectTest, ElementsWithoutLabelOrActionMakeNoRowButAreWalked) {
    load(editorWorld(
        {{{"role", "AXGroup"},
          {"children", {{{"role", "AXGroup"}, {"children", {button("deep", "Deep")}}}}}}}));
    json reply = inspect();
    ASSERT_EQ(reply["rows"].size(), 2u);
    EXPECT_EQ(reply["rows"][1]["label"], "Deep");
    EXPECT_EQ(reply["rows"][1]["i"], 1);
    EXPECT_EQ(reply["stats"]["nodes"], 4);
    EXPECT_EQ(reply["partial"], false);
}

TEST_F(InspectTest, SecureRowsCarryNoValue) {
    load(editorWorld({
        {{"id", "pw"},
         {"role", "AXTextField"},
         {"attrs", {{"AXValue", "hunter2"}, {"AXPlaceholderValue", "Password"}}},
         {"settable", {"AXValue"}}},
        {{"id", "secure"},
         {"role", "AXTextField"},
         {"subrole", "AXSecureTextField"},
         {"attrs", {{"AXValue", "hunter2"}}},
         {"settable", {"AXValue"}}},
        {{"id", "pinCaption"}, {"role", "AXStaticText"}, {"attrs", {{"AXValue", "PIN code"}}}},
        {{"id", "pin"},
         {"role", "AXTextField"},
         {"attrs", {{"AXValue", "1234"}, {"AXTitleUIElement", {{"element", "pinCaption"}}}}}},
        {{"id", "pinned"}, {"role", "AXCheckBox"}, {"attrs", {{"AXTitle", "PIN"}, {"AXValue", 1}}}},
    }));
    json r = rows();
    ASSERT_EQ(r.size(), 6u) << r.dump();
    const json& pw = r[1];
    EXPECT_EQ(pw["secure"], true);
    EXPECT_EQ(pw["label"], "Password");
    EXPECT_FALSE(pw.contains("valueLength"));
    EXPECT_FALSE(pw.contains("valueHash"));
    EXPECT_EQ(r[2]["secure"], true);
    EXPECT_EQ(r[2]["label"], "");  // the value is never a label of a secure field
    EXPECT_FALSE(r[2].contains("valueHash"));
    EXPECT_EQ(r[4]["secure"], true);  // its caption names a PIN
    EXPECT_EQ(r[4]["label"], "PIN code");
    EXPECT_FALSE(r[5].contains("secure"));       // "pin" names a secret only for text roles
    EXPECT_FALSE(r[5].contains("valueLength"));  // a number is no string value
    for (const auto& row : r) EXPECT_EQ(row.dump().find("hunter2"), std::string::npos);
}

json dialogButtons(int plain) {
    json children = json::array({button("ok", "OK"), button("cancel", "Cancel")});
    for (int i = 0; i < plain; ++i)
        children.push_back(button("other" + std::to_string(i), "Other"));
    children.push_back(button("help", "?", {{"subrole", "AXHelpButton"}}));
    return children;
}

TEST_F(InspectTest, DialogButtonsAndTheDiscardChoice) {
    struct Case {
        const char* name;
        int plainButtons;
        bool withCancel;
        bool discard;
    } cases[] = {
        {"three buttons", 1, true, true},
        {"four buttons", 2, true, false},
        {"no cancel button", 1, false, false},
    };
    for (const auto& c : cases) {
        json attrs = {{"AXTitle", "Save changes?"}, {"AXDefaultButton", {{"element", "ok"}}}};
        if (c.withCancel) attrs["AXCancelButton"] = {{"element", "cancel"}};
        load(editorWorld(dialogButtons(c.plainButtons),
                         {{"subrole", "AXDialog"}, {"attrs", attrs}}));
        json r = rows();
        ASSERT_EQ(r.size(), 4u + c.plainButtons) << c.name;
        EXPECT_FALSE(r[0].contains("dialogButton")) << c.name;
        EXPECT_EQ(r[1]["dialogButton"], "default") << c.name;
        EXPECT_EQ(r[2]["dialogButton"], c.withCancel ? "cancel" : "other") << c.name;
        EXPECT_EQ(r[3]["dialogButton"], "other") << c.name;
        EXPECT_EQ(r[3].contains("discard"), c.discard) << c.name;
        EXPECT_FALSE(r[1].contains("discard"));
        EXPECT_FALSE(r.back().contains("dialogButton")) << c.name;  // it has a subrole
    }
}

json nestedInGroups(int levels, json leaf) {
    for (int i = 0; i < levels; ++i) leaf = {{"role", "AXGroup"}, {"children", {leaf}}};
    return leaf;
}

TEST_F(InspectTest, PushButtonsCountThreeGroupLevelsDeep) {
    for (int levels : {3, 4}) {
        json attrs = {{"AXDefaultButton", {{"element", "ok"}}},
                      {"AXCancelButton", {{"element", "cancel"}}}};
        load(editorWorld({button("ok", "OK"), button("cancel", "Cancel"),
                          nestedInGroups(levels, button("discard", "Don't Save"))},
                         {{"subrole", "AXDialog"}, {"attrs", attrs}}));
        json r = rows();
        const json* discard = rowLabelled(r, "Don't Save");
        ASSERT_TRUE(discard);
        EXPECT_EQ(discard->contains("discard"), levels == 3) << levels;
    }
}

TEST_F(InspectTest, OnlyElementsBelowASheetAreDialogButtons) {
    load(editorWorld({button("outside", "Outside"),
                      {{"id", "sheet"},
                       {"role", "AXSheet"},
                       {"attrs", {{"AXDefaultButton", {{"element", "inside"}}}}},
                       {"children", {button("inside", "Inside"), button("also", "Also")}}}}));
    json r = rows();
    EXPECT_FALSE(rowLabelled(r, "Outside")->contains("dialogButton"));
    EXPECT_EQ((*rowLabelled(r, "Inside"))["dialogButton"], "default");
    EXPECT_EQ((*rowLabelled(r, "Also"))["dialogButton"], "other");
}

TEST_F(InspectTest, WebContentIsMarked) {
    load(editorWorld({button("native", "Native"),
                      {{"role", "AXWebArea"},
                       {"attrs", {{"AXTitle", "Page"}}},
                       {"children", {{{"role", "AXLink"}, {"attrs", {{"AXTitle", "Home"}}}}}}}}));
    json r = rows();
    EXPECT_EQ((*rowLabelled(r, "Native"))["web"], false);
    EXPECT_EQ((*rowLabelled(r, "Page"))["web"], true);
    EXPECT_EQ((*rowLabelled(r, "Home"))["web"], true);
    auto refs = act::mutationRefs.at(EDITOR_WINDOW);
    EXPECT_EQ(refs->web, (std::vector<bool>{false, false, true, true}));
}

TEST_F(InspectTest, KeepsTheRowsForTheNextActionUnderANewSequence) {
    load(editorWorld({button("save", "Save"),
                      {{"id", "pw"},
                       {"role", "AXTextField"},
                       {"subrole", "AXSecureTextField"},
                       {"settable", {"AXValue"}}}}));
    json first = inspect();
    json second = inspect();
    ASSERT_EQ(second["status"], "ok");
    EXPECT_EQ(second["sequence"], first["sequence"].get<int64_t>() + 1);
    EXPECT_EQ(second["sequence"], act::mutationSequence);
    auto refs = act::mutationRefs.at(EDITOR_WINDOW);
    EXPECT_EQ(refs->sequence, second["sequence"]);
    EXPECT_EQ(refs->pid, EDITOR_PID);
    ASSERT_EQ(refs->elements.size(), 3u);
    EXPECT_EQ(refs->elements[1], element("save"));
    EXPECT_EQ(refs->signatures[1], "AXButton\x1f\x1fSave\x1f\x1f");
    EXPECT_EQ(refs->signatures[1], mutationSignature(element("save")));
    EXPECT_EQ(refs->secure, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(refs->web.size(), 3u);
    EXPECT_EQ(refs->signatures.size(), 3u);
}

TEST_F(InspectTest, ReportsItsCost) {
    load(editorWorld({button("save", "Save")}));
    json reply = inspect();
    // The window's subrole, then per element one batched read and one action-name read.
    EXPECT_EQ(reply["stats"]["axCalls"], 5);
    EXPECT_EQ(reply["stats"]["nodes"], 2);
    EXPECT_TRUE(reply["stats"]["ms"].is_number());
    EXPECT_EQ(reply["pid"], EDITOR_PID);
    EXPECT_EQ(reply["windowId"], EDITOR_WINDOW);
}

json manyButtons(int count) {
    json children = json::array();
    for (int i = 0; i < count; ++i)
        children.push_back(button("b" + std::to_string(i), "B" + std::to_string(i)));
    return children;
}

json manyGroups(int count) {
    json children = json::array();
    for (int i = 0; i < count; ++i) children.push_back({{"role", "AXGroup"}});
    return children;
}

TEST_F(InspectTest, WalkLimits) {
    struct Case {
        const char* name;
        json children;
        int64_t nodes;
        size_t rows;
        bool partial;
    } cases[] = {
        {"998 groups", manyGroups(998), 999, 1, false},
        {"999 groups: exactly 1,000 nodes", manyGroups(999), 1000, 1, true},
        {"1,500 groups", manyGroups(1500), 1000, 1, true},
        {"159 buttons", manyButtons(159), 160, 160, true},
        {"158 buttons", manyButtons(158), 159, 159, false},
        {"300 buttons", manyButtons(300), 160, 160, true},
        {"a leaf at depth 20", nestedInGroups(19, button("leaf", "Leaf")), 21, 2, false},
        {"a leaf at depth 21", nestedInGroups(20, button("leaf", "Leaf")), 21, 1, false},
    };
    // A still clock: only the node, row and depth limits may end these walks.
    platform::testing::ManualClock clock;
    for (const auto& c : cases) {
        load(editorWorld(c.children), {&clock});
        json reply = inspect();
        EXPECT_EQ(reply["stats"]["nodes"], c.nodes) << c.name;
        EXPECT_EQ(reply["rows"].size(), c.rows) << c.name;
        EXPECT_EQ(reply["partial"], c.partial) << c.name;
    }
}

TEST_F(InspectTest, TheRowLimitStopsReading) {
    load(editorWorld(manyButtons(300)));
    int64_t before = ax::axMessageCount;
    json reply = inspect();
    // 160 elements read (window + 159 buttons), two messages each, plus the window's subrole
    // and the proof's AXWindows read.
    EXPECT_EQ(ax::axMessageCount - before, 160 * 2 + 2);
    EXPECT_EQ(reply["stats"]["axCalls"], 160 * 2 + 1);
}

TEST_F(InspectTest, DeadElementsAndFailedReads) {
    load(editorWorld({
        {{"role", "AXGroup"}, {"fail", -25202}, {"children", {button("hidden", "Hidden")}}},
        button("after", "After"),
        {{"role", "AXButton"},
         {"attrs", {{"AXTitle", "Fallback"}}},
         {"actions", {"AXPress"}},
         {"failCalls", {{"copyMultipleAttributeValues", -25205}}}},
        {{"role", "AXButton"}, {"attrs", {{"AXTitle", "Short"}}}, {"multiExtra", -1}},
    }));
    json reply = inspect();
    json r = reply["rows"];
    EXPECT_FALSE(rowLabelled(r, "Hidden"));
    EXPECT_TRUE(rowLabelled(r, "After"));
    EXPECT_TRUE(rowLabelled(r, "Fallback"));  // read attribute by attribute
    EXPECT_TRUE(rowLabelled(r, "Short"));
    EXPECT_EQ(reply["stats"]["nodes"], 5);
    EXPECT_EQ(reply["partial"], false);
}

TEST_F(InspectTest, AnUnresponsiveElementMakesThePartialAnswer) {
    load(editorWorld({{{"role", "AXButton"},
                       {"attrs", {{"AXTitle", "Slow"}}},
                       {"failCalls", {{"copyMultipleAttributeValues", -25204}}}},
                      button("next", "Next")}));
    json reply = inspect();
    EXPECT_EQ(reply["partial"], true);
    EXPECT_TRUE(rowLabelled(reply["rows"], "Next"));
}

TEST_F(InspectTest, AnUnhealthyTreeStopsTheWalk) {
    json dead = json::array();
    for (int i = 0; i < 12; ++i) dead.push_back({{"role", "AXGroup"}, {"fail", -25202}});
    dead.push_back(button("late", "Late"));
    load(editorWorld(dead));
    ax::axErrorStreak = ax::AX_ERROR_STREAK_LIMIT;  // an earlier target's trouble is forgotten
    json reply = inspect();
    EXPECT_EQ(reply["stats"]["nodes"], 1 + 8);
    EXPECT_EQ(reply["partial"], true);
    EXPECT_FALSE(rowLabelled(reply["rows"], "Late"));
}

TEST_F(InspectTest, TheDeadlineEndsASlowWalk) {
    platform::testing::ManualClock clock;
    json world = editorWorld(manyButtons(100));
    world["apps"][0]["latencyMs"] = 10;
    load(world, {&clock});
    json reply = inspect();
    EXPECT_EQ(reply["partial"], true);
    // Two 10 ms calls per element: the 1.5 s budget ends the walk after about 75 elements.
    EXPECT_GE(reply["stats"]["nodes"].get<int64_t>(), 70);
    EXPECT_LE(reply["stats"]["nodes"].get<int64_t>(), 80);
    EXPECT_GE(reply["stats"]["ms"].get<double>(), 1500.0);
}

}  // namespace
}  // namespace trel::act
