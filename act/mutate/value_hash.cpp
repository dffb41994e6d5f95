#include "act/mutate/value_hash.h"

#include <bit>
#include <functional>
#include <string>

namespace trel::act {
namespace {

using platform::AXValueKind;

uint64_t mix(uint64_t seed, uint64_t v) {
    // boost::hash_combine's mixing, widened to 64 bits.
    return seed ^ (v + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

uint64_t hashDouble(double d) {
    if (d == 0) d = 0;  // -0.0 and 0.0 are equal numbers
    return std::bit_cast<uint64_t>(d);
}

uint64_t hashText(const std::string& s) {
    return std::hash<std::string>()(s);
}

}  // namespace

uint64_t valueHash(const platform::AXValue& v) {
    uint64_t h = static_cast<uint64_t>(v.kind());
    switch (v.kind()) {
        case AXValueKind::None:
            return 0;
        case AXValueKind::String:
            return hashText(*v.string());
        case AXValueKind::Integer:
        case AXValueKind::Float:
        case AXValueKind::Boolean:
            // Numbers hash by value whatever their storage, as equal numbers do on the platform.
            return hashDouble(*v.number());
        case AXValueKind::Point:
            return mix(mix(h, hashDouble(v.point()->x)), hashDouble(v.point()->y));
        case AXValueKind::Size:
            return mix(mix(h, hashDouble(v.size()->width)), hashDouble(v.size()->height));
        case AXValueKind::Rect: {
            const auto& r = *v.rect();
            h = mix(mix(h, hashDouble(r.origin.x)), hashDouble(r.origin.y));
            return mix(mix(h, hashDouble(r.size.width)), hashDouble(r.size.height));
        }
        case AXValueKind::Range:
            return mix(mix(h, static_cast<uint64_t>(v.range()->location)),
                       static_cast<uint64_t>(v.range()->length));
        case AXValueKind::Error:
            return mix(h, static_cast<uint64_t>(platform::code(v.error()->error)));
        case AXValueKind::Element:
            return mix(h, std::hash<platform::AXElement>()(*v.element()));
        case AXValueKind::Array:
            for (const auto& item : *v.array()) h = mix(h, valueHash(item));
            return h;
        case AXValueKind::Dictionary:
            for (const auto& [key, item] : *v.dictionary())
                h = mix(mix(h, hashText(key)), valueHash(item));
            return h;
        case AXValueKind::KeyedDictionary:
            for (const auto& [key, item] : *v.keyedDictionary())
                h = mix(mix(h, valueHash(key)), valueHash(item));
            return h;
        case AXValueKind::URL:
            return mix(h, hashText(v.url()->absolute));
        case AXValueKind::Data:
            return mix(h, hashText(v.data()->bytes));
        case AXValueKind::AttributedString:
            return mix(h, hashText(v.attributedString()->text));
        case AXValueKind::TextMarker:
            return mix(h, hashText(v.textMarker()->bytes));
        case AXValueKind::TextMarkerRange:
            return mix(mix(h, hashText(v.textMarkerRange()->start.bytes)),
                       hashText(v.textMarkerRange()->end.bytes));
    }
    return h;
}

}  // namespace trel::act
