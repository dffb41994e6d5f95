#include "sim/world/world.h"

#include <gtest/gtest.h>

namespace trel::sim {
namespace {

using nlohmann::json;
using platform::AXArray;
using platform::AXErrorValue;

constexpr const char* EDITOR = R"({
  "apps": [
    {"id": "ed", "pid": 100, "bundleId": "com.example.editor", "name": "Ed", "front": true,
     "focused": "ok",
     "children": [
       {"id": "win", "role": "AXWindow", "subrole": "AXStandardWindow", "frame": [0, 0, 400, 300],
        "windowNumber": 12, "attrs": {"AXTitle": "Doc"},
        "children": [
          {"id": "group", "role": "AXGroup",
           "children": [
             {"id": "ok", "role": "AXButton", "frame": [10, 10, 50, 20],
              "attrs": {"AXTitle": "OK", "AXTitleUIElement": {"element": "label"}},
              "actions": ["AXPress"]},
             {"id": "label", "role": "AXStaticText", "frame": [10, 40, 100, 20],
              "attrs": {"AXValue": "Name"}},
             {"id": "field", "role": "AXTextField", "frame": [120, 40, 200, 20],
              "attrs": {"AXValue": "old", "AXNumberOfCharacters": 3},
              "settable": ["AXValue", "AXFocused"],
              "onSet": {"AXValue": [{"set": {"AXNumberOfCharacters": 4}}]}}
           ]}
        ]}
     ]},
    {"id": "other", "pid": 200, "bundleId": "com.example.other", "name": "Other",
     "children": [{"id": "otherWin", "role": "AXWindow", "frame": [0, 0, 1000, 1000]}]}
  ]
})";

World load(const std::string& text) {
    auto w = World::loadText(text);
    EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error().message);
    return w.ok() ? std::move(*w) : World();
}

AXElement named(World& w, const char* name) {
    auto e = w.elementNamed(name);
    EXPECT_TRUE(e) << name;
    return e.value_or(AXElement());
}

AXValue el(World& w, const char* name) {
    return AXValue(named(w, name));
}

TEST(WorldLoader, ErrorsNameThePlace) {
    struct Case {
        const char* world;
        const char* mentions;
    };
    const Case cases[] = {
        {"[]", "a world object"},
        {"{", "not valid JSON"},
        {R"({"appz": []})", R"(world: unknown key "appz")"},
        {R"({"apps": [{"name": "x"}]})", R"(apps[0]: an application needs a "pid")"},
        {R"({"apps": [{"pid": 0}]})", "apps[0].pid: a pid is a positive integer"},
        {R"({"apps": [{"pid": 1, "children": [{"role": "AXWindow", "rol": 1}]}]})",
         R"(apps[0].children[0]: unknown key "rol")"},
        {R"({"apps": [{"pid": 1, "role": "AXWindow"}]})", R"(apps[0]: unknown key "role")"},
        {R"({"apps": [{"pid": 1, "children": [{"id": "a"}, {"id": "a"}]}]})",
         R"(apps[0].children[1]: duplicate id "a")"},
        {R"({"apps": [{"pid": 1}, {"pid": 1}]})", "apps[1].pid: pid 1 already runs"},
        {R"({"apps": [{"pid": 1, "children": [{"attrs": {"AXPosition": {"point": [1]}}}]}]})",
         "apps[0].children[0].attrs.AXPosition: {\"point\":[x,y]}"},
        {R"({"apps": [{"pid": 1, "children": [{"attrs": {"AXTitleUIElement": {"element": "nope"}}}]}]})",
         "apps[0].children[0].attrs.AXTitleUIElement: unknown element \"nope\""},
        {R"({"apps": [{"pid": 1, "actions": {"AXPress": [{"explode": 1}]}}]})",
         R"(apps[0].actions.AXPress[0]: unknown effect "explode")"},
        {R"({"apps": [{"pid": 1, "actions": {"AXPress": [{"remove": "a", "focus": "b"}]}}]})",
         "one effect per object"},
        {R"({"apps": [{"pid": 1, "actions": {"AXPress": [{"add": {"rol": 1}}]}}]})",
         R"(apps[0].actions.AXPress[0].add: unknown key "rol")"},
        {R"({"apps": [{"pid": 1, "actions": {"AXPress": [{"front": 1, "after": -5}]}}]})",
         "apps[0].actions.AXPress[0].after"},
        {R"({"apps": [{"pid": 1, "focused": "x"}, {"pid": 2, "children": [{"id": "x"}]}]})",
         R"(apps[0].focused: no element "x" in this application)"},
        {R"({"apps": [{"pid": 1, "front": true}, {"pid": 2, "front": true}]})",
         "apps[1].front: only one application is in front"},
        {R"({"front": "com.nobody", "apps": []})", "front: no application"},
        {R"({"apps": [{"pid": 1, "policy": "background"}]})", "regular, accessory or prohibited"},
        {R"({"apps": [{"pid": 1, "children": [{"fail": {"AXValue": {"times": 1}}}]}]})",
         "apps[0].children[0].fail.AXValue: a failure needs a \"code\""},
        {R"({"permissions": {"screen": {"granted": true}}})",
         R"(permissions.screen: unknown key "granted")"},
        {R"({"symbols": {"default": ["a", 3]}})", "symbols.default[1]: expected a string"},
        {R"({"audio": {"devices": [{"id": 7, "tone": {"amplitude": [0.5, "x"]}}]}})",
         "audio.devices[0].tone.amplitude: expected numbers"},
        {R"({"audio": {"devices": [{"id": 7, "tone": {"amplitude": []}}]}})",
         "audio.devices[0].tone.amplitude: expected a number or one number per channel"},
    };
    for (const auto& c : cases) {
        auto w = World::loadText(c.world);
        ASSERT_FALSE(w.ok()) << c.world;
        EXPECT_NE(w.error().message.find(c.mentions), std::string::npos)
            << c.world << "\n  -> " << w.error().message;
    }
}

// An installed application and a running one of the same pid: the running one takes its place,
// and nothing of the one it replaced is resolved or named any more.
TEST(WorldLoader, ALaterEntryOfAPidReplacesOneNotRunning) {
    auto w = World::loadText(
        R"({"apps": [{"pid": 510, "name": "Old", "running": false, "focused": "a",
                      "children": [{"id": "a"}, {"id": "b", "attrs": {"AXTitleUIElement": {"element": "a"}}}]},
                     {"pid": 510, "name": "New", "children": [{"id": "c"}]}]})");
    ASSERT_TRUE(w.ok()) << w.error().message;
    App* app = w->app(510);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->name, "New");
    EXPECT_TRUE(app->running);
    EXPECT_FALSE(w->elementNamed("a"));
    EXPECT_TRUE(w->elementNamed("c"));

    auto front = World::loadText(
        R"({"apps": [{"pid": 510, "running": false, "front": true}, {"pid": 510}]})");
    ASSERT_FALSE(front.ok());
    EXPECT_NE(front.error().message.find("apps[0].front: the front application is not running"),
              std::string::npos)
        << front.error().message;
}

TEST(WorldLoader, CommentsAreKeysStartingWithAHash) {
    auto w =
        World::loadText(R"({"#": "a note", "apps": [{"#why": "x", "pid": 1, "attrs": {"#": 0}}]})");
    ASSERT_TRUE(w.ok()) << w.error().message;
}

TEST(World, DerivesWhatAnyMacDerivesFromTheTree) {
    World w = load(EDITOR);
    const AXElement app = AXElement::application(100), system = AXElement::systemWide();
    struct Case {
        AXElement element;
        const char* attribute;
        AXValue expected;
    };
    const Case cases[] = {
        {app, "AXRole", AXValue("AXApplication")},
        {app, "AXTitle", AXValue("Ed")},
        {app, "AXChildren", AXValue(AXArray{el(w, "win")})},
        {app, "AXWindows", AXValue(AXArray{el(w, "win")})},
        {app, "AXFocusedWindow", el(w, "win")},
        {app, "AXMainWindow", el(w, "win")},
        {app, "AXFocusedUIElement", el(w, "ok")},
        {app, "AXFrontmost", AXValue::boolean(true)},
        {named(w, "win"), "AXParent", AXValue(app)},
        {named(w, "win"), "AXSubrole", AXValue("AXStandardWindow")},
        {named(w, "win"), "AXPosition", AXValue(platform::AXPoint{0, 0})},
        {named(w, "ok"), "AXParent", el(w, "group")},
        {named(w, "ok"), "AXRole", AXValue("AXButton")},
        {named(w, "ok"), "AXWindow", el(w, "win")},
        {named(w, "ok"), "AXTopLevelUIElement", el(w, "win")},
        {named(w, "ok"), "AXTitleUIElement", el(w, "label")},
        {named(w, "label"), "AXChildren", AXValue(AXArray{})},
        {system, "AXRole", AXValue("AXSystemWide")},
        {system, "AXFocusedApplication", AXValue(app)},
        {system, "AXFocusedUIElement", el(w, "ok")},
    };
    for (const auto& c : cases) {
        Reply r = w.copyAttributeValue(c.element, c.attribute);
        EXPECT_TRUE(r.ok()) << c.attribute << " " << static_cast<int>(r.error);
        EXPECT_EQ(r.value, c.expected) << c.attribute;
    }
    EXPECT_EQ(w.copyAttributeValue(named(w, "win"), "AXWindow").error,
              AXError::AttributeUnsupported);
    EXPECT_EQ(w.copyAttributeValue(named(w, "ok"), "AXValue").error, AXError::AttributeUnsupported);

    Reply names = w.copyAttributeNames(named(w, "ok"));
    ASSERT_TRUE(names.ok());
    for (const char* n : {"AXRole", "AXParent", "AXChildren", "AXWindow", "AXTitle", "AXPosition"})
        EXPECT_NE(std::find(names.value.array()->begin(), names.value.array()->end(), AXValue(n)),
                  names.value.array()->end())
            << n;

    ASSERT_TRUE(w.setFront(0).ok());
    EXPECT_EQ(w.copyAttributeValue(system, "AXFocusedApplication").error, AXError::NoValue);
    EXPECT_EQ(w.copyAttributeValue(system, "AXFocusedUIElement").error, AXError::NoValue);
    EXPECT_EQ(w.copyAttributeValue(AXElement::application(999), "AXRole").error,
              AXError::InvalidElement);
    EXPECT_EQ(w.copyAttributeValue(AXElement(100, 999), "AXRole").error, AXError::InvalidElement);
}

TEST(World, ChosenFailuresPerElementAttributeCallAndApplication) {
    World w = load(R"({"apps": [
      {"pid": 1, "children": [
        {"id": "dead", "role": "AXButton", "fail": -25202},
        {"id": "slowValue", "role": "AXTextField", "attrs": {"AXValue": "v", "AXTitle": "t"},
         "fail": {"AXValue": -25204}},
        {"id": "noActions", "role": "AXButton", "actions": ["AXPress"],
         "failCalls": {"copyActionNames": -25205}},
        {"id": "flaky", "role": "AXButton", "attrs": {"AXTitle": "t"},
         "fail": {"AXTitle": {"code": -25204, "times": 2}}}
      ]},
      {"pid": 2, "failAll": -25204, "children": [{"id": "b", "role": "AXButton", "frame": [0, 0, 10, 10]}]}
    ]})");
    EXPECT_EQ(w.copyAttributeValue(named(w, "dead"), "AXRole").error, AXError::InvalidElement);
    EXPECT_EQ(w.copyActionNames(named(w, "dead")).error, AXError::InvalidElement);

    const AXElement slow = named(w, "slowValue");
    EXPECT_EQ(w.copyAttributeValue(slow, "AXValue").error, AXError::CannotComplete);
    EXPECT_EQ(w.copyAttributeValue(slow, "AXTitle").value, AXValue("t"));
    Reply multi = w.copyMultipleAttributeValues(slow, {"AXTitle", "AXValue"}, false);
    ASSERT_TRUE(multi.ok());
    EXPECT_EQ(multi.value,
              AXValue(AXArray{AXValue("t"), AXValue(AXErrorValue{AXError::CannotComplete})}));

    EXPECT_EQ(w.copyActionNames(named(w, "noActions")).error, AXError::AttributeUnsupported);
    EXPECT_EQ(w.performAction(named(w, "noActions"), "AXPress", 9).error, AXError::Success);

    const AXElement flaky = named(w, "flaky");
    EXPECT_EQ(w.copyAttributeValue(flaky, "AXTitle").error, AXError::CannotComplete);
    EXPECT_EQ(w.copyAttributeValue(flaky, "AXTitle").error, AXError::CannotComplete);
    EXPECT_EQ(w.copyAttributeValue(flaky, "AXTitle").value, AXValue("t"));

    EXPECT_EQ(w.copyAttributeValue(named(w, "b"), "AXRole").error, AXError::CannotComplete);
    EXPECT_EQ(w.copyAttributeValue(AXElement::application(2), "AXRole").error,
              AXError::CannotComplete);
    EXPECT_EQ(w.copyElementAtPosition(AXElement::systemWide(), 5, 5).error,
              AXError::CannotComplete);
}

TEST(World, MultipleAttributesWithPlaceholdersAndMalformedAnswers) {
    World w = load(R"({"apps": [{"pid": 1, "children": [
        {"id": "a", "role": "AXButton", "attrs": {"AXTitle": "t"}},
        {"id": "short", "role": "AXButton", "multiExtra": -1},
        {"id": "long", "role": "AXButton", "multiExtra": 2}]}]})");
    const std::vector<std::string> names{"AXRole", "AXValue", "AXTitle"};
    Reply r = w.copyMultipleAttributeValues(named(w, "a"), names, false);
    EXPECT_EQ(r.value,
              AXValue(AXArray{AXValue("AXButton"),
                              AXValue(AXErrorValue{AXError::AttributeUnsupported}), AXValue("t")}));
    EXPECT_EQ(w.copyMultipleAttributeValues(named(w, "a"), names, true).error,
              AXError::AttributeUnsupported);
    EXPECT_EQ(w.copyMultipleAttributeValues(named(w, "short"), names, false).value.array()->size(),
              2u);
    EXPECT_EQ(w.copyMultipleAttributeValues(named(w, "long"), names, false).value.array()->size(),
              5u);
}

TEST(World, ArrayCountsAndSlices) {
    World w = load(EDITOR);
    const AXElement group = named(w, "group");
    EXPECT_EQ(w.getAttributeValueCount(group, "AXChildren").value, AXValue::integer(3));
    EXPECT_EQ(w.copyAttributeValues(group, "AXChildren", 1, 5).value,
              AXValue(AXArray{el(w, "label"), el(w, "field")}));
    EXPECT_EQ(w.copyAttributeValues(group, "AXChildren", 3, 5).value, AXValue(AXArray{}));
    EXPECT_EQ(w.copyAttributeValues(group, "AXChildren", 4, 1).error, AXError::IllegalArgument);
    EXPECT_EQ(w.getAttributeValueCount(group, "AXRole").error, AXError::IllegalArgument);
    EXPECT_EQ(w.getAttributeValueCount(group, "AXRows").error, AXError::AttributeUnsupported);
}

TEST(World, SettableAttributesChangeTheWorldAndAreJournaled) {
    World w = load(EDITOR);
    const AXElement field = named(w, "field");
    EXPECT_EQ(w.isAttributeSettable(field, "AXValue").value, AXValue::boolean(true));
    EXPECT_EQ(w.isAttributeSettable(field, "AXRole").value, AXValue::boolean(false));
    EXPECT_EQ(w.isAttributeSettable(field, "AXRows").error, AXError::AttributeUnsupported);

    EXPECT_EQ(w.setAttributeValue(field, "AXRole", AXValue("AXButton"), 7).error,
              AXError::AttributeUnsupported);
    EXPECT_EQ(w.setAttributeValue(field, "AXValue", AXValue::integer(3), 7).error,
              AXError::IllegalArgument);
    EXPECT_TRUE(w.journal().since(0).empty());

    ASSERT_TRUE(w.setAttributeValue(field, "AXValue", AXValue("new!"), 7).ok());
    EXPECT_EQ(w.copyAttributeValue(field, "AXValue").value, AXValue("new!"));
    EXPECT_EQ(w.copyAttributeValue(field, "AXNumberOfCharacters").value,
              AXValue::integer(4));  // onSet
    auto entries = w.journal().since(0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["kind"], "set");
    EXPECT_EQ(entries[0]["element"], "field");
    EXPECT_EQ(entries[0]["attribute"], "AXValue");
    EXPECT_EQ(entries[0]["value"], "new!");
    EXPECT_EQ(entries[0]["pid"], 7);
    EXPECT_EQ(entries[0]["app"], "com.example.editor");

    ASSERT_TRUE(w.setAttributeValue(field, "AXFocused", AXValue::boolean(true), 7).ok());
    EXPECT_EQ(w.copyAttributeValue(AXElement::systemWide(), "AXFocusedUIElement").value,
              AXValue(field));
}

TEST(World, ActionsApplyTheirEffectsNowOrLater) {
    World w = load(R"({"apps": [
      {"pid": 1, "bundleId": "one", "front": true, "children": [
        {"id": "win", "role": "AXWindow", "children": [
          {"id": "menuButton", "role": "AXMenuButton", "actions": {
             "AXPress": [{"add": {"id": "menu", "role": "AXMenu", "children": [{"id": "item", "role": "AXMenuItem"}]},
                          "to": "win"},
                         {"focus": "item"}],
             "AXCancel": [{"remove": "menu"}]}},
          {"id": "later", "role": "AXButton", "actions": {
             "AXPress": [{"set": {"AXTitle": "done"}, "after": 250}, {"front": "two", "after": 500}]}},
          {"id": "broken", "role": "AXButton", "actions": {"AXPress": [{"remove": "nothing"}]}}
        ]}
      ]},
      {"pid": 2, "bundleId": "two"}
    ]})");
    w.advanceTo(10.0);
    const AXElement win = named(w, "win");
    EXPECT_EQ(w.performAction(named(w, "menuButton"), "AXShowMenu", 5).error,
              AXError::ActionUnsupported);
    ASSERT_TRUE(w.performAction(named(w, "menuButton"), "AXPress", 5).ok());
    EXPECT_EQ(w.getAttributeValueCount(win, "AXChildren").value, AXValue::integer(4));
    EXPECT_EQ(w.copyAttributeValue(AXElement::systemWide(), "AXFocusedUIElement").value,
              el(w, "item"));
    const AXElement item = named(w, "item");
    ASSERT_TRUE(w.performAction(named(w, "menuButton"), "AXCancel", 5).ok());
    EXPECT_FALSE(w.elementNamed("menu"));
    EXPECT_EQ(w.copyAttributeValue(item, "AXRole").error, AXError::InvalidElement);
    EXPECT_EQ(w.copyAttributeValue(AXElement::systemWide(), "AXFocusedUIElement").error,
              AXError::NoValue);

    const AXElement later = named(w, "later");
    ASSERT_TRUE(w.performAction(later, "AXPress", 5).ok());
    EXPECT_EQ(w.copyAttributeValue(later, "AXTitle").error, AXError::AttributeUnsupported);
    w.advanceTo(10.249);
    EXPECT_EQ(w.copyAttributeValue(later, "AXTitle").error, AXError::AttributeUnsupported);
    w.advanceTo(10.25);
    EXPECT_EQ(w.copyAttributeValue(later, "AXTitle").value, AXValue("done"));
    EXPECT_EQ(w.front(), 1);
    w.advanceTo(10.5);
    EXPECT_EQ(w.front(), 2);

    ASSERT_TRUE(w.performAction(named(w, "broken"), "AXPress", 5).ok());
    auto entries = w.journal().since(0);
    EXPECT_EQ(entries.back()["kind"], "effect-error");
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const json& e) { return e["kind"] == "perform"; }),
              4);
    EXPECT_EQ(entries.front()["action"], "AXPress");
    EXPECT_EQ(entries.front()["t"], 10.0);
}

TEST(World, HitTestsFindTheDeepestElementInFront) {
    World w = load(EDITOR);
    const AXElement system = AXElement::systemWide();
    EXPECT_EQ(w.copyElementAtPosition(system, 15, 15).value,
              el(w, "ok"));  // through the frameless group
    EXPECT_EQ(w.copyElementAtPosition(system, 5, 5).value, el(w, "win"));
    EXPECT_EQ(w.copyElementAtPosition(system, 500, 500).value,
              el(w, "otherWin"));  // behind the front app
    EXPECT_EQ(w.copyElementAtPosition(AXElement::application(200), 15, 15).value,
              el(w, "otherWin"));
    EXPECT_EQ(w.copyElementAtPosition(system, 2000, 5).error, AXError::NoValue);
    EXPECT_EQ(w.copyElementAtPosition(named(w, "win"), 5, 5).error, AXError::IllegalArgument);
    ASSERT_TRUE(w.setFront(200).ok());
    EXPECT_EQ(w.copyElementAtPosition(system, 15, 15).value, el(w, "otherWin"));
    ASSERT_TRUE(w.setAttributes(named(w, "otherWin"), {{"AXMinimized", true}}).ok());
    EXPECT_EQ(w.copyElementAtPosition(system, 15, 15).value, el(w, "ok"));
    EXPECT_EQ(w.appAt(15, 15), 100);
}

TEST(World, QuitLaunchAndReplace) {
    World w = load(EDITOR);
    const AXElement oldOk = named(w, "ok");
    ASSERT_TRUE(w.quit(100).ok());
    EXPECT_EQ(w.front(), 0);
    EXPECT_EQ(w.copyAttributeValue(oldOk, "AXRole").error, AXError::InvalidElement);
    EXPECT_FALSE(w.launch({{"bundleId", "com.example.other"}}).ok());  // running already

    auto pid = w.launch({{"bundleId", "com.example.editor"}, {"pid", 101}, {"front", true}});
    ASSERT_TRUE(pid.ok()) << pid.error().message;
    EXPECT_EQ(*pid, 101);
    EXPECT_EQ(w.front(), 101);
    const AXElement newOk = named(w, "ok");
    EXPECT_EQ(newOk.pid(), 101);
    EXPECT_NE(newOk.id(), oldOk.id());
    EXPECT_EQ(w.copyAttributeValue(newOk, "AXTitle").value, AXValue("OK"));
    EXPECT_EQ(w.apps().back()->pid, 101);  // launch order

    auto added =
        w.launch({{"app", {{"pid", 300}, {"name", "New"}, {"children", {{{"id", "n"}}}}}}});
    ASSERT_TRUE(added.ok()) << added.error().message;
    EXPECT_FALSE(w.launch({{"app", {{"pid", 300}}}}).ok());

    ASSERT_TRUE(w.performAction(newOk, "AXPress", 1).ok());
    ASSERT_TRUE(w.replaceWith(json::parse(EDITOR)).ok());
    EXPECT_EQ(w.journal().lastSeq(), 1u);        // the journal goes on
    EXPECT_GT(named(w, "ok").id(), newOk.id());  // old handles never alias new elements
    EXPECT_FALSE(w.replaceWith(json::parse(R"({"apps": 3})")).ok());
}

TEST(World, WindowNumbers) {
    World w = load(R"({"apps": [{"pid": 1, "children": [
        {"id": "w", "role": "AXWindow", "windowNumber": 77},
        {"id": "zero", "role": "AXWindow", "windowNumber": 0},
        {"id": "failing", "role": "AXWindow", "windowNumber": 5, "failCalls": {"_AXUIElementGetWindow": -25204}},
        {"id": "none", "role": "AXButton"}]}]})");
    EXPECT_EQ(w.getWindow(named(w, "w")).value, AXValue::integer(77));
    EXPECT_EQ(w.getWindow(named(w, "zero")).value, AXValue::integer(0));
    EXPECT_EQ(w.getWindow(named(w, "failing")).error, AXError::CannotComplete);
    EXPECT_EQ(w.getWindow(named(w, "none")).error, AXError::IllegalArgument);
}

}  // namespace
}  // namespace trel::sim
