#include "act/menus/menu_model.h"

#include <nlohmann/json.hpp>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "act/menus/menu_tables.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/lookup.h"
#include "platform/services.h"

namespace trel::act {

using platform::AXElement;
using platform::AXValue;

namespace {

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !normalizer) return std::string(text);
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString composed = normalizer->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

constexpr std::string_view ELLIPSIS = "\u2026";
constexpr std::string_view THREE_DOTS = "...";

// The one Unicode scalar a text consists of; nothing for an empty text, several scalars or bytes
// that are not UTF-8.
std::optional<UChar32> soleScalar(std::string_view text) {
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    if (length == 0) return std::nullopt;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
    if (c < 0 || i != length) return std::nullopt;
    return c;
}

std::optional<int64_t> integerFact(const AXValue& v) {
    // The integer reading: an application's NaN or 1e300 is no number, never a cast.
    return v.integer();
}

}  // namespace

std::string menuFoldTitle(std::string_view title) {
    std::string text = ax::trimmedWhitespace(nfc(title));
    while (true) {
        if (endsWith(text, ELLIPSIS)) {
            text.resize(text.size() - ELLIPSIS.size());
        } else if (endsWith(text, THREE_DOTS)) {
            text.resize(text.size() - THREE_DOTS.size());
        } else {
            break;
        }
        text = ax::trimmedWhitespace(text);
    }
    return ax::lowercased(ax::axCollapseWhitespace(text));
}

MenuMatch menuMatch(const std::vector<std::string>& titles, std::string_view wanted) {
    const std::string foldedWanted = menuFoldTitle(wanted);
    if (foldedWanted.empty()) return MenuMatch::notFound();
    auto pass = [&](auto&& equal) -> std::optional<MenuMatch> {
        std::optional<size_t> first;
        int64_t count = 0;
        for (size_t i = 0; i < titles.size(); ++i) {
            if (!equal(titles[i])) continue;
            if (!first) first = i;
            ++count;
        }
        if (count == 0) return std::nullopt;
        return count == 1 ? MenuMatch::found(*first) : MenuMatch::ambiguous(count);
    };
    if (auto exact = pass([&](const std::string& t) { return t == wanted; })) return *exact;
    if (auto folded = pass([&](const std::string& t) { return menuFoldTitle(t) == foldedWanted; }))
        return *folded;
    return MenuMatch::notFound();
}

bool menuIsAppleMenu(std::string_view title, size_t index) {
    return index == 0 && title == "Apple";
}

bool menuIsServices(const std::vector<std::string>& path) {
    return path.size() == 2 && menuFoldTitle(path[1]) == "services";
}

std::optional<std::string> menuPathRefusal(const std::vector<std::string>& path) {
    if (path.size() < 2 || static_cast<int64_t>(path.size()) > act::MENU_MAX_DEPTH)
        return "invalid-request";
    for (const std::string& title : path) {
        if (menuFoldTitle(title).empty()) return "invalid-request";
    }
    if (menuFoldTitle(path.front()) == "apple") return "apple-menu";
    return std::nullopt;
}

std::vector<std::string> menuModifiers(int64_t bits) {
    std::vector<std::string> words;
    if (bits & MENU_MOD_FN) words.emplace_back("fn");
    if (!(bits & MENU_MOD_NO_COMMAND)) words.emplace_back("cmd");
    if (bits & MENU_MOD_CONTROL) words.emplace_back("ctrl");
    if (bits & MENU_MOD_OPTION) words.emplace_back("alt");
    if (bits & MENU_MOD_SHIFT) words.emplace_back("shift");
    return words;
}

std::optional<std::string> menuCharKeyName(std::string_view character) {
    auto scalar = soleScalar(character);
    if (!scalar) return std::nullopt;
    const UChar32 c = *scalar;
    switch (c) {
        case 3:
            return "enter";
        case 8:
        case 127:
            return "delete";
        case 9:
            return "tab";
        case 10:
        case 13:
            return "return";
        case 27:
            return "escape";
        case 32:
            return "space";
        case 0xF700:
            return "up";
        case 0xF701:
            return "down";
        case 0xF702:
            return "left";
        case 0xF703:
            return "right";
        case 0xF727:
            return "insert";
        case 0xF728:
            return "forwarddelete";
        case 0xF729:
            return "home";
        case 0xF72B:
            return "end";
        case 0xF72C:
            return "pageup";
        case 0xF72D:
            return "pagedown";
        case 0xF739:
            return "clear";
        case 0xF746:
            return "help";
        default:
            break;
    }
    if (c >= 0xF704 && c <= 0xF726) return "f" + std::to_string(c - 0xF703);
    if (c < 32 || (c >= 0xF700 && c <= 0xF8FF)) return std::string();
    return std::nullopt;
}

std::optional<std::string> menuKeys(std::string_view character, std::optional<int64_t> glyph,
                                    int64_t modifiers, std::optional<int64_t> virtualKey) {
    std::string key;
    if (auto named = menuCharKeyName(character)) {
        key = *named;
    } else {
        key = ax::lowercased(ax::trimmedWhitespace(character));
    }
    if (key.empty() && glyph) {
        if (auto name = cli::lookup(act::MENU_KEY_GLYPHS, *glyph)) key = std::string(*name);
    }
    if (key.empty() && virtualKey) {
        if (auto name = cli::lookup(act::MENU_VIRTUAL_KEYS, *virtualKey)) key = std::string(*name);
    }
    if (key.empty()) return std::nullopt;
    std::string text;
    for (const std::string& word : menuModifiers(modifiers)) text += word + "+";
    return text + key;
}

bool menuKeysAreQuit(const std::optional<std::string>& keys) {
    if (!keys) return false;
    const std::string lower = ax::lowercased(*keys);
    std::vector<std::string> keyNames;
    size_t start = 0;
    while (start <= lower.size()) {
        size_t plus = lower.find('+', start);
        if (plus == std::string::npos) plus = lower.size();
        if (plus > start) keyNames.push_back(lower.substr(start, plus - start));
        start = plus + 1;
    }
    if (keyNames.empty() || keyNames.back() != "q") return false;
    for (size_t i = 0; i + 1 < keyNames.size(); ++i) {
        if (keyNames[i] == "cmd") return true;
    }
    return false;
}

// ---- MenuAXNode ---------------------------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, MenuAXNode::FACT_COUNT> MENU_FACT_NAMES{
    "AXTitle",
    "AXRole",
    "AXChildren",
    "AXEnabled",
    "AXMenuItemMarkChar",
    "AXMenuItemCmdChar",
    "AXMenuItemCmdModifiers",
    "AXMenuItemCmdGlyph",
    "AXMenuItemCmdVirtualKey",
};

const std::vector<std::string>& factNames() {
    static const std::vector<std::string> names(MENU_FACT_NAMES.begin(), MENU_FACT_NAMES.end());
    return names;
}

std::vector<MenuAXNode> nodesOf(const AXValue& children) {
    std::vector<MenuAXNode> nodes;
    for (const AXElement& e : ax::elementsOf(children)) nodes.emplace_back(e);
    return nodes;
}

}  // namespace

const AXValue& MenuAXNode::fact(size_t index) {
    if (!facts_) {
        facts_.emplace(FACT_COUNT);
        auto answer = platform::ax().copyMultipleAttributeValues(
            element_, factNames(), platform::MultipleAttributeOptions::None);
        ax::noteAXResult(answer.error);
        if (answer.ok() && answer.value.size() == FACT_COUNT) {
            for (size_t i = 0; i < FACT_COUNT; ++i) (*facts_)[i] = ax::present(answer.value[i]);
        } else {
            unreadable_ = true;
        }
    }
    return (*facts_)[index];
}

std::string MenuAXNode::title() {
    const std::string* s = fact(TITLE).string();
    return s ? *s : std::string();
}

bool MenuAXNode::unreadable() {
    (void)fact(TITLE);
    return unreadable_;
}

std::vector<MenuAXNode>& MenuAXNode::items() {
    return items([] { return false; });
}

std::vector<MenuAXNode>& MenuAXNode::items(const std::function<bool()>& stop) {
    if (!below_ || cut_) {
        cut_ = false;
        std::vector<MenuAXNode> direct = nodesOf(fact(CHILDREN));
        std::vector<MenuAXNode> flat;
        for (MenuAXNode& n : direct) {
            if (stop()) {
                cut_ = true;
                break;
            }
            const std::string* role = n.fact(ROLE).string();
            if (role && *role == "AXMenu") {
                for (MenuAXNode& entry : nodesOf(n.fact(CHILDREN)))
                    flat.push_back(std::move(entry));
            } else {
                flat.push_back(std::move(n));
            }
        }
        below_ = std::move(flat);
    }
    return *below_;
}

bool MenuAXNode::checked() {
    const std::string* mark = fact(MARK_CHAR).string();
    return mark && !mark->empty();
}

std::optional<std::string> MenuAXNode::keys() {
    const std::string* character = fact(CMD_CHAR).string();
    return menuKeys(character ? *character : std::string(), integerFact(fact(CMD_GLYPH)),
                    integerFact(fact(CMD_MODIFIERS)).value_or(0),
                    integerFact(fact(CMD_VIRTUAL_KEY)));
}

std::optional<bool> MenuAXNode::enabled() {
    return ax::boolOf(fact(ENABLED));
}

std::optional<std::vector<MenuAXNode>> menuBarRoots(const AXElement& app) {
    auto bar = ax::elementOf(ax::copyAttr(app, "AXMenuBar"));
    if (!bar) return std::nullopt;
    std::vector<MenuAXNode> roots;
    for (const AXElement& e : ax::axChildren(*bar)) roots.emplace_back(e);
    return roots;
}

MenuResolution<MenuAXNode> menuFind(const AXElement& app, const std::vector<std::string>& path) {
    auto roots = menuBarRoots(app);
    if (!roots) {
        MenuResolution<MenuAXNode> r;
        r.error = "menu-bar";
        return r;
    }
    return menuResolve(
        *roots, path, [](MenuAXNode& n) { return n.title(); },
        [](MenuAXNode& n) -> std::vector<MenuAXNode>& { return n.items(); });
}

std::optional<std::vector<std::string>> menuRequestPath(const nlohmann::json& request) {
    auto it = request.find("path");
    if (it == request.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> path;
    for (const nlohmann::json& title : *it) {
        if (!title.is_string()) return std::nullopt;
        path.push_back(title.get<std::string>());
    }
    return path;
}

}  // namespace trel::act
