// The compact form of the requests that carry many values (platform/sim/wire.h): the same
// accessibility calls as their JSON ops, read and answered without a JSON tree.

#include <array>
#include <limits>

#include "platform/sim/protocol.h"
#include "platform/sim/wire.h"
#include "sim/world/activity/running_apps.h"
#include "sim/world/simulator.h"

namespace trel::sim {

namespace wire = platform::sim::wire;

namespace {

constexpr std::string_view FOCUSED_UI_ELEMENT = "AXFocusedUIElement";

std::string illegal() {
    return wire::encodeAXAnswer(AXError::IllegalArgument, nullptr);
}

bool readNames(wire::Reader& r, std::vector<std::string>& names) {
    uint64_t n;
    if (!r.varint(n) || n > r.remaining()) return false;
    names.reserve(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
        std::string_view name;
        if (!r.text(name)) return false;
        names.emplace_back(name);
    }
    return true;
}

// The JSON op a compact op stands for; nothing for a byte that is no op.
std::string_view jsonOpOf(uint8_t byte) {
    namespace proto = platform::sim;
    switch (static_cast<wire::Op>(byte)) {
        case wire::Op::Get:
            return proto::OP_AX_GET;
        case wire::Op::Multi:
            return proto::OP_AX_MULTI;
        case wire::Op::Names:
            return proto::OP_AX_NAMES;
        case wire::Op::Count:
            return proto::OP_AX_COUNT;
        case wire::Op::Values:
            return proto::OP_AX_VALUES;
        case wire::Op::Settable:
            return proto::OP_AX_SETTABLE;
        case wire::Op::ParamNames:
            return proto::OP_AX_PARAM_NAMES;
        case wire::Op::Actions:
            return proto::OP_AX_ACTIONS;
        case wire::Op::Hierarchy:
            return proto::OP_AX_HIERARCHY;
        case wire::Op::Windows:
            return proto::OP_WS_WINDOWS;
        case wire::Op::App:
            return proto::OP_WS_APP;
        case wire::Op::Frames:
            return proto::OP_CAP_FRAMES;
        case wire::Op::GetApp:
            return proto::OP_AX_GET_APP;
    }
    return {};
}

}  // namespace

std::string Simulator::handleCompact(std::string_view payload, const Peer&) {
    wire::Reader r(payload);
    uint8_t byte = 0;
    const bool named = r.u8(byte);
    // Looked up once: a request then costs one index.
    static const std::array<const Op*, 256> KINDS = [] {
        std::array<const Op*, 256> kinds{};
        for (size_t i = 0; i < kinds.size(); ++i) {
            const std::string_view name = jsonOpOf(static_cast<uint8_t>(i));
            kinds[i] = name.empty() ? nullptr : find(name);
        }
        return kinds;
    }();
    if (const Op* kind = named ? KINDS[byte] : nullptr; kind != nullptr)
        countRequest(kind);
    else
        requests_.fetch_add(1, std::memory_order_relaxed);
    if (!named) return illegal();
    const auto op = static_cast<wire::Op>(byte);

    if (op == wire::Op::Windows) {
        uint64_t options, relative;
        if (!r.varint(options) || !r.varint(relative) || !r.atEnd() ||
            options > std::numeric_limits<uint32_t>::max() ||
            relative > std::numeric_limits<uint32_t>::max())
            return illegal();
        return withWorld([&](World& w) {
            AXValue list =
                w.windowList(static_cast<uint32_t>(options), static_cast<uint32_t>(relative));
            // A call that failed answers no list at all.
            if (list.isNone()) return wire::encodeAXAnswer(AXError::Failure, nullptr);
            return wire::encodeAXAnswer(AXError::Success, &list);
        });
    }

    if (op == wire::Op::App) {
        int64_t pid;
        if (!r.svarint(pid) || !r.atEnd()) return illegal();
        return withWorld([&](World& w) {
            const App* a = runningApp(w, static_cast<pid_t>(pid));
            // A pid outside a process id's range is nobody's.
            if (a == nullptr || pid != a->pid)
                return wire::encodeAXAnswer(AXError::Success, nullptr);
            const AXValue record = runningAppValue(w, *a);
            return wire::encodeAXAnswer(AXError::Success, &record, false);
        });
    }

    if (op == wire::Op::Frames) {
        uint64_t stream;
        // A request that cannot be read asks for no stream: no frames.
        if (!r.varint(stream) || !r.atEnd() ||
            stream > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return FramesAnswer{}.toCompact();
        return captureFrames(static_cast<int64_t>(stream)).toCompact();
    }

    AXElement e;
    double timeout;
    if (!r.element(e) || !r.f64(timeout)) return illegal();
    std::string attribute;
    auto readAttribute = [&] {
        std::string_view a;
        if (!r.text(a)) return false;
        attribute = a;
        return true;
    };
    std::string_view reaching;
    std::function<Reply(World&, const AXElement&)> call;
    std::vector<std::string> names;
    int64_t index = 0, maxValues = 0;
    bool stop = false;
    AXValue options;
    wire::Writer direct;
    bool written = false;

    switch (op) {
        case wire::Op::Get:
            if (!readAttribute()) return illegal();
            if (attribute == FOCUSED_UI_ELEMENT) reaching = FOCUSED_UI_ELEMENT;
            call = [&](World& w, const AXElement& el) {
                return w.copyAttributeValue(el, attribute);
            };
            break;
        case wire::Op::GetApp:
            if (!readAttribute()) return illegal();
            if (attribute == FOCUSED_UI_ELEMENT) reaching = FOCUSED_UI_ELEMENT;
            // The lookup goes with the read, under the same hold of the world: the pair cannot
            // name an application that quit between them.
            call = [&](World& w, const AXElement& el) {
                Reply reply = w.copyAttributeValue(el, attribute);
                if (!reply.ok()) return reply;
                const App* a = runningAppOf(w, reply.value);
                AXValue record = a != nullptr ? runningAppValue(w, *a) : AXValue();
                reply.value = AXValue(platform::AXArray{std::move(reply.value), std::move(record)});
                return reply;
            };
            break;
        case wire::Op::Multi: {
            uint8_t flag;
            if (!r.u8(flag) || flag > 1 || !readNames(r, names)) return illegal();
            stop = flag == 1;
            for (const auto& n : names)
                if (n == FOCUSED_UI_ELEMENT) reaching = FOCUSED_UI_ELEMENT;
            call = [&](World& w, const AXElement& el) {
                return w.copyMultipleAttributeValues(el, names, stop);
            };
            break;
        }
        case wire::Op::Names:
            call = [](World& w, const AXElement& el) { return w.copyAttributeNames(el); };
            break;
        case wire::Op::Count:
            if (!readAttribute()) return illegal();
            call = [&](World& w, const AXElement& el) {
                return w.getAttributeValueCount(el, attribute);
            };
            break;
        case wire::Op::Values:
            if (!readAttribute() || !r.svarint(index) || !r.svarint(maxValues)) return illegal();
            call = [&](World& w, const AXElement& el) {
                return w.copyAttributeValues(el, attribute, index, maxValues);
            };
            break;
        case wire::Op::Settable:
            if (!readAttribute()) return illegal();
            call = [&](World& w, const AXElement& el) {
                return w.isAttributeSettable(el, attribute);
            };
            break;
        case wire::Op::ParamNames:
            call = [](World& w, const AXElement& el) {
                return w.copyParameterizedAttributeNames(el);
            };
            break;
        case wire::Op::Actions:
            call = [](World& w, const AXElement& el) { return w.copyActionNames(el); };
            break;
        case wire::Op::Hierarchy:
            if (!readNames(r, names) || !r.value(options)) return illegal();
            // Written straight onto the wire, with no tree of values between.
            call = [&](World& w, const AXElement& el) {
                auto failed = w.writeHierarchy(el, names, options, direct, &written);
                if (failed) return Reply{*failed, {}};
                return written ? Reply{} : w.copyHierarchy(el, names, options);
            };
            break;
        default:
            return illegal();
    }
    if (!r.atEnd()) return illegal();
    Reply reply = axReply(e, timeout, reaching, std::nullopt, call);
    if (written && reply.ok()) return direct.take();
    // Only a whole subtree repeats its texts often enough to pay for the table.
    return wire::encodeAXAnswer(reply.error, reply.ok() ? &reply.value : nullptr,
                                op == wire::Op::Hierarchy);
}

}  // namespace trel::sim
