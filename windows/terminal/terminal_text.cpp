#include "windows/terminal/terminal_text.h"

#include <optional>
#include <string>
#include <vector>

#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/output.h"
#include "platform/ax.h"
#include "windows/list/window_rows.h"

namespace trel::windows {

using platform::AXElement;

namespace {

struct TextAreaWalk {
    int64_t visits = 0;
    std::vector<AXElement> found;

    void walk(const AXElement& element, int64_t depth) {
        if (visits >= TERMINAL_WALK_MAX_VISITS || depth > TERMINAL_WALK_MAX_DEPTH ||
            ax::axTreeUnhealthy()) {
            return;
        }
        ++visits;
        if (ax::axRole(element) == "AXTextArea") {
            found.push_back(element);
            return;
        }
        for (const AXElement& child : ax::axChildren(element)) walk(child, depth + 1);
    }
};

// The nearest text area at or above the focused element, not looking past the window.
std::optional<AXElement> textAreaAncestor(const AXElement& focused, const AXElement& window) {
    std::optional<AXElement> current = focused;
    for (int64_t step = 0; step < TERMINAL_FOCUS_MAX_STEPS && current; ++step) {
        if (*current == window) return std::nullopt;
        if (ax::axRole(*current) == "AXTextArea") return current;
        current = ax::axParent(*current);
    }
    return std::nullopt;
}

}  // namespace

TerminalTextRead readTerminalText(int32_t pid, std::optional<float> appTimeout) {
    TerminalTextRead out;
    auto fail = [&out](const char* error) {
        out.error = error;
        return out;
    };
    if (!processTrusted()) return fail("not-trusted");
    if (pid <= 0) return fail("invalid-pid");

    const AXElement app = AXElement::application(pid);
    std::optional<ax::ScopedMessagingTimeout> bounded;
    if (appTimeout) bounded.emplace(app, *appTimeout);
    std::optional<AXElement> window = ax::elementOf(ax::copyAttr(app, "AXFocusedWindow"));
    if (!window) return fail("no-focused-window");
    out.title = ax::axString(*window, "AXTitle").value_or("");

    TextAreaWalk areas;
    areas.walk(*window, 0);

    std::optional<AXElement> chosen;
    if (auto focused = ax::elementOf(ax::copyAttr(app, "AXFocusedUIElement"))) {
        chosen = textAreaAncestor(*focused, *window);
    }
    if (!chosen) {
        if (areas.found.empty()) return fail("no-text-area");
        if (areas.found.size() > 1) return fail("ambiguous-text-areas");
        chosen = areas.found.front();
    }

    // Decided from the area's role and names before its value is asked for.
    if (ax::axValueHidden(*chosen)) return out;
    out.text = ax::rawStringOf(ax::copyAttr(*chosen, "AXValue")).value_or("");
    if (ax::characterCount(out.text) > TERMINAL_TEXT_MAX) {
        out.text = ax::lastCharacters(out.text, TERMINAL_TEXT_MAX);
        out.truncated = true;
    }
    return out;
}

void runTerminalText(int32_t pid) {
    const TerminalTextRead read = readTerminalText(pid);
    nlohmann::json out = {
        {"text", read.text},
        {"title", read.title},
        {"source", read.text.empty() ? "" : "accessibility"},
        {"truncated", read.truncated},
    };
    if (read.error != nullptr) out["error"] = read.error;
    cli::printJSON(out);
}

}  // namespace trel::windows
