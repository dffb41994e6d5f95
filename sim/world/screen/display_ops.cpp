// The simulator's answers about displays, screen objects and kernel state.

#include "platform/display_arrangement.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/simulator.h"

namespace trel::sim {

namespace {

// The pointer moved without an event, and mouse motion tied to it again: both journaled.
std::optional<nlohmann::json> pointerOp(World& w, std::string_view op, const nlohmann::json& r,
                                        nlohmann::json& journal) {
    namespace proto = platform::sim;
    if (op == proto::OP_CG_WARP) {
        const auto x = proto::numberField(r, "x"), y = proto::numberField(r, "y");
        if (!x || !y)
            return nlohmann::json{{"err", platform::code(platform::CGError::IllegalArgument)}};
        const platform::AXPoint from = w.userInput().pointer;
        w.userInput().pointer = {*x, *y};
        w.pointerMoved();
        journal = {{"kind", "warp"}, {"from", {from.x, from.y}}, {"to", {*x, *y}}};
        return nlohmann::json{{"err", 0}};
    }
    if (op == proto::OP_CG_ASSOCIATE) {
        journal = {{"kind", "associate"}, {"v", proto::boolField(r, "v", false)}};
        return nlohmann::json{{"err", 0}};
    }
    return std::nullopt;
}

}  // namespace

nlohmann::json Simulator::hardwareOp(const nlohmann::json& r, const Peer& peer) {
    const std::string op = platform::sim::stringField(r, "op");
    return withWorld([&](World& w) {
        if (auto a = w.displays().answer(op, r)) return *a;
        nlohmann::json journal;
        auto a = w.displays().virtualOp(op, r, w.now(), journal);
        if (!a) a = w.displays().configurationOp(op, r, w.now(), journal);
        if (!a) a = pointerOp(w, op, r, journal);
        if (a) {
            if (!journal.is_null()) w.record(peer.pid, std::move(journal));
            w.flushDisplayNotices();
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
        w.flushDisplayNotices();
        for (int64_t h : terminated)
            w.activity().push({{"kind", platform::sim::FEED_VIRTUAL_DISPLAY_TERMINATED}, {"h", h}},
                              w.now());
        return {{"ok", true}, {"terminated", terminated}};
    });
}

}  // namespace trel::sim
