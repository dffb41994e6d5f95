#include "windows/terminal_text.h"

#include <optional>
#include <string>
#include <vector>

#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/output.h"
#include "platform/ax.h"
#include "windows/window_rows.h"

namespace trel::windows {

using platform::AXElement;

namespace {

void print(const std::string& text, const std::string& title, bool truncated,
           const char* error = nullptr) {
    nlohmann::json out = {
        {"text", text},
        {"title", title},
        {"source", text.empty() ? "" : "accessibility"},
        {"truncated", truncated},
    };
    if (error != nullptr) out["error"] = error;
    cli::printJSON(out);
}

void fail(const char* error, const std::string& title = "") {
    print("", title, false, error);
}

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

void runTerminalText(int32_t pid) {
    if (!processTrusted()) return fail("not-trusted");
    if (pid <= 0) return fail("invalid-pid");

    const AXElement app = AXElement::application(pid);
    std::optional<AXElement> window = ax::elementOf(ax::copyAttr(app, "AXFocusedWindow"));
    if (!window) return fail("no-focused-window");
    const std::string title = ax::axString(*window, "AXTitle").value_or("");

    TextAreaWalk areas;
    areas.walk(*window, 0);

    std::optional<AXElement> chosen;
    if (auto focused = ax::elementOf(ax::copyAttr(app, "AXFocusedUIElement"))) {
        chosen = textAreaAncestor(*focused, *window);
    }
    if (!chosen) {
        if (areas.found.empty()) return fail("no-text-area", title);
        if (areas.found.size() > 1) return fail("ambiguous-text-areas", title);
        chosen = areas.found.front();
    }

    std::string text = ax::rawStringOf(ax::copyAttr(*chosen, "AXValue")).value_or("");
    bool truncated = false;
    if (ax::characterCount(text) > TERMINAL_TEXT_MAX) {
        text = ax::lastCharacters(text, TERMINAL_TEXT_MAX);
        truncated = true;
    }
    print(text, title, truncated);
}

}  // namespace trel::windows
