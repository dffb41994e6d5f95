#include "act/mutate/proofs.h"

#include <sys/stat.h>

#include <array>
#include <string_view>

#include "act/inspect/inspect.h"
#include "ax/private_symbols.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "ax/windows.h"
#include "cli/lookup.h"
#include "platform/events.h"
#include "platform/services.h"

namespace trel::act {
namespace {

using platform::AXElement;

constexpr int ANCESTRY_MAX_STEPS = 40;

constexpr std::array<std::string_view, 8> CHROMIUM_BUNDLE_IDS{
    "com.google.Chrome",     "com.google.Chrome.canary", "org.chromium.Chromium",
    "com.microsoft.edgemac", "com.brave.Browser",        "company.thebrowser.Browser",
    "com.vivaldi.Vivaldi",   "com.operasoftware.Opera",
};
constexpr std::string_view ELECTRON_FRAMEWORK = "Contents/Frameworks/Electron Framework.framework";

std::optional<AXElement> elementAttr(const AXElement& element, std::string_view name) {
    return ax::elementOf(ax::copyAttr(element, name));
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

WindowProof provenWindow(int32_t pid, uint32_t windowId) {
    if (!ax::axGetWindowFn) return {std::nullopt, "window-unresolved"};
    auto row = ax::windowServerRow(windowId);
    if (!row) return {std::nullopt, "window-gone"};
    auto owner = row->find(platform::WINDOW_OWNER_PID_KEY);
    std::optional<int64_t> ownerPid;
    if (owner != row->end()) ownerPid = owner->second.integer();
    if (!ownerPid || static_cast<int32_t>(*ownerPid) != pid)
        return {std::nullopt, "foreign-window"};
    for (const auto& fresh : ax::freshAXWindows(pid)) {
        if (fresh.id == windowId) return {fresh.element, std::nullopt};
    }
    return {std::nullopt, "not-in-ax-windows"};
}

bool ancestryProven(const AXElement& element, const AXElement& window) {
    if (auto own = elementAttr(element, "AXWindow")) return *own == window;
    AXElement current = element;
    for (int step = 0; step < ANCESTRY_MAX_STEPS; ++step) {
        if (current == window) return true;
        auto parent = elementAttr(current, "AXParent");
        if (!parent) return false;
        current = *parent;
    }
    return false;
}

nlohmann::json focusState() {
    nlohmann::json state;
    auto front = platform::workspace().frontmostApplication();
    state["frontPid"] = front ? static_cast<int64_t>(front->pid) : -1;
    AXElement systemWide = AXElement::systemWide();
    if (auto app = elementAttr(systemWide, "AXFocusedApplication")) {
        if (auto window = elementAttr(*app, "AXFocusedWindow")) {
            auto number = ax::axWindowNumber(*window);
            state["keyWindowId"] = number ? static_cast<int64_t>(*number) : -1;
        }
    }
    if (auto focused = elementAttr(systemWide, "AXFocusedUIElement")) {
        state["focusedRole"] = ax::axRole(*focused);
        state["focusedHash"] = ax::boundedTextVersion(mutationSignature(*focused));
    }
    if (auto event = platform::events().createEvent()) {
        state["cursor"] = nlohmann::json::array({event->location.x, event->location.y});
    }
    return state;
}

std::optional<platform::AXRange> selectionRange(const AXElement& element) {
    platform::AXValue v = ax::copyAttr(element, "AXSelectedTextRange");
    if (v.range()) return *v.range();
    return std::nullopt;
}

bool mutationAppIsChromium(int32_t pid) {
    auto app = platform::workspace().application(pid);
    if (!app || app->terminated) return false;
    if (app->bundleIdentifier && cli::contains(CHROMIUM_BUNDLE_IDS, *app->bundleIdentifier))
        return true;
    if (!app->bundlePath || app->bundlePath->empty()) return false;
    std::string path = *app->bundlePath;
    if (path.back() != '/') path += '/';
    return fileExists(path + std::string(ELECTRON_FRAMEWORK));
}

}  // namespace trel::act
