#include "ax/windows.h"

#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "ax/values.h"
#include "platform/services.h"

namespace trel::ax {

using platform::AXDictionary;
using platform::AXElement;

std::optional<AXDictionary> windowServerRow(uint32_t windowId) {
    platform::WindowServer* server = platform::services().windowServer;
    if (server == nullptr) return std::nullopt;
    auto list = server->copyWindowInfo(platform::WINDOW_LIST_INCLUDING_WINDOW, windowId);
    if (!list || list->array() == nullptr) return std::nullopt;
    const platform::AXArray& rows = *list->array();
    // The answer must be a list of rows; anything else is no answer.
    for (const auto& row : rows) {
        if (row.dictionary() == nullptr) return std::nullopt;
    }
    for (const auto& row : rows) {
        const AXDictionary& d = *row.dictionary();
        auto number = d.find(platform::WINDOW_NUMBER_KEY);
        if (number == d.end()) continue;
        // The number's unsigned 32-bit reading, as the platform's number bridging gives it.
        auto n = number->second.integer();
        if (n && static_cast<uint32_t>(*n) == windowId) return d;
    }
    return std::nullopt;
}

std::optional<platform::AXRect> windowServerBounds(const AXDictionary& row) {
    auto bounds = row.find(platform::WINDOW_BOUNDS_KEY);
    if (bounds == row.end()) return std::nullopt;
    return platform::rectFromDictionaryRepresentation(bounds->second);
}

std::vector<FreshWindow> freshAXWindows(pid_t pid) {
    const AXElement app = AXElement::application(pid);
    const std::vector<AXElement> windows = [&] {
        ScopedMessagingTimeout bounded(app, FRESH_WINDOWS_TIMEOUT_S);
        return elementsOf(copyAttr(app, "AXWindows"));
    }();
    std::vector<FreshWindow> fresh;
    for (const AXElement& window : windows) {
        if (auto id = axWindowNumber(window)) fresh.push_back({window, *id});
    }
    return fresh;
}

}  // namespace trel::ax
