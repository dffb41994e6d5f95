#include "ax/geometry.h"

#include <algorithm>
#include <cmath>

namespace trel::ax {

std::optional<int64_t> roundedWhole(double x) {
    constexpr double EXACT_LIMIT = 9007199254740992.0;  // 2^53
    if (!std::isfinite(x)) return std::nullopt;
    const double r = std::round(x);
    if (r > EXACT_LIMIT || r < -EXACT_LIMIT) return std::nullopt;
    return static_cast<int64_t>(r);
}

double round1(double x) {
    // Past 1e15 a double has no tenths to round, and times ten the largest overflow to infinity,
    // which no JSON reply can carry.
    if (!(std::fabs(x) < 1e15)) return x;
    return std::round(x * 10.0) / 10.0;
}

namespace {

nlohmann::json rectWithKeys(const platform::AXRect& rect, const char* widthKey,
                            const char* heightKey) {
    const double x = rect.origin.x, y = rect.origin.y;
    const double w = rect.size.width, h = rect.size.height;
    nlohmann::json out = nlohmann::json::object();
    out["x"] = std::min(x, x + w);
    out["y"] = std::min(y, y + h);
    out[widthKey] = std::fabs(w);
    out[heightKey] = std::fabs(h);
    return out;
}

}  // namespace

nlohmann::json rectJSON(const platform::AXRect& rect) {
    return rectWithKeys(rect, "width", "height");
}

nlohmann::json textRectJSON(const platform::AXRect& rect) {
    return rectWithKeys(rect, "w", "h");
}

std::optional<platform::AXRect> rectFromJSON(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    double parts[4];
    const char* keys[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        auto it = value.find(keys[i]);
        if (it == value.end() || !it->is_number()) return std::nullopt;
        parts[i] = it->get<double>();
        if (!std::isfinite(parts[i])) return std::nullopt;
    }
    return platform::AXRect{{parts[0], parts[1]}, {parts[2], parts[3]}};
}

}  // namespace trel::ax
