#include "desk/display/virtual_display.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ax/private_symbols.h"
#include "cli/output.h"
#include "desk/desk_state.h"
#include "dump/observe/child_read.h"
#include "platform/services.h"
#include "windows/displays/displays.h"

namespace trel::desk {

using nlohmann::json;

namespace {

// Tried in this order; the first missing one ends the test.
constexpr std::array<std::string_view, 4> DESK_DISPLAY_CLASSES{
    "CGVirtualDisplay", "CGVirtualDisplayDescriptor", "CGVirtualDisplaySettings",
    "CGVirtualDisplayMode"};
constexpr double MILLIMETRES_PER_INCH = 25.4;

bool classesResolve() {
    for (std::string_view name : DESK_DISPLAY_CLASSES)
        if (!platform::virtualDisplays().classExists(name)) return false;
    return true;
}

bool flagOf(const json& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool deskVirtualDisplayClassesPresent() {
    if (ax::privateSymbolsHidden) return false;
    return classesResolve();
}

platform::VirtualDisplayDescriptor deskDisplayDescriptor(uint32_t width, uint32_t height,
                                                         uint32_t serial,
                                                         std::function<void()> onTerminate) {
    platform::VirtualDisplayDescriptor d;
    d.queueLabel = std::string(DESK_DISPLAY_QUEUE_LABEL);
    d.queue = platform::makeSerialQueue(d.queueLabel, platform::QoS::Default);
    d.name = std::string(DESK_DISPLAY_NAME);
    d.maxPixelsWide = width;
    d.maxPixelsHigh = height;
    d.sizeInMillimeters = {width * MILLIMETRES_PER_INCH / DESK_DISPLAY_PPI,
                           height * MILLIMETRES_PER_INCH / DESK_DISPLAY_PPI};
    d.vendorID = desk::DESK_VENDOR_ID;
    d.productID = desk::DESK_PRODUCT_ID;
    d.serialNum = serial;
    d.terminationHandler = std::move(onTerminate);
    return d;
}

std::optional<DeskDisplay> deskCreateVirtualDisplay(int64_t width, int64_t height, uint32_t serial,
                                                    std::function<void()> onTerminate) {
    if (ax::privateSymbolsHidden) return std::nullopt;
    if (width < 0 || height < 0 || width > UINT32_MAX || height > UINT32_MAX) return std::nullopt;
    platform::VirtualDisplays& vd = platform::virtualDisplays();
    if (!classesResolve()) return std::nullopt;
    // Every message to the private classes goes through the runtime's generic send.
    if (platform::symbols().lookupDefault("objc_msgSend") == nullptr) return std::nullopt;
    if (!vd.classIsNSObject("CGVirtualDisplayDescriptor") ||
        !vd.classIsNSObject("CGVirtualDisplaySettings"))
        return std::nullopt;
    const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    std::unique_ptr<platform::VirtualDisplay> display =
        vd.create(deskDisplayDescriptor(w, h, serial, std::move(onTerminate)));
    if (!display) return std::nullopt;
    std::optional<platform::VirtualDisplayMode> mode = vd.makeMode(w, h, DESK_DISPLAY_REFRESH_HZ);
    if (!mode) return std::nullopt;
    platform::VirtualDisplaySettings settings;
    settings.modes = {*mode};
    settings.hiDPI = 0;
    if (!display->applySettings(settings)) return std::nullopt;
    const platform::AXValue id = display->displayID();
    // A number of any kind reads as its unsigned 32-bit value, as the number object gives it.
    std::optional<double> number = id.number();
    if (!number || !std::isfinite(*number)) return std::nullopt;
    const auto displayID = static_cast<uint32_t>(static_cast<int64_t>(*number));
    if (displayID == 0) return std::nullopt;
    return DeskDisplay{std::move(display), displayID};
}

bool deskIsVirtual(uint32_t displayID) {
    platform::Displays& d = platform::displays();
    return d.displayVendorNumber(displayID) == desk::DESK_VENDOR_ID &&
           d.displayModelNumber(displayID) == desk::DESK_PRODUCT_ID;
}

json deskDisplayPower() {
    json rows = json::array();
    platform::Displays& d = platform::displays();
    for (uint32_t id : windows::onlineDisplayIDs()) {
        rows.push_back({{"id", id},
                        {"asleep", d.displayIsAsleep(id)},
                        {"active", d.displayIsActive(id)},
                        {"desk", deskIsVirtual(id)}});
    }
    return rows;
}

bool deskRowsAsleep(const json& rows, uint32_t excluding) {
    bool anyActive = false, anyLeft = false;
    for (const json& row : rows) {
        if (!row.is_object() || flagOf(row, "desk")) continue;
        auto id = row.find("id");
        if (id != row.end() && id->is_number_integer() && id->get<int64_t>() == excluding) continue;
        anyLeft = true;
        if (flagOf(row, "asleep")) return true;
        anyActive = anyActive || flagOf(row, "active");
    }
    return !anyLeft || !anyActive;
}

bool deskUserDisplaysAsleepFrom(const std::optional<json>& child, uint32_t excluding) {
    if (child && child->is_object()) {
        auto displays = child->find("displays");
        if (displays != child->end() && displays->is_array() &&
            std::all_of(displays->begin(), displays->end(),
                        [](const json& row) { return row.is_object(); }))
            return deskRowsAsleep(*displays, excluding);
    }
    return deskRowsAsleep(deskDisplayPower(), excluding);
}

bool deskUserDisplaysAsleep(uint32_t excluding) {
    return deskUserDisplaysAsleepFrom(dump::captureReadCommand({"display-power"}), excluding);
}

void runDisplayPower() {
    cli::printJSON({{"displays", deskDisplayPower()}});
}

}  // namespace trel::desk
