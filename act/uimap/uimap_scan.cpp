// The UI map's request handling and its scan: a bounded depth-first walk of the focused window.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>

#include "act/uimap/uimap.h"
#include "act/uimap/uimap_tables.h"
#include "ax/geometry.h"
#include "ax/messaging_timeout.h"
#include "ax/node.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/args.h"
#include "cli/lines.h"
#include "cli/lookup.h"
#include "cli/output.h"
#include "platform/clock.h"
#include "platform/services.h"

namespace trel::act {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::AXRect;

// Elements below the window that are still examined.
constexpr int64_t UIMAP_SCAN_MAX_DEPTH = 40;
constexpr float UIMAP_MESSAGING_TIMEOUT = 0.5f;
constexpr int64_t UIMAP_GROUP_LABEL_MAX = 80;
constexpr int64_t UIMAP_ROLE_DESCRIPTION_MAX = 40;
constexpr int64_t UIMAP_ROW_LABEL_MAX = 120;
constexpr int64_t UIMAP_HELP_MAX = 160;
constexpr int64_t UIMAP_IDENTIFIER_MAX = 80;
constexpr int64_t UIMAP_WINDOW_TITLE_MAX = 200;

json failure(const char* word) {
    return {{"ok", false}, {"error", word}};
}

struct UimapCtx {
    std::string groupRole = "AXWindow";
    std::string groupLabel;
    std::string groupRoleDescription;
    int64_t groupId = 0;
    bool inContent = false;
    bool inToolbar = false;
};

struct WalkEntry {
    AXElement element;
    UimapCtx ctx;
    int64_t depth = 0;
};

bool nonEmpty(const std::optional<std::string>& s) {
    return s && !s->empty();
}

}  // namespace

std::optional<AXElement> uimapWindow(const AXElement& app) {
    for (const char* attribute : {"AXFocusedWindow", "AXMainWindow"})
        if (auto e = ax::elementOf(ax::copyAttr(app, attribute))) return e;
    return std::nullopt;
}

std::pair<std::string, std::string> uimapLabel(const std::optional<std::string>& title,
                                               const std::optional<std::string>& description,
                                               const std::optional<std::string>& help,
                                               const std::optional<std::string>& placeholder) {
    if (nonEmpty(title)) return {*title, "title"};
    if (nonEmpty(description)) return {*description, "description"};
    if (nonEmpty(help)) return {*help, "help"};
    if (nonEmpty(placeholder)) return {*placeholder, "placeholder"};
    return {"", "none"};
}

bool uimapIsWindowButton(const std::optional<std::string>& subrole) {
    return subrole && cli::contains(act::UIMAP_WINDOW_BUTTON_SUBROLES, std::string_view(*subrole));
}

bool uimapListsControl(std::string_view role, const std::optional<std::string>& subrole,
                       bool inToolbar) {
    if (uimapIsWindowButton(subrole)) return false;
    return cli::contains(act::UIMAP_CONTROL_ROLES, role) ||
           (inToolbar && cli::contains(act::UIMAP_TOOLBAR_FIELD_ROLES, role));
}

bool uimapStartsGroup(std::string_view role, bool named) {
    return cli::contains(act::UIMAP_GROUP_ROLES, role) ||
           (named && cli::contains(act::UIMAP_NAMED_GROUP_ROLES, role));
}

bool uimapInside(double x, double y, const AXRect& frame) {
    const double w = std::fabs(frame.size.width), h = std::fabs(frame.size.height);
    if (!(w > 1 && h > 1)) return false;
    const double minX = std::min(frame.origin.x, frame.origin.x + frame.size.width);
    const double minY = std::min(frame.origin.y, frame.origin.y + frame.size.height);
    return minX <= x && x < minX + w && minY <= y && y < minY + h;
}

json uimapFrame(const AXRect& frame) {
    return {{"x", ax::round1(frame.origin.x)},
            {"y", ax::round1(frame.origin.y)},
            {"w", ax::round1(std::fabs(frame.size.width))},
            {"h", ax::round1(std::fabs(frame.size.height))}};
}

json uimapScan(pid_t pid) {
    const double start = platform::clock().now();
    const AXElement app = AXElement::application(pid);
    auto window = uimapWindow(app);
    if (!window) return failure("no-window");
    auto position = ax::axPoint(*window, "AXPosition");
    auto size = ax::axSize(*window, "AXSize");
    if (!position || !size || !(size->width > 0) || !(size->height > 0))
        return failure("no-window");
    const AXRect windowFrame{*position, *size};

    json windowJSON = {{"role", ax::axRole(*window)}, {"frame", uimapFrame(windowFrame)}};
    if (auto subrole = ax::stringOf(ax::copyAttr(*window, "AXSubrole")); nonEmpty(subrole))
        windowJSON["subrole"] = *subrole;
    if (auto title = ax::axString(*window, "AXTitle"))
        windowJSON["title"] = ax::firstCharacters(*title, UIMAP_WINDOW_TITLE_MAX);

    const double deadline = start + act::UIMAP_SCAN_BUDGET_S;
    std::vector<WalkEntry> stack{{*window, UimapCtx{}, 0}};
    std::map<int64_t, int64_t> groupCounts;
    int64_t nextGroup = 1;
    int64_t visited = 0;
    bool partial = false;
    json rows = json::array();

    while (!stack.empty()) {
        if (visited >= act::UIMAP_SCAN_MAX_NODES ||
            static_cast<int64_t>(rows.size()) >= act::UIMAP_SCAN_MAX_ROWS ||
            platform::clock().now() > deadline || ax::axTreeUnhealthy()) {
            partial = true;
            break;
        }
        WalkEntry entry = std::move(stack.back());
        stack.pop_back();
        ++visited;

        auto node = ax::readNode(entry.element);
        if (!node) continue;
        const std::string& role = node->role;
        if (role == "AXMenuBar" || role == "AXMenu") continue;

        UimapCtx childCtx = entry.ctx;
        if (cli::contains(act::UIMAP_CONTENT_ROLES, std::string_view(role)))
            childCtx.inContent = true;
        if (role == "AXToolbar") childCtx.inToolbar = true;
        std::string name = nonEmpty(node->title)         ? *node->title
                           : nonEmpty(node->description) ? *node->description
                                                         : std::string();
        if (entry.depth > 0 && uimapStartsGroup(role, !name.empty())) {
            childCtx.groupRole = role;
            childCtx.groupLabel = ax::firstCharacters(name, UIMAP_GROUP_LABEL_MAX);
            auto description = ax::axString(entry.element, "AXRoleDescription");
            childCtx.groupRoleDescription =
                description ? ax::firstCharacters(*description, UIMAP_ROLE_DESCRIPTION_MAX) : "";
            childCtx.groupId = nextGroup++;
        }

        if (uimapListsControl(role, node->subrole, entry.ctx.inToolbar) && node->position &&
            node->size && node->size->width > 1 && node->size->height > 1 &&
            uimapInside(node->position->x + node->size->width / 2,
                        node->position->y + node->size->height / 2, windowFrame)) {
            auto [label, source] =
                uimapLabel(node->title, node->description, node->help, node->placeholder);
            if (source == "none" && node->value) source = "value";
            if (source == "value") label.clear();
            const UimapCtx& ctx = entry.ctx;
            int64_t order = groupCounts[ctx.groupId]++;
            json row = {{"id", rows.size()},
                        {"role", role},
                        {"label", ax::firstCharacters(label, UIMAP_ROW_LABEL_MAX)},
                        {"labelSource", source},
                        {"frame", uimapFrame({*node->position, *node->size})},
                        {"order", order},
                        {"group",
                         {{"role", ctx.groupRole},
                          {"label", ctx.groupLabel},
                          {"roleDescription", ctx.groupRoleDescription}}},
                        {"inContent", ctx.inContent},
                        {"inToolbar", ctx.inToolbar},
                        {"enabled", node->enabled}};
            if (nonEmpty(node->subrole)) row["subrole"] = *node->subrole;
            if (node->help) row["help"] = ax::firstCharacters(*node->help, UIMAP_HELP_MAX);
            if (node->identifier)
                row["identifier"] = ax::firstCharacters(*node->identifier, UIMAP_IDENTIFIER_MAX);
            if (auto description = ax::axString(entry.element, "AXRoleDescription"))
                row["roleDescription"] =
                    ax::firstCharacters(*description, UIMAP_ROLE_DESCRIPTION_MAX);
            rows.push_back(std::move(row));
        }

        if (entry.depth < UIMAP_SCAN_MAX_DEPTH)
            for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
                stack.push_back({*it, childCtx, entry.depth + 1});
    }

    const double ms = cli::msSince(start);
    return {{"ok", true},   {"pid", pid},         {"window", windowJSON},
            {"rows", rows}, {"visited", visited}, {"partial", partial},
            {"ms", ms}};
}

json uimapAnswer(std::string_view requestText) {
    json request = json::parse(requestText, nullptr, /*allow_exceptions=*/false);
    if (!request.is_object()) return failure("invalid-request");
    auto op = request.find("op");
    if (op == request.end() || !op->is_string()) return failure("invalid-request");
    const std::string& opName = op->get_ref<const std::string&>();
    if (opName != "scan" && opName != "tooltip") return failure("invalid-request");
    auto pidValue = request.find("pid");
    if (pidValue == request.end() || !pidValue->is_number()) return failure("invalid-request");
    // The number converted to a 32-bit pid, fraction dropped; what does not fit is no pid.
    double raw = pidValue->get<double>();
    if (!std::isfinite(raw) || raw < 1 || raw >= 2147483648.0) return failure("invalid-request");
    const auto pid = static_cast<pid_t>(raw);
    if (pid <= 0) return failure("invalid-request");

    if (!platform::ax().isProcessTrusted()) return failure("accessibility-denied");
    if (!platform::workspace().application(pid)) return failure("not-running");
    (void)ax::setMessagingTimeout(AXElement::systemWide(), UIMAP_MESSAGING_TIMEOUT);
    if (opName == "scan") return uimapScan(pid);
    return uimapTooltip(pid, request);
}

void runUimap() {
    cli::printJSON(uimapAnswer(cli::readStandardInput()));
    cli::flushOutput();
    std::exit(0);
}

}  // namespace trel::act
