#include "sources/frame/readers.h"

#include <cmath>

#include "ax/text.h"

namespace trel::sources {

using nlohmann::json;

std::optional<std::string> lsString(const json& args, std::string_view key, int64_t max) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    std::string trimmed = ax::trimmedWhitespace(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return ax::firstCharacters(trimmed, max);
}

int64_t lsInt(const json& args, std::string_view key, int64_t fallback, IntRange range) {
    if (!args.is_object()) return fallback;
    auto it = args.find(key);
    if (it == args.end()) return fallback;
    double v = 0;
    if (it->is_boolean()) {
        v = it->get<bool>() ? 1 : 0;
    } else if (it->is_number()) {
        v = it->get<double>();
    } else {
        return fallback;
    }
    if (std::isnan(v)) return fallback;
    // Clamped while still a double: 1e300 or an infinity never reaches an integer conversion.
    v = std::trunc(v);
    v = std::max(v, static_cast<double>(range.lower));
    v = std::min(v, static_cast<double>(range.upper));
    return static_cast<int64_t>(v);
}

std::optional<bool> lsBool(const json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) {
        const double v = it->get<double>();
        if (v == 1) return true;
        if (v == 0) return false;
    }
    return std::nullopt;
}

json lsClip(const std::optional<std::string>& text, int64_t limit) {
    if (!text || text->empty()) return nullptr;
    std::string head = ax::firstCharacters(*text, limit);
    if (head.size() == text->size()) return *text;
    return head + "...";
}

std::string lsPrefix(std::string_view text, int64_t n) {
    return ax::firstCharacters(text, n);
}

}  // namespace trel::sources
