#include "platform/ax.h"

namespace trel::platform {

std::optional<int64_t> AXValue::integer() const {
    if (auto p = std::get_if<int64_t>(&v_)) return *p;
    if (auto p = std::get_if<bool>(&v_)) return *p ? 1 : 0;
    if (auto p = std::get_if<double>(&v_)) {
        // A NaN or out-of-range double has no integer reading.
        if (!(*p >= -9.2e18 && *p <= 9.2e18)) return std::nullopt;
        return static_cast<int64_t>(*p);
    }
    return std::nullopt;
}

std::optional<double> AXValue::number() const {
    if (auto p = std::get_if<int64_t>(&v_)) return static_cast<double>(*p);
    if (auto p = std::get_if<double>(&v_)) return *p;
    if (auto p = std::get_if<bool>(&v_)) return *p ? 1.0 : 0.0;
    return std::nullopt;
}

const AXArray* AXValue::array() const {
    auto p = std::get_if<std::shared_ptr<const AXArray>>(&v_);
    return p ? p->get() : nullptr;
}

const AXDictionary* AXValue::dictionary() const {
    auto p = std::get_if<std::shared_ptr<const AXDictionary>>(&v_);
    return p ? p->get() : nullptr;
}

const AXKeyedDictionary* AXValue::keyedDictionary() const {
    auto p = std::get_if<std::shared_ptr<const AXKeyedDictionary>>(&v_);
    return p ? p->get() : nullptr;
}

bool operator==(const AXValue& a, const AXValue& b) {
    if (a.kind() != b.kind()) return false;
    if (auto x = a.array()) return *x == *b.array();
    if (auto x = a.dictionary()) return *x == *b.dictionary();
    if (auto x = a.keyedDictionary()) return *x == *b.keyedDictionary();
    return a.v_ == b.v_;
}

bool operator==(const AXAttributedRun& a, const AXAttributedRun& b) {
    if (a.range != b.range) return false;
    const bool aEmpty = !a.attributes || a.attributes->empty();
    const bool bEmpty = !b.attributes || b.attributes->empty();
    if (aEmpty || bEmpty) return aEmpty == bEmpty;
    return *a.attributes == *b.attributes;
}

}  // namespace trel::platform
