// Giving windows back and reordering them: one adopted window back to where it came from, the
// columns in the client's order, a desk window shown on the user's displays and sent back again,
// and a whole task handed back to the user.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ax/geometry.h"
#include "ax/windows.h"
#include "desk/columns/columns.h"
#include "desk/launch/launch.h"
#include "desk/ledger/ledger.h"
#include "desk/server/desk_server.h"
#include "platform/services.h"
#include "platform/workspace.h"
#include "windows/commands/window_commands.h"

namespace trel::desk {

using nlohmann::json;
using platform::AXElement;
using platform::AXError;
using platform::AXRect;

namespace {

// The smallest frame a window is shown at on the user's displays, in points.
constexpr double BRING_MIN_WIDTH = 80.0;
constexpr double BRING_MIN_HEIGHT = 60.0;
// How long a brought window is given to get where it was sent.
constexpr double BRING_SETTLE_S = 0.05;

json refused(const char* reason) {
    return {{"ok", false}, {"reason", reason}};
}

// The request's "windowId" as a window number: a whole number within 32 bits. Anything else
// (a fraction, a negative or larger value, a text) names no window, so it is never cut or
// wrapped onto another one.
std::optional<uint32_t> windowIdOf(const json& request) {
    auto it = request.find("windowId");
    if (it == request.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const uint64_t u = it->get<uint64_t>();
        if (u > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        return static_cast<uint32_t>(u);
    }
    if (it->is_number_integer()) {
        const int64_t v = it->get<int64_t>();
        if (v < 0 || v > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
            return std::nullopt;
        return static_cast<uint32_t>(v);
    }
    const double d = it->get<double>();
    if (!std::isfinite(d) || d < 0 || d > std::numeric_limits<uint32_t>::max() ||
        d != std::floor(d))
        return std::nullopt;
    return static_cast<uint32_t>(d);
}

// A restore result after which the desk no longer holds the window: it was put back, or it is
// gone and nothing can be put back.
bool givenBack(const json& result) {
    return (result.contains("ok") && result["ok"] == true) ||
           result.value("reason", std::string()) == "window-gone";
}

std::optional<AXRect> shownAt(uint32_t windowId) {
    auto row = ax::windowServerRow(windowId);
    if (!row) return std::nullopt;
    return ax::windowServerBounds(*row);
}

json rectOrNull(const std::optional<AXRect>& rect) {
    return rect ? ax::rectJSON(*rect) : json();
}

// The name the user knows the application by, from the running instance; the bundle id when it
// has none or no longer runs.
std::string releasedName(int32_t pid, const std::string& bundleId) {
    auto app = platform::workspace().application(pid);
    if (app && app->localizedName && !app->localizedName->empty()) return *app->localizedName;
    return bundleId;
}

}  // namespace

void DeskServer::restore(const json& id, const json& request) {
    const std::optional<uint32_t> windowId = windowIdOf(request);
    if (!windowId || !handed.count(*windowId)) return reply(id, refused("not-handed"));
    const DeskHanded record = handed.at(*windowId);
    json result = deskRestoreWindow(record.pid, *windowId, record.frame);
    // Any other failure keeps the record, so it can be tried again and teardown still undoes it.
    if (givenBack(result)) {
        handed.erase(*windowId);
        deskWriteLedger(ledgerPath, ledger());
        removeFromColumns(*windowId);
        layoutColumns({});
    }
    reply(id, std::move(result));
}

void DeskServer::order(const json& id, const json& request) {
    std::map<std::string, size_t> rank;
    if (auto tasks = request.find("tasks"); tasks != request.end() && tasks->is_array()) {
        size_t position = 0;
        for (const json& element : *tasks)
            if (auto key = deskColumnKey(&element)) rank.emplace(*key, position++);
    }
    std::vector<size_t> sequence(columns.size());
    for (size_t i = 0; i < sequence.size(); ++i) sequence[i] = i;
    auto rankOf = [&](size_t i) {
        auto r = rank.find(columns[i].task);
        return r == rank.end() ? std::numeric_limits<size_t>::max() : r->second;
    };
    std::stable_sort(sequence.begin(), sequence.end(),
                     [&](size_t a, size_t b) { return rankOf(a) < rankOf(b); });
    bool moved = false;
    for (size_t i = 0; i < sequence.size(); ++i)
        if (columns[sequence[i]].task != columns[i].task) moved = true;
    if (moved) {
        std::vector<DeskColumn> sorted;
        sorted.reserve(columns.size());
        for (size_t i : sequence) sorted.push_back(std::move(columns[i]));
        columns = std::move(sorted);
        layoutColumns({});
    }
    reply(id, {{"ok", true}, {"moved", moved}, {"columns", columnsJSON()}});
}

void DeskServer::bringHere(const json& id, const json& request) {
    if (mode != "virtual-display") return reply(id, refused("no-private-display"));
    const std::optional<uint32_t> windowId = windowIdOf(request);
    const std::optional<int32_t> pid = windowId ? pidOf(*windowId) : std::nullopt;
    const bool inColumn =
        windowId && std::any_of(columns.begin(), columns.end(), [&](const DeskColumn& c) {
            return std::find(c.windows.begin(), c.windows.end(), *windowId) != c.windows.end();
        });
    if (!pid || !inColumn) return reply(id, refused("not-on-desk"));

    auto frameValue = request.find("frame");
    const std::optional<AXRect> frame =
        frameValue == request.end() ? std::nullopt : ax::rectFromJSON(*frameValue);
    if (!frame || !(frame->size.width >= BRING_MIN_WIDTH) ||
        !(frame->size.height >= BRING_MIN_HEIGHT))
        return reply(id, refused("invalid-frame"));
    const std::vector<AXRect> userDisplays = deskPhysicalDisplayBounds(displayID);
    if (std::none_of(userDisplays.begin(), userDisplays.end(),
                     [&](const AXRect& d) { return deskIntersects(*frame, d); }))
        return reply(id, refused("invalid-frame"));

    std::optional<AXElement> window;
    for (const ax::FreshWindow& w : ax::freshAXWindows(*pid))
        if (w.id == *windowId) window = w.element;
    if (!window) return reply(id, refused("not-in-ax-windows"));

    brought.insert(*windowId);
    // The focus guard must hear of the raise before the window shows up on the user's displays.
    windows::postIntendedRaise(*pid);
    (void)deskSetSize(*window, frame->size);
    const bool moved = deskSetPosition(*window, frame->origin) == AXError::Success;
    sleep(BRING_SETTLE_S);
    const std::optional<AXRect> now = shownAt(*windowId);
    const bool landed = now &&
                        std::fabs(now->origin.x - frame->origin.x) <= DESK_LANDED_TOLERANCE &&
                        std::fabs(now->origin.y - frame->origin.y) <= DESK_LANDED_TOLERANCE;
    // A window that moved but fell short stays brought: the layout must not pull it back, and
    // send-back can still return it.
    if (!moved) brought.erase(*windowId);
    layoutColumns({});
    reply(id, {{"ok", moved && landed},
               {"reason", !moved   ? json("move-failed")
                          : landed ? json()
                                   : json("not-landed")},
               {"windowId", *windowId},
               {"pid", *pid},
               {"frame", ax::rectJSON(*frame)},
               {"now", rectOrNull(now)}});
}

void DeskServer::sendBack(const json& id, const json& request) {
    const std::optional<uint32_t> windowId = windowIdOf(request);
    if (!windowId || !brought.count(*windowId)) return reply(id, refused("not-brought"));
    brought.erase(*windowId);
    const std::map<uint32_t, AXError> placed = layoutColumns({});
    const std::optional<AXRect> now = shownAt(*windowId);
    auto result = placed.find(*windowId);
    reply(id, {{"ok", result != placed.end() && result->second == AXError::Success},
               {"windowId", *windowId},
               {"now", rectOrNull(now)},
               {"onDesk", now && deskIntersects(*now, bounds)}});
}

void DeskServer::handBack(const json& id, const json& request) {
    auto taskValue = request.find("task");
    const std::optional<std::string> task =
        deskColumnKey(taskValue == request.end() ? nullptr : &*taskValue);
    auto column = task ? std::find_if(columns.begin(), columns.end(),
                                      [&](const DeskColumn& c) { return c.task == *task; })
                       : columns.end();
    if (column == columns.end()) return reply(id, refused("not-in-strip"));
    const std::vector<uint32_t> ids = column->windows;

    // Every raise is announced before the first window moves.
    for (uint32_t w : ids)
        if (auto pid = pidOf(w)) windows::postIntendedRaise(*pid);

    json restored = json::array(), handedBack = json::array();
    for (uint32_t w : ids) {
        auto record = handed.find(w);
        if (record == handed.end()) continue;
        json result = deskRestoreWindow(record->second.pid, w, record->second.frame);
        if (givenBack(result)) {
            handed.erase(record);
            removeFromColumns(w);
            handedBack.push_back(w);
        }
        restored.push_back(std::move(result));
    }

    std::vector<int32_t> releasing;
    for (uint32_t w : ids)
        for (const auto& [pid, o] : owned)
            if (o.windows.count(w) &&
                std::find(releasing.begin(), releasing.end(), pid) == releasing.end())
                releasing.push_back(pid);

    json releasedApps = json::array();
    for (int32_t pid : releasing) {
        auto record = owned.find(pid);
        if (record == owned.end()) continue;
        const DeskOwned app = record->second;
        // Dropping the observer ends its callbacks, so windows the app opens from now on stay
        // where the app puts them.
        ownedObservers.erase(pid);
        owned.erase(record);
        for (uint32_t w : app.windows) removeFromColumns(w);
        const int64_t movedToMain = deskMoveAppWindowsToMain(pid);
        releasedApps.push_back({{"pid", pid},
                                {"app", releasedName(pid, app.bundleId)},
                                {"windowsMovedToMain", movedToMain}});
    }

    deskWriteLedger(ledgerPath, ledger());
    layoutColumns({});
    reply(id, {{"ok", true},
               {"task", *task},
               {"restored", restored},
               {"handedBack", handedBack},
               {"releasedApps", releasedApps}});
}

}  // namespace trel::desk
