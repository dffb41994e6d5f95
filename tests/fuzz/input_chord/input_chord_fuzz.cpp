// Fuzz target: chord, held-key and modifier texts as the daemon's input requests carry them,
// through the driver's parser and the guard's blocked-chord tests, over a keyboard layout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "act/keyboard/key_tables.h"
#include "backends/input/key_chord.h"
#include "daemon/chain/guarded_backend.h"

using namespace trel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool layout = [] {
        std::lock_guard<std::mutex> lock(act::keyboardLayoutLock);
        act::keyboardLayoutMapCache =
            act::KeyboardLayoutMaps{act::KeyboardLayoutMap{{"a", 12}, {"q", 0}, {"\xc3\xa9", 19}},
                                    act::KeyboardLayoutMap{{"a", 12}, {"q", 13}}};
        return true;
    }();
    (void)layout;
    const std::string text(reinterpret_cast<const char*>(data), size);
    constexpr uint64_t KNOWN = backends::FLAG_COMMAND | backends::FLAG_SHIFT |
                               backends::FLAG_OPTION | backends::FLAG_CONTROL;
    for (const std::string& piece : backends::splitChord(text))
        if (piece.empty() || piece.find('+') != std::string::npos) std::abort();
    if (auto chord = backends::pressedChord(text)) {
        if ((chord->flags & ~KNOWN) != 0 || chord->keyCode > 127) std::abort();
    }
    if (auto held = backends::heldKeys(text)) {
        if ((held->flags & ~KNOWN) != 0 || held->keys.size() > held->codes.size()) std::abort();
    }
    if (auto mods = backends::parseModifiers({text, text})) {
        if ((mods->flags & ~KNOWN) != 0 || mods->codes.size() > 4) std::abort();
    }
    (void)daemon::guardBlocksCombo(text);
    (void)daemon::guardBlocksHeldKeys(text);
    return 0;
}
