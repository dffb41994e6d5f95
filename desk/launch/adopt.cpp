// Adopting one window of a running application: its checks, the record written before the move,
// the accessibility move with the script fall-back, and where the window landed.

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "ax/geometry.h"
#include "ax/private_symbols.h"
#include "ax/readers.h"
#include "ax/windows.h"
#include "cli/lookup.h"
#include "desk/columns/columns.h"
#include "desk/launch/launch.h"
#include "desk/ledger/ledger.h"
#include "desk/server/desk_loop.h"
#include "desk/server/desk_server.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "windows/list/window_rows.h"

namespace trel::desk {

using nlohmann::json;
using platform::AXError;
using platform::AXRect;

namespace {

json refusal(std::string_view reason) {
    return {{"ok", false}, {"reason", reason}};
}

// A JSON number that is a whole number; nothing for anything else. A fraction names no process
// or window, so it is refused as the returning operations refuse it, never cut onto another id.
std::optional<double> wholeNumber(const json& request, const char* key) {
    if (!request.is_object() || !request.contains(key)) return std::nullopt;
    const json& v = request.at(key);
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    return d;
}

std::optional<AXRect> shownBounds(uint32_t windowId) {
    auto row = ax::windowServerRow(windowId);
    if (!row) return std::nullopt;
    return ax::windowServerBounds(*row);
}

}  // namespace

void DeskServer::adopt(const json& id, const json& request) {
    if (!platform::ax().isProcessTrusted()) return reply(id, refusal("accessibility-denied"));
    if (ax::axGetWindowFn.get() == nullptr) return reply(id, refusal("window-unresolved"));
    const std::optional<double> pidValue = wholeNumber(request, "pid");
    const std::optional<double> windowValue = wholeNumber(request, "windowId");
    if (!pidValue || *pidValue < 1 || *pidValue > INT32_MAX || !windowValue || *windowValue < 1 ||
        *windowValue > UINT32_MAX)
        return reply(id, refusal("invalid-request"));
    const auto pid = static_cast<int32_t>(*pidValue);
    const auto windowId = static_cast<uint32_t>(*windowValue);
    if (pid == ::getpid() || pid == ::getppid()) return reply(id, refusal("own-window"));
    if (handed.count(windowId)) return reply(id, refusal("already-handed"));
    auto row = ax::windowServerRow(windowId);
    const std::optional<AXRect> from = row ? ax::windowServerBounds(*row) : std::nullopt;
    if (!from) return reply(id, refusal("window-gone"));
    if (windows::rowInteger(*row, platform::WINDOW_OWNER_PID_KEY) != pid)
        return reply(id, refusal("foreign-window"));
    const std::vector<ax::FreshWindow> listed = ax::freshAXWindows(pid);
    auto found = std::find_if(listed.begin(), listed.end(),
                              [windowId](const ax::FreshWindow& f) { return f.id == windowId; });
    if (found == listed.end()) return reply(id, refusal("not-in-ax-windows"));
    const platform::AXElement element = found->element;
    if (ax::axBool(element, "AXFullScreen").value_or(false))
        return reply(id, refusal("fullscreen"));
    if (ax::axBool(element, "AXMinimized").value_or(false)) return reply(id, refusal("minimized"));

    // Recorded before the move, so a crash meanwhile leaves a ledger that can put it back.
    auto app = platform::workspace().application(pid);
    const std::string bundleId = app ? app->bundleIdentifier.value_or("") : "";
    handed[windowId] = DeskHanded{pid, windowId, *from, bundleId};
    deskWriteLedger(ledgerPath, ledger());

    const double begin = platform::clock().now();
    const json* taskValue = request.contains("task") ? &request.at("task") : nullptr;
    const std::string task =
        deskColumnKey(taskValue).value_or("window-" + std::to_string(windowId));
    AXError axError = park(element, windowId, task);
    std::string method = "ax";
    json fallback = nullptr;
    if (axError != AXError::Success) {
        if (auto target = parkTargets.find(windowId); target != parkTargets.end()) {
            const DeskScriptPlacement placed =
                deskScriptPlace(pid, windowId, element, target->second);
            if (placed.ok) {
                method = "app-script";
                axError = AXError::Success;
            } else {
                fallback = placed.word;
            }
        }
    }
    deskLoop().sleep(DESK_MOVE_SETTLE_S);
    const std::optional<AXRect> now = shownBounds(windowId);

    if (axError != AXError::Success) {
        handed.erase(windowId);
        deskWriteLedger(ledgerPath, ledger());
        removeFromColumns(windowId);
        (void)layoutColumns({});
        return reply(id, {{"ok", false},
                          {"reason", "move-failed"},
                          {"axError", static_cast<int32_t>(axError)},
                          {"fallback", fallback}});
    }
    bool landed = now && deskIntersects(*now, bounds);
    if (landed) {
        const AXRect inside = deskInset(*now, 1);
        for (const AXRect& display : deskPhysicalDisplayBounds(displayID))
            if (deskIntersects(inside, display)) landed = false;
    }
    reply(id, {{"ok", landed},
               {"reason", landed ? json(nullptr) : json("still-visible")},
               {"windowId", windowId},
               {"pid", pid},
               {"from", ax::rectJSON(*from)},
               {"now", now ? ax::rectJSON(*now) : json(nullptr)},
               {"ms", deskMs(platform::clock().now() - begin)},
               {"method", method}});
}

}  // namespace trel::desk
