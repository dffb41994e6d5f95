// What the simulated applications announce to accessibility observers, and the registration op.
// The world puts each notification on the activity feed; the platform client's observers read it
// and keep their registrations themselves, so an announcement costs one feed entry and nothing
// more when nobody listens.

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/accessibility/ax_structure.h"
#include "sim/world/simulator.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

constexpr std::string_view WINDOW_ROLE = "AXWindow";

// The notification an application posts when one of its element's attributes changes, if any.
std::optional<std::string_view> notificationFor(const Node& n, std::string_view attribute,
                                                const AXValue& value) {
    if (attribute == "AXValue") return "AXValueChanged";
    if (attribute == "AXTitle") return "AXTitleChanged";
    if (attribute == "AXSelectedTextRange") return "AXSelectedTextChanged";
    if (attribute == "AXSelectedChildren") return "AXSelectedChildrenChanged";
    if (attribute == "AXSelectedRows") return "AXSelectedRowsChanged";
    if (attribute == "AXFocused") {
        auto on = value.number();
        if (on && *on != 0) return "AXFocusedUIElementChanged";
        return std::nullopt;
    }
    if (n.role == WINDOW_ROLE && attribute == "AXMinimized") {
        auto on = value.number();
        return on && *on != 0 ? "AXWindowMiniaturized" : "AXWindowDeminiaturized";
    }
    // Moves and resizes are announced for windows only, as the window server tracks them.
    if (n.role == WINDOW_ROLE && attribute == "AXPosition") return "AXMoved";
    if (n.role == WINDOW_ROLE && attribute == "AXSize") return "AXResized";
    return std::nullopt;
}

}  // namespace

void World::announce(const AXElement& e, std::string_view notification) {
    activity_.push(
        {{"kind", "ax"}, {"pid", e.pid()}, {"e", proto::encodeElement(e)}, {"name", notification}},
        now_);
}

namespace {

bool holdsRows(std::string_view role) {
    return role == "AXTable" || role == "AXOutline";
}

}  // namespace

void announceAddedSubtree(World& w, App& app, uint64_t root) {
    const Node& n = app.nodes[root];
    const AXElement e(app.pid, root);
    if (n.role == WINDOW_ROLE) {
        w.announce(e, "AXWindowCreated");
    } else if (n.role == "AXSheet") {
        w.announce(e, "AXSheetCreated");
    } else if (n.role == "AXMenu") {
        w.announce(e, "AXMenuOpened");
    } else {
        w.announce(e, "AXCreated");
    }
    if (n.role == "AXRow" && n.parent && holdsRows(app.nodes[*n.parent].role))
        w.announce(AXElement(app.pid, *n.parent), "AXRowCountChanged");
}

void announceRemovedSubtree(World& w, App& app, const std::string& role,
                            std::optional<uint64_t> parent) {
    if (role == "AXMenu") w.announce(AXElement::application(app.pid), "AXMenuClosed");
    if (role == "AXRow" && parent && app.nodes.count(*parent) && holdsRows(app.nodes[*parent].role))
        w.announce(AXElement(app.pid, *parent), "AXRowCountChanged");
}

namespace {

// Whether an observer of the application may be made: refused without trust, for an application
// that is not running, or by its element's "AXObserverCreate" failure.
AXError observerCreation(World& w, pid_t pid) {
    if (!w.permissions().accessibility) return AXError::APIDisabled;
    App* a = pid > 0 ? w.runningApp(pid) : nullptr;
    if (!a) return AXError::InvalidElement;
    auto it = a->nodes[0].failCalls.find("AXObserverCreate");
    if (it == a->nodes[0].failCalls.end() || it->second.times == 0) return AXError::Success;
    if (it->second.times > 0) --it->second.times;
    return it->second.code;
}

}  // namespace

void World::announceChange(const AXElement& e, const Node& n, std::string_view attribute,
                           const AXValue& value) {
    if (auto name = notificationFor(n, attribute, value)) announce(e, *name);
}

Reply World::observeNotification(const AXElement& e, std::string_view notification, bool add,
                                 pid_t caller) {
    // The platform refuses observers on the system-wide element.
    if (e.isSystemWide() || notification.empty()) return Reply{AXError::IllegalArgument, {}};
    if (auto f = gate(e, add ? "addNotification" : "removeNotification")) return Reply{*f, {}};
    // A registration refused for one notification name: the element's "fail" by that name.
    if (add)
        if (auto f = failFor(*node(e), notification)) return Reply{*f, {}};
    json entry = describe(e);
    entry["kind"] = "observe";
    entry["notification"] = notification;
    entry["add"] = add;
    record(caller, std::move(entry));
    return Reply{};
}

json Simulator::axObserve(const json& r, const Peer& p) {
    if (proto::boolField(r, "create", false)) {
        auto e = proto::decodeElement(proto::field(r, "e"));
        if (!e || !e->isApplication()) return {{"err", platform::code(AXError::IllegalArgument)}};
        const AXError err = withWorld([&](World& w) { return observerCreation(w, e->pid()); });
        return {{"err", platform::code(err)}};
    }
    std::string name = proto::stringField(r, "name");
    const json& add = proto::field(r, "add");
    if (!add.is_boolean()) return {{"err", platform::code(AXError::IllegalArgument)}};
    return axCall(r, {}, false, [&](World& w, const AXElement& e) {
        return w.observeNotification(e, name, add.get<bool>(), p.pid);
    });
}

}  // namespace trel::sim
