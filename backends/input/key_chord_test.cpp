// How chord texts split and resolve; the driver and the guard both read chords through these.
#include "backends/input/key_chord.h"

#include <gtest/gtest.h>

#include "act/keyboard/key_tables.h"
#include "tests/support/case_names.h"

namespace trel::backends {
namespace {

using Pieces = std::vector<std::string>;

class KeyChordTest : public ::testing::Test {
  protected:
    // The US ANSI fall-back only: no layout maps.
    void SetUp() override {
        std::lock_guard<std::mutex> lock(act::keyboardLayoutLock);
        act::keyboardLayoutMapCache = act::KeyboardLayoutMaps{};
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(act::keyboardLayoutLock);
        act::keyboardLayoutMapCache.reset();
    }
};

struct SplitCase {
    std::string name, text;
    Pieces pieces;
};
class Splitting : public KeyChordTest, public ::testing::WithParamInterface<SplitCase> {};
TEST_P(Splitting, DropsEmptyPiecesAndTrimsBlanks) {
    EXPECT_EQ(splitChord(GetParam().text), GetParam().pieces);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, Splitting,
    ::testing::Values(SplitCase{"plain", "cmd+a", {"cmd", "a"}},
                      SplitCase{"blanks and doubled plus", "  Cmd ++ A\t", {"Cmd", "A"}},
                      SplitCase{"only plus signs", "+++", {}},
                      SplitCase{"blank pieces go", "cmd+ +a", {"cmd", "a"}},
                      SplitCase{"line breaks at the ends go", "\ncmd+a\n", {"cmd", "a"}},
                      SplitCase{"a line break inside a piece stays", "cmd+\na", {"cmd", "\na"}},
                      SplitCase{"empty", "", {}}),
    tests::support::CaseName{});

TEST_F(KeyChordTest, ModifiersUnionTheirFlagsAndListEachKeyOnce) {
    auto m = parseModifiers({"Cmd, shift", "command+opt", " "});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->flags, FLAG_COMMAND | FLAG_SHIFT | FLAG_OPTION);
    EXPECT_EQ(m->codes, (std::vector<uint16_t>{55, 56, 58}));
    EXPECT_FALSE(parseModifiers({"cmd", "fn"}));
    auto none = parseModifiers({});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->flags, 0u);
    EXPECT_TRUE(none->codes.empty());
}

struct ChordCase {
    std::string name, combo;
    std::optional<PressedChord> pressed;
};
class Chords : public KeyChordTest, public ::testing::WithParamInterface<ChordCase> {};
TEST_P(Chords, ResolveToFlagsAndAKeyCode) {
    EXPECT_EQ(pressedChord(GetParam().combo), GetParam().pressed);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, Chords,
    ::testing::Values(ChordCase{"command q", "cmd+q", PressedChord{FLAG_COMMAND, 12}},
                      ChordCase{"aliases and order", "q + META", PressedChord{FLAG_COMMAND, 12}},
                      ChordCase{"option escape", "option+cmd+escape",
                                PressedChord{FLAG_COMMAND | FLAG_OPTION, 53}},
                      ChordCase{"esc", "esc", PressedChord{0, 53}},
                      ChordCase{"punctuation", "cmd+/", PressedChord{FLAG_COMMAND, 44}},
                      ChordCase{"grave", "`", PressedChord{0, 50}},
                      ChordCase{"pages", "page_down", PressedChord{0, 121}},
                      ChordCase{"two keys", "a+b", std::nullopt},
                      ChordCase{"modifiers only", "cmd+shift", std::nullopt},
                      ChordCase{"unknown character", "cmd+\xc3\xa9", std::nullopt}),
    tests::support::CaseName{});

TEST_F(KeyChordTest, HeldKeysListModifiersAndKeysInOrder) {
    auto held = heldKeys("shift+a+cmd+a+b");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->flags, FLAG_SHIFT | FLAG_COMMAND);
    EXPECT_EQ(held->codes, (std::vector<uint16_t>{56, 0, 55, 11}));
    EXPECT_EQ(held->keys, (std::vector<uint16_t>{0, 11}));
    EXPECT_FALSE(heldKeys("a+zz"));
    EXPECT_FALSE(heldKeys("+"));
}

}  // namespace
}  // namespace trel::backends
