// The simulator's answers about displays, screen objects and kernel state.

#include "platform/sim/codec.h"
#include "sim/world/simulator.h"

namespace trel::sim {

nlohmann::json Simulator::hardwareOp(const nlohmann::json& r, const Peer&) {
    const std::string op = platform::sim::stringField(r, "op");
    return withWorld([&](World& w) {
        if (auto a = w.displays().answer(op, r)) return *a;
        if (auto a = w.system().answer(op, r)) return *a;
        return nlohmann::json{{"error", "unknown-op"}};
    });
}

}  // namespace trel::sim
