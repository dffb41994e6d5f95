// The server's side of the columns: parking one window, laying out all of them, forgetting one.

#include <algorithm>

#include "ax/geometry.h"
#include "ax/readers.h"
#include "ax/windows.h"
#include "desk/columns/columns.h"
#include "desk/server/desk_server.h"

namespace trel::desk {

using nlohmann::json;
using platform::AXElement;
using platform::AXError;
using platform::AXRect;

json DeskServer::columnsJSON() const {
    json out = json::array();
    const std::vector<AXRect> rects =
        deskColumnRects(static_cast<int64_t>(columns.size()), bounds.size);
    for (size_t i = 0; i < columns.size() && i < rects.size(); ++i) {
        const AXRect& r = rects[i];
        out.push_back({{"task", columns[i].task},
                       {"windows", columns[i].windows},
                       {"x", r.origin.x},
                       {"y", r.origin.y},
                       {"width", r.size.width},
                       {"height", r.size.height}});
    }
    return out;
}

std::optional<int32_t> DeskServer::pidOf(uint32_t id) const {
    if (auto h = handed.find(id); h != handed.end()) return h->second.pid;
    for (const auto& [pid, record] : owned)
        if (record.windows.count(id)) return pid;
    return std::nullopt;
}

void DeskServer::removeFromColumns(uint32_t id) {
    brought.erase(id);
    for (DeskColumn& c : columns) std::erase(c.windows, id);
    std::erase_if(columns, [](const DeskColumn& c) { return c.windows.empty(); });
}

AXError DeskServer::park(const AXElement& element, std::optional<uint32_t> id,
                         const std::string& task) {
    if (bounds == AXRect{}) return AXError::Failure;
    if (mode != "virtual-display" || !id) {
        const double offset = deskCascadeOffset(lastParkSlot++);
        const platform::AXPoint target{bounds.origin.x + offset, bounds.origin.y + offset};
        if (id)
            if (auto size = ax::axSize(element, "AXSize")) parkTargets[*id] = {target, *size};
        return deskSetPosition(element, target);
    }
    const bool held = std::any_of(columns.begin(), columns.end(), [&](const DeskColumn& c) {
        return std::find(c.windows.begin(), c.windows.end(), *id) != c.windows.end();
    });
    if (!held) {
        auto same = std::find_if(columns.begin(), columns.end(),
                                 [&](const DeskColumn& c) { return c.task == task; });
        if (same != columns.end())
            same->windows.push_back(*id);
        else
            columns.push_back({task, {*id}});
    }
    const std::map<uint32_t, AXError> moved = layoutColumns({{*id, element}});
    auto it = moved.find(*id);
    return it == moved.end() ? AXError::Failure : it->second;
}

std::map<uint32_t, AXError> DeskServer::layoutColumns(const std::map<uint32_t, AXElement>& known) {
    std::map<uint32_t, AXError> result;
    if (mode != "virtual-display") return result;

    std::map<uint32_t, AXElement> elements = known;
    // One window list per process for the whole layout.
    std::map<int32_t, std::vector<ax::FreshWindow>> listed;
    std::vector<uint32_t> missing;
    for (const DeskColumn& c : columns) {
        for (uint32_t id : c.windows) {
            if (elements.count(id)) continue;
            if (auto pid = pidOf(id)) {
                auto it = listed.find(*pid);
                if (it == listed.end()) it = listed.emplace(*pid, ax::freshAXWindows(*pid)).first;
                auto w = std::find_if(it->second.begin(), it->second.end(),
                                      [id](const ax::FreshWindow& f) { return f.id == id; });
                if (w != it->second.end()) {
                    elements.emplace(id, w->element);
                    continue;
                }
            }
            missing.push_back(id);
        }
    }
    for (uint32_t id : missing)
        if (!ax::windowServerRow(id)) removeFromColumns(id);

    const std::vector<AXRect> rects =
        deskColumnRects(static_cast<int64_t>(columns.size()), bounds.size);
    struct Group {
        AXRect rect;
        std::vector<uint32_t> ids;
    };
    std::vector<Group> groups;
    for (size_t i = 0; i < columns.size() && i < rects.size(); ++i) {
        std::vector<uint32_t> ids;
        for (uint32_t id : columns[i].windows)
            if (!brought.count(id)) ids.push_back(id);
        if (!groups.empty() && groups.back().rect == rects[i])
            groups.back().ids.insert(groups.back().ids.end(), ids.begin(), ids.end());
        else
            groups.push_back({rects[i], std::move(ids)});
    }
    for (const Group& g : groups) {
        const std::vector<AXRect> stack =
            deskStackRects(g.rect, static_cast<int64_t>(g.ids.size()));
        for (size_t k = 0; k < g.ids.size(); ++k) {
            auto e = elements.find(g.ids[k]);
            if (e == elements.end()) continue;
            const AXRect target{
                {stack[k].origin.x + bounds.origin.x, stack[k].origin.y + bounds.origin.y},
                stack[k].size};
            parkTargets[g.ids[k]] = target;
            (void)deskSetSize(e->second, target.size);
            result[g.ids[k]] = deskSetPosition(e->second, target.origin);
        }
    }
    json broughtIds = json::array();
    for (uint32_t id : brought) broughtIds.push_back(id);
    event({{"event", "columns"}, {"columns", columnsJSON()}, {"brought", broughtIds}});
    return result;
}

}  // namespace trel::desk
