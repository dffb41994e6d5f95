#include "sim/world/screen/system.h"

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/world_internal.h"

namespace trel::sim {

using nlohmann::json;

Result<SystemWorld> SystemWorld::parse(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "expected {name: integer}");
    SystemWorld w;
    for (const auto& [key, value] : j.items()) {
        if (!key.empty() && key[0] == '#') continue;
        if (!value.is_number_integer()) return loadError(path + "." + key, "expected an integer");
        w.sysctl_[key] = value.get<int64_t>();
    }
    return w;
}

std::optional<json> SystemWorld::answer(std::string_view op, const json& r) const {
    if (op != platform::sim::OP_SYS_SYSCTL) return std::nullopt;
    auto it = sysctl_.find(platform::sim::stringField(r, "name"));
    if (it == sysctl_.end()) return json::object();
    return json{{"v", it->second}};
}

}  // namespace trel::sim
