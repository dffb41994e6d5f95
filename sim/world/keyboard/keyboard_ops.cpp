// The simulator's answers about keyboard input sources, and the control op that switches them.

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/simulator.h"

namespace trel::sim {

nlohmann::json Simulator::keyboardOp(const nlohmann::json& r, const Peer&) {
    const std::string op = platform::sim::stringField(r, "op");
    return withWorld([&](World& w) {
        if (op == platform::sim::OP_WORLD_KEYBOARD) {
            const nlohmann::json& layout = platform::sim::field(r, "layout");
            if (layout.is_null()) {
                w.keyboard().select(std::nullopt);
                return nlohmann::json{{"ok", true}};
            }
            auto checked = KeyboardWorld::checkLayout(layout, "layout");
            if (!checked) return nlohmann::json{{"ok", false}, {"error", checked.error().message}};
            w.keyboard().select(layout);
            return nlohmann::json{{"ok", true}};
        }
        if (auto a = w.keyboard().answer(op)) return *a;
        return nlohmann::json{{"error", "unknown-op"}};
    });
}

}  // namespace trel::sim
