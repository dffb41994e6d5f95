// The general pasteboard, its wire op and the control op that replaces it.

#include "sim/world/pasteboard/pasteboard.h"

#include <algorithm>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/simulator.h"
#include "sim/world/world_internal.h"

namespace trel::sim {

using nlohmann::json;

Result<PasteboardWorld> PasteboardWorld::parse(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "expected {\"changeCount\": n, \"items\": [...]}");
    PasteboardWorld p;
    for (const auto& [key, value] : j.items()) {
        if (!key.empty() && key[0] == '#') continue;
        if (key == "changeCount") {
            if (!value.is_number_integer())
                return loadError(path + ".changeCount", "expected an integer");
            p.changeCount_ = value.get<int64_t>();
        } else if (key == "items") {
            if (!value.is_array()) return loadError(path + ".items", "expected an array");
            for (size_t i = 0; i < value.size(); ++i) {
                const std::string at = path + ".items[" + std::to_string(i) + "]";
                // Pairs, not an object: the pasteboard's order of types is part of the item.
                if (!value[i].is_array()) return loadError(at, "expected [[type, text], …]");
                std::vector<std::pair<std::string, std::string>> item;
                for (const auto& pair : value[i]) {
                    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                        !pair[1].is_string())
                        return loadError(at, "expected [[type, text], …]");
                    item.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
                }
                p.items_.push_back(std::move(item));
            }
        } else {
            return loadError(path + "." + key, "unknown key");
        }
    }
    return p;
}

json PasteboardWorld::state() const {
    std::vector<std::string> types;
    for (const auto& item : items_)
        for (const auto& [type, text] : item)
            if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    return {{"changeCount", changeCount_}, {"types", types}, {"items", items_.size()}};
}

namespace {
constexpr const char* PLAIN_TEXT_TYPE = "public.utf8-plain-text";
}

std::optional<std::string> PasteboardWorld::string() const {
    if (items_.empty()) return std::nullopt;
    for (const auto& [type, text] : items_.front())
        if (type == PLAIN_TEXT_TYPE) return text;
    return std::nullopt;
}

void PasteboardWorld::setString(const std::string& text) {
    ++changeCount_;
    items_ = {{{PLAIN_TEXT_TYPE, text}}};
}

json Simulator::pasteboardOp(const json& r, const Peer&) {
    const std::string op = platform::sim::stringField(r, "op");
    return withWorld([&](World& w) -> json {
        if (op == platform::sim::OP_PB_STATE) return {{"v", w.pasteboard().state()}};
        if (op == platform::sim::OP_PB_STRING) {
            auto text = w.pasteboard().string();
            return text ? json{{"v", *text}} : json::object();
        }
        if (op == platform::sim::OP_WORLD_PASTEBOARD) {
            auto parsed =
                PasteboardWorld::parse(platform::sim::field(r, "pasteboard"), "pasteboard");
            if (!parsed) return {{"ok", false}, {"error", parsed.error().message}};
            w.pasteboard() = std::move(*parsed);
            return {{"ok", true}};
        }
        return {{"error", "unknown-op"}};
    });
}

}  // namespace trel::sim
