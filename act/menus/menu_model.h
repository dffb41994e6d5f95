#pragma once
// Menu items addressed by a path of titles as a person reads them (File, Export…, PDF): title
// folding, matching among siblings, resolution of a whole path, the refusal of malformed paths and
// of the Apple menu, the flat listing of leaf items under limits, and the text of an item's
// shortcut. Resolution and listing are generic over the node type (a title function and a children
// function); MenuAXNode is the accessibility node. Nothing here raises: failures are values.
// Main thread only (MenuAXNode fills its caches without a lock).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "act/menus/menu_tables.h"
#include "platform/ax.h"

namespace trel::act {

// ---- Titles and matching (pure) ---------------------------------------------------------------

// NFC, trimmed, trailing "…" / "..." removed (repeatedly), inner white space collapsed to single
// spaces, lower-cased: "Save  As…" folds to "save as".
std::string menuFoldTitle(std::string_view title);

struct MenuMatch {
    enum class Kind { Found, Ambiguous, NotFound };
    Kind kind = Kind::NotFound;
    size_t index = 0;   // Found
    int64_t count = 0;  // Ambiguous: how many siblings matched
    static MenuMatch found(size_t i) { return {Kind::Found, i, 0}; }
    static MenuMatch ambiguous(int64_t n) { return {Kind::Ambiguous, 0, n}; }
    static MenuMatch notFound() { return {}; }
    friend bool operator==(const MenuMatch&, const MenuMatch&) = default;
};

// The exact pass first, then the folded pass; duplicates are never resolved by order.
MenuMatch menuMatch(const std::vector<std::string>& titles, std::string_view wanted);

bool menuIsAppleMenu(std::string_view title, size_t index);
// Exactly two titles and the second folds to "services".
bool menuIsServices(const std::vector<std::string>& path);
// "invalid-request" (fewer than 2 or more than MENU_MAX_DEPTH titles, or a title folding to
// empty), "apple-menu" (the first title folds to "apple"), or nothing.
std::optional<std::string> menuPathRefusal(const std::vector<std::string>& path);

// A request's "path" as texts; nothing when it is missing or holds anything else.
std::optional<std::vector<std::string>> menuRequestPath(const nlohmann::json& request);

// ---- Resolution and listing (generic) ---------------------------------------------------------

template <class Node>
struct MenuResolution {
    std::optional<Node> node;
    std::optional<std::string> error;    // "not-found", "ambiguous", "not-a-command", "menu-bar"
    std::optional<std::string> missing;  // the path element that failed
    int64_t level = 0;                   // where resolution stopped, or the last index
    std::vector<std::string> titles;     // actual titles matched so far, in path order
};

template <class Node>
struct MenuLeaf {
    std::vector<std::string> path;  // actual titles, menu-bar entry first
    Node node;
};

// `title(Node&)` gives a node's title; `children(Node&)` gives a reference to its children
// (a vector of Node that stays put once asked).
template <class Node, class Title, class Children>
MenuResolution<Node> menuResolve(std::vector<Node>& roots, const std::vector<std::string>& path,
                                 Title&& title, Children&& children) {
    MenuResolution<Node> r;
    if (path.empty()) {
        r.error = "not-found";
        return r;
    }
    std::vector<Node>* siblings = &roots;
    for (size_t i = 0; i < path.size(); ++i) {
        std::vector<std::string> names;
        names.reserve(siblings->size());
        for (Node& n : *siblings) names.push_back(title(n));
        MenuMatch m = menuMatch(names, path[i]);
        if (m.kind != MenuMatch::Kind::Found) {
            r.error = m.kind == MenuMatch::Kind::Ambiguous ? "ambiguous" : "not-found";
            r.missing = path[i];
            r.level = static_cast<int64_t>(i);
            return r;
        }
        Node& matched = (*siblings)[m.index];
        r.titles.push_back(names[m.index]);
        auto& below = children(matched);
        if (i + 1 < path.size()) {
            siblings = &below;
            continue;
        }
        r.level = static_cast<int64_t>(i);
        if (below.empty()) {
            r.node = matched;
        } else {
            r.error = "not-a-command";
            r.missing = path[i];
        }
    }
    return r;
}

template <class Node>
struct MenuLeaves {
    std::vector<MenuLeaf<Node>> items;
    bool partial = false;
};

template <class Node, class Title, class Children>
MenuLeaves<Node> menuLeaves(
    std::vector<Node>& roots, Title&& title, Children&& children,
    int64_t maxItems = act::MENU_MAX_ITEMS, int64_t maxDepth = act::MENU_MAX_DEPTH,
    const std::function<bool()>& expired = [] { return false; }) {
    MenuLeaves<Node> out;
    std::vector<std::string> path;
    std::function<void(Node&)> walk = [&](Node& node) {
        if (expired()) {
            out.partial = true;
            return;
        }
        auto& below = children(node);
        if (below.empty()) {
            if (path.size() < 2) return;  // a top-level entry without a menu is no item
            if (static_cast<int64_t>(out.items.size()) < maxItems) {
                out.items.push_back({path, node});
            } else {
                out.partial = true;
            }
            return;
        }
        if (static_cast<int64_t>(path.size()) >= maxDepth) {
            out.partial = true;
            return;
        }
        for (Node& child : below) {
            if (out.partial) return;
            // Every title is a read of its own: time and health are asked before each one.
            if (expired()) {
                out.partial = true;
                return;
            }
            std::string t = title(child);
            std::string folded = menuFoldTitle(t);
            if (folded.empty()) continue;                            // a separator
            if (path.size() == 1 && folded == "services") continue;  // the Services submenu
            path.push_back(std::move(t));
            walk(child);
            path.pop_back();
        }
    };
    for (size_t k = 0; k < roots.size() && !out.partial; ++k) {
        if (expired()) {
            out.partial = true;
            break;
        }
        std::string t = title(roots[k]);
        if (menuFoldTitle(t).empty() || menuIsAppleMenu(t, k)) continue;
        path = {std::move(t)};
        walk(roots[k]);
    }
    return out;
}

// ---- Shortcuts (pure) ---------------------------------------------------------------------------

// Modifier bits of AXMenuItemCmdModifiers (8 means Command is NOT held).
inline constexpr int64_t MENU_MOD_SHIFT = 1;
inline constexpr int64_t MENU_MOD_OPTION = 2;
inline constexpr int64_t MENU_MOD_CONTROL = 4;
inline constexpr int64_t MENU_MOD_NO_COMMAND = 8;
inline constexpr int64_t MENU_MOD_FN = 16;

// In this order: "fn", "cmd", "ctrl", "alt", "shift".
std::vector<std::string> menuModifiers(int64_t bits);
// A command character's key name ("f1", "return", …); "" for a control or private-use character
// without a name (the glyph and virtual key then decide); nothing when the character is the key
// itself, or the text is not exactly one Unicode scalar.
std::optional<std::string> menuCharKeyName(std::string_view character);
// "cmd+shift+s" and the like; nothing when no key name can be found.
std::optional<std::string> menuKeys(std::string_view character, std::optional<int64_t> glyph,
                                    int64_t modifiers, std::optional<int64_t> virtualKey);
// A shortcut whose last key is "q" with "cmd" before it.
bool menuKeysAreQuit(const std::optional<std::string>& keys);

// ---- The accessibility node ---------------------------------------------------------------------

// A menu element whose nine facts are read once, in one batched request (one counted message),
// and whose items are computed once.
class MenuAXNode {
  public:
    // Fact indices, the argument of fact().
    enum Fact : size_t {
        TITLE = 0,
        ROLE,
        CHILDREN,
        ENABLED,
        MARK_CHAR,
        CMD_CHAR,
        CMD_MODIFIERS,
        CMD_GLYPH,
        CMD_VIRTUAL_KEY,
        FACT_COUNT
    };

    explicit MenuAXNode(platform::AXElement element) : element_(std::move(element)) {}

    const platform::AXElement& element() const { return element_; }
    // The fact at an index (0...8); None when it could not be read.
    const platform::AXValue& fact(size_t index);
    // Fact 0 as text; "" when missing or not text.
    std::string title();
    // The entries of the node's menu (an AXMenu child is looked through); empty for a plain item.
    std::vector<MenuAXNode>& items();
    // The same, reading no further entry once `stop` is true; then `cut` tells the entries are not
    // all there (and they are read again next time).
    std::vector<MenuAXNode>& items(const std::function<bool()>& stop);
    bool cut() const { return cut_; }
    // The batched read of the facts failed (asked once read).
    bool unreadable();
    // Fact 4 is non-empty text.
    bool checked();
    std::optional<std::string> keys();
    // Fact 3 as a Boolean; nothing when missing.
    std::optional<bool> enabled();

  private:
    platform::AXElement element_;
    std::optional<std::vector<platform::AXValue>> facts_;
    std::optional<std::vector<MenuAXNode>> below_;
    bool cut_ = false;
    bool unreadable_ = false;
};

// The application's menu-bar entries; nothing when AXMenuBar cannot be read (one counted message
// plus the children read).
std::optional<std::vector<MenuAXNode>> menuBarRoots(const platform::AXElement& app);
// The resolution of a path in the application's menu bar; error "menu-bar" when it cannot be read.
MenuResolution<MenuAXNode> menuFind(const platform::AXElement& app,
                                    const std::vector<std::string>& path);

}  // namespace trel::act
