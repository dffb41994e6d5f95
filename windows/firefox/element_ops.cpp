// The ops of `ffwin` that need no keyboard: listing Firefox's windows, placing one, and pressing,
// filling or scrolling to a page element named by a snapshot's path and signature.

#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "ax/windows.h"
#include "platform/services.h"
#include "windows/firefox/ffwin.h"

namespace trel::windows::firefox {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::AXError;

constexpr double PRESS_WAIT_S = 0.15;
constexpr double SCROLL_WAIT_S = 0.02;
constexpr double SETVALUE_WAIT_S = 0.02;
constexpr double SETVALUE_READBACK_S = 0.05;
constexpr size_t SETVALUE_MAX_BYTES = 64000;
constexpr double PLACE_MIN_SIDE = 100;

}  // namespace

json ffWindows(pid_t pid) {
    json list = json::array();
    for (const ax::FreshWindow& w : ax::freshAXWindows(pid)) {
        auto tabs = ffTabCount(w.element);
        list.push_back({{"windowId", w.id},
                        {"tabs", tabs ? *tabs : -1},
                        {"main", ax::axBool(w.element, "AXMain").value_or(false)}});
    }
    return {{"ok", true}, {"windows", list}, {"focus", ffFocus(pid)}};
}

json ffPlace(pid_t pid, const json& request) {
    auto window = ffWindow(pid, request);
    if (!window) return window.failure;
    auto x = ffNumber(request, "x");
    auto y = ffNumber(request, "y");
    auto w = ffNumber(request, "w");
    auto h = ffNumber(request, "h");
    if (!x || !y || !w || !h || !(*w > PLACE_MIN_SIDE) || !(*h > PLACE_MIN_SIDE))
        return ffFail("invalid-request");
    json focusBefore = ffFocus(pid);
    const AXElement& e = window->element;
    // Position, size, then position again: a window that grew across a display edge is put back.
    (void)platform::ax().setAttributeValue(e, "AXPosition", platform::AXPoint{*x, *y});
    (void)platform::ax().setAttributeValue(e, "AXSize", platform::AXSize{*w, *h});
    (void)platform::ax().setAttributeValue(e, "AXPosition", platform::AXPoint{*x, *y});
    auto position = ax::axPoint(e, "AXPosition");
    auto size = ax::axSize(e, "AXSize");
    return {{"ok", position.has_value() && size.has_value()},
            {"x", position ? position->x : 0},
            {"y", position ? position->y : 0},
            {"w", size ? size->width : 0},
            {"h", size ? size->height : 0},
            {"focusBefore", focusBefore},
            {"focusAfter", ffFocus(pid)}};
}

json ffElementAction(std::string_view op, pid_t pid, const json& request) {
    auto window = ffWindow(pid, request);
    if (!window) return window.failure;
    auto resolved = ffResolve(*window, request);
    if (!resolved) return resolved.failure;
    const std::string role = ffText(resolved->attrs, "AXRole").value_or("");
    FFActivations activations;
    json focusBefore = ffFocus(pid);
    const AXElement& e = resolved->element;
    AXError status = AXError::Success;
    std::optional<bool> verified;
    if (op == "press") {
        status = platform::ax().performAction(e, "AXPress");
        ffWait(PRESS_WAIT_S);
    } else if (op == "scrollto") {
        status = platform::ax().performAction(e, "AXScrollToVisible");
        ffWait(SCROLL_WAIT_S);
    } else {
        auto text = request.find("text");
        if (text == request.end() || !text->is_string() ||
            text->get<std::string>().size() > SETVALUE_MAX_BYTES)
            return ffFail("invalid-request");
        if (!ffIsTextRole(role)) return ffFail("not-a-text-target");
        if (ax::axIsSecureField(role, ffText(resolved->attrs, "AXSubrole").value_or("")))
            return ffFail("password-field");
        const std::string wanted = text->get<std::string>();
        status = platform::ax().setAttributeValue(e, "AXValue", platform::AXValue(wanted));
        ffWait(SETVALUE_READBACK_S);
        const platform::AXValue back = ax::copyAttr(e, "AXValue");
        verified = back.string() && *back.string() == wanted;
        ffWait(SETVALUE_WAIT_S);
    }
    json reply = {{"ok", status == AXError::Success},
                  {"axStatus", platform::code(status)},
                  {"role", role},
                  {"focusBefore", focusBefore},
                  {"focusAfter", ffFocus(pid)},
                  {"activations", activations.pids()}};
    if (status != AXError::Success) reply["error"] = "ax-failed";
    if (auto area = ffWebArea(window->element)) reply["url"] = ffURL(area->attrs);
    if (verified) reply["verified"] = *verified;
    return reply;
}

}  // namespace trel::windows::firefox
