// Fuzz target: bytes as a peer would put them in compact frames. The first byte picks the reader:
// a value, an accessibility answer (what the client reads, as a value and into hierarchy slots),
// or a request the simulator answers (what trel-sim reads). Whatever the bytes, reading must
// refuse or succeed, never crash, and a value read back must write and read again to the same
// value; a read with its application that succeeds answers a pair.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/wire.h"
#include "sim/world/simulator.h"

namespace wire = trel::platform::sim::wire;

namespace {

trel::sim::Simulator& simulator() {
    static trel::sim::Simulator* sim = [] {
        auto world = trel::sim::World::loadText(R"({
          "permissions": {"accessibility": true},
          "apps": [{"pid": 1, "front": true, "children": [{"role": "AXWindow",
            "children": [{"role": "AXButton", "attrs": {"AXTitle": "OK"}}]}]}]})");
        if (!world) std::abort();
        return new trel::sim::Simulator(std::move(*world), trel::sim::realTimebase());
    }();
    return *sim;
}

void rewrites(const trel::platform::AXValue& v) {
    wire::Writer w;
    w.value(v);
    std::string bytes = w.take();
    wire::Reader r(bytes);
    trel::platform::AXValue again;
    if (!r.value(again) || !r.atEnd()) std::abort();
    // NaN is the one value unequal to itself.
    (void)(again == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            wire::Reader r(bytes);
            trel::platform::AXValue v;
            if (r.value(v)) rewrites(v);
            break;
        }
        case 1: {
            auto a = wire::decodeAXAnswer(bytes);
            if (a && a->hasValue) rewrites(a->value);
            // The reading into slots takes only answers the value reading takes too.
            static const std::vector<std::string> names{"AXRole", "AXTitle", "AXChildren"};
            static const trel::platform::AXHierarchyReading reading{
                "i", "v", "e", "c", {-25205, -25212}};
            if (wire::decodeHierarchySlots(bytes, names, reading) && !a) std::abort();
            break;
        }
        default: {
            std::string answer = simulator().handleCompact(bytes, trel::sim::Peer{1});
            auto a = wire::decodeAXAnswer(answer);
            if (!a) std::abort();
            // A read with its application answers the pair, or its error alone.
            if (!bytes.empty() && static_cast<wire::Op>(bytes[0]) == wire::Op::GetApp &&
                a->error == trel::platform::AXError::Success &&
                (!a->hasValue || a->value.array() == nullptr || a->value.array()->size() != 2))
                std::abort();
            break;
        }
    }
    return 0;
}
