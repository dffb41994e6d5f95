// The ops of `ffwin` that need keys or window changes while Firefox stays in the background: a
// key into a window, navigating its address field, opening a window, closing a one-tab window.
// Keys go to the Firefox process only, after a synthetic focus record and after Firefox's own
// keyboard focus has been seen inside the window; the record is always taken back.

#include <cmath>
#include <unordered_set>

#include "act/focus/synthetic_focus.h"
#include "act/keyboard/key_tables.h"
#include "act/keyboard/keyboard_layout.h"
#include "ax/geometry.h"
#include "ax/private_symbols.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "ax/windows.h"
#include "cli/lookup.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/services.h"
#include "windows/browsers/web_address.h"
#include "windows/firefox/ffwin.h"

namespace trel::windows::firefox {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::AXError;

constexpr double FF_PROOF_WAIT = 1.0;
constexpr double PROOF_FIRST_ROUND_S = 0.05;
constexpr double PROOF_ROUND_S = 0.1;
constexpr int64_t FOCUS_CHAIN_MAX = 80;
constexpr double AFTER_FOCUS_RECORD_S = 0.05;
constexpr double AFTER_KEYS_S = 0.05;
constexpr double AFTER_KEY_OP_S = 0.3;
constexpr int64_t NAVIGATE_BUDGET_DEFAULT_MS = 8000;
constexpr int64_t NAVIGATE_BUDGET_CAP_MS = 20000;
constexpr double POLL_S = 0.1;
constexpr double NEW_WINDOW_KEY_WAIT_S = 2.0;
constexpr double NEW_WINDOW_MENU_WAIT_S = 3.0;
constexpr double NEW_WINDOW_REREAD_S = 0.2;
constexpr double NEW_WINDOW_FOCUS_WAIT_S = 1.5;
constexpr double CLOSE_WAIT_S = 3.0;
constexpr uint16_t KEY_RETURN = 36;
constexpr int64_t MENU_MODIFIERS_COMMAND_ONLY = 0;

struct KeyName {
    std::string_view name;
    uint16_t code;
};
constexpr KeyName KEY_NAMES[] = {
    {"enter", 36},       {"return", 36}, {"tab", 48},        {"escape", 53},
    {"esc", 53},         {"space", 49},  {" ", 49},          {"spacebar", 49},
    {"backspace", 51},   {"delete", 51}, {"arrowdown", 125}, {"down", 125},
    {"arrowup", 126},    {"up", 126},    {"arrowleft", 123}, {"left", 123},
    {"arrowright", 124}, {"right", 124}, {"pagedown", 121},  {"pageup", 116},
    {"home", 115},       {"end", 119}};

bool frontIs(pid_t pid) {
    auto front = platform::workspace().frontmostApplication();
    return front && front->pid == pid;
}

platform::Event keyEvent(platform::EventType type, uint16_t code, uint64_t flags) {
    platform::Event e;
    e.type = type;
    e.source = platform::EventSourceState::Private;
    e.keyCode = code;
    e.flags = flags;
    return e;
}

// Whether Firefox's keyboard focus lies in the window: its focused element or one of its
// ancestors is the window.
bool keyboardInWindow(pid_t pid, const AXElement& window) {
    auto focused = ax::elementOf(ax::copyAttr(AXElement::application(pid), "AXFocusedUIElement"));
    std::optional<AXElement> current = focused;
    for (int64_t n = 0; current && n < FOCUS_CHAIN_MAX; ++n) {
        if (*current == window) return true;
        current = ax::axParent(*current);
    }
    return false;
}

// Takes the synthetic focus back on every return once it was given.
class FocusUndo {
  public:
    FocusUndo(pid_t pid, uint32_t windowId) : pid_(pid), windowId_(windowId) {}
    ~FocusUndo() {
        if (posted_ && ax::slpsPostEventRecordToFn && ax::getProcessForPIDFn)
            (void)act::postSyntheticFocus(pid_, windowId_, false);
    }
    void posted() { posted_ = true; }

  private:
    pid_t pid_;
    uint32_t windowId_;
    bool posted_ = false;
};

double rounded1(double ms) {
    return ax::round1(ms);
}

std::optional<json> ffPostKey(pid_t pid, const FFWindow& window, uint16_t keyCode,
                              const std::optional<AXElement>& focusFirst) {
    if (frontIs(pid)) return ffFail("firefox-front");
    FocusUndo undo(pid, window.id);
    const bool synthetic = act::postSyntheticFocus(pid, window.id, true);
    if (synthetic) {
        undo.posted();
        ffWait(AFTER_FOCUS_RECORD_S);
    }
    const double proofStart = platform::clock().now();
    int64_t rounds = 0;
    for (;;) {
        ++rounds;
        if (focusFirst) {
            AXError e = platform::ax().setAttributeValue(*focusFirst, "AXFocused",
                                                         platform::AXValue::boolean(true));
            if (e != AXError::Success)
                return ffFail("focus-failed", {{"axStatus", platform::code(e)}});
        }
        ffWait(rounds == 1 ? PROOF_FIRST_ROUND_S : PROOF_ROUND_S);
        const bool proven = keyboardInWindow(pid, window.element);
        if (frontIs(pid)) return ffFail("firefox-front");
        if (proven) {
            if (frontIs(pid)) return ffFail("firefox-front");
            platform::events().postToPid(pid, keyEvent(platform::EventType::KeyDown, keyCode, 0));
            platform::events().postToPid(pid, keyEvent(platform::EventType::KeyUp, keyCode, 0));
            ffWait(AFTER_KEYS_S);
            return std::nullopt;
        }
        const double spent = platform::clock().now() - proofStart;
        if (spent >= FF_PROOF_WAIT)
            return ffFail("keyboard-unproven", {{"syntheticFocus", synthetic},
                                                {"proofRounds", rounds},
                                                {"proofMs", rounded1(spent * 1000.0)}});
    }
}

std::string pageURL(const AXElement& window) {
    auto area = ffWebArea(window);
    return area ? ffURL(area->attrs) : "";
}

json withFocus(json failure, const json& focusBefore, pid_t pid, const FFActivations& watch) {
    failure["focusBefore"] = focusBefore;
    failure["focusAfter"] = ffFocus(pid);
    failure["activations"] = watch.pids();
    return failure;
}

std::vector<uint32_t> windowIds(pid_t pid) {
    std::vector<uint32_t> ids;
    for (const ax::FreshWindow& w : ax::freshAXWindows(pid)) ids.push_back(w.id);
    return ids;
}

std::vector<uint32_t> ffNewWindows(pid_t pid, const std::unordered_set<uint32_t>& before,
                                   double timeout) {
    auto fresh = [&] {
        std::vector<uint32_t> out;
        for (uint32_t id : windowIds(pid))
            if (!before.count(id)) out.push_back(id);
        return out;
    };
    const double deadline = platform::clock().now() + timeout;
    for (;;) {
        if (platform::clock().now() >= deadline) return {};
        ffWait(POLL_S);
        if (!fresh().empty()) break;
    }
    ffWait(NEW_WINDOW_REREAD_S);
    return fresh();
}

// The first menu item of the menu bar whose shortcut is Command-N, pressed; whether the press
// succeeded (nothing when there is no such item).
std::optional<bool> pressNewWindowItem(pid_t pid) {
    auto bar = ax::elementOf(ax::copyAttr(AXElement::application(pid), "AXMenuBar"));
    if (!bar) return std::nullopt;
    for (const AXElement& barItem : ax::axChildren(*bar))
        for (const AXElement& menu : ax::axChildren(barItem))
            for (const AXElement& item : ax::axChildren(menu)) {
                auto character = ax::rawStringOf(ax::copyAttr(item, "AXMenuItemCmdChar"));
                const platform::AXValue modifiers = ax::copyAttr(item, "AXMenuItemCmdModifiers");
                auto mods = modifiers.number();
                if (!character || !mods || ax::lowercased(*character) != "n" ||
                    *mods != MENU_MODIFIERS_COMMAND_ONLY)
                    continue;
                return platform::ax().performAction(item, "AXPress") == AXError::Success;
            }
    return std::nullopt;
}

}  // namespace

std::optional<uint16_t> ffKeyCode(std::string_view name) {
    const std::string lower = ax::lowercased(name);
    for (const KeyName& k : KEY_NAMES)
        if (k.name == lower) return k.code;
    return std::nullopt;
}

json ffKey(pid_t pid, const json& request) {
    auto window = ffWindow(pid, request);
    if (!window) return window.failure;
    auto keyName = request.find("key");
    auto code =
        ffKeyCode(keyName != request.end() && keyName->is_string() ? keyName->get<std::string>()
                                                                   : std::string());
    if (!code) return ffFail("unsupported-key");
    std::optional<AXElement> focusFirst;
    if (request.contains("path")) {
        auto resolved = ffResolve(*window, request);
        if (!resolved) return resolved.failure;
        focusFirst = resolved->element;
    }
    FFActivations watch;
    json focusBefore = ffFocus(pid);
    const std::string urlBefore = pageURL(window->element);
    if (auto failure = ffPostKey(pid, *window, *code, focusFirst))
        return withFocus(std::move(*failure), focusBefore, pid, watch);
    ffWait(AFTER_KEY_OP_S);
    return {{"ok", true},
            {"urlBefore", urlBefore},
            {"url", pageURL(window->element)},
            {"focusBefore", focusBefore},
            {"focusAfter", ffFocus(pid)},
            {"activations", watch.pids()}};
}

json ffNavigate(pid_t pid, const json& request) {
    auto window = ffWindow(pid, request);
    if (!window) return window.failure;
    auto url = request.find("url");
    if (url == request.end() || !url->is_string()) return ffFail("invalid-request");
    const std::string target = url->get<std::string>();
    auto address = parseWebAddress(target);
    if (!address ||
        (address->scheme != "http" && address->scheme != "https" && address->scheme != "about"))
        return ffFail("invalid-request");
    if (frontIs(pid)) return ffFail("firefox-front");
    auto field = ffFind(window->element, FF_URLBAR_DEPTH, "urlbar-input");
    if (!field) return ffFail("no-address-field");
    FFActivations watch;
    json focusBefore = ffFocus(pid);
    const std::string urlBefore = pageURL(window->element);
    AXError set =
        platform::ax().setAttributeValue(field->element, "AXValue", platform::AXValue(target));
    if (set != AXError::Success)
        return ffFail("address-not-set", {{"axStatus", platform::code(set)}});
    if (auto failure = ffPostKey(pid, *window, KEY_RETURN, field->element))
        return withFocus(std::move(*failure), focusBefore, pid, watch);
    json focusAfterKey = ffFocus(pid);
    int64_t budget = ffInteger(request, "capMs").value_or(NAVIGATE_BUDGET_DEFAULT_MS);
    budget = std::min(budget, NAVIGATE_BUDGET_CAP_MS);
    const double deadline = platform::clock().now() + static_cast<double>(budget) / 1000.0;
    std::string now = urlBefore;
    bool busy = true;
    while (platform::clock().now() < deadline) {
        ffWait(POLL_S);
        auto area = ffWebArea(window->element);
        if (!area) continue;
        now = ffURL(area->attrs);
        busy = ax::boolOf(ax::copyAttr(area->element, "AXElementBusy")).value_or(false);
        if (now != urlBefore && !now.empty() && !busy) break;
    }
    json reply = {{"ok", now != urlBefore},
                  {"urlBefore", urlBefore},
                  {"url", now},
                  {"busy", busy},
                  {"focusBefore", focusBefore},
                  {"focusAfterKey", focusAfterKey},
                  {"focusAfter", ffFocus(pid)},
                  {"activations", watch.pids()}};
    if (now == urlBefore) reply["error"] = "not-navigated";
    return reply;
}

json ffOpen(pid_t pid) {
    std::unordered_set<uint32_t> before;
    for (uint32_t id : windowIds(pid)) before.insert(id);
    if (frontIs(pid)) return ffFail("firefox-front");
    FFActivations watch;
    json focusBefore = ffFocus(pid);
    std::string route = "cmd-n-to-pid";
    std::optional<uint32_t> focusedFor;
    if (!focusBefore.contains("firefoxFocusedWindow")) {
        auto windows = windowIds(pid);
        if (!windows.empty() && act::postSyntheticFocus(pid, windows.front(), true)) {
            route = "cmd-n-to-pid-synthetic-focus";
            focusedFor = windows.front();
            ffWait(AFTER_FOCUS_RECORD_S);
        }
    }
    act::KeyboardLayoutMaps maps = act::currentKeyboardLayoutMaps();
    auto code = act::keyCode("n", maps.plain, maps.command);
    auto failWith = [&](std::string_view word, const std::vector<uint32_t>& found) {
        return ffFail(word, {{"count", found.size()},
                             {"route", route},
                             {"focusBefore", focusBefore},
                             {"focusAfter", ffFocus(pid)},
                             {"activations", watch.pids()}});
    };
    auto undoFocus = [&] {
        if (!focusedFor) return;
        ffWait(AFTER_FOCUS_RECORD_S);
        (void)act::postSyntheticFocus(pid, *focusedFor, false);
        focusedFor.reset();
    };
    if (!code) {
        undoFocus();
        return ffFail("key-failed");
    }
    platform::events().postToPid(
        pid, keyEvent(platform::EventType::KeyDown, *code, platform::EVENT_FLAG_MASK_COMMAND));
    platform::events().postToPid(
        pid, keyEvent(platform::EventType::KeyUp, *code, platform::EVENT_FLAG_MASK_COMMAND));
    undoFocus();
    std::vector<uint32_t> fresh = ffNewWindows(pid, before, NEW_WINDOW_KEY_WAIT_S);
    if (fresh.empty()) {
        if (auto pressed = pressNewWindowItem(pid); pressed && *pressed) {
            fresh = ffNewWindows(pid, before, NEW_WINDOW_MENU_WAIT_S);
            route = "menu";
        }
    }
    if (fresh.size() != 1)
        return failWith(fresh.empty() ? "no-new-window" : "ambiguous-new-window", fresh);
    json focusAfter = ffFocus(pid);
    const int64_t id = fresh.front();
    const double until = platform::clock().now() + NEW_WINDOW_FOCUS_WAIT_S;
    while (focusAfter.value("firefoxFocusedWindow", int64_t(-2)) != id &&
           platform::clock().now() < until) {
        ffWait(POLL_S);
        focusAfter = ffFocus(pid);
    }
    return {{"ok", true},
            {"windowId", id},
            {"route", route},
            {"key", focusAfter.value("firefoxFocusedWindow", int64_t(-2)) == id},
            {"focusBefore", focusBefore},
            {"focusAfter", focusAfter},
            {"activations", watch.pids()}};
}

json ffClose(pid_t pid, const json& request) {
    auto window = ffWindow(pid, request);
    if (!window) return window.failure;
    auto tabs = ffTabCount(window->element);
    if (!tabs) return ffFail("tabs-unknown");
    if (*tabs != 1) return ffFail("foreign-tabs", {{"tabs", *tabs}});
    auto url = request.find("url");
    if (url != request.end() && url->is_string() && !url->get<std::string>().empty()) {
        const std::string now = pageURL(window->element);
        if (now != url->get<std::string>()) return ffFail("page-changed", {{"url", now}});
    }
    std::optional<AXElement> closeButton;
    for (const AXElement& child : ax::axChildren(window->element))
        if (ax::axString(child, "AXSubrole") == "AXCloseButton") {
            closeButton = child;
            break;
        }
    if (!closeButton) return ffFail("no-close-button");
    FFActivations watch;
    json focusBefore = ffFocus(pid);
    AXError pressed = platform::ax().performAction(*closeButton, "AXPress");
    if (pressed != AXError::Success)
        return ffFail("press-failed", {{"axStatus", platform::code(pressed)}});
    const double until = platform::clock().now() + CLOSE_WAIT_S;
    while (platform::clock().now() < until) {
        ffWait(POLL_S);
        if (!ax::windowServerRow(window->id)) break;
    }
    return {{"ok", !ax::windowServerRow(window->id)},
            {"focusBefore", focusBefore},
            {"focusAfter", ffFocus(pid)},
            {"activations", watch.pids()}};
}

}  // namespace trel::windows::firefox
