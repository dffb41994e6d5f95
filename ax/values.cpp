#include "ax/values.h"

#include <array>
#include <charconv>
#include <cmath>

#include "ax/text.h"

namespace trel::ax {

using platform::AXValue;
using platform::AXValueKind;

AXValue present(const AXValue& value) {
    if (value.error() != nullptr) return {};
    return value;
}

std::string numberText(const AXValue& value) {
    if (const bool* b = value.boolean()) return *b ? "1" : "0";
    if (value.kind() == AXValueKind::Integer) return std::to_string(*value.integer());
    const double d = value.number().value_or(0);
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    std::array<char, 32> digits{};
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), d);
    (void)ec;  // the shortest form of a double always fits
    return std::string(digits.data(), end);
}

std::optional<std::string> stringOf(const AXValue& value) {
    if (const std::string* s = value.string()) {
        std::string trimmed = trimmedWhitespace(*s);
        if (trimmed.empty()) return std::nullopt;
        return trimmed;
    }
    if (value.number()) return numberText(value);
    return std::nullopt;
}

std::optional<platform::AXPoint> pointOf(const AXValue& value) {
    if (const auto* p = value.point()) return *p;
    return std::nullopt;
}

std::optional<platform::AXSize> sizeOf(const AXValue& value) {
    if (const auto* s = value.size()) return *s;
    return std::nullopt;
}

std::optional<bool> boolOf(const AXValue& value) {
    if (auto n = value.number()) return *n != 0;
    return std::nullopt;
}

std::optional<std::string> rawStringOf(const AXValue& value) {
    if (const std::string* s = value.string()) return *s;
    return std::nullopt;
}

std::optional<platform::AXElement> elementOf(const AXValue& value) {
    if (const auto* e = value.element()) return *e;
    return std::nullopt;
}

std::vector<platform::AXElement> elementsOf(const AXValue& value) {
    std::vector<platform::AXElement> out;
    const platform::AXArray* array = value.array();
    if (array == nullptr) return out;
    out.reserve(array->size());
    for (const AXValue& member : *array) {
        const auto* e = member.element();
        // A list with anything but elements in it is not a list of elements.
        if (e == nullptr) return {};
        out.push_back(*e);
    }
    return out;
}

}  // namespace trel::ax
