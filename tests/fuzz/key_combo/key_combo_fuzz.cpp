// Fuzz target: key combination texts as requests carry them (cmd+shift+s), through the typing
// grammar with and without a keyboard layout, the menu grammar and the shortcut texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "act/keyboard/key_combo.h"
#include "act/keyboard/key_tables.h"
#include "cli/output.h"

using namespace trel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string combo(reinterpret_cast<const char*>(data), size);
    static const act::KeyboardLayoutMap layout = {
        {"a", 0}, {"s", 1}, {"z", 6}, {"é", 19}, {"1", 18}};
    for (const auto* map : {static_cast<const act::KeyboardLayoutMap*>(nullptr), &layout}) {
        std::optional<act::KeyboardLayoutMap> m;
        if (map) m = *map;
        if (auto parsed = act::parseKeyCombo(combo, m, m)) {
            const uint64_t known = act::EVENT_FLAG_COMMAND | act::EVENT_FLAG_SHIFT |
                                   act::EVENT_FLAG_OPTION | act::EVENT_FLAG_CONTROL;
            // Only the four modifiers ever reach the posted event's flags.
            if ((parsed->second & ~known) != 0) std::abort();
        }
    }
    if (auto parts = act::menuComboParts(combo)) {
        if (parts->character && parts->named) std::abort();
        const int64_t mask = act::menuModifierMask(parts->shift, parts->option, parts->control);
        if (mask < 0 || mask > 15) std::abort();
        (void)act::menuShortcutMatches(parts->character, mask, std::nullopt, *parts, std::nullopt);
        (void)act::menuShortcutMatches(std::string("S"), 1, 1, *parts, 1);
        if (auto keys = act::menuItemKeys(parts->character, parts->named, mask))
            (void)cli::jsonLine(nlohmann::json{{"keys", *keys}});
    }
    return 0;
}
