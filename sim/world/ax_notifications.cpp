// What the simulated applications announce to accessibility observers, and the registration op.
// The world puts each notification on the activity feed; the platform client's observers read it
// and keep their registrations themselves, so an announcement costs one feed entry and nothing
// more when nobody listens.

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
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

void World::announceChange(const AXElement& e, const Node& n, std::string_view attribute,
                           const AXValue& value) {
    if (auto name = notificationFor(n, attribute, value)) announce(e, *name);
}

Reply World::observeNotification(const AXElement& e, std::string_view notification, bool add,
                                 pid_t caller) {
    // The platform refuses observers on the system-wide element.
    if (e.isSystemWide() || notification.empty()) return Reply{AXError::IllegalArgument, {}};
    if (auto f = gate(e, add ? "addNotification" : "removeNotification")) return Reply{*f, {}};
    json entry = describe(e);
    entry["kind"] = "observe";
    entry["notification"] = notification;
    entry["add"] = add;
    record(caller, std::move(entry));
    return Reply{};
}

json Simulator::axObserve(const json& r, const Peer& p) {
    std::string name = proto::stringField(r, "name");
    const json& add = proto::field(r, "add");
    if (!add.is_boolean()) return {{"err", platform::code(AXError::IllegalArgument)}};
    return axCall(r, {}, false, [&](World& w, const AXElement& e) {
        return w.observeNotification(e, name, add.get<bool>(), p.pid);
    });
}

}  // namespace trel::sim
