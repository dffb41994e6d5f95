#include "desk/columns/columns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "ax/geometry.h"
#include "cli/output.h"
#include "desk/desk_state.h"
#include "platform/services.h"

namespace trel::desk {

namespace {

constexpr size_t DESK_KEY_MAX = 96;
constexpr int64_t DESK_LAYOUT_COUNT_MAX = 64;

bool keyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == ':' || c == '-';
}

// A decimal integer with an optional sign and nothing else; nothing when it does not fit.
std::optional<int64_t> decimal(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        const int digit = text[i] - '0';
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// The remainder of the first argument that begins with "--<word>=".
std::optional<std::string_view> option(const std::vector<std::string>& args,
                                       std::string_view word) {
    const std::string prefix = "--" + std::string(word) + "=";
    for (const std::string& a : args)
        if (a.rfind(prefix, 0) == 0) return std::string_view(a).substr(prefix.size());
    return std::nullopt;
}

nlohmann::json rectsJSON(const std::vector<platform::AXRect>& rects) {
    nlohmann::json out = nlohmann::json::array();
    for (const platform::AXRect& r : rects) out.push_back(ax::rectJSON(r));
    return out;
}

}  // namespace

std::vector<platform::AXRect> deskColumnRects(int64_t count, const platform::AXSize& size) {
    const double G = desk::DESK_COLUMN_GAP, T = desk::DESK_COLUMN_TOP,
                 M = desk::DESK_COLUMN_MIN_WIDTH;
    const auto S = static_cast<double>(desk::DESK_COLUMNS_STANDARD);
    const double W = size.width, H = size.height;
    if (count <= 0 || !(W > 0) || !(H > 0)) return {};
    const double fit = std::floor((W - G) / (G + M));
    const int64_t positions =
        fit <= 0 ? 1 : (fit >= static_cast<double>(count) ? count : static_cast<int64_t>(fit));
    const auto p = static_cast<double>(positions);
    double w = count <= desk::DESK_COLUMNS_STANDARD
                   ? std::floor((W - (S + 1) * G) / S)
                   : std::max(M, std::floor((W - (p + 1) * G) / p));
    // A strip too narrow for the standard columns would otherwise give them no width at all.
    w = std::max(1.0, w);
    const double h = std::max(1.0, H - T - G);
    std::vector<platform::AXRect> out;
    out.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        const auto slot = static_cast<double>(std::min(positions - 1, i));
        out.push_back({{slot * (G + w) + G, T}, {w, h}});
    }
    return out;
}

std::vector<platform::AXRect> deskStackRects(const platform::AXRect& rect, int64_t count) {
    if (count <= 0) return {};
    const double G = desk::DESK_COLUMN_GAP;
    const auto n = static_cast<double>(count);
    const double l = std::max(1.0, std::floor((rect.size.height - (n - 1) * G) / n));
    std::vector<platform::AXRect> out;
    out.reserve(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k)
        out.push_back({{rect.origin.x, rect.origin.y + static_cast<double>(k) * (G + l)},
                       {rect.size.width, l}});
    return out;
}

std::optional<std::string> deskColumnKey(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    if (text.empty() || text.size() > DESK_KEY_MAX) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), keyChar)) return std::nullopt;
    return text;
}

platform::AXError deskSetPosition(const platform::AXElement& element, const platform::AXPoint& p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return platform::AXError::Failure;
    return platform::ax().setAttributeValue(element, "AXPosition", platform::AXValue(p));
}

platform::AXError deskSetSize(const platform::AXElement& element, const platform::AXSize& s) {
    if (!std::isfinite(s.width) || !std::isfinite(s.height)) return platform::AXError::Failure;
    return platform::ax().setAttributeValue(element, "AXSize", platform::AXValue(s));
}

double deskCascadeOffset(int64_t slot) {
    return 24.0 + 28.0 * static_cast<double>(((slot % 8) + 8) % 8);
}

nlohmann::json deskLayout(const std::vector<std::string>& args) {
    int64_t count = 1;
    if (auto text = option(args, "count")) count = decimal(*text).value_or(1);
    count = std::clamp<int64_t>(count, 0, DESK_LAYOUT_COUNT_MAX);
    int64_t width = desk::DESK_STRIP_WIDTH, height = desk::DESK_STRIP_HEIGHT;
    if (auto text = option(args, "width")) width = decimal(*text).value_or(width);
    if (auto text = option(args, "height")) height = decimal(*text).value_or(height);
    const std::vector<platform::AXRect> columns =
        deskColumnRects(count, {static_cast<double>(width), static_cast<double>(height)});
    std::vector<platform::AXRect> stack;
    if (!columns.empty()) stack = deskStackRects(columns.front(), 3);
    return {{"ok", true}, {"columns", rectsJSON(columns)}, {"stack3", rectsJSON(stack)}};
}

void runDeskLayout(const std::vector<std::string>& args) {
    cli::printJSON(deskLayout(args));
}

}  // namespace trel::desk
