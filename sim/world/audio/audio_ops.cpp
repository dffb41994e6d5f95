// The audio requests of the wire protocol and the control op that changes the audio hardware.
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/simulator.h"

namespace trel::sim {

using nlohmann::json;

json Simulator::audioOp(const json& r, const Peer&) {
    const std::string op = platform::sim::stringField(r, "op");
    return withWorld([&](World& w) -> json {
        if (op == platform::sim::OP_WORLD_AUDIO) {
            json change = r;
            change.erase("op");
            auto applied = w.audio().apply(change, "audio");
            if (!applied) return {{"ok", false}, {"error", applied.error().message}};
            return {{"ok", true}};
        }
        if (auto a = w.audio().answer(op, r, w.now())) return *a;
        return {{"error", "unknown-op"}};
    });
}

}  // namespace trel::sim
