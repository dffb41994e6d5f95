#pragma once
// Proofs, from fresh reads, that an element still belongs to the window and process the
// assistant named, and the readings of the user's focus around an act. Main thread only; every
// accessibility message is counted by the health rule. None of these fails loudly: a proof that
// cannot be made answers its refusal word or false.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::act {

// Exactly one of the two is present.
struct WindowProof {
    std::optional<platform::AXElement> window;
    std::optional<std::string> refusal;  // "window-unresolved", "window-gone", "foreign-window",
                                         // "not-in-ax-windows"
};

// One window-server lookup and one fresh read of the process's accessibility windows.
WindowProof provenWindow(int32_t pid, uint32_t windowId);

// Whether `element` lies in `window`: its AXWindow when it has one, else a climb of at most 40
// parent reads.
bool ancestryProven(const platform::AXElement& element, const platform::AXElement& window);

// {"frontPid", "keyWindowId"?, "focusedRole"?, "focusedHash"?, "cursor"?}: two to nine messages.
nlohmann::json focusState();

// The element's AXSelectedTextRange, or nothing (one message).
std::optional<platform::AXRange> selectionRange(const platform::AXElement& element);

// A Chromium-family browser by bundle identifier, or an Electron application by the framework
// inside its bundle. False for a process that is not running.
bool mutationAppIsChromium(int32_t pid);

}  // namespace trel::act
