#include "act/pointer/pid_click.h"

#include <unistd.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "act/focus/synthetic_focus.h"
#include "act/mutate/proofs.h"
#include "act/mutate/settle.h"
#include "ax/private_symbols.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "ax/windows.h"
#include "cli/args.h"
#include "cli/output.h"
#include "platform/clock.h"
#include "platform/runloop.h"
#include "platform/services.h"

namespace trel::act {

using nlohmann::json;
using platform::AXElement;
using platform::Event;
using platform::EventType;

namespace {

// kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements.
constexpr uint32_t CLICK_WINDOW_LIST_OPTIONS =
    platform::WINDOW_LIST_ON_SCREEN_ONLY | platform::WINDOW_LIST_EXCLUDE_DESKTOP_ELEMENTS;

// The decoy pair lands off every window: Chromium treats the first posted click of a burst as the
// one that activates the renderer, so it must not be the user's.
constexpr double DECOY_X = -1, DECOY_Y = -1;

json refusal(std::string_view word) {
    return {{"ok", false}, {"error", word}};
}

double nowS() {
    return platform::clock().now();
}

// Half-open, as the window server hit-tests: the right and bottom edges belong to the next window.
bool rectHolds(const platform::AXRect& r, double x, double y) {
    return x >= r.origin.x && x < r.origin.x + r.size.width && y >= r.origin.y &&
           y < r.origin.y + r.size.height;
}

Event mouseEvent(EventType type, double x, double y, uint64_t flags, int64_t clickState,
                 uint32_t windowId) {
    Event e;
    e.type = type;
    e.source = platform::EventSourceState::Private;
    e.location = {x, y};
    e.flags = flags;
    e.fields[MOUSE_FIELD_CLICK_STATE] = clickState;
    if (windowId != 0) {
        e.fields[MOUSE_FIELD_WINDOW_UNDER_POINTER] = windowId;
        e.fields[MOUSE_FIELD_WINDOW_THAT_CAN_HANDLE] = windowId;
    }
    return e;
}

std::optional<platform::AXPoint> pointerLocation() {
    auto e = platform::events().createEvent();
    if (!e) return std::nullopt;
    return e->location;
}

}  // namespace

std::optional<uint64_t> parseModifierFlags(std::string_view list) {
    const std::string lower = ax::lowercased(list);
    uint64_t flags = 0;
    size_t start = 0;
    while (start <= lower.size()) {
        size_t end = lower.find_first_of(",+", start);
        if (end == std::string::npos) end = lower.size();
        const std::string_view piece = std::string_view(lower).substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        if (piece == "cmd" || piece == "command" || piece == "super" || piece == "meta")
            flags |= PID_FLAG_COMMAND;
        else if (piece == "shift")
            flags |= PID_FLAG_SHIFT;
        else if (piece == "alt" || piece == "option")
            flags |= PID_FLAG_ALTERNATE;
        else if (piece == "ctrl" || piece == "control")
            flags |= PID_FLAG_CONTROL;
        else
            return std::nullopt;
    }
    return flags;
}

std::optional<ClickKind> clickKindFor(std::string_view kind) {
    if (kind == "left") return ClickKind{};
    if (kind == "right") return ClickKind{1, EventType::RightMouseDown, EventType::RightMouseUp, 1};
    if (kind == "middle")
        return ClickKind{2, EventType::OtherMouseDown, EventType::OtherMouseUp, 1};
    if (kind == "double") return ClickKind{0, EventType::LeftMouseDown, EventType::LeftMouseUp, 2};
    if (kind == "triple") return ClickKind{0, EventType::LeftMouseDown, EventType::LeftMouseUp, 3};
    return std::nullopt;
}

bool clickReceiptSecure(std::string_view role, const std::optional<std::string>& subrole) {
    constexpr std::string_view SECURE = "AXSecureTextField";
    return role == SECURE || (subrole && *subrole == SECURE);
}

std::string clickReceiptLabel(const std::optional<std::string>& title,
                              const std::optional<std::string>& description,
                              const std::optional<std::string>& placeholder,
                              const std::optional<std::string>& caption, bool secure) {
    if (secure) return "";
    for (const auto* source : {&title, &description, &placeholder, &caption}) {
        std::string joined = ax::axCollapseWhitespace(source->value_or(""));
        if (!joined.empty()) return ax::firstCharacters(joined, CLICK_RECEIPT_LABEL_MAX);
    }
    return "";
}

std::map<std::string, std::string> clickReceiptHit(const AXElement& element) {
    const std::string role = ax::axRole(element);
    std::optional<std::string> caption;
    if (auto titleElement = ax::elementOf(ax::copyAttr(element, "AXTitleUIElement")))
        caption = ax::axString(*titleElement, "AXTitle");
    auto title = ax::axString(element, "AXTitle");
    auto description = ax::axString(element, "AXDescription");
    auto placeholder = ax::axString(element, "AXPlaceholderValue");
    auto subrole = ax::axString(element, "AXSubrole");
    const bool secure = clickReceiptSecure(role, subrole);
    return {{"role", ax::tagFor(role)},
            {"label", clickReceiptLabel(title, description, placeholder, caption, secure)}};
}

uint32_t pidClickWindowId(const AXElement& element, int32_t pid, double x, double y) {
    if (auto window = ax::elementOf(ax::copyAttr(element, "AXWindow")))
        if (auto number = ax::axWindowNumber(*window); number && *number != 0) return *number;
    auto list = platform::windowServer().copyWindowInfo(CLICK_WINDOW_LIST_OPTIONS,
                                                        platform::NULL_WINDOW_ID);
    const platform::AXArray* rows = list ? list->array() : nullptr;
    if (rows == nullptr) return 0;
    for (const auto& value : *rows) {
        const platform::AXDictionary* row = value.dictionary();
        if (row == nullptr) continue;
        auto field = [&](std::string_view key) -> const platform::AXValue* {
            auto it = row->find(key);
            return it == row->end() ? nullptr : &it->second;
        };
        const auto* owner = field(platform::WINDOW_OWNER_PID_KEY);
        auto ownerPid = owner ? owner->integer() : std::nullopt;
        if (!ownerPid || *ownerPid != pid) continue;
        if (const auto* layer = field(platform::WINDOW_LAYER_KEY)) {
            auto n = layer->number();
            if (!n || *n != 0) continue;
        }
        auto bounds = ax::windowServerBounds(*row);
        if (!bounds || !rectHolds(*bounds, x, y)) continue;
        const auto* number = field(platform::WINDOW_NUMBER_KEY);
        auto id = number ? number->integer() : std::nullopt;
        if (!id || *id <= 0 || *id > UINT32_MAX) continue;
        return static_cast<uint32_t>(*id);
    }
    return 0;
}

void pidInputRunUntil(double until) {
    pumpRunLoop(until);
}

void runPidClick(double x, double y, const std::vector<std::string>& flags) {
    if (!platform::ax().isProcessTrusted()) return cli::printJSON(refusal("not-trusted"));
    if (ax::slEventPostToPidFn == nullptr) return cli::printJSON(refusal("pid-post-unavailable"));
    auto hit = platform::ax().copyElementAtPosition(AXElement::systemWide(), static_cast<float>(x),
                                                    static_cast<float>(y));
    if (!hit.ok() || !hit.value.valid()) return cli::printJSON(refusal("hittest-failed"));
    const AXElement element = hit.value;
    const int32_t pid = element.pid();
    if (pid < 1) return cli::printJSON(refusal("no-owner"));
    if (pid == getppid()) return cli::printJSON(refusal("own-window"));

    const std::string kindText = cli::flagValue(flags, "kind").value_or("left");
    const std::optional<ClickKind> knownKind = clickKindFor(kindText);
    // Refused before anything is posted: no guess at what an unknown kind meant.
    if (!knownKind) return cli::printJSON(refusal("unknown-kind"));
    const ClickKind kind = *knownKind;
    auto modifiers = parseModifierFlags(cli::flagValue(flags, "mods").value_or(""));
    if (!modifiers) return cli::printJSON(refusal("unknown-modifier"));

    const uint32_t windowId = pidClickWindowId(element, pid, x, y);
    const AXElement app = AXElement::application(pid);
    const auto pointerBefore = pointerLocation();
    const std::string before = mutationFingerprint(element, app, 0);
    const auto receipt = clickReceiptHit(element);

    const bool decoy = mutationAppIsChromium(pid);
    if (decoy) {
        ax::slEventPostToPidFn(pid,
                               mouseEvent(EventType::LeftMouseDown, DECOY_X, DECOY_Y, 0, 1, 0));
        ax::slEventPostToPidFn(pid, mouseEvent(EventType::LeftMouseUp, DECOY_X, DECOY_Y, 0, 1, 0));
    }

    const double start = nowS();
    bool syntheticFocus = false;
    if (windowId != 0) {
        auto front = platform::workspace().frontmostApplication();
        if (!front || front->pid != pid) syntheticFocus = postSyntheticFocus(pid, windowId, true);
    }
    for (int64_t n = 1; n <= kind.clicks; ++n) {
        for (EventType type : {kind.down, kind.up}) {
            Event e = mouseEvent(type, x, y, *modifiers, n, windowId);
            e.fields[MOUSE_FIELD_BUTTON_NUMBER] = kind.button;
            ax::slEventPostToPidFn(pid, e);
        }
        if (n < kind.clicks) pidInputRunUntil(nowS() + PID_CLICK_SPACING_S);
    }
    const double dispatchMs = cli::msSince(start);

    bool changed = false;
    const double deadline = nowS() + PID_CLICK_SETTLE_S;
    while (nowS() < deadline) {
        pidInputRunUntil(nowS() + PID_CLICK_POLL_S);
        if (mutationFingerprint(element, app, 0) != before) {
            changed = true;
            break;
        }
    }
    if (syntheticFocus) (void)postSyntheticFocus(pid, windowId, false);
    const auto pointerAfter = pointerLocation();
    const bool cursorMoved =
        pointerBefore && pointerAfter &&
        (pointerBefore->x != pointerAfter->x || pointerBefore->y != pointerAfter->y);
    json hitJSON = json::object();
    for (const auto& [k, v] : receipt) hitJSON[k] = v;
    cli::printJSON(
        {{"ok", true},
         {"method", "pid-post"},
         {"delivery", "posted-unverified"},
         {"pid", pid},
         {"windowId", windowId},
         {"kind", kindText},
         {"changed", changed},
         {"cursorMoved", cursorMoved},
         {"decoy", decoy},
         {"syntheticFocus", syntheticFocus},
         {"dispatchMs", dispatchMs},
         {"settleMs", cli::msSince(start)},
         {"hit", hitJSON},
         {"evidence", changed ? "the target or its app changed after the posted click"
                              : "nothing under the point changed after the posted click"}});
}

}  // namespace trel::act
