// The audio requests of the wire protocol, the output level and the I/O registry beside them, and
// the control ops that change the audio hardware and queue sensor reports.
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "platform/sim/protocol_devices.h"
#include "sim/world/audio/device_domains.h"
#include "sim/world/simulator.h"

namespace trel::sim {

using nlohmann::json;
namespace proto = platform::sim;

json Simulator::audioOp(const json& r, const Peer& peer) {
    const std::string op = proto::stringField(r, "op");
    return withWorld([&](World& w) -> json {
        DeviceDomains& devices = devicesOf(this);
        if (op == proto::OP_WORLD_AUDIO) {
            json change = r;
            change.erase("op");
            auto applied = w.audio().apply(change, "audio");
            if (applied) applied = devices.audio.apply(change, "audio");
            if (!applied) return {{"ok", false}, {"error", applied.error().message}};
            return {{"ok", true}};
        }
        if (auto a = devices.registry.answer(w, op, r, peer.pid)) return *a;
        // Processes, input devices and cameras answer for their own objects first.
        if (auto a = devices.media.answer(op, r)) return *a;
        json journal;
        if (auto a = devices.places.answer(op, r, journal)) {
            if (!journal.is_null()) w.record(peer.pid, journal);
            return *a;
        }
        if (auto a = devices.audio.answer(op, r)) {
            if (op == proto::OP_AU_SET32 && proto::intField(*a, "err") == 0)
                w.record(peer.pid, {{"kind", "audio.set"},
                                    {"device", proto::intField(r, "object").value_or(0)},
                                    {"selector", proto::intField(r, "selector").value_or(0)},
                                    {"element", proto::intField(r, "element").value_or(0)},
                                    {"bits", proto::intField(r, "bits").value_or(0)}});
            return *a;
        }
        if (auto a = w.audio().answer(op, r, w.now())) return *a;
        return {{"error", "unknown-op"}};
    });
}

}  // namespace trel::sim
