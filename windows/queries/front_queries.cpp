#include "windows/queries/front_queries.h"

#include <cmath>
#include <string>

#include <unicode/unistr.h>

#include "ax/ax_health.h"
#include "ax/geometry.h"
#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/output.h"
#include "platform/services.h"
#include "windows/commands/window_commands.h"
#include "windows/window_limits.h"

namespace trel::windows {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::AXError;
using platform::AXValue;

constexpr std::string_view SECURE_TEXT_FIELD = "AXSecureTextField";

int64_t cannotCompleteCount() {
    return ax::axCannotCompleteCount.load(std::memory_order_relaxed);
}

json frameJSON(const platform::AXRect& r) {
    return {{"x", ax::round1(r.origin.x)},
            {"y", ax::round1(r.origin.y)},
            {"w", ax::round1(r.size.width)},
            {"h", ax::round1(r.size.height)}};
}

bool nonBlank(const std::string& s) {
    return !ax::trimmedWhitespace(s).empty();
}

}  // namespace

bool isEditableRole(std::string_view role) {
    return role == "AXTextField" || role == "AXTextArea" || role == "AXComboBox" ||
           role == "AXSearchField" || role == SECURE_TEXT_FIELD;
}

bool focusedIsEditable(const AXElement& element) {
    if (isEditableRole(ax::axRole(element))) return true;
    return ax::elementOf(ax::copyAttr(element, "AXEditableAncestor")).has_value();
}

bool focusedInDialog(const AXElement& element) {
    AXElement current = element;
    for (int examined = 0; examined < FOCUSED_DIALOG_MAX_DEPTH; ++examined) {
        std::string role = ax::axString(current, "AXRole").value_or("");
        if (role == "AXSheet") return true;
        if (role == "AXWindow") {
            std::string subrole = ax::axString(current, "AXSubrole").value_or("");
            return subrole == "AXDialog" || subrole == "AXSystemDialog";
        }
        auto parent = ax::axParent(current);
        if (!parent) return false;
        current = *parent;
    }
    return false;
}

json frontWindow() {
    if (!platform::ax().isProcessTrusted()) return {{"error", "not-trusted"}};
    auto front = platform::workspace().frontmostApplication();
    if (!front) return {{"error", "no-frontmost"}};
    const AXElement app = AXElement::application(front->pid);
    ax::ScopedMessagingTimeout bounded(app, FRONT_WINDOW_APP_TIMEOUT_S);
    const int64_t cannotCompleteBefore = cannotCompleteCount();
    auto unresponsive = [&] { return cannotCompleteCount() > cannotCompleteBefore; };

    std::optional<AXElement> window = ax::elementOf(ax::copyAttr(app, "AXFocusedWindow"));
    if (!window && !unresponsive()) window = ax::elementOf(ax::copyAttr(app, "AXMainWindow"));
    if (!window && !unresponsive()) {
        std::vector<AXElement> all = ax::elementsOf(ax::copyAttr(app, "AXWindows"));
        if (!all.empty()) window = all.front();
    }
    if (window && !unresponsive()) {
        auto position = ax::axPoint(*window, "AXPosition");
        if (position && !unresponsive()) {
            auto size = ax::axSize(*window, "AXSize");
            if (size && size->width > 1 && size->height > 1) return frameJSON({*position, *size});
        }
    }
    // The window server knows where the window is even when the application does not answer.
    auto bounds = frontmostCGWindowBounds(front->pid);
    if (!bounds) return {{"error", unresponsive() ? "app-unresponsive" : "no-window"}};
    json out = frameJSON(*bounds);
    out["source"] = "windowlist";
    out["axUnresponsive"] = unresponsive();
    return out;
}

json frontApp() {
    auto front = platform::workspace().frontmostApplication();
    if (!front) return {{"ok", false}, {"error", "no-frontmost"}};
    return {{"ok", true},
            {"name", front->localizedName.value_or("")},
            {"bundle", front->bundleIdentifier.value_or("")}};
}

json focusedElement() {
    auto front = platform::workspace().frontmostApplication();
    if (!front) return {{"ok", false}, {"error", "no-frontmost"}};
    const AXElement app = AXElement::application(front->pid);
    ax::ScopedMessagingTimeout boundedApp(app, FOCUSED_ELEMENT_TIMEOUT_S);
    // A plain read: whether anything has focus is not a sign of the tree's health.
    auto focused = platform::ax().copyAttributeValue(app, "AXFocusedUIElement");
    if (focused.error == AXError::NoValue || (focused.ok() && focused.value.isNone()))
        return {{"ok", true}, {"none", true}, {"pid", front->pid}};
    const AXElement* element = focused.ok() ? focused.value.element() : nullptr;
    if (element == nullptr) return {{"ok", false}, {"error", "unreadable"}};
    const AXElement el = *element;
    ax::ScopedMessagingTimeout boundedElement(el, FOCUSED_ELEMENT_TIMEOUT_S);

    const std::string role = ax::axString(el, "AXRole").value_or("");
    const std::string subrole = ax::axString(el, "AXSubrole").value_or("");
    json out = {{"ok", true},
                {"none", false},
                {"pid", front->pid},
                {"role", role},
                {"subrole", subrole},
                {"autocomplete", ax::axString(el, "AXAutocompleteValue").value_or("")},
                {"editable", focusedIsEditable(el)}};
    const ax::AXNames names{ax::axString(el, "AXTitle"), ax::axString(el, "AXDescription"),
                            ax::axString(el, "AXHelp"), ax::axString(el, "AXPlaceholderValue")};
    const std::optional<std::string>& label = names.title         ? names.title
                                              : names.description ? names.description
                                                                  : names.placeholder;
    if (label) out["label"] = ax::firstCharacters(*label, windows::FOCUSED_TEXT_MAX);
    const bool hidden = ax::axValueHidden(
        role, subrole.empty() ? std::nullopt : std::optional(subrole), names,
        [&el]() -> std::optional<std::string> {
            auto titleElement = ax::elementOf(ax::copyAttr(el, "AXTitleUIElement"));
            return titleElement ? ax::axCaption(*titleElement) : std::nullopt;
        });
    if (!hidden) {
        if (auto value = ax::axString(el, "AXValue"))
            out["value"] = ax::firstCharacters(*value, windows::FOCUSED_TEXT_MAX);
    }
    out["in_dialog"] = focusedInDialog(el);
    return out;
}

json runningApps() {
    json out = json::array();
    for (const auto& app : platform::workspace().runningApplications()) {
        if (app.activationPolicy != platform::ActivationPolicy::Regular) continue;
        if (!app.localizedName || app.localizedName->empty()) continue;
        out.push_back({{"name", *app.localizedName},
                       {"pid", app.pid},
                       {"bundle", app.bundleIdentifier.value_or("")}});
    }
    return out;
}

json hitTest(double x, double y) {
    if (!platform::ax().isProcessTrusted()) return {{"ok", false}, {"error", "not-trusted"}};
    auto hit = platform::ax().copyElementAtPosition(AXElement::systemWide(), static_cast<float>(x),
                                                    static_cast<float>(y));
    if (!hit.ok() || !hit.value.valid()) return {{"ok", false}, {"error", "hittest-failed"}};
    const AXElement& el = hit.value;
    json out = {{"ok", true}, {"role", ax::axRole(el)}, {"label", ax::axLabel(el)}};
    if (el.pid() > 0) out["pid"] = el.pid();
    auto p = ax::axPoint(el, "AXPosition");
    auto s = ax::axSize(el, "AXSize");
    // A frame without a whole-point form (not finite, or too large for one) is left out.
    if (p && s) {
        auto x = ax::roundedWhole(p->x), y = ax::roundedWhole(p->y);
        auto w = ax::roundedWhole(s->width), h = ax::roundedWhole(s->height);
        if (x && y && w && h) {
            out["x"] = *x;
            out["y"] = *y;
            out["w"] = *w;
            out["h"] = *h;
        }
    }
    return out;
}

std::string selectedTextOf(const AXElement& el) {
    // Decided from the element's role and names, never from text its value gives.
    if (ax::axValueHidden(el)) return "";
    if (auto selected = ax::rawStringOf(ax::copyAttr(el, "AXSelectedText"));
        selected && nonBlank(*selected))
        return *selected;
    AXValue rangeValue = ax::copyAttr(el, "AXSelectedTextRange");
    const platform::AXRange* range = rangeValue.range();
    if (range == nullptr || range->length <= 0) return "";
    auto value = ax::rawStringOf(ax::copyAttr(el, "AXValue"));
    if (!value) return "";
    const icu::UnicodeString units = icu::UnicodeString::fromUTF8(*value);
    const int64_t count = units.length();
    if (range->location < 0 || range->location > count || range->length > count - range->location)
        return "";
    std::string text;
    units.tempSubString(static_cast<int32_t>(range->location), static_cast<int32_t>(range->length))
        .toUTF8String(text);
    return nonBlank(text) ? text : "";
}

json selectionText() {
    if (!platform::ax().isProcessTrusted()) return {{"error", "not-trusted"}};
    auto focused = ax::elementOf(ax::copyAttr(AXElement::systemWide(), "AXFocusedUIElement"));
    if (!focused) return {{"text", ""}};
    return {{"text", selectedTextOf(*focused)}};
}

void runFrontWindow() {
    cli::printJSON(frontWindow());
}
void runFrontApp() {
    cli::printJSON(frontApp());
}
void runFocused() {
    cli::printJSON(focusedElement());
}
void runRunningApps() {
    cli::printJSON(runningApps());
}
void runHitTest(double x, double y) {
    cli::printJSON(hitTest(x, y));
}
void runSelection() {
    cli::printJSON(selectionText());
}

}  // namespace trel::windows
