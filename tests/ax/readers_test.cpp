// The single readers and the health rule, against an in-process world.
#include "ax/readers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "ax/ax_health.h"
#include "ax/values.h"
#include "tests/ax/readers_world.h"
#include "tests/ax/world_fixture.h"

namespace trel::ax {
namespace {

using platform::AXElement;
using platform::AXError;
using testing::Counters;

struct HealthCase {
    AXError error;
    Counters before, after;
};

TEST(HealthRule, CodesAgainstCounters) {
    const HealthCase cases[] = {
        {AXError::Success, {5, 3, 2}, {6, 0, 2}},
        {AXError::InvalidElement, {5, 3, 2}, {6, 4, 2}},
        {AXError::CannotComplete, {5, 3, 2}, {6, 4, 3}},
        {AXError::AttributeUnsupported, {5, 3, 2}, {6, 3, 2}},
        {AXError::NoValue, {5, 3, 2}, {6, 3, 2}},
        {AXError::APIDisabled, {5, 3, 2}, {6, 3, 2}},
        {AXError::Failure, {0, 0, 0}, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        ax::axMessageCount = c.before.messages;
        ax::axErrorStreak = c.before.streak;
        ax::axCannotCompleteCount = c.before.cannotComplete;
        noteAXResult(c.error);
        EXPECT_EQ(Counters::now(), c.after) << platform::code(c.error);
    }
    testing::resetCounters();
}

TEST(HealthRule, UnhealthyFromTheLimitOn) {
    testing::resetCounters();
    for (int i = 0; i < 7; ++i) noteAXResult(AXError::InvalidElement);
    EXPECT_FALSE(axTreeUnhealthy());
    noteAXResult(AXError::CannotComplete);
    EXPECT_TRUE(axTreeUnhealthy());
    noteAXResult(AXError::AttributeUnsupported);
    EXPECT_TRUE(axTreeUnhealthy());
    noteAXResult(AXError::Success);
    EXPECT_FALSE(axTreeUnhealthy());
    testing::resetCounters();
}

TEST(TagFor, Roles) {
    const std::pair<const char*, const char*> cases[] = {
        {"AXPopUpButton", "combobox"},
        {"AXTable", "list"},
        {"AXIncrementor", "stepper"},
        {"AXGroup", "group"},
        {"AXWebArea", "webarea"},
        {"Custom", "custom"},
        {"AX", "element"},
        {"", "element"},
    };
    for (const auto& [role, tag] : cases) EXPECT_EQ(tagFor(role), tag) << role;
}

// One reader call, its printed result and how the counters moved.
struct ReadCase {
    const char* name;
    std::function<std::string(testing::World&)> read;
    std::string expected;
    Counters moved;  // after minus before
};

std::string show(const std::optional<std::string>& s) {
    return s ? "'" + *s + "'" : "nothing";
}
std::string show(const std::optional<bool>& b) {
    return b ? (*b ? "true" : "false") : "nothing";
}
AXElement dead() {
    return AXElement(4100, 999999);
}

TEST(Readers, ResultsAndCounters) {
    testing::World world(testing::READERS_WORLD);
    ASSERT_TRUE(world.loaded());
    const std::string long80(80, 'v');
    const ReadCase cases[] = {
        {"title of spaces",
         [](auto& w) { return show(axString(w.element("blank"), "AXTitle")); },
         "nothing",
         {1, 0, 0}},
        {"title trimmed",
         [](auto& w) { return show(axString(w.element("save"), "AXTitle")); },
         "'Save'",
         {1, 0, 0}},
        {"number as text",
         [](auto& w) { return show(axString(w.element("num"), "AXValue")); },
         "'3'",
         {1, 0, 0}},
        {"other kinds are absent",
         [](auto& w) { return show(axString(w.element("oddKinds"), "AXTitle")); },
         "nothing",
         {1, 0, 0}},
        {"success without a value",
         [](auto& w) { return copyAttr(w.element("empty"), "AXValue").isNone() ? "none" : "some"; },
         "none",
         {1, 0, 0}},
        {"unsupported keeps the streak",
         [](auto& w) { return show(axString(w.element("unsupported"), "AXTitle")); },
         "nothing",
         {1, 0, 0}},
        {"cannot complete",
         [](auto& w) { return show(axString(w.element("timesOut"), "AXTitle")); },
         "nothing",
         {1, 1, 1}},
        {"role of a stale element", [](auto&) { return axRole(dead()); }, "", {1, 1, 0}},
        {"role unchanged",
         [](auto& w) { return axRole(w.element("save")); },
         "AXButton",
         {1, 0, 0}},
        {"enabled false",
         [](auto& w) { return show(axBool(w.element("save"), "AXEnabled")); },
         "false",
         {1, 0, 0}},
        {"enabled when absent",
         [](auto& w) { return axEnabled(w.element("blank")) ? "true" : "false"; },
         "true",
         {1, 0, 0}},
        {"enabled of a text is true",
         [](auto& w) { return axEnabled(w.element("oddKinds")) ? "true" : "false"; },
         "true",
         {1, 0, 0}},
        {"point of a size",
         [](auto& w) { return axPoint(w.element("oddKinds"), "AXPosition") ? "some" : "nothing"; },
         "nothing",
         {1, 0, 0}},
        {"size",
         [](auto& w) {
             auto s = axSize(w.element("win"), "AXSize");
             return s ? std::to_string(int(s->width)) + "x" + std::to_string(int(s->height))
                      : "nothing";
         },
         "800x600",
         {1, 0, 0}},
        {"children",
         [](auto& w) { return std::to_string(axChildren(w.element("win")).size()); },
         "16",
         {1, 0, 0}},
        {"children of a stale element",
         [](auto&) { return std::to_string(axChildren(dead()).size()); },
         "0",
         {1, 1, 0}},
        {"parent",
         [](auto& w) { return axParent(w.element("save")) == w.element("win") ? "win" : "?"; },
         "win",
         {1, 0, 0}},
        {"actions",
         [](auto& w) { return std::to_string(axActions(w.element("save")).size()); },
         "2",
         {1, 0, 0}},
        {"supports press",
         [](auto& w) { return supportsPress(w.element("blank")) ? "yes" : "no"; },
         "yes",
         {1, 0, 0}},
        {"label falls to the description",
         [](auto& w) { return axLabel(w.element("blank")); },
         "Close",
         {2, 0, 0}},
        {"label of a long value",
         [](auto& w) { return axLabel(w.element("long")); },
         long80,
         {8, 0, 0}},
        // A value names the element only once its role and names show it is no secret.
        {"label from a value", [](auto& w) { return axLabel(w.element("num")); }, "3", {8, 0, 0}},
        {"label through the title element",
         [](auto& w) { return axLabel(w.element("labelled")); },
         "Name",
         {8, 0, 0}},
        {"label of nothing", [](auto& w) { return axLabel(w.element("empty")); }, "", {6, 0, 0}},
    };
    for (const auto& c : cases) {
        const Counters before = Counters::now();
        EXPECT_EQ(c.read(world), c.expected) << c.name;
        const Counters after = Counters::now();
        // The streak resets on success, so it is compared as a value, not as a difference.
        const Counters moved{after.messages - before.messages,
                             c.moved.streak == 0 ? after.streak : after.streak - before.streak,
                             after.cannotComplete - before.cannotComplete};
        EXPECT_EQ(moved, c.moved) << c.name;
    }
}

struct HiddenCase {
    const char* name;
    std::string role;
    std::optional<std::string> subrole;
    AXNames names;
    std::optional<std::string> caption;
    bool hidden;
    bool captionAsked;
};

TEST(Readers, WhetherAValueIsHiddenComesFromRoleAndNamesEachOnItsOwn) {
    const HiddenCase cases[] = {
        {"secure subrole", "AXTextField", "AXSecureTextField", {}, std::nullopt, true, false},
        {"secure role", "AXSecureTextField", std::nullopt, {}, std::nullopt, true, false},
        {"password title",
         "AXTextField",
         std::nullopt,
         {"Password", std::nullopt, std::nullopt, std::nullopt},
         std::nullopt,
         true,
         false},
        {"pin placeholder",
         "AXTextField",
         std::nullopt,
         {std::nullopt, std::nullopt, std::nullopt, "Enter your pin:"},
         std::nullopt,
         true,
         false},
        {"password help",
         "AXTextField",
         std::nullopt,
         {std::nullopt, std::nullopt, "Your password", std::nullopt},
         std::nullopt,
         true,
         false},
        {"passcode description",
         "AXComboBox",
         std::nullopt,
         {std::nullopt, "Passcode", std::nullopt, std::nullopt},
         std::nullopt,
         true,
         false},
        {"caption",
         "AXTextField",
         std::nullopt,
         {"Account", std::nullopt, std::nullopt, std::nullopt},
         "Password",
         true,
         true},
        {"pin caption", "AXSearchField", std::nullopt, {}, "PIN", true, true},
        // "pin" names a secret only for text entry; "password" for any role.
        {"pin button",
         "AXButton",
         std::nullopt,
         {"PIN", std::nullopt, std::nullopt, std::nullopt},
         std::nullopt,
         false,
         true},
        {"password checkbox",
         "AXCheckBox",
         std::nullopt,
         {"Show password", std::nullopt, std::nullopt, std::nullopt},
         std::nullopt,
         true,
         false},
        {"plain field",
         "AXTextField",
         std::nullopt,
         {"Name", "Your name", std::nullopt, std::nullopt},
         "Name",
         false,
         true},
        {"spinner",
         "AXTextField",
         std::nullopt,
         {"Spinner", std::nullopt, std::nullopt, std::nullopt},
         std::nullopt,
         false,
         true},
        {"nameless area", "AXTextArea", std::nullopt, {}, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        bool asked = false;
        auto caption = [&] {
            asked = true;
            return c.caption;
        };
        EXPECT_EQ(axValueHidden(c.role, c.subrole, c.names, caption), c.hidden) << c.name;
        EXPECT_EQ(asked, c.captionAsked) << c.name;
    }
}

TEST(Readers, EightReadsOfADestroyedElementMakeTheTreeUnhealthy) {
    testing::World world(testing::READERS_WORLD);
    for (int i = 0; i < 8; ++i) (void)axRole(dead());
    EXPECT_TRUE(axTreeUnhealthy());
    EXPECT_EQ(axRole(world.element("win")), "AXWindow");
    EXPECT_FALSE(axTreeUnhealthy());
}

struct WindowNumberCase {
    const char* element;
    std::optional<uint32_t> number;
};

TEST(Readers, WindowNumbers) {
    testing::World world(testing::READERS_WORLD);
    const WindowNumberCase cases[] = {
        {"win", 71u},
        {"untitled", std::nullopt},
        {"refusing", std::nullopt},
        {"save", std::nullopt},  // not a window: the function refuses
    };
    for (const auto& c : cases) {
        EXPECT_EQ(axWindowNumber(world.element(c.element)), c.number) << c.element;
    }
    EXPECT_EQ(axWindowNumber(dead()), std::nullopt);
    EXPECT_EQ(ax::axMessageCount.load(), 0) << "window numbers are not counted";
}

TEST(Readers, WindowNumbersHidden) {
    ::setenv("TREL_AX_HIDE_PRIVATE", "1", 1);
    {
        testing::World world(testing::READERS_WORLD);
        EXPECT_EQ(axWindowNumber(world.element("win")), std::nullopt);
        EXPECT_EQ(ax::axMessageCount.load(), 0);
    }
    ::unsetenv("TREL_AX_HIDE_PRIVATE");
}

}  // namespace
}  // namespace trel::ax
