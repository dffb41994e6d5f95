#include "act/menus/menu_shortcut.h"

#include <utility>

#include "act/keyboard/key_combo.h"
#include "act/keyboard/key_tables.h"
#include "act/menus/menu_tables.h"
#include "act/mutate/mutate.h"
#include "act/mutate/proofs.h"
#include "act/mutate/request.h"
#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "ax/values.h"
#include "cli/lookup.h"
#include "platform/clock.h"
#include "platform/services.h"

namespace trel::act {
namespace {

using nlohmann::json;
using platform::AXElement;

constexpr float MENU_WALK_APP_TIMEOUT_S = 1.0f;
constexpr int64_t MENU_WALK_ITEM_BUDGET = 2000;
constexpr int MENU_WALK_MAX_DEPTH = 4;
constexpr double MENU_SHORTCUT_CACHE_AGE = 5.0;

std::string titleOf(const AXElement& e) {
    return ax::axString(e, "AXTitle").value_or("");
}

std::optional<AXElement> childMenu(const AXElement& e) {
    for (const AXElement& child : ax::axChildren(e))
        if (ax::axRole(child) == "AXMenu") return child;
    return std::nullopt;
}

std::optional<int64_t> intAttr(const AXElement& e, std::string_view attribute) {
    return ax::copyAttr(e, attribute).integer();
}

struct Walk {
    const ComboParts& combo;
    std::optional<int64_t> comboVirtualKey;
    double deadline;
    int64_t budget = MENU_WALK_ITEM_BUDGET;
    bool stopped = false;

    bool late() const { return !(platform::clock().now() < deadline); }

    std::optional<FoundMenuItem> menu(const AXElement& menuElement,
                                      const std::vector<std::string>& path, int depth) {
        for (const AXElement& item : ax::axChildren(menuElement)) {
            if (--budget <= 0 || late()) {
                stopped = true;
                return std::nullopt;
            }
            std::string title = titleOf(item);
            std::vector<std::string> itemPath = path;
            itemPath.push_back(title);
            if (auto sub = childMenu(item)) {
                if (depth < MENU_WALK_MAX_DEPTH) {
                    if (auto found = menu(*sub, itemPath, depth + 1)) return found;
                    if (stopped) return std::nullopt;
                }
                continue;
            }
            if (ax::axBool(item, "AXEnabled") == false || title.empty()) continue;
            std::optional<std::string> cmdChar = ax::axString(item, "AXMenuItemCmdChar");
            std::optional<int64_t> modifiers = intAttr(item, "AXMenuItemCmdModifiers");
            std::optional<int64_t> virtualKey = intAttr(item, "AXMenuItemCmdVirtualKey");
            if (!cmdChar && !virtualKey) continue;
            if (!menuShortcutMatches(cmdChar, modifiers, virtualKey, combo, comboVirtualKey))
                continue;
            return FoundMenuItem{item, std::move(itemPath),
                                 menuItemKeys(cmdChar, combo.named, modifiers)};
        }
        return std::nullopt;
    }
};

std::string cacheKey(int32_t pid, std::string_view combo) {
    std::string key = std::to_string(pid);
    key += '\x1F';
    key += combo;
    return key;
}

}  // namespace

bool menuRouteApplies(int32_t pid) {
    auto front = platform::workspace().frontmostApplication();
    if (front && front->pid == pid) return false;
    return !mutationAppIsChromium(pid);
}

std::optional<FoundMenuItem> menuShortcutItem(int32_t pid, std::string_view combo) {
    act::menuWalkTimedOut = false;
    auto parts = menuComboParts(combo);
    if (!parts || !parts->command) return std::nullopt;
    double deadline = platform::clock().now() + act::MENU_WALK_DEADLINE;
    std::optional<int64_t> virtualKey;
    if (parts->named)
        if (auto code = cli::lookup(act::KEY_CODES, std::string_view(*parts->named)))
            virtualKey = *code;
    Walk walk{*parts, virtualKey, deadline};
    std::optional<FoundMenuItem> found;
    AXElement app = AXElement::application(pid);
    ax::ScopedMessagingTimeout bounded(app, MENU_WALK_APP_TIMEOUT_S);
    if (auto bar = ax::elementOf(ax::copyAttr(app, "AXMenuBar"))) {
        for (const AXElement& entry : ax::axChildren(*bar)) {
            if (walk.late()) break;
            std::string title = titleOf(entry);
            auto menu = childMenu(entry);
            if (!menu) continue;
            found = walk.menu(*menu, {title}, 1);
            if (found || walk.stopped) break;
        }
    }
    act::menuWalkTimedOut = walk.late();
    return found;
}

std::optional<FoundMenuItem> cachedMenuShortcutItem(int32_t pid, std::string_view combo) {
    std::string key = cacheKey(pid, combo);
    double now = platform::clock().now();
    if (auto it = act::menuShortcutCache.find(key); it != act::menuShortcutCache.end()) {
        const act::MenuShortcutEntry& entry = it->second;
        if (now - entry.at < MENU_SHORTCUT_CACHE_AGE &&
            ax::axBool(entry.element, "AXEnabled") != false) {
            auto title = ax::axString(entry.element, "AXTitle");
            if (title && !entry.path.empty() && *title == entry.path.back())
                return FoundMenuItem{entry.element, entry.path, entry.keys};
        }
    }
    auto found = menuShortcutItem(pid, combo);
    if (!found) {
        act::menuShortcutCache.erase(key);
        return std::nullopt;
    }
    act::menuShortcutCache[key] =
        act::MenuShortcutEntry{found->element, found->path, found->keys, platform::clock().now()};
    return found;
}

json menuShortcut(const json& request) {
    if (!platform::ax().isProcessTrusted()) return refusal("accessibility-denied");
    // A pid out of range or fractional is refused, never wrapped into another process.
    auto pidNumber = requestWholeNumber(request, "pid", 1, INT32_MAX);
    if (!pidNumber) return refusal("invalid-request");
    auto pid = std::optional<int32_t>(static_cast<int32_t>(*pidNumber));
    std::vector<std::string> combos;
    if (auto it = request.find("keys"); it != request.end() && it->is_array()) {
        bool allText = true;
        for (const json& k : *it) allText = allText && k.is_string();
        if (allText)
            for (const json& k : *it) combos.push_back(k.get<std::string>());
    }
    json items = json::array();
    if (!menuRouteApplies(*pid)) return {{"status", "ok"}, {"items", items}};
    for (const std::string& combo : combos) {
        auto parts = menuComboParts(combo);
        if (!parts || !parts->command) continue;
        if (auto found = cachedMenuShortcutItem(*pid, combo)) {
            items.push_back({{"combo", combo},
                             {"path", found->path},
                             {"keys", found->keys ? json(*found->keys) : json(nullptr)}});
        } else if (act::menuWalkTimedOut) {
            items.push_back({{"combo", combo}, {"path", nullptr}, {"timedOut", true}});
        } else {
            items.push_back({{"combo", combo}, {"path", nullptr}, {"keys", nullptr}});
        }
    }
    return {{"status", "ok"}, {"items", items}};
}

}  // namespace trel::act
