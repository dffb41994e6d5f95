#include "act/menus/js_allow.h"

#include <cmath>
#include <limits>

#include "act/menus/menu_model.h"
#include "act/menus/menu_tables.h"
#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "ax/values.h"
#include "cli/lines.h"
#include "cli/output.h"
#include "platform/clock.h"
#include "platform/runloop.h"
#include "platform/services.h"

namespace trel::act {

using nlohmann::json;
using platform::AXElement;

std::optional<int32_t> menuRequestPid(const json& request) {
    if (!request.is_object()) return std::nullopt;
    auto it = request.find("pid");
    if (it == request.end() || !it->is_number()) return std::nullopt;
    double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    value = std::trunc(value);
    // A number beyond any pid is refused rather than wrapped onto some other process.
    if (value < 1 || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(value);
}

json jsaFront() {
    auto front = platform::workspace().frontmostApplication();
    if (!front) return {{"pid", 0}, {"name", ""}};
    return {{"pid", front->pid}, {"name", front->localizedName.value_or("")}};
}

int64_t jsaDialogs(const AXElement& app, double deadline) {
    auto late = [deadline] { return platform::clock().now() >= deadline || ax::axTreeUnhealthy(); };
    int64_t count = 0;
    if (late()) return count;
    for (const AXElement& window : ax::elementsOf(ax::copyAttr(app, "AXWindows"))) {
        if (late()) break;
        auto subrole = ax::axString(window, "AXSubrole");
        if (subrole == "AXDialog" || subrole == "AXSystemDialog") ++count;
        for (const AXElement& child : late() ? std::vector<AXElement>() : ax::axChildren(window)) {
            if (late()) break;
            const platform::AXValue role = ax::copyAttr(child, "AXRole");
            if (role.string() && *role.string() == "AXSheet") ++count;
        }
    }
    return count;
}

bool jsaChecked(const AXElement& item) {
    const platform::AXValue mark = ax::copyAttr(item, "AXMenuItemMarkChar");
    return mark.string() && !mark.string()->empty();
}

JsaFound jsaFind(const AXElement& app, const std::vector<std::string>& path) {
    const std::string leaf = path.empty() ? std::string() : path.back();
    auto resolution = menuFind(app, path);
    if (!resolution.node) {
        if (resolution.error == "menu-bar") return {std::nullopt, "menu-bar"};
        return {std::nullopt, resolution.missing.value_or(leaf)};
    }
    const AXElement& element = resolution.node->element();
    const platform::AXValue live = ax::copyAttr(element, "AXTitle");
    if (live.string() && *live.string() == leaf) return {element, std::nullopt};
    return {std::nullopt, leaf};
}

namespace {

json failure(std::string_view error) {
    return {{"ok", false}, {"error", error}};
}

// The path of 2 to 4 texts whose last one is JSA_LEAF exactly; nothing otherwise.
std::optional<std::vector<std::string>> jsaPath(const json& request) {
    auto path = menuRequestPath(request);
    if (!path) return std::nullopt;
    if (path->size() < JSA_PATH_MIN || path->size() > JSA_PATH_MAX) return std::nullopt;
    if (path->back() != act::JSA_LEAF) return std::nullopt;
    return path;
}

}  // namespace

json jsAllowCommand(const std::string& mode, const std::string& input) {
    if (mode != "read" && mode != "press") return failure("invalid-request");
    const json request = json::parse(input, nullptr, false);
    if (!request.is_object()) return failure("invalid-request");
    auto pid = menuRequestPid(request);
    auto path = jsaPath(request);
    if (!pid || !path) return failure("invalid-request");
    auto forceIt = request.find("force");
    const bool force = forceIt != request.end() && forceIt->is_boolean() && forceIt->get<bool>();

    if (!platform::ax().isProcessTrusted()) return failure("accessibility-denied");
    auto running = platform::workspace().application(*pid);
    if (!running || running->terminated) return failure("not-running");

    (void)ax::setMessagingTimeout(AXElement::systemWide(), JSA_AX_TIMEOUT_S);
    const AXElement app = AXElement::application(*pid);

    JsaFound found = jsaFind(app, *path);
    if (!found.item) {
        json out = failure("menu-missing");
        out["missing"] = found.missing.value_or("");
        return out;
    }
    const bool enabled = ax::axBool(*found.item, "AXEnabled").value_or(false);
    const bool checked = jsaChecked(*found.item);
    if (mode == "read") return {{"ok", true}, {"enabled", enabled}, {"on", checked}};

    if (checked && !force) {
        return {{"ok", true}, {"enabled", enabled}, {"on", true}, {"pressed", false}};
    }
    if (!enabled) return {{"ok", false}, {"error", "disabled"}, {"on", false}};

    const json frontBefore = jsaFront();
    const int64_t dialogsBefore = jsaDialogs(app);
    const int32_t status = platform::code(platform::ax().performAction(*found.item, "AXPress"));

    // The wait runs whatever the press answered: a failed press may still have landed.
    bool on = false;
    const double deadline = platform::clock().now() + JSA_MARK_WAIT_S;
    while (platform::clock().now() < deadline) {
        platform::RunLoop::main().runFor(JSA_MARK_POLL_S);
        JsaFound again = jsaFind(app, *path);
        if (again.item && jsaChecked(*again.item)) {
            on = true;
            break;
        }
    }
    const json frontAfter = jsaFront();
    const int64_t dialogsAfter = jsaDialogs(app);

    json out = {{"ok", status == 0},
                {"pressed", status == 0},
                {"axStatus", status},
                {"on", on},
                {"frontBefore", frontBefore},
                {"frontAfter", frontAfter},
                {"activated", frontAfter["pid"] == *pid && frontBefore["pid"] != *pid},
                {"dialog", dialogsAfter > dialogsBefore}};
    if (status != 0) out["error"] = "press-failed";
    return out;
}

void runJsAllowMenu(const std::string& mode) {
    // The request is read in full before the mode is looked at.
    const std::string input = cli::readStandardInput();
    cli::printJSON(jsAllowCommand(mode, input));
}

}  // namespace trel::act
