// The server's side of placement: re-placing the strip, the reconfiguration watch and the
// cursor guard.

#include <algorithm>
#include <chrono>
#include <thread>

#include "ax/geometry.h"
#include "desk/placement/placement.h"
#include "desk/server/desk_loop.h"
#include "desk/server/desk_server.h"
#include "platform/clock.h"
#include "platform/display_arrangement.h"
#include "platform/services.h"
#include "windows/displays/displays.h"

namespace trel::desk {

using nlohmann::json;

namespace {

// As the platform's containment test: the minimum edges in, the maximum edges out.
bool contains(const platform::AXRect& r, const platform::AXPoint& p) {
    return r.size.width > 0 && r.size.height > 0 && p.x >= r.origin.x &&
           p.x < r.origin.x + r.size.width && p.y >= r.origin.y && p.y < r.origin.y + r.size.height;
}

json pointJSON(const platform::AXPoint& p) {
    return {{"x", p.x}, {"y", p.y}};
}

platform::AXRect mainDisplayBounds() {
    platform::Displays& d = platform::displays();
    return d.displayBounds(d.mainDisplayID());
}

bool isOnline(uint32_t displayID) {
    const std::vector<uint32_t> ids = windows::onlineDisplayIDs();
    return std::find(ids.begin(), ids.end(), displayID) != ids.end();
}

}  // namespace

void DeskServer::sleep(double seconds) {
    if (io_.sleep) return io_.sleep(seconds);
    deskLoop().sleep(seconds);
}

void DeskServer::settle() {
    const std::vector<platform::AXRect> physical = deskPhysicalDisplayBounds(displayID);
    const double deadline = platform::clock().now() + DESK_SETTLE_S;
    for (;;) {
        bounds = platform::displays().displayBounds(displayID);
        if (deskEdgeContacts(bounds, physical) == 0) return;
        sleep(DESK_SETTLE_STEP_S);
        if (platform::clock().now() >= deadline) return;
    }
}

bool DeskServer::place() {
    if (mode != "virtual-display") return false;
    const std::vector<platform::AXRect> physical = deskPhysicalDisplayBounds(displayID);
    if (physical.empty()) return false;
    const platform::AXRect current = platform::displays().displayBounds(displayID);
    // A strip the system no longer lists has no place to check: taking its empty rectangle
    // would report it corner-only at the origin.
    if (current.size.width <= 0 || current.size.height <= 0) return false;
    if (deskEdgeContacts(current, physical) == 0) {
        bounds = current;
        cornerOnly = true;
        return true;
    }
    if (auto origin = deskCornerOrigin(bounds.size, physical, mainDisplayBounds()))
        (void)deskMoveDisplay(displayID, *origin);
    settle();
    cornerOnly = deskEdgeContacts(bounds, physical) == 0;
    return cornerOnly;
}

void DeskServer::placeAtStart(const platform::AXSize& size) {
    const std::vector<platform::AXRect> physical = deskPhysicalDisplayBounds(displayID);
    if (auto origin = deskCornerOrigin(size, physical, mainDisplayBounds()))
        (void)deskMoveDisplay(displayID, *origin);
    settle();
    cornerOnly = deskEdgeContacts(bounds, physical) == 0;
}

void DeskServer::reconfigurationNotice(uint32_t display, uint32_t flags, void* context) {
    if (context == nullptr || (flags & platform::DISPLAY_BEGIN_CONFIGURATION_FLAG) != 0) return;
    auto* server = static_cast<DeskServer*>(context);
    if (display != server->watchedDisplay_.load()) return;
    std::weak_ptr<int> alive = server->alive_;
    platform::RunLoop::main().perform([server, alive, flags] {
        if (alive.lock()) server->reconfigured(flags);
    });
}

void DeskServer::watchReconfiguration() {
    unwatchReconfiguration();
    watchedDisplay_.store(displayID);
    if (platform::displayArrangement().registerReconfigurationCallback(
            &reconfigurationNotice, this) == platform::CGError::Success)
        reconfigurationCallback = &reconfigurationNotice;
}

void DeskServer::unwatchReconfiguration() {
    if (reconfigurationCallback == nullptr) return;
    (void)platform::displayArrangement().removeReconfigurationCallback(reconfigurationCallback,
                                                                       this);
    reconfigurationCallback = nullptr;
}

void DeskServer::reconfigured(uint32_t flags) {
    const bool online = isOnline(displayID);
    if (online) bounds = platform::displays().displayBounds(displayID);
    stripOffline = !online;
    event({{"event", online ? "display-changed" : "display-offline"},
           {"flags", flags},
           {"online", online},
           {"bounds", ax::rectJSON(bounds)}});
}

void DeskServer::startCursorGuard() {
    stopCursorGuard();
    std::weak_ptr<int> alive = alive_;
    guardTimer = platform::TimerSource::create(
        platform::RunLoop::main().queue(), DESK_CURSOR_GUARD_S, DESK_CURSOR_GUARD_S, [this, alive] {
            if (alive.lock()) cursorGuardTick();
        });
}

void DeskServer::stopCursorGuard() {
    if (guardTimer) guardTimer->cancel();
    guardTimer.reset();
}

void DeskServer::cursorGuardTick() {
    const std::optional<platform::Event> now = platform::events().createEvent();
    if (!now) return;
    const platform::AXPoint at = now->location;
    if (!contains(bounds, at)) {
        lastOutside = at;
        return;
    }
    if (stripOffline) return;
    platform::AXPoint target;
    if (lastOutside) {
        target = *lastOutside;
    } else {
        const platform::AXRect main = mainDisplayBounds();
        target = {main.origin.x + main.size.width / 2, main.origin.y + main.size.height / 2};
    }
    platform::DisplayArrangement& d = platform::displayArrangement();
    (void)d.warpMouseCursorPosition(target);
    (void)d.associateMouseAndMouseCursorPosition(true);
    ++guardWarps;
    event({{"event", "cursor-guard"},
           {"warps", guardWarps},
           {"from", pointJSON(at)},
           {"to", pointJSON(target)},
           {"at", platform::clock().wallNow() * 1000.0}});
}

}  // namespace trel::desk
