#include "act/mutate/request.h"

#include <cmath>
#include <string>

namespace trel::act {
using nlohmann::json;

std::optional<int64_t> requestWholeNumber(const json& request, std::string_view key, int64_t low,
                                          int64_t high) {
    if (!request.is_object()) return std::nullopt;
    auto it = request.find(std::string(key));
    if (it == request.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_unsigned()) {
        uint64_t u = it->get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        auto v = static_cast<int64_t>(u);
        if (v < low || v > high) return std::nullopt;
        return v;
    }
    if (it->is_number_integer()) {
        int64_t v = it->get<int64_t>();
        if (v < low || v > high) return std::nullopt;
        return v;
    }
    double d = it->get<double>();
    // 2^63 is the first double beyond int64_t.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
        d >= 9223372036854775808.0)
        return std::nullopt;
    auto v = static_cast<int64_t>(d);
    if (v < low || v > high) return std::nullopt;
    return v;
}

std::optional<int32_t> requestInt32(const json& request, std::string_view key) {
    auto v = requestWholeNumber(request, key, INT32_MIN, INT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<int32_t>(*v);
}

std::optional<uint32_t> requestUInt32(const json& request, std::string_view key) {
    auto v = requestWholeNumber(request, key, 0, UINT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

nlohmann::json refusal(std::string_view reason) {
    return {{"status", "refused"}, {"reason", std::string(reason)}};
}

}  // namespace trel::act
