// The two combo grammars, shortcut matching and the key-code lookups over layout maps.
#include <gtest/gtest.h>

#include <string>

#include "act/keyboard/key_combo.h"
#include "act/keyboard/key_tables.h"
#include "act/keyboard/keyboard_layout.h"
#include "cli/lookup.h"
#include "tests/support/case_names.h"

namespace trel::act {
namespace {

using act::KeyboardLayoutMap;
using tests::support::CaseName;

constexpr uint64_t CMD = EVENT_FLAG_COMMAND;
constexpr uint64_t SHIFT = EVENT_FLAG_SHIFT;

// A US-like plain layer with a Command layer that moves "c".
const KeyboardLayoutMap PLAIN = {{"a", 0}, {"s", 1}, {"c", 8}, {"v", 9}, {"x", 7}, {"z", 6}};
const KeyboardLayoutMap COMMAND = {{"c", 34}};

struct ParseCase {
    std::string name, combo;
    std::optional<uint16_t> code;
    uint64_t flags = 0;
};

class ParseKeyCombo : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseKeyCombo, GivesCodeAndFlags) {
    const ParseCase& c = GetParam();
    auto parsed = parseKeyCombo(c.combo, PLAIN, COMMAND);
    if (!c.code) {
        EXPECT_FALSE(parsed) << parsed->first;
        return;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first, *c.code);
    EXPECT_EQ(parsed->second, c.flags);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseKeyCombo,
    ::testing::Values(ParseCase{"cmd shift s upper", "Cmd+Shift+S", 1, CMD | SHIFT},
                      ParseCase{"shift cmd s", "shift+cmd+s", 1, CMD | SHIFT},
                      ParseCase{"key first", "s+cmd+shift", 1, CMD | SHIFT},
                      ParseCase{"repeated modifier", "cmd+cmd+a", 0, CMD},
                      ParseCase{"n is not typable", "cmd+n", std::nullopt},
                      ParseCase{"spaces are not trimmed", "cmd + s", std::nullopt},
                      ParseCase{"named key", "cmd+return", 36, CMD},
                      ParseCase{"plain named key", "escape", 53, 0},
                      ParseCase{"unknown name", "cmd+f5", std::nullopt},
                      ParseCase{"only modifiers", "cmd+shift", std::nullopt},
                      ParseCase{"only command", "cmd", std::nullopt},
                      ParseCase{"empty", "", std::nullopt},
                      ParseCase{"two keys", "cmd+a+c", std::nullopt},
                      ParseCase{"command layer", "cmd+c", 34, CMD},
                      ParseCase{"plain layer without command", "ctrl+c", 8, EVENT_FLAG_CONTROL},
                      ParseCase{"empty parts dropped", "cmd++v", 9, CMD}),
    CaseName());

TEST(ParseKeyComboMaps, WithoutLayoutTheUsFallbackTypes) {
    auto parsed = parseKeyCombo("cmd+v", std::nullopt, std::nullopt);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first, 9);
    // A layout that lacks the letter gives no code, even though the fall-back has one.
    EXPECT_FALSE(parseKeyCombo("cmd+v", KeyboardLayoutMap{{"q", 12}}, std::nullopt));
}

TEST(MenuComboParts, ReadsTheMenuGrammar) {
    auto n = menuComboParts("cmd+n");
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->command);
    EXPECT_EQ(n->character, "n");
    EXPECT_FALSE(n->named);

    auto spaced = menuComboParts("cmd + s");
    ASSERT_TRUE(spaced);
    EXPECT_TRUE(spaced->command);
    EXPECT_EQ(spaced->character, "s");

    auto named = menuComboParts("Option+CMD+F5");
    ASSERT_TRUE(named);
    EXPECT_TRUE(named->option);
    EXPECT_EQ(named->named, "f5");

    EXPECT_FALSE(menuComboParts("cmd"));
    EXPECT_FALSE(menuComboParts("cmd+shift"));
    EXPECT_FALSE(menuComboParts(""));
    EXPECT_FALSE(menuComboParts("cmd+a+c"));
    EXPECT_FALSE(menuComboParts("cmd+ "));
}

struct MatchCase {
    std::string name;
    std::optional<std::string> itemChar;
    std::optional<int64_t> modifiers, virtualKey;
    std::string combo;
    bool matches;
};

class MenuShortcutMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MenuShortcutMatch, FollowsTheItemsModifiers) {
    const MatchCase& c = GetParam();
    auto parts = menuComboParts(c.combo);
    ASSERT_TRUE(parts);
    std::optional<int64_t> comboKey;
    if (parts->named)
        if (auto code = cli::lookup(act::KEY_CODES, std::string_view(*parts->named)))
            comboKey = *code;
    EXPECT_EQ(menuShortcutMatches(c.itemChar, c.modifiers, c.virtualKey, *parts, comboKey),
              c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuShortcutMatch,
    ::testing::Values(
        MatchCase{"no modifiers matches plain command", "x", std::nullopt, std::nullopt, "cmd+x",
                  true},
        MatchCase{"no modifiers refuses shift", "x", std::nullopt, std::nullopt, "cmd+shift+x",
                  false},
        MatchCase{"shift bit matches shift", "x", 1, std::nullopt, "cmd+shift+x", true},
        MatchCase{"shift bit refuses plain", "x", 1, std::nullopt, "cmd+x", false},
        MatchCase{"no command bit", "x", 8, std::nullopt, "cmd+x", false},
        MatchCase{"no command with shift", "x", 9, std::nullopt, "cmd+shift+x", false},
        MatchCase{"upper case character", "S", 0, std::nullopt, "cmd+s", true},
        MatchCase{"combo needs command", "s", 0, std::nullopt, "ctrl+s", false},
        MatchCase{"named key by code", std::nullopt, 0, 36, "cmd+return", true},
        MatchCase{"named key other code", std::nullopt, 0, 48, "cmd+return", false},
        MatchCase{"unknown name never matches", std::nullopt, 0, 96, "cmd+f5", false}),
    CaseName());

TEST(MenuItemKeys, WritesModifiersInOrder) {
    EXPECT_EQ(menuItemKeys("S", std::nullopt, 1), "cmd+shift+s");
    EXPECT_EQ(menuItemKeys("q", std::nullopt, 7), "cmd+ctrl+alt+shift+q");
    EXPECT_EQ(menuItemKeys("q", std::nullopt, std::nullopt), "cmd+q");
    EXPECT_EQ(menuItemKeys(std::nullopt, "return", 8), "return");
    EXPECT_EQ(menuItemKeys(std::nullopt, std::nullopt, 0), std::nullopt);
    EXPECT_EQ(menuModifierMask(true, false, true), 5);
}

TEST(KeyMapFromTranslator, KeepsSingleLowerCaseScalars) {
    auto map = keyMapFromTranslator([](uint16_t k) -> std::optional<std::u16string> {
        switch (k) {
            case 0:
                return u"A";  // upper case: stored lower-cased
            case 1:
                return u"a";  // the same character: the lower code (0) wins
            case 2:
                return u" ";  // space never enters a map
            case 3:
                return u"\x7f";  // delete
            case 4:
                return u"ab";  // two characters
            case 5:
                return u"e\u0301";  // one character of two scalars
            case 6:
                return u"\U0001F600";
            case 7:
                return u"";
            default:
                return std::nullopt;
        }
    });
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("a"), 0);
    EXPECT_EQ(map.at("\U0001F600"), 6);
}

TEST(KeyCodeLookup, FallsBackOnlyWithoutAMap) {
    EXPECT_EQ(keyCode("n", std::nullopt), 45);
    EXPECT_EQ(keyCode("N", std::nullopt), 45);
    EXPECT_EQ(keyCode("q", std::nullopt), std::nullopt);
    EXPECT_EQ(keyCode("n", KeyboardLayoutMap{}), 45);
    EXPECT_EQ(keyCode("\u00e9", PLAIN), std::nullopt);
    EXPECT_EQ(keyCode("n", PLAIN), std::nullopt);
    EXPECT_EQ(keyCode("C", PLAIN, COMMAND), 34);
    EXPECT_EQ(keyCode("c", PLAIN), 8);
    EXPECT_EQ(keyCode("v", PLAIN, COMMAND), 9);
    EXPECT_EQ(keyCode("", PLAIN), std::nullopt);
}

}  // namespace
}  // namespace trel::act
