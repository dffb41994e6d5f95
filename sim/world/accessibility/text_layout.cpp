#include "sim/world/accessibility/text_layout.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "sim/world/world_internal.h"

namespace trel::sim {

using nlohmann::json;

Result<TextLayout> parseTextLayout(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "{\"advance\", \"lineHeight\"}");
    TextLayout out;
    for (const auto& [key, value] : j.items()) {
        if (!key.empty() && key[0] == '#') continue;
        double* slot = key == "advance"      ? &out.advance
                       : key == "lineHeight" ? &out.lineHeight
                                             : nullptr;
        if (!slot) return loadError(path + "." + key, "not a text layout key");
        if (!value.is_number() || !std::isfinite(value.get<double>()) || !(value.get<double>() > 0))
            return loadError(path + "." + key, "points, above 0");
        *slot = value.get<double>();
    }
    if (!(out.advance > 0) || !(out.lineHeight > 0))
        return loadError(path, "needs \"advance\" and \"lineHeight\"");
    return out;
}

namespace {

// Row and column of every UTF-16 unit of a UTF-8 text.
struct Cell {
    int64_t row, column;
};

std::vector<Cell> cellsOf(std::string_view text) {
    std::vector<Cell> cells;
    int64_t row = 0, column = 0;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const int units = bytes == 4 ? 2 : 1;
        for (int u = 0; u < units; ++u) cells.push_back({row, column++});
        if (lead == '\n') {
            ++row;
            column = 0;
        }
        i += bytes;
    }
    return cells;
}

}  // namespace

std::optional<platform::AXRect> textLayoutBounds(const TextLayout& layout,
                                                 const platform::AXPoint& origin,
                                                 std::string_view text, int64_t location,
                                                 int64_t length) {
    const std::vector<Cell> cells = cellsOf(text);
    const auto size = static_cast<int64_t>(cells.size());
    if (location < 0 || length <= 0 || location > size || length > size - location)
        return std::nullopt;
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (int64_t i = location; i < location + length; ++i) {
        const double x = origin.x + static_cast<double>(cells[i].column) * layout.advance;
        const double y = origin.y + static_cast<double>(cells[i].row) * layout.lineHeight;
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x + layout.advance);
        maxY = std::max(maxY, y + layout.lineHeight);
    }
    return platform::AXRect{{minX, minY}, {maxX - minX, maxY - minY}};
}

}  // namespace trel::sim
