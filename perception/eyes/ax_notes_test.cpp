// The notification classes (kind and scope of each of the nineteen, and the role rule), the
// window-kind rule, the drop rule, the walk timing and the live rule.
#include "perception/eyes/ax_notes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>

namespace trel::perception {
namespace {

using S = EyesNotifyScope;
const std::optional<std::string> NONE;

struct NoteCase {
    const char* name;
    const char* kind;
    S scopeWithoutRole;
    S scopeOnGroup;
};
void PrintTo(const NoteCase& c, std::ostream* os) {
    *os << c.name;
}
class NoteClasses : public ::testing::TestWithParam<NoteCase> {};
TEST_P(NoteClasses, KindAndScope) {
    const auto& c = GetParam();
    EXPECT_EQ(eyesNoteKind(c.name), c.kind);
    EXPECT_EQ(eyesNotifyScope(c.name, NONE), c.scopeWithoutRole);
    EXPECT_EQ(eyesNotifyScope(c.name, std::string("AXGroup")), c.scopeOnGroup);
}
INSTANTIATE_TEST_SUITE_P(
    Table, NoteClasses,
    ::testing::Values(NoteCase{"AXFocusedWindowChanged", "window", S::all, S::all},
                      NoteCase{"AXMainWindowChanged", "window", S::all, S::all},
                      NoteCase{"AXFocusedUIElementChanged", "focus", S::node, S::node},
                      NoteCase{"AXValueChanged", "value", S::node, S::node},
                      NoteCase{"AXTitleChanged", "title", S::node, S::node},
                      NoteCase{"AXCreated", "created", S::parent, S::parent},
                      NoteCase{"AXUIElementDestroyed", "destroyed", S::none, S::none},
                      NoteCase{"AXWindowCreated", "window", S::all, S::all},
                      NoteCase{"AXWindowMiniaturized", "window", S::all, S::all},
                      NoteCase{"AXWindowDeminiaturized", "window", S::all, S::all},
                      NoteCase{"AXSheetCreated", "window", S::all, S::all},
                      NoteCase{"AXMoved", "geometry", S::all, S::subtree},
                      NoteCase{"AXResized", "geometry", S::all, S::subtree},
                      NoteCase{"AXMenuOpened", "menu", S::none, S::none},
                      NoteCase{"AXMenuClosed", "menu", S::none, S::none},
                      NoteCase{"AXLayoutChanged", "layout", S::subtree, S::subtree},
                      NoteCase{"AXSelectedChildrenChanged", "selection", S::subtree, S::subtree},
                      NoteCase{"AXRowCountChanged", "rows", S::subtree, S::subtree},
                      NoteCase{"AXSelectedRowsChanged", "selection", S::subtree, S::subtree},
                      NoteCase{"AXSelectedTextChanged", "other", S::node, S::node}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoteClasses, EveryRegisteredNameHasAKindOfTheVocabulary) {
    std::set<std::string> vocabulary(EYES_NOTE_KINDS.begin(), EYES_NOTE_KINDS.end());
    std::set<std::string> names;
    for (auto name : EYES_NOTIFICATIONS) {
        names.insert(std::string(name));
        EXPECT_TRUE(vocabulary.count(eyesNoteKind(name))) << name;
        EXPECT_NE(eyesNoteKind(name), "other") << name;
    }
    EXPECT_EQ(names.size(), 19u);
}

struct RoleCase {
    const char* name;
    const char* role;
    S scope;
};
void PrintTo(const RoleCase& c, std::ostream* os) {
    *os << c.name << " on " << c.role;
}
class RoleScopes : public ::testing::TestWithParam<RoleCase> {};
TEST_P(RoleScopes, OnlyValueMoveAndResizeLookAtTheRole) {
    const auto& c = GetParam();
    EXPECT_EQ(eyesNotifyScope(c.name, std::string(c.role)), c.scope);
}
INSTANTIATE_TEST_SUITE_P(
    Table, RoleScopes,
    ::testing::Values(RoleCase{"AXValueChanged", "AXScrollBar", S::parentSubtree},
                      RoleCase{"AXValueChanged", "AXValueIndicator", S::parentSubtree},
                      RoleCase{"AXValueChanged", "AXSlider", S::node},
                      RoleCase{"AXMoved", "AXWindow", S::all},
                      RoleCase{"AXMoved", "AXSheet", S::all},
                      RoleCase{"AXResized", "AXWindow", S::all},
                      RoleCase{"AXResized", "AXScrollArea", S::subtree},
                      RoleCase{"AXCreated", "AXWindow", S::parent},
                      RoleCase{"AXLayoutChanged", "AXWindow", S::subtree},
                      RoleCase{"AXTitleChanged", "AXScrollBar", S::node}));

TEST(NoteClasses, TheRoleMattersForThreeNamesOnly) {
    for (auto name : EYES_NOTIFICATIONS)
        EXPECT_EQ(eyesScopeNeedsRole(name),
                  name == "AXValueChanged" || name == "AXMoved" || name == "AXResized")
            << name;
}

struct WindowCase {
    const char* label;
    std::optional<std::string> role, subrole;
    bool undecided;
    const char* kind;
};
void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.label;
}
class WindowKinds : public ::testing::TestWithParam<WindowCase> {};
TEST_P(WindowKinds, RoleAndSubroleTellTheKind) {
    const auto& c = GetParam();
    EXPECT_EQ(eyesWindowNoteUndecided(c.role, c.subrole), c.undecided);
    EXPECT_EQ(eyesWindowNoteKind(c.role, c.subrole), c.kind);
}
INSTANTIATE_TEST_SUITE_P(
    Table, WindowKinds,
    ::testing::Values(WindowCase{"Standard", "AXWindow", "AXStandardWindow", false, "window"},
                      WindowCase{"Dialog", "AXWindow", "AXDialog", false, "dialog"},
                      WindowCase{"SystemDialog", "AXWindow", "AXSystemDialog", false, "dialog"},
                      WindowCase{"Unknown", "AXWindow", "AXUnknown", true, "popup"},
                      WindowCase{"NoSubrole", "AXWindow", std::nullopt, true, "popup"},
                      WindowCase{"EmptySubrole", "AXWindow", "", true, "popup"},
                      WindowCase{"Floating", "AXWindow", "AXFloatingWindow", false, "popup"},
                      WindowCase{"Sheet", "AXSheet", "AXUnknown", false, "dialog"},
                      WindowCase{"SheetWithoutSubrole", "AXSheet", std::nullopt, false, "dialog"},
                      WindowCase{"NoRole", std::nullopt, std::nullopt, false, "popup"},
                      WindowCase{"Group", "AXGroup", "AXStandardWindow", false, "popup"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(NoteClasses, OnlyAnUnknownDestroyedElementNeedsNoWalk) {
    EXPECT_FALSE(eyesNoteNeedsWalk("AXUIElementDestroyed", false));
    EXPECT_TRUE(eyesNoteNeedsWalk("AXUIElementDestroyed", true));
    EXPECT_TRUE(eyesNoteNeedsWalk("AXValueChanged", false));
    EXPECT_TRUE(eyesNoteNeedsWalk("AXCreated", false));
}

struct TimingCase {
    const char* label;
    bool onDemand;
    EyesSchedule schedule;
    double now;
    std::optional<double> due;
};
void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.label;
}
class WalkTiming : public ::testing::TestWithParam<TimingCase> {};
TEST_P(WalkTiming, NextWalk) {
    const auto& c = GetParam();
    auto due = eyesNextWalkAt(c.onDemand, c.schedule, c.now);
    ASSERT_EQ(due.has_value(), c.due.has_value());
    if (due) {
        EXPECT_NEAR(*due, *c.due, 1e-9);
    }
}
INSTANTIATE_TEST_SUITE_P(
    Table, WalkTiming,
    ::testing::Values(
        TimingCase{"OnDemandIsNow", true, {-1, -1, -1e9}, 50, 50.0},
        TimingCase{"OnDemandBeatsSpacing", true, {10, 10, 49.9}, 50, 50.0},
        TimingCase{"NothingPending", false, {-1, -1, -1e9}, 50, std::nullopt},
        TimingCase{"OneNoteQuiet", false, {100, 100, -1e9}, 100, 100.04},
        TimingCase{"BurstCappedAtLongestWait", false, {100, 100.18, -1e9}, 100.18, 100.2},
        TimingCase{"SpacingAfterLastWalk", false, {100.1, 100.1, 100}, 100.1, 100.25}),
    [](const auto& info) { return std::string(info.param.label); });

struct LiveCase {
    const char* label;
    bool changedApp, fullRequested, notifyAll;
    int notified;
    bool cacheEmpty, onDemand;
    double sinceLive;
    bool live;
};
void PrintTo(const LiveCase& c, std::ostream* os) {
    *os << c.label;
}
class LiveRule : public ::testing::TestWithParam<LiveCase> {};
TEST_P(LiveRule, Live) {
    const auto& c = GetParam();
    EXPECT_EQ(eyesWalkLive(c.changedApp, c.fullRequested, c.notifyAll, c.notified, c.cacheEmpty,
                           c.onDemand, c.sinceLive),
              c.live);
}
INSTANTIATE_TEST_SUITE_P(
    Table, LiveRule,
    ::testing::Values(LiveCase{"Incremental", false, false, false, 3, false, false, 1, false},
                      LiveCase{"ChangedApp", true, false, false, 0, false, false, 0, true},
                      LiveCase{"Full", false, true, false, 0, false, true, 0, true},
                      LiveCase{"NotifyAll", false, false, true, 1, false, false, 0, true},
                      LiveCase{"EmptyCache", false, false, false, 1, true, false, 0, true},
                      LiveCase{"Notes257", false, false, false, 257, false, false, 0, true},
                      LiveCase{"Notes256", false, false, false, 256, false, false, 0, false},
                      LiveCase{"NotifyAfter30s", false, false, false, 1, false, false, 30, false},
                      LiveCase{"RefreshAfter30s", false, false, false, 0, false, true, 30, true},
                      LiveCase{"RefreshAt10s", false, false, false, 0, false, true, 10, true},
                      LiveCase{"RefreshBefore10s", false, false, false, 0, false, true, 9.99,
                               false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace trel::perception
