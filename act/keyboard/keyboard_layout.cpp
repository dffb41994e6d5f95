#include "act/keyboard/keyboard_layout.h"

#include <thread>

#include <unicode/unistr.h>

#include "act/keyboard/key_tables.h"
#include "ax/text.h"
#include "cli/lookup.h"
#include "platform/runloop.h"
#include "platform/services.h"

namespace trel::act {
namespace {

// Static initialisation runs on the main thread.
const std::thread::id MAIN_THREAD = std::this_thread::get_id();

constexpr uint16_t KEY_CODE_LIMIT = 128;
constexpr size_t KEY_TRANSLATE_MAX_UNITS = 4;

std::optional<act::KeyboardLayoutMap> nonEmpty(act::KeyboardLayoutMap map) {
    if (map.empty()) return std::nullopt;
    return map;
}

// Steps of the build that run on the main thread.
act::KeyboardLayoutMaps buildOnMain() {
    {
        std::lock_guard<std::mutex> lock(act::keyboardLayoutLock);
        platform::InputSources* sources = platform::services().inputSources;
        if (!act::keyboardLayoutObserver && sources != nullptr) {
            act::keyboardLayoutObserver = sources->observeSelectedInputSourceChanged([] {
                std::lock_guard<std::mutex> inner(act::keyboardLayoutLock);
                act::keyboardLayoutMapCache.reset();
            });
        }
        if (act::keyboardLayoutMapCache) return *act::keyboardLayoutMapCache;
    }
    // The layout is read and translated without the lock.
    act::KeyboardLayoutMaps maps;
    if (platform::InputSources* sources = platform::services().inputSources) {
        if (auto data = sources->currentASCIICapableLayoutData()) {
            uint32_t type = sources->keyboardType();
            maps.plain = nonEmpty(keyMapFromLayoutData(*data, type, 0));
            maps.command = nonEmpty(keyMapFromLayoutData(*data, type, act::KEY_MAP_COMMAND_STATE));
        }
    }
    std::lock_guard<std::mutex> lock(act::keyboardLayoutLock);
    act::keyboardLayoutMapCache = maps;
    return maps;
}

std::optional<uint16_t> lookup(const act::KeyboardLayoutMap& map, const std::string& c) {
    auto it = map.find(c);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::string firstLowerCharacter(std::string_view text) {
    return ax::firstCharacters(ax::lowercased(text), 1);
}

act::KeyboardLayoutMap keyMapFromTranslator(
    const std::function<std::optional<std::u16string>(uint16_t)>& translate) {
    act::KeyboardLayoutMap map;
    for (uint16_t k = 0; k < KEY_CODE_LIMIT; ++k) {
        auto units = translate(k);
        if (!units) continue;
        icu::UnicodeString u(false, units->data(), static_cast<int32_t>(units->size()));
        std::string utf8;
        u.toUTF8String(utf8);
        std::string lower = ax::lowercased(utf8);
        if (ax::characterCount(lower) != 1) continue;
        icu::UnicodeString l = icu::UnicodeString::fromUTF8(lower);
        if (l.countChar32() != 1) continue;
        UChar32 scalar = l.char32At(0);
        if (scalar <= 0x20 || scalar == 0x7F) continue;
        map.try_emplace(lower, k);
    }
    return map;
}

act::KeyboardLayoutMap keyMapFromLayoutData(const std::string& data, uint32_t keyboardType,
                                            uint32_t modifierKeyState) {
    if (data.empty()) return {};
    platform::InputSources* sources = platform::services().inputSources;
    if (sources == nullptr) return {};
    return keyMapFromTranslator([&](uint16_t k) -> std::optional<std::u16string> {
        uint32_t deadKeyState = 0;
        platform::KeyTranslation t = sources->translate(
            data, k, platform::KEY_ACTION_DOWN, modifierKeyState, keyboardType,
            platform::KEY_TRANSLATE_NO_DEAD_KEYS, deadKeyState, KEY_TRANSLATE_MAX_UNITS);
        if (t.status != 0 || t.units.empty()) return std::nullopt;
        return t.units;
    });
}

act::KeyboardLayoutMaps currentKeyboardLayoutMaps() {
    {
        std::lock_guard<std::mutex> lock(act::keyboardLayoutLock);
        if (act::keyboardLayoutMapCache) return *act::keyboardLayoutMapCache;
    }
    if (std::this_thread::get_id() == MAIN_THREAD) return buildOnMain();
    act::KeyboardLayoutMaps maps;
    platform::RunLoop::main().queue().sync([&] { maps = buildOnMain(); });
    return maps;
}

std::optional<uint16_t> keyCode(std::string_view character,
                                const std::optional<act::KeyboardLayoutMap>& map) {
    std::string c = firstLowerCharacter(character);
    if (c.empty()) return std::nullopt;
    if (map && !map->empty()) return lookup(*map, c);
    return cli::lookup(act::KEY_CODES_US_FALLBACK, std::string_view(c));
}

std::optional<uint16_t> keyCode(std::string_view character,
                                const std::optional<act::KeyboardLayoutMap>& map,
                                const std::optional<act::KeyboardLayoutMap>& commandMap) {
    std::string c = firstLowerCharacter(character);
    if (c.empty()) return std::nullopt;
    if (commandMap && !commandMap->empty())
        if (auto code = lookup(*commandMap, c)) return code;
    return keyCode(c, map);
}

std::optional<uint16_t> keyCode(std::string_view character, bool command) {
    act::KeyboardLayoutMaps maps = currentKeyboardLayoutMaps();
    if (command) return keyCode(character, maps.plain, maps.command);
    return keyCode(character, maps.plain);
}

}  // namespace trel::act
