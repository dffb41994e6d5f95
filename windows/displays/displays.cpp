#include "windows/displays/displays.h"

#include <unordered_map>

#include "ax/geometry.h"
#include "cli/output.h"
#include "platform/services.h"

namespace trel::windows {

using platform::AXRect;
using platform::CGError;
using platform::DisplayList;

namespace {

platform::Displays* service() {
    return platform::services().displays;
}

// The count first, then that many ids; the ids actually returned are used.
template <class Ask>
std::vector<uint32_t> displayList(Ask ask) {
    DisplayList count = ask(0);
    if (count.error != CGError::Success || count.count == 0) return {};
    DisplayList list = ask(count.count);
    if (list.error != CGError::Success) return {};
    if (list.ids.size() > list.count) list.ids.resize(list.count);
    return list.ids;
}

nlohmann::json rounded(const AXRect& r) {
    return {{"x", ax::round1(r.origin.x)},
            {"y", ax::round1(r.origin.y)},
            {"w", ax::round1(r.size.width)},
            {"h", ax::round1(r.size.height)}};
}

}  // namespace

std::vector<ActiveDisplay> activeDisplays() {
    platform::Displays* d = service();
    if (d == nullptr) return {};
    std::vector<ActiveDisplay> out;
    for (uint32_t id : displayList([d](uint32_t n) { return d->getActiveDisplayList(n); })) {
        out.push_back({id, d->displayBounds(id)});
    }
    return out;
}

std::vector<uint32_t> onlineDisplayIDs() {
    platform::Displays* d = service();
    if (d == nullptr) return {};
    return displayList([d](uint32_t n) { return d->getOnlineDisplayList(n); });
}

uint32_t mainDisplayID() {
    platform::Displays* d = service();
    return d == nullptr ? platform::NULL_DIRECT_DISPLAY : d->mainDisplayID();
}

std::vector<nlohmann::json> displayRows() {
    platform::Displays* d = service();
    if (d == nullptr) return {};
    const std::vector<platform::Screen> screens = d->screens();
    // The framework's screen space grows upwards from the first screen's bottom edge.
    const double primaryTop =
        screens.empty() ? 0 : screens[0].frame.origin.y + screens[0].frame.size.height;
    std::unordered_map<uint32_t, const platform::Screen*> byID;
    for (const platform::Screen& screen : screens) {
        auto number = screen.deviceDescription.find(platform::SCREEN_NUMBER_KEY);
        if (number == screen.deviceDescription.end()) continue;
        std::optional<int64_t> id = number->second.integer();
        if (!id) continue;
        byID[static_cast<uint32_t>(*id)] = &screen;
    }

    const uint32_t mainID = d->mainDisplayID();
    std::vector<nlohmann::json> rows;
    for (uint32_t id : onlineDisplayIDs()) {
        const AXRect bounds = d->displayBounds(id);
        nlohmann::json row = rounded(bounds);
        row["id"] = id;
        row["main"] = id == mainID;
        row["active"] = d->displayIsActive(id);
        row["builtin"] = d->displayIsBuiltin(id);
        row["mirrorOf"] = d->displayMirrorsDisplay(id);
        row["vendor"] = d->displayVendorNumber(id);
        row["model"] = d->displayModelNumber(id);
        row["serial"] = d->displaySerialNumber(id);
        row["unit"] = d->displayUnitNumber(id);
        row["uuid"] = d->displayUUID(id).value_or("");
        auto screen = byID.find(id);
        if (screen != byID.end()) {
            const AXRect& v = screen->second->visibleFrame;
            AXRect visible{{v.origin.x, primaryTop - (v.origin.y + v.size.height)}, v.size};
            row["visible"] = rounded(visible);
            row["name"] = screen->second->localizedName;
            row["scale"] = screen->second->backingScaleFactor;
        } else {
            row["visible"] = rounded(bounds);
            row["name"] = "";
            row["scale"] = 0;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

uint32_t displayIDFor(const AXRect& rect, const std::vector<ActiveDisplay>& displays) {
    const double cx = rect.origin.x + rect.size.width / 2;
    const double cy = rect.origin.y + rect.size.height / 2;
    for (const ActiveDisplay& display : displays) {
        const AXRect& b = display.bounds;
        if (cx >= b.origin.x && cx < b.origin.x + b.size.width && cy >= b.origin.y &&
            cy < b.origin.y + b.size.height) {
            return display.id;
        }
    }
    return mainDisplayID();
}

void runDisplays() {
    const uint32_t mainID = mainDisplayID();
    cli::printJSON({{"ok", true}, {"main", mainID}, {"displays", displayRows()}});
}

}  // namespace trel::windows
