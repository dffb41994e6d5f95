// The simulator's answers about displays, screen objects and kernel state.

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/simulator.h"

namespace trel::sim {

nlohmann::json Simulator::hardwareOp(const nlohmann::json& r, const Peer& peer) {
    const std::string op = platform::sim::stringField(r, "op");
    return withWorld([&](World& w) {
        if (auto a = w.displays().answer(op, r)) return *a;
        nlohmann::json journal;
        if (auto a = w.displays().virtualOp(op, r, w.now(), journal)) {
            if (!journal.is_null()) w.record(peer.pid, std::move(journal));
            return *a;
        }
        if (auto a = w.system().answer(op, r)) return *a;
        return nlohmann::json{{"error", "unknown-op"}};
    });
}

nlohmann::json Simulator::displaysControl(const nlohmann::json& r, const Peer&) {
    return withWorld([&](World& w) -> nlohmann::json {
        std::vector<int64_t> terminated;
        auto done = w.displays().control(r, w.now(), terminated);
        if (!done) return {{"ok", false}, {"error", done.error().message}};
        for (int64_t h : terminated)
            w.activity().push({{"kind", platform::sim::FEED_VIRTUAL_DISPLAY_TERMINATED}, {"h", h}},
                              w.now());
        return {{"ok", true}, {"terminated", terminated}};
    });
}

}  // namespace trel::sim
