#include "desk/server/desk_server.h"

#include <algorithm>
#include <cmath>

#include "ax/geometry.h"
#include "ax/private_symbols.h"
#include "cli/lookup.h"
#include "desk/desk_state.h"
#include "desk/server/desk_loop.h"
#include "platform/services.h"
#include "windows/displays/displays.h"

namespace trel::desk {

using nlohmann::json;

namespace {

// Window operations are refused while start waits for the user's displays or a release waits.
constexpr std::array<std::string_view, 6> WINDOW_OPS{"launch",    "adopt",      "restore",
                                                     "hand-back", "bring-here", "send-back"};

bool isWindowOp(std::string_view op) {
    return std::find(WINDOW_OPS.begin(), WINDOW_OPS.end(), op) != WINDOW_OPS.end();
}

json invalidRequest() {
    return {{"id", nullptr}, {"ok", false}, {"reason", "invalid-request"}};
}

}  // namespace

std::vector<platform::AXRect> deskPhysicalDisplayBounds(uint32_t excluding) {
    std::vector<platform::AXRect> out;
    for (const windows::ActiveDisplay& d : windows::activeDisplays())
        if (d.id != excluding) out.push_back(d.bounds);
    return out;
}

DeskServer::DeskServer(std::optional<std::string> ledger, Io io)
    : ledgerPath(std::move(ledger)),
      startedWidth(desk::DESK_STRIP_WIDTH),
      startedHeight(desk::DESK_STRIP_HEIGHT),
      io_(std::move(io)) {}

DeskServer::~DeskServer() {
    stopCursorGuard();
    unwatchReconfiguration();
}

void DeskServer::event(json payload) {
    io_.write(payload);
}

void DeskServer::reply(const json& id, json payload) {
    if (!payload.is_object()) payload = json::object();
    payload["id"] = id;
    if (!payload.contains("ok")) payload["ok"] = true;
    io_.write(payload);
}

void DeskServer::handle(std::string_view line, bool oversized) {
    deskSerially([this, text = std::string(line), oversized] { handleNow(text, oversized); });
}

void DeskServer::handleNow(std::string_view line, bool oversized) {
    if (oversized || line.size() > DESK_LINE_MAX) return io_.write(invalidRequest());
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object() || request.empty() ||
        !request.contains("id"))
        return io_.write(invalidRequest());
    const json id = request["id"];
    const json& opValue = request.contains("op") ? request["op"] : json();
    const std::string op = opValue.is_string() ? opValue.get<std::string>() : std::string();
    if ((waitingForWake || releaseDeferred) && opValue.is_string() && isWindowOp(op))
        return reply(
            id, {{"ok", false}, {"reason", waitingForWake ? "waiting-for-wake" : "releasing"}});
    if (!opValue.is_string()) return reply(id, {{"ok", false}, {"reason", "unsupported-op"}});
    if (op == "status") return reply(id, status());
    if (op == "launch") return launch(id, request);
    if (op == "adopt") return adopt(id, request);
    if (op == "restore") return restore(id, request);
    if (op == "order") return order(id, request);
    if (op == "bring-here") return bringHere(id, request);
    if (op == "send-back") return sendBack(id, request);
    if (op == "hand-back") return handBack(id, request);
    if (op == "release") return release(id);
    reply(id, {{"ok", false}, {"reason", "unsupported-op"}});
}

json DeskServer::status() {
    bool online = false;
    if (mode == "corner-park") {
        online = true;
    } else if (mode == "virtual-display") {
        const std::vector<uint32_t> ids = windows::onlineDisplayIDs();
        online = std::find(ids.begin(), ids.end(), displayID) != ids.end();
    }
    json handedIds = json::array(), ownedPids = json::array();
    for (const auto& [windowId, record] : handed) handedIds.push_back(windowId);
    for (const auto& [pid, record] : owned) ownedPids.push_back(pid);
    json power;
    std::optional<json> child;
    if (io_.childDisplayPower) child = io_.childDisplayPower();
    if (child && child->is_object() && child->contains("displays"))
        power = (*child)["displays"];
    else
        power = deskDisplayPower();
    return {{"mode", mode},
            {"displayId", displayID},
            {"bounds", ax::rectJSON(bounds)},
            {"cornerOnly", cornerOnly},
            {"onlineMs", onlineMs},
            {"online", online},
            {"handed", handedIds},
            {"owned", ownedPids},
            {"cursorGuardWarps", guardWarps},
            {"waitingForWake", waitingForWake},
            {"releaseDeferred", releaseDeferred},
            {"displayPower", power},
            {"axTrusted", platform::ax().isProcessTrusted()},
            {"windowIdentity", ax::axGetWindowFn.get() != nullptr},
            {"columns", columnsJSON()}};
}

}  // namespace trel::desk
