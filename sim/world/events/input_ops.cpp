// The simulator's answers about the user's input (the event system) and the control op that
// changes it.

#include <algorithm>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/events/user_input.h"
#include "sim/world/simulator.h"

namespace trel::sim {
namespace {

using nlohmann::json;

// The platform's event source states and the key-down event type.
constexpr int64_t STATE_COMBINED_SESSION = 0;
constexpr int64_t STATE_HID_SYSTEM = 1;
constexpr int64_t EVENT_KEY_DOWN = 10;
constexpr double NEVER_SECONDS = 1.0e9;

}  // namespace

json Simulator::evCreate(const json&, const Peer&) {
    return withWorld([&](World& w) {
        const platform::AXPoint& p = w.userInput().pointer;
        return json{{"v", {{"location", {p.x, p.y}}}}};
    });
}

json Simulator::evSince(const json& r, const Peer&) {
    auto state = platform::sim::intField(r, "state");
    auto type = platform::sim::intField(r, "type");
    return withWorld([&](World& w) {
        // Only the hardware's key-downs are recorded; a private source has seen nothing.
        bool hardware = state && (*state == STATE_HID_SYSTEM || *state == STATE_COMBINED_SESSION);
        if (!hardware || !type) return json{{"v", NEVER_SECONDS}};
        if (*type == EVENT_KEY_DOWN)
            return json{{"v", secondsSinceKeyDown(w.userInput(), w.now())}};
        // Other kinds of input come from world.event (sim/world/activity/activity_ops.cpp).
        auto at = w.activity().lastInputAt(*type);
        return json{{"v", at ? std::max(0.0, w.now() - *at) : NEVER_SECONDS}};
    });
}

json Simulator::eventSourceOp(const json& r, const Peer&) {
    namespace proto = platform::sim;
    const std::string op = proto::stringField(r, "op");
    auto state = proto::intField(r, "state");
    // The hardware's state; a private source has seen nothing and holds no modifiers.
    const bool hardware = state && (*state == STATE_HID_SYSTEM || *state == STATE_COMBINED_SESSION);
    return withWorld([&](World& w) -> json {
        EventSourceWorld& source = w.eventSource();
        if (op == proto::OP_EV_FLAGS) return {{"v", hardware ? source.flags() : 0}};
        if (op == proto::OP_EV_COUNTER) {
            auto type = proto::intField(r, "type");
            return {{"v", hardware && type ? source.counter(*type) : 0}};
        }
        if (op == proto::OP_EV_SECURE) return {{"v", source.secureEventInput()}};
        json changes = r;
        changes.erase("op");
        auto applied = source.apply(changes, "world.eventSource");
        if (!applied) return {{"ok", false}, {"error", applied.error().message}};
        return {{"ok", true}};
    });
}

json Simulator::evSourceCreate(const json& r, const Peer& peer) {
    const int64_t state = platform::sim::intField(r, "state").value_or(0);
    return withWorld([&](World& w) {
        auto id = w.eventSource().createSource();
        json entry = {{"kind", "event-source"}, {"state", state}};
        if (!id) {
            entry["failed"] = true;
            w.record(peer.pid, std::move(entry));
            return json::object();
        }
        entry["id"] = *id;
        w.record(peer.pid, std::move(entry));
        return json{{"v", {{"id", *id}, {"failing", w.eventSource().failingEventTypes()}}}};
    });
}

json Simulator::evSourceUserData(const json& r, const Peer& peer) {
    namespace proto = platform::sim;
    return withWorld([&](World& w) {
        w.record(peer.pid, {{"kind", "event-source-user-data"},
                            {"id", proto::intField(r, "id").value_or(0)},
                            {"data", proto::intField(r, "data").value_or(0)}});
        return json::object();
    });
}

json Simulator::worldInput(const json& r, const Peer&) {
    return withWorld([&](World& w) {
        json changes = r;
        changes.erase("op");
        auto applied = applyUserInput(w.userInput(), changes, w.now(), "world.input", true);
        if (!applied) return json{{"ok", false}, {"error", applied.error().message}};
        if (changes.contains("pointer")) w.pointerMoved();
        return json{{"ok", true}};
    });
}

}  // namespace trel::sim
