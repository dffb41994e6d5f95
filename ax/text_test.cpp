#include "ax/text.h"

#include <gtest/gtest.h>

namespace trel::ax {
namespace {

struct CollapseCase {
    const char* text;
    const char* collapsed;
};

TEST(TextTest, CollapseWhitespace) {
    const CollapseCase cases[] = {
        {"", ""},
        {"   \t\n ", ""},
        {"a", "a"},
        {"  a  b ", "a b"},
        {"a\nb\r\nc\td", "a b c d"},
        {"a\u00a0\u2003b\u3000c", "a b c"},  // no-break, em and ideographic spaces
        {"x\u2028y\u2029z", "x y z"},        // line and paragraph separators
        {"a\u200bb", "a\u200bb"},            // a zero-width space is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(axCollapseWhitespace(c.text), c.collapsed) << c.text;
}

TEST(TextTest, TrimmedWhitespace) {
    EXPECT_EQ(trimmedWhitespace("  Save\n"), "Save");
    EXPECT_EQ(trimmedWhitespace(" \u00a0 "), "");
    EXPECT_EQ(trimmedWhitespace(" a  b "), "a  b");
}

TEST(TextTest, CharactersAreGraphemeClusters) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character
    const std::string text = "e\u0301" + family + "xyz";
    EXPECT_EQ(characterCount(text), 5);
    EXPECT_EQ(firstCharacters(text, 1), "e\u0301");
    EXPECT_EQ(firstCharacters(text, 2), "e\u0301" + family);
    EXPECT_EQ(firstCharacters(text, 0), "");
    EXPECT_EQ(firstCharacters(text, 99), text);
    EXPECT_EQ(lastCharacters(text, 4), family + "xyz");
    EXPECT_EQ(firstCharacters(std::string(200, 'v'), 80), std::string(80, 'v'));
}

TEST(TextTest, Utf16LengthAndRepair) {
    EXPECT_EQ(utf16Length(""), 0);
    EXPECT_EQ(utf16Length("ab"), 2);
    EXPECT_EQ(utf16Length("\u00e9"), 1);
    EXPECT_EQ(utf16Length("\U0001F600ab"), 4);
    EXPECT_EQ(repairedUtf8("ok \u00e9"), "ok \u00e9");
    EXPECT_EQ(repairedUtf8("a\xff"
                           "b"),
              "a\uFFFDb");
    EXPECT_EQ(repairedUtf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // an encoded lone surrogate
}

struct FindCase {
    const char* haystack;
    const char* needle;
    int64_t from;
    std::optional<platform::AXRange> found;
};

TEST(TextTest, SearchFindsWholeCharactersUnderCanonicalEquivalence) {
    const FindCase cases[] = {
        {"hello world", "world", 0, platform::AXRange{6, 5}},
        {"abcabc", "abc", 1, platform::AXRange{3, 3}},
        {"abc", "ABC", 0, std::nullopt},                           // case-sensitive
        {"\U0001F600ab", "ab", 0, platform::AXRange{2, 2}},        // UTF-16 offsets
        {"caf\u00e9!", "cafe\u0301", 0, platform::AXRange{0, 4}},  // decomposed needle
        {"cafe\u0301!", "caf\u00e9", 0, platform::AXRange{0, 5}},  // decomposed text
        {"cafe\u0301", "cafe", 0, std::nullopt},                   // never part of a character
        {"abc", "", 0, std::nullopt},
        {"", "a", 0, std::nullopt},
        {"abc", "c", 3, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SearchableText(c.haystack).find(c.needle, c.from), c.found)
            << c.haystack << " / " << c.needle;
    }
}

struct SecureCase {
    const char* role;
    std::optional<std::string> subrole;
    bool secure;
};

TEST(TextTest, SecureField) {
    const SecureCase cases[] = {
        {"AXTextField", "AXSecureTextField", true}, {"AXTextField", std::nullopt, false},
        {"AXSecureTextField", std::nullopt, true},  {"AXTextField", "PasswordEntry", true},
        {"AXButton", "AXCloseButton", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(axIsSecureField(c.role, c.subrole), c.secure) << c.role;
    }
}

struct SecretCase {
    const char* label;
    bool forText;
    bool forOther;
};

TEST(TextTest, LabelNamesSecret) {
    const SecretCase cases[] = {
        {"Your Passphrase", true, true},
        {"Passcode", true, true},
        {"new passwd", true, true},
        {"PASSWORD", true, true},
        {"PIN", true, false},
        {"PIN code", true, false},
        {"Enter your pin:", true, false},
        {"pin\u00e9", false, false},  // one word, not "pin"
        {"Pinned", false, false},
        {"spin", false, false},
        {"Spinner", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(axLabelNamesSecret(c.label, true), c.forText) << c.label;
        EXPECT_EQ(axLabelNamesSecret(c.label, false), c.forOther) << c.label;
    }
}

TEST(TextTest, TextVersionVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "14650fb0739d0383"},       {"abc", "e16801510db89efd"},
        {"abd", "e167fa510db89318"},    {"3500", "6820b18154a8877"},  // 15 digits: no leading zero
        {"\u00e9", "99850a00c486b16b"},
    };
    for (const auto& [text, version] : cases) EXPECT_EQ(boundedTextVersion(text), version) << text;
}

TEST(TextTest, Lowercased) {
    EXPECT_EQ(lowercased("AXGroup"), "axgroup");
    EXPECT_EQ(lowercased("\u00c9T\u00c9"), "\u00e9t\u00e9");
}

}  // namespace
}  // namespace trel::ax
