#include "act/keyboard/key_combo.h"

#include <vector>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include "act/keyboard/keyboard_layout.h"

#include "act/keyboard/key_tables.h"
#include "ax/text.h"
#include "cli/lookup.h"

namespace trel::act {
namespace {

struct Modifier {
    std::string_view word;
    uint64_t flag;
};
constexpr Modifier MODIFIERS[] = {
    {"cmd", EVENT_FLAG_COMMAND},     {"command", EVENT_FLAG_COMMAND}, {"shift", EVENT_FLAG_SHIFT},
    {"alt", EVENT_FLAG_OPTION},      {"option", EVENT_FLAG_OPTION},   {"ctrl", EVENT_FLAG_CONTROL},
    {"control", EVENT_FLAG_CONTROL},
};

std::optional<uint64_t> modifierFlag(std::string_view part) {
    for (const auto& m : MODIFIERS)
        if (m.word == part) return m.flag;
    return std::nullopt;
}

std::vector<std::string> splitParts(const std::string& lower) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= lower.size()) {
        size_t plus = lower.find('+', start);
        if (plus == std::string::npos) plus = lower.size();
        if (plus > start) parts.push_back(lower.substr(start, plus - start));
        start = plus + 1;
    }
    return parts;
}

// White space but not line breaks, at both ends.
std::string trimSpaces(const std::string& s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    auto blank = [](UChar32 c) {
        return u_isUWhiteSpace(c) && c != '\n' && c != '\r' && c != 0x0B && c != 0x0C &&
               c != 0x85 && c != 0x2028 && c != 0x2029;
    };
    int32_t begin = 0, end = u.length();
    while (begin < end && blank(u.char32At(begin))) begin = u.moveIndex32(begin, 1);
    while (end > begin) {
        int32_t prev = u.moveIndex32(end, -1);
        if (!blank(u.char32At(prev))) break;
        end = prev;
    }
    std::string out;
    u.tempSubStringBetween(begin, end).toUTF8String(out);
    return out;
}

}  // namespace

std::optional<std::pair<uint16_t, uint64_t>> parseKeyCombo(
    std::string_view combo, const std::optional<act::KeyboardLayoutMap>& map,
    const std::optional<act::KeyboardLayoutMap>& commandMap) {
    std::vector<std::string> parts = splitParts(ax::lowercased(combo));
    if (parts.empty()) return std::nullopt;
    uint64_t flags = 0;
    std::optional<uint16_t> named;
    std::optional<std::string> character;
    for (const std::string& part : parts) {
        if (auto flag = modifierFlag(part)) {
            flags |= *flag;
            continue;
        }
        if (named || character) return std::nullopt;
        if (auto code = cli::lookup(act::KEY_CODES, std::string_view(part))) {
            named = *code;
        } else if (cli::contains(act::KEY_COMBO_CHARACTERS, std::string_view(part))) {
            character = part;
        } else {
            return std::nullopt;
        }
    }
    if (named) return std::make_pair(*named, flags);
    if (!character) return std::nullopt;
    std::optional<uint16_t> code;
    if ((flags & EVENT_FLAG_COMMAND) != 0 && commandMap && !commandMap->empty()) {
        auto it = commandMap->find(*character);
        if (it != commandMap->end()) code = it->second;
    }
    if (!code) code = keyCode(*character, map);
    if (!code) return std::nullopt;
    return std::make_pair(*code, flags);
}

std::optional<ComboParts> menuComboParts(std::string_view combo) {
    std::vector<std::string> parts = splitParts(ax::lowercased(combo));
    ComboParts out;
    std::optional<std::string> key;
    for (const std::string& raw : parts) {
        std::string part = trimSpaces(raw);
        if (auto flag = modifierFlag(part)) {
            out.command |= *flag == EVENT_FLAG_COMMAND;
            out.shift |= *flag == EVENT_FLAG_SHIFT;
            out.option |= *flag == EVENT_FLAG_OPTION;
            out.control |= *flag == EVENT_FLAG_CONTROL;
            continue;
        }
        if (key || part.empty()) return std::nullopt;
        key = part;
    }
    if (!key) return std::nullopt;
    if (ax::characterCount(*key) == 1)
        out.character = *key;
    else
        out.named = *key;
    return out;
}

int64_t menuModifierMask(bool shift, bool option, bool control) {
    return (shift ? MENU_MOD_SHIFT : 0) + (option ? MENU_MOD_OPTION : 0) +
           (control ? MENU_MOD_CONTROL : 0);
}

bool menuShortcutMatches(const std::optional<std::string>& itemChar,
                         std::optional<int64_t> itemModifiers,
                         std::optional<int64_t> itemVirtualKey, const ComboParts& combo,
                         std::optional<int64_t> comboVirtualKey) {
    if (!combo.command) return false;
    if (itemModifiers) {
        if ((*itemModifiers & MENU_MOD_NO_COMMAND) != 0) return false;
        if ((*itemModifiers & 7) != menuModifierMask(combo.shift, combo.option, combo.control))
            return false;
    } else if (combo.shift || combo.option || combo.control) {
        return false;
    }
    if (combo.character) {
        if (!itemChar || ax::characterCount(*itemChar) != 1) return false;
        return ax::lowercased(*itemChar) == ax::lowercased(*combo.character);
    }
    if (combo.named) {
        if (!itemVirtualKey || !comboVirtualKey) return false;
        return *itemVirtualKey == *comboVirtualKey;
    }
    return false;
}

std::optional<std::string> menuItemKeys(const std::optional<std::string>& character,
                                        const std::optional<std::string>& named,
                                        std::optional<int64_t> modifiers) {
    std::optional<std::string> key;
    if (character && ax::characterCount(*character) == 1)
        key = ax::lowercased(*character);
    else if (named)
        key = *named;
    if (!key) return std::nullopt;
    int64_t m = modifiers.value_or(0);
    std::string text;
    if ((m & MENU_MOD_NO_COMMAND) == 0) text += "cmd+";
    if ((m & MENU_MOD_CONTROL) != 0) text += "ctrl+";
    if ((m & MENU_MOD_OPTION) != 0) text += "alt+";
    if ((m & MENU_MOD_SHIFT) != 0) text += "shift+";
    return text + *key;
}

}  // namespace trel::act
