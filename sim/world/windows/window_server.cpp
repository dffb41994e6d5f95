// The window server's window list, derived from the world's windows: every element of role
// AXWindow with a "windowNumber" above 0, front application first, each application's windows in
// their order (the first is in front).

#include "platform/windowserver.h"
#include "sim/world/world.h"

namespace trel::sim {

using platform::AXArray;
using platform::AXDictionary;

namespace {

constexpr uint32_t ON_SCREEN_ONLY = 1 << 0;
constexpr uint32_t ABOVE_WINDOW = 1 << 1;
constexpr uint32_t BELOW_WINDOW = 1 << 2;
constexpr uint32_t INCLUDING_WINDOW = 1 << 3;
constexpr uint32_t EXCLUDE_DESKTOP_ELEMENTS = 1 << 4;

}  // namespace

AXValue World::windowList(uint32_t options, uint32_t relativeTo) {
    if (windowServer_.fails(options)) return AXValue();
    return listWindows(options, relativeTo);
}

AXValue World::listWindows(uint32_t options, uint32_t relativeTo) {
    using Row = WindowListRow;
    std::vector<Row> rows;
    std::vector<App*> order;
    if (App* front = runningApp(front_)) order.push_back(front);
    for (auto& a : apps_)
        if (a->running && a->pid != front_) order.push_back(a.get());
    for (App* a : order) {
        for (uint64_t id : a->nodes[0].children) {
            const Node& n = a->nodes[id];
            if (n.role != "AXWindow" || !n.windowNumber || *n.windowNumber == 0) continue;
            auto attr = [&n](const char* name) -> const AXValue* {
                auto it = n.attributes.find(name);
                return it == n.attributes.end() ? nullptr : &it->second;
            };
            const AXValue* minimized = attr("AXMinimized");
            const bool onScreen =
                !a->hidden && !(minimized && minimized->number() && *minimized->number() != 0);
            AXDictionary row{
                {"kCGWindowNumber", AXValue::integer(*n.windowNumber)},
                {"kCGWindowOwnerPID", AXValue::integer(a->pid)},
                {"kCGWindowLayer", AXValue::integer(n.layer)},
                {"kCGWindowAlpha", AXValue::floating(1.0)},
                {"kCGWindowSharingState", AXValue::integer(1)},
                {"kCGWindowIsOnscreen", AXValue::boolean(onScreen)},
            };
            if (!a->name.empty()) row["kCGWindowOwnerName"] = AXValue(a->name);
            if (const AXValue* title = attr("AXTitle"); title && title->string())
                row["kCGWindowName"] = *title;
            const AXValue* position = attr("AXPosition");
            const AXValue* size = attr("AXSize");
            if (position && position->point() && size && size->size()) {
                row["kCGWindowBounds"] = AXDictionary{
                    {"X", AXValue::floating(position->point()->x)},
                    {"Y", AXValue::floating(position->point()->y)},
                    {"Width", AXValue::floating(size->size()->width)},
                    {"Height", AXValue::floating(size->size()->height)},
                };
            }
            rows.push_back({static_cast<uint32_t>(*n.windowNumber), onScreen, std::move(row)});
        }
    }

    windowServer_.shape(rows, [this](pid_t pid) {
        App* a = runningApp(pid);
        return a ? a->name : std::string();
    });
    // Other processes' window titles need screen recording.
    if (!permissions_.screen.state) {
        for (Row& r : rows) r.keys.erase(std::string(platform::WINDOW_NAME_KEY));
    }

    // Relative to the null window means relative to nothing: the whole list.
    const bool relative =
        (options & (ABOVE_WINDOW | BELOW_WINDOW | INCLUDING_WINDOW)) != 0 && relativeTo != 0;
    size_t at = rows.size();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].number == relativeTo) at = i;
    AXArray out;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (relative) {
            if (at == rows.size()) break;  // relative to a window that does not exist: nothing
            const bool keep = (i == at && (options & INCLUDING_WINDOW)) ||
                              (i < at && (options & ABOVE_WINDOW)) ||
                              (i > at && (options & BELOW_WINDOW));
            if (!keep) continue;
        }
        // Above and below list on-screen windows only, as on-screen-only does.
        const bool onScreenOnly =
            (options & ON_SCREEN_ONLY) || (relative && (options & (ABOVE_WINDOW | BELOW_WINDOW)));
        if (onScreenOnly && !rows[i].onScreen && !(relative && i == at)) continue;
        if ((options & EXCLUDE_DESKTOP_ELEMENTS) &&
            WindowServerWorld::layerOf(rows[i]) <= DESKTOP_ICON_LAYER) {
            continue;
        }
        out.emplace_back(std::move(rows[i].keys));
    }
    return AXValue(std::move(out));
}

}  // namespace trel::sim
