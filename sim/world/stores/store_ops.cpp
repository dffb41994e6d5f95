// The wire ops of the event store, the contacts store and the system settings, and the control op
// that replaces them. A slow access request or reminder fetch is slept without the world lock.

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/simulator.h"

namespace trel::sim {

using nlohmann::json;

json Simulator::storeOp(const json& r, const Peer& peer) {
    const std::string op = platform::sim::stringField(r, "op");
    double delay = 0;
    json answer = withWorld([&](World& w) -> json {
        if (op == platform::sim::OP_WORLD_STORES) {
            auto replaced = w.stores().replace(r);
            if (!replaced) return {{"ok", false}, {"error", replaced.error().message}};
            return {{"ok", true}};
        }
        std::vector<json> entries;
        auto a = w.stores().answer(op, r, delay, entries);
        for (auto& e : entries) w.record(peer.pid, std::move(e));
        return a ? std::move(*a) : json{{"error", "unknown-op"}};
    });
    if (delay > 0) time_.sleep(delay);
    return answer;
}

}  // namespace trel::sim
