#pragma once
// The input driver's key vocabulary: modifier names, named keys, the US ANSI fall-back, how a
// chord text splits into pieces and how a key resolves to a virtual key code (named key, the
// layout's Command layer, its plain layer, US ANSI). Shared by the driver and by the guard that
// refuses blocked chords, so both read a chord the same way. Pure apart from the keyboard-layout
// maps it fetches; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trel::backends {

// Stamped into every synthetic input event (source user data and event field 42), so that
// observers of the event stream can tell them from the user's: "TREL" in ASCII.
inline constexpr int64_t TREL_SYNTH_USER_DATA = 0x5452454C;

inline constexpr uint64_t FLAG_COMMAND = 0x100000;
inline constexpr uint64_t FLAG_SHIFT = 0x20000;
inline constexpr uint64_t FLAG_OPTION = 0x80000;
inline constexpr uint64_t FLAG_CONTROL = 0x40000;

struct ModifierKey {
    uint16_t code;
    uint64_t flag;
};

// By lower-case name ("cmd", "meta", "opt", ...).
std::optional<ModifierKey> modifierKey(std::string_view name);
// By lower-case name ("return", "delete" = forward delete, "backspace", "f1", ...).
std::optional<uint16_t> namedKeyCode(std::string_view name);
// The key typing one character unshifted on a US ANSI keyboard.
std::optional<uint16_t> usAnsiKeyCode(std::string_view character);

// Trimmed of white space at both ends, line breaks kept.
std::string trimBlanks(std::string_view text);

// Trimmed of white space and newlines, split at every "+", each piece trimmed of white space (not
// newlines); empty pieces dropped. A "+" is never a key.
std::vector<std::string> splitChord(std::string_view text);

// A named key, else (for exactly one character) the layout's Command layer when `withCommand`,
// its plain layer, then US ANSI. Lower-cased first: "A" is the key of "a", never a Shift chord.
std::optional<uint16_t> resolveKeyCode(std::string_view key, bool withCommand);

struct Modifiers {
    uint64_t flags = 0;
    std::vector<uint16_t> codes;  // in order of first appearance, each once
};
// Every entry lower-cased and split at "+" and ","; nothing when a piece names no modifier.
std::optional<Modifiers> parseModifiers(const std::vector<std::string>& mods);

// The pieces of a chord: its modifiers and its one key, the key's case kept. Nothing for no
// pieces, no key or two keys.
struct ChordPieces {
    Modifiers mods;
    std::string key;
};
std::optional<ChordPieces> chordPieces(std::string_view combo);

// What a chord presses: its flags and the key's code. Nothing when the driver would refuse it or
// type it as text.
struct PressedChord {
    uint64_t flags = 0;
    uint16_t keyCode = 0;
    friend bool operator==(const PressedChord&, const PressedChord&) = default;
};
std::optional<PressedChord> pressedChord(std::string_view combo);

// What a held-key text presses: the flags and every code in order (modifiers and keys, each
// once), and the codes of its non-modifier keys. Nothing for no pieces or an unresolvable key.
struct HeldKeys {
    uint64_t flags = 0;
    std::vector<uint16_t> codes;
    std::vector<uint16_t> keys;
};
std::optional<HeldKeys> heldKeys(std::string_view key);

}  // namespace trel::backends
