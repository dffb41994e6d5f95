#include "act/keyboard/key_tables.h"

namespace trel::act {

std::mutex keyboardLayoutLock;
std::optional<KeyboardLayoutMaps> keyboardLayoutMapCache;
std::shared_ptr<platform::ObserverToken> keyboardLayoutObserver;

}  // namespace trel::act
