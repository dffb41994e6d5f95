#include "cli/globals.h"
#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <span>

#include "act/focus/focus_recovery_state.h"
#include "act/inspect/inspect_tables.h"
#include "act/keyboard/key_tables.h"
#include "act/menus/menu_tables.h"
#include "act/mutate/mutation_state.h"
#include "act/uimap/uimap_tables.h"
#include "ax/private_symbols.h"
#include "ax/role_tables.h"
#include "cli/startup.h"
#include "dump/priming/browser_bundles.h"
#include "dump/walker/walk_tables.h"
#include "perception/eyes/ax_notes.h"
#include "perception/pixelrows/pixelrows_tables.h"
#include "platform/testing/in_process_mac.h"
#include "sources/automation/automation.h"
#include "sources/meeting/meeting_links.h"
#include "voice/ptt/ptt_state.h"
#include "windows/browsers/browser_tables.h"
#include "windows/firefox/ffwin.h"

namespace trel::cli {
namespace {

// The tables checked here belong to their subsystems; the checks are of the table mechanism.
using namespace trel::act;
using namespace trel::ax;
using namespace trel::dump;
using namespace trel::perception;
using namespace trel::sources;
using namespace trel::voice;
using namespace trel::windows;
using namespace trel::windows::firefox;

// A short array with too few initialisers still compiles (the rest are empty), so size alone
// proves nothing: every entry must be non-empty and distinct as well.
TEST(ConstantSets, HaveTheirSizesAndNoEmptyOrRepeatedEntries) {
    struct Case {
        const char* name;
        std::span<const std::string_view> entries;
        size_t size;
    };
    const Case cases[] = {
        {"ACTIONABLE_ROLES", ACTIONABLE_ROLES, 19},
        {"TEXTUAL_NOISE_ROLES", TEXTUAL_NOISE_ROLES, 3},
        {"TEXT_ROLES", TEXT_ROLES, 2},
        {"LABELED_ROLES", LABELED_ROLES, 3},
        {"GATE_FIELD_ROLES", GATE_FIELD_ROLES, 4},
        {"NODE_ATTRS", NODE_ATTRS, 15},
        {"VALUE_ROLES", VALUE_ROLES, 12},
        {"NUMERIC_VALUE_ROLES", NUMERIC_VALUE_ROLES, 7},
        {"TEXT_VALUE_ROLES", TEXT_VALUE_ROLES, 4},
        {"FILE_EXTENSION_LABELS", FILE_EXTENSION_LABELS, 80},
        {"BROWSER_BUNDLE_IDS", BROWSER_BUNDLE_IDS, 21},
        {"BROWSER_BUNDLE_MARKERS", BROWSER_BUNDLE_MARKERS, 10},
        {"TAB_ROLES", TAB_ROLES, 2},
        {"EYES_NOTE_KINDS", EYES_NOTE_KINDS, 14},
        {"EYES_NOTIFICATIONS", EYES_NOTIFICATIONS, 19},
        {"MUTATION_TEXT_ROLES", MUTATION_TEXT_ROLES, 4},
        {"MUTATION_SIGNATURE_ATTRS", MUTATION_SIGNATURE_ATTRS, 5},
        {"INSPECT_ATTRS", INSPECT_ATTRS, 13},
        {"KEY_COMBO_CHARACTERS", KEY_COMBO_CHARACTERS, 6},
        {"MUTATION_FINGERPRINT_TARGET", MUTATION_FINGERPRINT_TARGET, 5},
        {"MUTATION_FINGERPRINT_APP", MUTATION_FINGERPRINT_APP, 2},
        {"FF_BUNDLES", FF_BUNDLES, 4},
        {"FF_TEXT_ROLES", FF_TEXT_ROLES, 4},
        {"FF_ATTRS", FF_ATTRS, 13},
        {"UIMAP_CONTENT_ROLES", UIMAP_CONTENT_ROLES, 15},
        {"UIMAP_CONTROL_ROLES", UIMAP_CONTROL_ROLES, 10},
        {"UIMAP_TOOLBAR_FIELD_ROLES", UIMAP_TOOLBAR_FIELD_ROLES, 3},
        {"UIMAP_GROUP_ROLES", UIMAP_GROUP_ROLES, 3},
        {"UIMAP_NAMED_GROUP_ROLES", UIMAP_NAMED_GROUP_ROLES, 5},
        {"UIMAP_WINDOW_BUTTON_SUBROLES", UIMAP_WINDOW_BUTTON_SUBROLES, 5},
        {"longLivedSubcommands", longLivedSubcommands, 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.entries.size(), c.size) << c.name;
        std::set<std::string_view> seen;
        for (std::string_view entry : c.entries) {
            EXPECT_FALSE(entry.empty()) << c.name;
            EXPECT_TRUE(seen.insert(entry).second) << c.name << " repeats " << entry;
        }
    }
}

// Bundle identifiers are compared after lower-casing, so an upper-case letter would never match.
TEST(ConstantSets, BundleIdentifiersAreLowerCase) {
    for (auto set : {std::span<const std::string_view>(BROWSER_BUNDLE_IDS),
                     std::span<const std::string_view>(FILE_EXTENSION_LABELS)}) {
        for (std::string_view id : set) {
            for (char ch : id) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << id;
        }
    }
}

// Membership is exact: no case folding, no prefixes.
TEST(ConstantSets, MembershipIsExact) {
    EXPECT_TRUE(contains(longLivedSubcommands, std::string("observe-server")));
    EXPECT_FALSE(contains(longLivedSubcommands, std::string("Watch")));
    EXPECT_FALSE(contains(longLivedSubcommands, std::string_view("watc")));
    EXPECT_TRUE(contains(PTT_MODIFIER_KEYCODES, 63));
    EXPECT_FALSE(contains(PTT_MODIFIER_KEYCODES, 64));
    EXPECT_TRUE(contains(AX_HIERARCHY_ABSENT_ERRORS, -25212));
}

template <class Map>
void expectDistinctKeys(const char* name, const Map& map, size_t size) {
    EXPECT_EQ(map.size(), size) << name;
    std::set<typename Map::value_type::first_type> keys;
    for (const auto& [key, value] : map) EXPECT_TRUE(keys.insert(key).second) << name;
}

TEST(ConstantMaps, HaveTheirSizesAndDistinctKeys) {
    expectDistinctKeys("ROLE_TAGS", ROLE_TAGS, 26);
    expectDistinctKeys("MENU_KEY_GLYPHS", MENU_KEY_GLYPHS, 39);
    expectDistinctKeys("MENU_VIRTUAL_KEYS", MENU_VIRTUAL_KEYS, 37);
    expectDistinctKeys("PIXEL_ROWS_HOMOGLYPHS", PIXEL_ROWS_HOMOGLYPHS, 39);
    expectDistinctKeys("KEY_CODES", KEY_CODES, 14);
    expectDistinctKeys("KEY_CODES_US_FALLBACK", KEY_CODES_US_FALLBACK, 7);
}

TEST(ConstantMaps, RoleTagsShareTagsWhereRolesLookAlike) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"AXPopUpButton", "combobox"}, {"AXComboBox", "combobox"},   {"AXList", "list"},
        {"AXTable", "list"},           {"AXOutline", "list"},        {"AXToolbarButton", "button"},
        {"AXMenuBarItem", "menubar"},  {"AXIncrementor", "stepper"},
    };
    for (const auto& [role, tag] : cases) EXPECT_EQ(lookup(ROLE_TAGS, role), tag) << role;
    EXPECT_EQ(lookup(ROLE_TAGS, std::string("AXGroup")), std::nullopt);
}

// Glyph numbers and virtual key codes are different code spaces that overlap in numbers.
TEST(ConstantMaps, MenuGlyphsAndVirtualKeysAreSeparateCodeSpaces) {
    EXPECT_EQ(lookup(MENU_KEY_GLYPHS, 98), "pageup");
    EXPECT_EQ(lookup(MENU_VIRTUAL_KEYS, 98), "f7");
    struct Case {
        int64_t key;
        std::optional<std::string_view> glyph, virtualKey;
    };
    // The ends of both sorted tables, and numbers in neither.
    const Case cases[] = {
        {2, "tab", std::nullopt},        {146, "f19", std::nullopt},
        {36, std::nullopt, "return"},    {126, std::nullopt, "up"},
        {64, std::nullopt, "f17"},       {90, std::nullopt, "f20"},
        {0, std::nullopt, std::nullopt}, {200, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lookup(MENU_KEY_GLYPHS, c.key), c.glyph) << c.key;
        EXPECT_EQ(lookup(MENU_VIRTUAL_KEYS, c.key), c.virtualKey) << c.key;
    }
}

TEST(ConstantMaps, HomoglyphsMapCyrillicAndGreekToLatin) {
    for (const auto& [from, to] : PIXEL_ROWS_HOMOGLYPHS) {
        EXPECT_TRUE((from >= 0x0370 && from <= 0x03FF) || (from >= 0x0400 && from <= 0x04FF));
        EXPECT_TRUE((to >= U'A' && to <= U'Z') || (to >= U'a' && to <= U'z'));
    }
    EXPECT_EQ(lookup(PIXEL_ROWS_HOMOGLYPHS, U'\u0430'), U'a');
    EXPECT_EQ(lookup(PIXEL_ROWS_HOMOGLYPHS, U'\u03BF'), U'o');
    EXPECT_EQ(lookup(PIXEL_ROWS_HOMOGLYPHS, U'\u0391'), U'A');
    EXPECT_EQ(lookup(PIXEL_ROWS_HOMOGLYPHS, U'A'), std::nullopt);
}

TEST(Constants, TimeOutsOfTheSingleFloatKindStaySingle) {
    static_assert(std::is_same_v<decltype(AX_HIERARCHY_TIMEOUT_S), const float>);
    static_assert(std::is_same_v<decltype(MENU_PRESS_TIMEOUT_S), const float>);
    static_assert(std::is_same_v<decltype(MUTATION_DISPATCH_TIMEOUT_S), const float>);
    EXPECT_EQ(AX_HIERARCHY_TIMEOUT_S, 0.35f);
    // 0.35 has no exact binary form: the single-precision value differs from the double one.
    EXPECT_NE(static_cast<double>(AX_HIERARCHY_TIMEOUT_S), 0.35);
    EXPECT_EQ(MENU_PRESS_TIMEOUT_S, 3.0f);
    EXPECT_EQ(MUTATION_DISPATCH_TIMEOUT_S, 3.0f);
}

TEST(Constants, PlatformArraysKeepTheListOrderAndAreBuiltOnce) {
    const auto& target = platformArray<MUTATION_FINGERPRINT_TARGET>();
    EXPECT_EQ(target, (std::vector<std::string>{"AXValue", "AXFocused", "AXTitle",
                                                "AXSelectedTextRange", "AXEnabled"}));
    EXPECT_EQ(&target, &platformArray<MUTATION_FINGERPRINT_TARGET>());
    EXPECT_EQ(platformArray<NODE_ATTRS>().front(), "AXRole");
    EXPECT_EQ(platformArray<NODE_ATTRS>().back(), "AXSubrole");
}

// Sets (or, with no value, unsets) one environment variable and puts it back afterwards.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(InitModuleGlobals, SetsTheCommandLineAndTheRecoveryPath) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("trel-globals-" + std::to_string(::getpid()));
    ScopedEnvironment tmp("TMPDIR", dir.string());
    initModuleGlobals({"/usr/local/bin/trel-ax", "dump", "--pid=12"});
    EXPECT_EQ(args, (std::vector<std::string>{"/usr/local/bin/trel-ax", "dump", "--pid=12"}));
    EXPECT_EQ(focusRecoveryPath, dir.string() + "/trel-ax-focus-recovery.json");
}

// A Mac on which every private function and key constant exists.
constexpr std::string_view PRIVATE_SYMBOLS_WORLD = R"({
  "symbols": {
    "default": ["_AXUIElementGetWindow", "GetProcessForPID", "AXUIElementCopyHierarchy",
                "kAXUIElementCopyHierarchyArrayAttributesKey", "kAXUIElementCopyHierarchyMaxDepthKey",
                "kAXUIElementCopyHierarchyMaxArrayCountKey",
                "kAXUIElementCopyHierarchyReturnAttributeErrorsKey",
                "kAXUIElementCopyHierarchyIncompleteResultKey",
                "kAXUIElementCopyHierarchyResultValueKey", "kAXUIElementCopyHierarchyResultErrorKey",
                "kAXUIElementCopyHierarchyResultCountKey"],
    "images": {
      "/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight":
        ["SLEventPostToPid", "SLPSPostEventRecordTo"]
    }
  }
})";

struct PrivateSlots {
    bool axGetWindow, slEventPostToPid, slpsPostEventRecordTo, getProcessForPID;
    friend bool operator==(const PrivateSlots&, const PrivateSlots&) = default;
};

PrivateSlots resolvedSlots() {
    return {axGetWindowFn != nullptr, slEventPostToPidFn != nullptr,
            slpsPostEventRecordToFn != nullptr, getProcessForPIDFn != nullptr};
}

// Only the exact text "1" hides; the bulk hierarchy call is resolved (or not) regardless.
TEST(InitModuleGlobals, HidePrivateLeavesTheFourFunctionsUnresolved) {
    struct Case {
        std::optional<std::string> value;
        bool hidden;
    };
    const Case cases[] = {
        {std::nullopt, false}, {"1", true}, {"true", false}, {"yes", false}, {"0", false},
    };
    std::optional<bool> hierarchyResolved;
    for (const auto& c : cases) {
        const std::string label = c.value.value_or("(unset)");
        auto mac = platform::testing::InProcessMac::fromJSON(PRIVATE_SYMBOLS_WORLD);
        ASSERT_TRUE(mac.ok()) << mac.error().describe();
        ScopedEnvironment env("TREL_AX_HIDE_PRIVATE", c.value);
        initModuleGlobals({"trel-ax", "windows"});
        EXPECT_EQ(privateSymbolsHidden, c.hidden) << label;
        const bool present = !c.hidden;
        EXPECT_EQ(resolvedSlots(), (PrivateSlots{present, present, present, present})) << label;
        if (!hierarchyResolved) hierarchyResolved = AX_HIERARCHY_SPI.has_value();
        EXPECT_EQ(AX_HIERARCHY_SPI.has_value(), *hierarchyResolved) << label;
    }
}

// A command that needs no private symbol never asks for the table; the first read asks once.
TEST(InitModuleGlobals, TheSymbolTableIsFetchedOnFirstUseOnly) {
    auto mac = platform::testing::InProcessMac::fromJSON(PRIVATE_SYMBOLS_WORLD);
    ASSERT_TRUE(mac.ok()) << mac.error().describe();
    ScopedEnvironment env("TREL_AX_HIDE_PRIVATE", std::nullopt);
    const uint64_t before = (*mac)->exchanges();
    initModuleGlobals({"trel-ax", "movewindow", "abc"});
    EXPECT_EQ((*mac)->exchanges(), before);
    EXPECT_TRUE(axGetWindowFn != nullptr);
    EXPECT_EQ((*mac)->exchanges(), before + 1);
    EXPECT_EQ(resolvedSlots(), (PrivateSlots{true, true, true, true}));
    EXPECT_TRUE(AX_HIERARCHY_SPI.has_value());
    EXPECT_EQ((*mac)->exchanges(), before + 1);
}

TEST(InitModuleGlobals, MissingFrameworkLeavesOnlyItsFunctionsUnresolved) {
    auto mac = platform::testing::InProcessMac::fromJSON(R"({
      "symbols": {"default": ["_AXUIElementGetWindow", "GetProcessForPID"]}
    })");
    ASSERT_TRUE(mac.ok()) << mac.error().describe();
    ScopedEnvironment env("TREL_AX_HIDE_PRIVATE", std::nullopt);
    initModuleGlobals({"trel-ax"});
    EXPECT_EQ(resolvedSlots(), (PrivateSlots{true, false, false, true}));
    EXPECT_FALSE(AX_HIERARCHY_SPI.has_value());
}

}  // namespace
}  // namespace trel::cli
