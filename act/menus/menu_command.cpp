#include "act/menus/menu_command.h"

#include <functional>

#include "act/menus/js_allow.h"
#include "act/menus/menu_model.h"
#include "act/menus/menu_tables.h"
#include "act/mutate/mutate.h"
#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "cli/args.h"
#include "cli/lines.h"
#include "cli/output.h"
#include "platform/clock.h"
#include "platform/runloop.h"
#include "platform/services.h"

namespace trel::act {

using nlohmann::json;
using platform::AXElement;

namespace {

json failure(std::string_view error) {
    return {{"ok", false}, {"error", error}};
}

json listMenu(const AXElement& app, int32_t pid, double start) {
    auto roots = menuBarRoots(app);
    if (!roots) return failure("menu-bar");
    const double deadline = start + act::MENU_LIST_BUDGET_S;
    const std::function<bool()> expired = [deadline] {
        return platform::clock().now() > deadline || ax::axTreeUnhealthy();
    };
    // Entries that could not be read look like separators; a menu made of them is not empty,
    // it is unknown, and the listing says so.
    bool unread = roots->empty();
    auto title = [&unread](MenuAXNode& n) {
        std::string t = n.title();
        if (n.unreadable()) unread = true;
        return t;
    };
    auto entries = [&unread, &expired](MenuAXNode& n) -> std::vector<MenuAXNode>& {
        std::vector<MenuAXNode>& below = n.items(expired);
        if (n.cut() || n.unreadable()) unread = true;
        return below;
    };
    auto listed =
        menuLeaves(*roots, title, entries, act::MENU_MAX_ITEMS, act::MENU_MAX_DEPTH, expired);
    listed.partial = listed.partial || unread;
    json items = json::array();
    for (auto& leaf : listed.items) {
        json item = {{"path", leaf.path},
                     {"enabled", leaf.node.enabled().value_or(false)},
                     {"checked", leaf.node.checked()}};
        if (auto keys = leaf.node.keys()) item["keys"] = *keys;
        items.push_back(std::move(item));
    }
    const auto count = static_cast<int64_t>(items.size());
    return {{"ok", true},
            {"pid", pid},
            {"items", std::move(items)},
            {"count", count},
            {"partial", listed.partial},
            {"ms", cli::msSince(start)}};
}

json pressMenu(const AXElement& app, int32_t pid, const json& request, double start) {
    auto path = menuRequestPath(request);
    if (!path) return failure("invalid-request");
    if (auto refusal = menuPathRefusal(*path)) return failure(*refusal);

    auto resolution = menuFind(app, *path);
    if (!resolution.node) {
        json out = failure(resolution.error.value_or("not-found"));
        out["missing"] = resolution.missing.value_or("");
        out["level"] = resolution.level;
        out["path"] = resolution.titles;
        return out;
    }
    MenuAXNode& item = *resolution.node;
    // The quit test comes first: a disabled Quit is still a Quit.
    if (menuKeysAreQuit(item.keys())) {
        json out = failure("quit-item");
        out["path"] = resolution.titles;
        return out;
    }
    if (item.enabled() != true) {
        json out = failure("disabled");
        out["path"] = resolution.titles;
        return out;
    }

    const json frontBefore = jsaFront();
    // Counting reads every window of the application: each count gets no more time than the
    // settle, so a slow application cannot stretch the press far beyond its stated bounds.
    const int64_t dialogsBefore = jsaDialogs(app, platform::clock().now() + MENU_PRESS_SETTLE_S);
    const bool checkedBefore = item.checked();

    platform::Accessibility& ax = platform::ax();
    const int32_t status = [&] {
        ax::ScopedMessagingTimeout bounded(item.element(), act::MENU_PRESS_TIMEOUT_S);
        return platform::code(ax.performAction(item.element(), "AXPress"));
    }();
    const MutationDelivery delivery = mutationDelivery("press", status);

    const double settleDeadline = platform::clock().now() + MENU_PRESS_SETTLE_S;
    json frontAfter = jsaFront();
    int64_t dialogsAfter = jsaDialogs(app, settleDeadline);
    // A short settle lets an activation or a dialog that follows the press be seen; it ends at the
    // first sign of either.
    if (delivery.ok && platform::clock().now() < settleDeadline && dialogsAfter == dialogsBefore) {
        do {
            if (frontAfter["pid"] != frontBefore["pid"]) break;
            platform::RunLoop::main().runFor(MENU_PRESS_SETTLE_SLICE_S);
            frontAfter = jsaFront();
            dialogsAfter = jsaDialogs(app, settleDeadline);
            if (!(platform::clock().now() < settleDeadline)) break;
        } while (dialogsAfter == dialogsBefore);
    }

    const bool activated = frontAfter["pid"] == pid && frontBefore["pid"] != pid;
    json out = {{"ok", delivery.ok},
                {"pressed", status == 0},
                {"maybeLanded", status == platform::code(platform::AXError::CannotComplete)},
                {"delivery", delivery.word.value_or("performed")},
                {"retryable", delivery.retryable},
                {"axStatus", status},
                {"path", resolution.titles},
                {"frontBefore", frontBefore},
                {"frontAfter", frontAfter},
                {"dialogsBefore", dialogsBefore},
                {"dialogsAfter", dialogsAfter},
                {"activated", activated},
                {"checkedBefore", checkedBefore},
                {"ms", cli::msSince(start)}};
    if (!delivery.ok) out["error"] = "press-failed";
    return out;
}

}  // namespace

json menuCommand(const json& request, double start) {
    if (!request.is_object()) return failure("invalid-request");
    auto op = request.find("op");
    if (op == request.end() || !op->is_string()) return failure("invalid-request");
    const std::string& word = op->get_ref<const std::string&>();
    if (word != "list" && word != "press") return failure("invalid-request");
    auto pid = menuRequestPid(request);
    if (!pid) return failure("invalid-request");

    if (!platform::ax().isProcessTrusted()) return failure("accessibility-denied");
    auto running = platform::workspace().application(*pid);
    if (!running || running->terminated) return failure("not-running");

    (void)ax::setMessagingTimeout(AXElement::systemWide(), MENU_AX_TIMEOUT_S);
    const AXElement app = AXElement::application(*pid);
    if (word == "list") return listMenu(app, *pid, start);
    return pressMenu(app, *pid, request, start);
}

void runMenu() {
    const double start = platform::clock().now();
    const std::string input = cli::readStandardInput();
    cli::printJSON(menuCommand(json::parse(input, nullptr, false), start));
}

}  // namespace trel::act
