#include "desk/server/desk_server.h"

#include <algorithm>
#include <cmath>

#include "ax/geometry.h"
#include "cli/globals.h"
#include "platform/services.h"
#include "windows/displays.h"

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

std::string systemVersionText() {
    const platform::OSVersion v = platform::systemSettings().operatingSystemVersion();
    std::string text = "Version " + std::to_string(v.major) + "." + std::to_string(v.minor);
    if (v.patch != 0) text += "." + std::to_string(v.patch);
    return text;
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
      startedWidth(cli::DESK_STRIP_WIDTH),
      startedHeight(cli::DESK_STRIP_HEIGHT),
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
    if (isWindowOp(op) || op == "order") return reply(id, {{"ok", false}, {"reason", "not-built"}});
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
            {"windowIdentity", cli::axGetWindowFn.get() != nullptr},
            {"columns", columnsJSON()}};
}

void DeskServer::startCornerPark(int64_t width, int64_t height, std::string_view reason) {
    startedWidth = width;
    startedHeight = height;
    const std::vector<platform::AXRect> physical = deskPhysicalDisplayBounds(0);
    // With no display at all the corner is undefined; the origin of the global space stands in.
    double maxX = 1, maxY = 1;
    if (!physical.empty()) {
        maxX = maxY = -INFINITY;
        for (const platform::AXRect& r : physical) {
            maxX = std::max(maxX, r.origin.x + r.size.width);
            maxY = std::max(maxY, r.origin.y + r.size.height);
        }
    }
    bounds = {{maxX - 1, maxY - 1}, {static_cast<double>(width), static_cast<double>(height)}};
    mode = "corner-park";
    display.reset();
    displayID = 0;
    onlineMs = -1.0;
    cornerOnly = false;
    event({{"event", "ready"},
           {"mode", mode},
           {"fallbackReason", reason},
           {"displayId", displayID},
           {"bounds", ax::rectJSON(bounds)},
           {"cornerOnly", cornerOnly},
           {"onlineMs", onlineMs},
           {"onlineTargetMs", onlineTargetMs},
           {"onlineWithinTarget", onlineMs >= 0 && onlineMs <= onlineTargetMs},
           {"classes", deskVirtualDisplayClassesPresent()},
           {"axTrusted", platform::ax().isProcessTrusted()},
           {"windowIdentity", cli::axGetWindowFn.get() != nullptr},
           {"pidClick", cli::slEventPostToPidFn.get() != nullptr},
           {"macOS", systemVersionText()}});
}

json DeskServer::teardown() {
    // Nothing is adopted or launched by this desk yet, so there is nothing to give back.
    json stranded = json::array();
    for (const auto& [windowId, record] : handed) stranded.push_back(windowId);
    owned.clear();
    columns.clear();
    brought.clear();
    return {{"restored", json::array()},
            {"ended", json::array()},
            {"stranded", stranded},
            {"kept", json::array()}};
}

void DeskServer::release(const json& id) {
    if (waitingForWake) {
        waitingForWake = false;
        reply(id, {{"ok", true}, {"canceled", "waiting-for-wake"}});
        return io_.exitNow(DESK_EXIT_OK);
    }
    json result = teardown();
    json answer = result;
    answer["releaseDeferred"] = false;
    reply(id, answer);
    display.reset();
    result["displayReleased"] = true;
    event({{"event", "released"}, {"result", result}});
    io_.exitNow(DESK_EXIT_OK);
}

void DeskServer::stop(int32_t code) {
    if (waitingForWake) {
        event({{"event", "stopped"}, {"result", {{"canceled", "waiting-for-wake"}}}});
        return io_.exitNow(code);
    }
    event({{"event", "stopped"}, {"result", teardown()}});
    display.reset();
    event({{"event", "released"}, {"result", {{"displayReleased", true}}}});
    io_.exitNow(code);
}

}  // namespace trel::desk
