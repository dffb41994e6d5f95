#include "act/mutate/mutation_precondition.h"

#include <vector>

#include "act/focus/synthetic_focus.h"
#include "act/keyboard/key_combo.h"
#include "act/keyboard/key_tables.h"
#include "act/keyboard/keyboard_layout.h"
#include "act/menus/menu_shortcut.h"
#include "act/mutate/mutation_state.h"
#include "act/mutate/proofs.h"
#include "act/mutate/request.h"
#include "ax/private_symbols.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "ax/windows.h"
#include "cli/lookup.h"
#include "platform/services.h"

namespace trel::act {
namespace {

using nlohmann::json;
using platform::AXElement;

bool settable(const AXElement& element, std::string_view attribute) {
    auto r = platform::ax().isAttributeSettable(element, attribute);
    return r.ok() && r.value;
}

json keyboardAmbiguous(size_t windows) {
    json r = refusal("keyboard-ambiguous");
    r["windows"] = static_cast<int64_t>(windows);
    return r;
}

bool focusedElementIsSecure(int32_t pid) {
    auto focused = ax::elementOf(ax::copyAttr(AXElement::application(pid), "AXFocusedUIElement"));
    if (!focused) return false;
    return ax::axIsSecureField(ax::axRole(*focused), ax::axString(*focused, "AXSubrole"));
}

}  // namespace

std::vector<std::string> requestCombos(const json& request) {
    std::vector<std::string> combos;
    if (!request.is_object()) return combos;
    auto it = request.find("keys");
    if (it == request.end() || !it->is_array()) return combos;
    for (const json& k : *it)
        if (!k.is_string()) return {};
    for (const json& k : *it) combos.push_back(k.get<std::string>());
    return combos;
}

std::optional<json> mutationPrecondition(std::string_view action, const AXElement& element,
                                         int32_t pid, uint32_t windowId, const std::string& role,
                                         const std::string& text, const json& request) {
    if (action == "press") {
        if (ax::supportsPress(element)) return std::nullopt;
        return refusal("press-unsupported");
    }
    if (action == "insert-text" || action == "set-value") {
        std::string_view attribute = action == "insert-text" ? "AXSelectedText" : "AXValue";
        bool canSet = settable(element, attribute);
        if (!cli::contains(act::MUTATION_TEXT_ROLES, std::string_view(role)) || !canSet ||
            text.empty())
            return refusal("not-a-text-target");
        if (action == "set-value") return std::nullopt;
        if (selectionRange(element)) return std::nullopt;
        return refusal("selection-unavailable");
    }
    if (action == "keys") {
        std::vector<uint32_t> candidates = keyCandidateWindows(pid);
        bool candidate = false;
        for (uint32_t w : candidates) candidate = candidate || w == windowId;
        if (!candidate) return keyboardAmbiguous(candidates.size());
        if (focusedWindowNumber(pid) != windowId &&
            (ax::slpsPostEventRecordToFn == nullptr || ax::getProcessForPIDFn == nullptr ||
             ax::axGetWindowFn == nullptr))
            return keyboardAmbiguous(candidates.size());
        if (focusedElementIsSecure(pid)) return refusal("secure-field");
        std::vector<std::string> combos = requestCombos(request);
        if (text.empty() && combos.empty()) return refusal("invalid-request");
        if (combos.empty()) return std::nullopt;
        act::KeyboardLayoutMaps maps = currentKeyboardLayoutMaps();
        for (const std::string& combo : combos) {
            if (parseKeyCombo(combo, maps.plain, maps.command)) continue;
            auto parts = menuComboParts(combo);
            bool routed = parts && parts->command && menuRouteApplies(pid) &&
                          cachedMenuShortcutItem(pid, combo).has_value();
            if (!routed) return refusal("unsupported-key");
        }
        return std::nullopt;
    }
    if (action == "click") {
        if (ax::slEventPostToPidFn == nullptr) return refusal("click-route-missing");
        auto position = ax::axPoint(element, "AXPosition");
        auto size = ax::axSize(element, "AXSize");
        if (!position || !size || !(size->width > 0) || !(size->height > 0))
            return refusal("target-clipped");
        auto row = ax::windowServerRow(windowId);
        if (!row) return refusal("target-clipped");
        auto bounds = ax::windowServerBounds(*row);
        if (!bounds) return refusal("target-clipped");
        double cx = position->x + size->width / 2, cy = position->y + size->height / 2;
        // CGRectContainsPoint: the minimum edges are inside, the maximum edges outside.
        bool inside = cx >= bounds->origin.x && cx < bounds->origin.x + bounds->size.width &&
                      cy >= bounds->origin.y && cy < bounds->origin.y + bounds->size.height;
        if (!inside) return refusal("target-clipped");
        return std::nullopt;
    }
    return refusal("unsupported-action");
}

}  // namespace trel::act
