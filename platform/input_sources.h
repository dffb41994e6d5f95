#pragma once
// Keyboard input sources: the current ASCII-capable keyboard layout, the translation of a key
// code through it, and the notification that the user selected another input source.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/observer_token.h"

namespace trel::platform {

// The answer of a key translation: the status (0: noErr) and the UTF-16 units produced.
struct KeyTranslation {
    int32_t status = 0;
    std::u16string units;
};

inline constexpr uint16_t KEY_ACTION_DOWN = 0;
inline constexpr uint32_t KEY_TRANSLATE_NO_DEAD_KEYS = 1;

class InputSources {
  public:
    virtual ~InputSources() = default;
    // The Unicode key-layout resource of the current ASCII-capable keyboard layout; nothing when
    // there is no such input source or it has no layout data. One exchange.
    virtual std::optional<std::string> currentASCIICapableLayoutData() = 0;
    // The hardware keyboard type. Local.
    virtual uint32_t keyboardType() = 0;
    // Translates one key through layout data, as the platform's key translation: at most
    // `maxUnits` units; `deadKeyState` is read and updated. Local, pure.
    virtual KeyTranslation translate(const std::string& layoutData, uint16_t keyCode,
                                     uint16_t keyAction, uint32_t modifierState,
                                     uint32_t keyboardType, uint32_t options,
                                     uint32_t& deadKeyState, size_t maxUnits) = 0;
    // Calls `handler` on the main run loop whenever the selected keyboard input source changes.
    virtual std::shared_ptr<ObserverToken> observeSelectedInputSourceChanged(
        std::function<void()> handler) = 0;
};

}  // namespace trel::platform
