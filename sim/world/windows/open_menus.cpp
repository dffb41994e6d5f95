// Open menus float above every window, as on the Mac, where each is a window of its own at the
// menu layer: a hit test finds an open menu (an element of role AXMenu with a frame) under the
// point before anything else of the application, wherever the menu sits in the tree (under a
// menu-bar item, a pop-up button, the application element).

#include "sim/world/world.h"

namespace trel::sim {
namespace {

std::optional<platform::AXRect> menuFrame(const Node& n) {
    if (n.role != "AXMenu") return std::nullopt;
    auto p = n.attributes.find("AXPosition");
    auto s = n.attributes.find("AXSize");
    if (p == n.attributes.end() || s == n.attributes.end()) return std::nullopt;
    if (!p->second.point() || !s->second.size()) return std::nullopt;
    return platform::AXRect{*p->second.point(), *s->second.size()};
}

bool holds(const platform::AXRect& r, double x, double y) {
    return x >= r.origin.x && x < r.origin.x + r.size.width && y >= r.origin.y &&
           y < r.origin.y + r.size.height;
}

bool minimized(const Node& n) {
    auto it = n.attributes.find("AXMinimized");
    return it != n.attributes.end() && it->second.boolean() && *it->second.boolean();
}

}  // namespace

std::optional<AXElement> World::hitInOpenMenus(App& app, uint64_t id, double x, double y) {
    for (uint64_t c : app.nodes[id].children) {
        const Node& child = app.nodes[c];
        if (minimized(child)) continue;
        // A submenu lies in front of the menu it opens from: search deeper menus first.
        if (auto deeper = hitInOpenMenus(app, c, x, y)) return deeper;
        if (auto frame = menuFrame(child); frame && holds(*frame, x, y)) {
            if (auto inside = hitIn(app, c, x, y)) return inside;
            return AXElement(app.pid, c);
        }
    }
    return std::nullopt;
}

}  // namespace trel::sim
