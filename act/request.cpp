#include "act/request.h"

#include <cmath>
#include <string>

namespace trel::act {
namespace {

std::optional<uint64_t> low64(const nlohmann::json& request, std::string_view key) {
    if (!request.is_object()) return std::nullopt;
    auto it = request.find(std::string(key));
    if (it == request.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer()) return static_cast<uint64_t>(it->get<int64_t>());
    if (it->is_number_float()) {
        double d = it->get<double>();
        // Beyond 64 bits a platform number has no meaningful 32-bit value; treat it as 0.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
        return static_cast<uint64_t>(static_cast<int64_t>(d));
    }
    return std::nullopt;
}

}  // namespace

std::optional<int32_t> requestInt32(const nlohmann::json& request, std::string_view key) {
    auto v = low64(request, key);
    if (!v) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(*v));
}

std::optional<uint32_t> requestUInt32(const nlohmann::json& request, std::string_view key) {
    auto v = low64(request, key);
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

nlohmann::json refusal(std::string_view reason) {
    return {{"status", "refused"}, {"reason", std::string(reason)}};
}

}  // namespace trel::act
