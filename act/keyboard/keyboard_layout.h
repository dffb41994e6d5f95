#pragma once
// The current keyboard layout as two maps from a lower-case character to the virtual key code
// that types it (the plain layer and the layer in force while Command is held), cached for the
// process and cleared when the user selects another input source, and the key-code lookups over
// them with the US fall-back for a missing layout.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "act/keyboard/key_tables.h"

namespace trel::act {

// Key codes 0-127 through `translate`; the lowest code producing a character wins. Keys are
// single lower-case Unicode scalars above U+0020, not U+007F.
act::KeyboardLayoutMap keyMapFromTranslator(
    const std::function<std::optional<std::u16string>(uint16_t)>& translate);
// The map of a layer of a Unicode key-layout resource (empty for empty data).
act::KeyboardLayoutMap keyMapFromLayoutData(const std::string& data, uint32_t keyboardType,
                                            uint32_t modifierKeyState);

// The cached maps, built first when the cache is unset. Any thread: off the main thread the
// build runs on the main run loop, which must be serving its queue.
act::KeyboardLayoutMaps currentKeyboardLayoutMaps();

// The plain map (US fall-back only when it is absent or empty).
std::optional<uint16_t> keyCode(std::string_view character,
                                const std::optional<act::KeyboardLayoutMap>& map);
// The Command map first, then the plain rule.
std::optional<uint16_t> keyCode(std::string_view character,
                                const std::optional<act::KeyboardLayoutMap>& map,
                                const std::optional<act::KeyboardLayoutMap>& commandMap);
// Over the current layout maps.
std::optional<uint16_t> keyCode(std::string_view character, bool command);

// The first character (grapheme cluster) of the lower-cased text; "" for an empty text.
std::string firstLowerCharacter(std::string_view text);

}  // namespace trel::act
