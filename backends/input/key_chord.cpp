#include "backends/input/key_chord.h"

#include <algorithm>
#include <array>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "act/keyboard/key_tables.h"
#include "act/keyboard/keyboard_layout.h"
#include "ax/text.h"

namespace trel::backends {
namespace {

struct NamedModifier {
    std::string_view name;
    ModifierKey key;
};
constexpr std::array<NamedModifier, 10> MODIFIER_KEY_CODES{{
    {"cmd", {55, FLAG_COMMAND}},
    {"command", {55, FLAG_COMMAND}},
    {"super", {55, FLAG_COMMAND}},
    {"meta", {55, FLAG_COMMAND}},
    {"shift", {56, FLAG_SHIFT}},
    {"alt", {58, FLAG_OPTION}},
    {"option", {58, FLAG_OPTION}},
    {"opt", {58, FLAG_OPTION}},
    {"ctrl", {59, FLAG_CONTROL}},
    {"control", {59, FLAG_CONTROL}},
}};

using Code = std::pair<std::string_view, uint16_t>;
constexpr std::array<Code, 43> NAMED_KEY_CODES{{
    {"return", 36},  {"enter", 36},       {"kp_enter", 76},     {"tab", 48},
    {"space", 49},   {"backspace", 51},   {"delete", 117},      {"forwarddelete", 117},
    {"escape", 53},  {"esc", 53},         {"left", 123},        {"right", 124},
    {"down", 125},   {"up", 126},         {"home", 115},        {"end", 119},
    {"pageup", 116}, {"page_up", 116},    {"pagedown", 121},    {"page_down", 121},
    {"minus", 27},   {"equal", 24},       {"comma", 43},        {"period", 47},
    {"slash", 44},   {"backslash", 42},   {"semicolon", 41},    {"quote", 39},
    {"grave", 50},   {"bracketleft", 33}, {"bracketright", 30}, {"f1", 122},
    {"f2", 120},     {"f3", 99},          {"f4", 118},          {"f5", 96},
    {"f6", 97},      {"f7", 98},          {"f8", 100},          {"f9", 101},
    {"f10", 109},    {"f11", 103},        {"f12", 111},
}};

constexpr std::array<Code, 47> US_ANSI_CHAR_CODES{{
    {"a", 0},   {"s", 1},  {"d", 2},  {"f", 3},  {"h", 4},  {"g", 5},  {"z", 6},  {"x", 7},
    {"c", 8},   {"v", 9},  {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16},
    {"t", 17},  {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"=", 24},
    {"9", 25},  {"7", 26}, {"-", 27}, {"8", 28}, {"0", 29}, {"]", 30}, {"o", 31}, {"u", 32},
    {"[", 33},  {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"'", 39}, {"k", 40}, {";", 41},
    {"\\", 42}, {",", 43}, {"/", 44}, {"n", 45}, {"m", 46}, {".", 47}, {"`", 50},
}};

template <class Table>
std::optional<uint16_t> find(const Table& table, std::string_view key) {
    for (const auto& [name, code] : table)
        if (name == key) return code;
    return std::nullopt;
}

bool isLineBreak(UChar32 c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

}  // namespace

std::string trimBlanks(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    auto blank = [](UChar32 c) { return u_isUWhiteSpace(c) && !isLineBreak(c); };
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

namespace {

std::optional<uint16_t> lookUp(const std::optional<act::KeyboardLayoutMap>& map,
                               const std::string& character) {
    if (!map || map->empty()) return std::nullopt;
    auto it = map->find(character);
    if (it == map->end()) return std::nullopt;
    return it->second;
}

void addOnce(std::vector<uint16_t>& codes, uint16_t code) {
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
}

}  // namespace

std::optional<ModifierKey> modifierKey(std::string_view name) {
    for (const auto& m : MODIFIER_KEY_CODES)
        if (m.name == name) return m.key;
    return std::nullopt;
}

std::optional<uint16_t> namedKeyCode(std::string_view name) {
    return find(NAMED_KEY_CODES, name);
}

std::optional<uint16_t> usAnsiKeyCode(std::string_view character) {
    return find(US_ANSI_CHAR_CODES, character);
}

std::vector<std::string> splitChord(std::string_view text) {
    const std::string whole = ax::trimmedWhitespace(text);
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= whole.size()) {
        size_t plus = whole.find('+', start);
        if (plus == std::string::npos) plus = whole.size();
        if (plus > start) {
            std::string piece = trimBlanks(std::string_view(whole).substr(start, plus - start));
            if (!piece.empty()) pieces.push_back(std::move(piece));
        }
        start = plus + 1;
    }
    return pieces;
}

std::optional<uint16_t> resolveKeyCode(std::string_view key, bool withCommand) {
    const std::string lower = ax::trimmedWhitespace(ax::lowercased(key));
    if (auto code = namedKeyCode(lower)) return code;
    if (ax::characterCount(lower) != 1) return std::nullopt;
    const act::KeyboardLayoutMaps maps = act::currentKeyboardLayoutMaps();
    if (withCommand)
        if (auto code = lookUp(maps.command, lower)) return code;
    if (auto code = lookUp(maps.plain, lower)) return code;
    return usAnsiKeyCode(lower);
}

std::optional<Modifiers> parseModifiers(const std::vector<std::string>& mods) {
    Modifiers out;
    for (const std::string& entry : mods) {
        const std::string lower = ax::lowercased(entry);
        size_t start = 0;
        while (start <= lower.size()) {
            size_t cut = lower.find_first_of("+,", start);
            if (cut == std::string::npos) cut = lower.size();
            if (cut > start) {
                const std::string piece =
                    ax::trimmedWhitespace(std::string_view(lower).substr(start, cut - start));
                if (!piece.empty()) {
                    auto m = modifierKey(piece);
                    if (!m) return std::nullopt;
                    out.flags |= m->flag;
                    addOnce(out.codes, m->code);
                }
            }
            start = cut + 1;
        }
    }
    return out;
}

std::optional<ChordPieces> chordPieces(std::string_view combo) {
    std::optional<std::string> key;
    ChordPieces out;
    for (const std::string& piece : splitChord(combo)) {
        if (auto m = modifierKey(ax::lowercased(piece))) {
            out.mods.flags |= m->flag;
            addOnce(out.mods.codes, m->code);
            continue;
        }
        if (key) return std::nullopt;
        key = piece;
    }
    if (!key) return std::nullopt;
    out.key = std::move(*key);
    return out;
}

std::optional<PressedChord> pressedChord(std::string_view combo) {
    auto pieces = chordPieces(combo);
    if (!pieces) return std::nullopt;
    auto code = resolveKeyCode(pieces->key, (pieces->mods.flags & FLAG_COMMAND) != 0);
    if (!code) return std::nullopt;
    return PressedChord{pieces->mods.flags, *code};
}

std::optional<HeldKeys> heldKeys(std::string_view key) {
    const std::vector<std::string> pieces = splitChord(key);
    if (pieces.empty()) return std::nullopt;
    HeldKeys out;
    for (const std::string& piece : pieces) {
        if (auto m = modifierKey(ax::lowercased(piece))) {
            out.flags |= m->flag;
            addOnce(out.codes, m->code);
            continue;
        }
        auto code = resolveKeyCode(piece, (out.flags & FLAG_COMMAND) != 0);
        if (!code) return std::nullopt;
        addOnce(out.codes, *code);
        addOnce(out.keys, *code);
    }
    return out;
}

}  // namespace trel::backends
