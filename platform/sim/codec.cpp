#include "platform/sim/codec.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace trel::platform::sim {
namespace {

using nlohmann::json;

Error bad(std::string message) {
    return Error::make(ErrorDomain::Sim, 0, "decodeValue", std::move(message));
}

std::optional<double> number(const json& j) {
    if (!j.is_number()) return std::nullopt;
    return j.get<double>();
}

// [a,b,…] of exactly n numbers.
std::optional<std::vector<double>> numbers(const json& j, size_t n) {
    if (!j.is_array() || j.size() != n) return std::nullopt;
    std::vector<double> out;
    for (const auto& e : j) {
        auto d = number(e);
        if (!d) return std::nullopt;
        out.push_back(*d);
    }
    return out;
}

std::optional<int64_t> integerOf(const json& j) {
    if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<int64_t>();
    if (j.is_number_unsigned()) {
        uint64_t u = j.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    return std::nullopt;
}

json encodeFloat(double d) {
    if (std::isfinite(d)) return d;
    // JSON has no spelling for these; the tag keeps them a float.
    if (std::isnan(d)) return {{"float", "nan"}};
    return {{"float", d > 0 ? "inf" : "-inf"}};
}

Result<AXValue> decodeFloatTag(const json& p) {
    if (auto d = number(p)) return AXValue::floating(*d);
    if (p.is_string()) {
        const auto& s = p.get_ref<const std::string&>();
        if (s == "nan") return AXValue::floating(std::numeric_limits<double>::quiet_NaN());
        if (s == "inf") return AXValue::floating(std::numeric_limits<double>::infinity());
        if (s == "-inf") return AXValue::floating(-std::numeric_limits<double>::infinity());
    }
    return bad(R"({"float":…} needs a number)");
}

Result<AXValue> decodeTagged(const std::string& tag, const json& p,
                             const ElementDecoder& elements) {
    if (tag == "point") {
        auto n = numbers(p, 2);
        if (!n) return bad(R"({"point":[x,y]} needs two numbers)");
        return AXValue(AXPoint{(*n)[0], (*n)[1]});
    }
    if (tag == "size") {
        auto n = numbers(p, 2);
        if (!n) return bad(R"({"size":[w,h]} needs two numbers)");
        return AXValue(AXSize{(*n)[0], (*n)[1]});
    }
    if (tag == "rect") {
        auto n = numbers(p, 4);
        if (!n) return bad(R"({"rect":[x,y,w,h]} needs four numbers)");
        return AXValue(AXRect{{(*n)[0], (*n)[1]}, {(*n)[2], (*n)[3]}});
    }
    if (tag == "range") {
        if (!p.is_array() || p.size() != 2 || !integerOf(p[0]) || !integerOf(p[1]))
            return bad(R"({"range":[location,length]} needs two integers)");
        return AXValue(AXRange{*integerOf(p[0]), *integerOf(p[1])});
    }
    if (tag == "error") {
        auto c = integerOf(p);
        if (!c || *c < std::numeric_limits<int32_t>::min() ||
            *c > std::numeric_limits<int32_t>::max())
            return bad(R"({"error":code} needs an integer code)");
        return AXValue(AXErrorValue{static_cast<AXError>(*c)});
    }
    if (tag == "element") {
        auto e = elements(p);
        if (!e) return bad("unknown element " + p.dump());
        return AXValue(*e);
    }
    if (tag == "url") {
        if (!p.is_string()) return bad(R"({"url":…} needs a string)");
        return AXValue(AXURL{p.get<std::string>()});
    }
    if (tag == "data") {
        auto bytes = p.is_string() ? base64Decode(p.get_ref<const std::string&>()) : std::nullopt;
        if (!bytes) return bad(R"({"data":…} needs base64 text)");
        return AXValue(AXData{std::move(*bytes)});
    }
    if (tag == "attributed") {
        if (p.is_string()) return AXValue(AXAttributedString{p.get<std::string>(), {}});
        constexpr const char* shape =
            R"({"attributed":…} needs a string or {"text", "runs": [{"range", "attrs"}]})";
        if (!p.is_object() || !p.contains("text") || !p["text"].is_string()) return bad(shape);
        AXAttributedString a{p["text"].get<std::string>(), {}};
        const json& runs = p.contains("runs") ? p["runs"] : json::array();
        if (!runs.is_array() || p.size() != (p.contains("runs") ? 2u : 1u)) return bad(shape);
        for (size_t i = 0; i < runs.size(); ++i) {
            const json& r = runs[i];
            const std::string at = "attributed run " + std::to_string(i) + ": ";
            if (!r.is_object() || !r.contains("range")) return bad(at + shape);
            auto range = decodeTagged("range", r["range"], elements);
            if (!range) return bad(at + range.error().message);
            AXAttributedRun run{*range->range(), nullptr};
            for (const auto& [k, v] : r.items()) {
                if (k == "range") continue;
                if (k != "attrs" || !v.is_object()) return bad(at + shape);
                AXDictionary d;
                for (const auto& [name, value] : v.items()) {
                    auto decoded = decodeValue(value, elements);
                    if (!decoded) return bad(at + name + ": " + decoded.error().message);
                    d.emplace(name, std::move(*decoded));
                }
                run.attributes = std::make_shared<const AXDictionary>(std::move(d));
            }
            a.runs.push_back(std::move(run));
        }
        return AXValue(std::move(a));
    }
    if (tag == "marker") {
        if (!p.is_string()) return bad(R"({"marker":…} needs a string)");
        return AXValue(AXTextMarker{p.get<std::string>()});
    }
    if (tag == "markerRange") {
        if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string())
            return bad(R"({"markerRange":[start,end]} needs two strings)");
        return AXValue(AXTextMarkerRange{{p[0].get<std::string>()}, {p[1].get<std::string>()}});
    }
    if (tag == "dict") {
        if (!p.is_object()) return bad(R"({"dict":…} needs an object)");
        AXDictionary d;
        for (const auto& [k, v] : p.items()) {
            auto decoded = decodeValue(v, elements);
            if (!decoded) return bad("dict key \"" + k + "\": " + decoded.error().message);
            d.emplace(k, std::move(*decoded));
        }
        return AXValue(std::move(d));
    }
    if (tag == "keyed") {
        if (!p.is_array()) return bad(R"({"keyed":[[key,value],…]} needs an array of pairs)");
        platform::AXKeyedDictionary d;
        for (size_t i = 0; i < p.size(); ++i) {
            if (!p[i].is_array() || p[i].size() != 2)
                return bad(R"({"keyed":…} entry )" + std::to_string(i) +
                           " is not a [key,value] pair");
            auto k = decodeValue(p[i][0], elements);
            if (!k) return bad("keyed entry " + std::to_string(i) + " key: " + k.error().message);
            auto v = decodeValue(p[i][1], elements);
            if (!v) return bad("keyed entry " + std::to_string(i) + " value: " + v.error().message);
            d.emplace_back(std::move(*k), std::move(*v));
        }
        return AXValue::keyedDictionary(std::move(d));
    }
    if (tag == "float") return decodeFloatTag(p);
    return bad("unknown value tag \"" + tag + "\"");
}

}  // namespace

json encodeElement(const AXElement& element) {
    return json::array({element.pid(), element.id()});
}

std::optional<AXElement> decodeElement(const json& j) {
    if (!j.is_array() || j.size() != 2) return std::nullopt;
    auto pid = integerOf(j[0]);
    if (!pid || *pid < 0 || *pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    if (j[1].is_number_unsigned()) return AXElement(static_cast<pid_t>(*pid), j[1].get<uint64_t>());
    auto id = integerOf(j[1]);
    if (!id || *id < 0) return std::nullopt;
    return AXElement(static_cast<pid_t>(*pid), static_cast<uint64_t>(*id));
}

json encodeValue(const AXValue& v) {
    switch (v.kind()) {
        case AXValueKind::None:
            return nullptr;
        case AXValueKind::String:
            return *v.string();
        case AXValueKind::Integer:
            return *v.integer();
        case AXValueKind::Float:
            return encodeFloat(*v.number());
        case AXValueKind::Boolean:
            return *v.boolean();
        case AXValueKind::Point:
            return {{"point", {v.point()->x, v.point()->y}}};
        case AXValueKind::Size:
            return {{"size", {v.size()->width, v.size()->height}}};
        case AXValueKind::Rect: {
            const AXRect& r = *v.rect();
            return {{"rect", {r.origin.x, r.origin.y, r.size.width, r.size.height}}};
        }
        case AXValueKind::Range:
            return {{"range", {v.range()->location, v.range()->length}}};
        case AXValueKind::Error:
            return {{"error", code(v.error()->error)}};
        case AXValueKind::Element:
            return {{"element", encodeElement(*v.element())}};
        case AXValueKind::Array: {
            json a = json::array();
            for (const auto& e : *v.array()) a.push_back(encodeValue(e));
            return a;
        }
        case AXValueKind::Dictionary: {
            json d = json::object();
            for (const auto& [k, e] : *v.dictionary()) d[k] = encodeValue(e);
            return {{"dict", std::move(d)}};
        }
        case AXValueKind::URL:
            return {{"url", v.url()->absolute}};
        case AXValueKind::Data:
            return {{"data", base64Encode(v.data()->bytes)}};
        case AXValueKind::AttributedString: {
            const AXAttributedString& a = *v.attributedString();
            if (a.runs.empty()) return {{"attributed", a.text}};
            json runs = json::array();
            for (const AXAttributedRun& run : a.runs) {
                json r = {{"range", {run.range.location, run.range.length}}};
                if (run.attributes) {
                    json attrs = json::object();
                    for (const auto& [k, e] : *run.attributes) attrs[k] = encodeValue(e);
                    r["attrs"] = std::move(attrs);
                }
                runs.push_back(std::move(r));
            }
            return {{"attributed", {{"text", a.text}, {"runs", std::move(runs)}}}};
        }
        case AXValueKind::TextMarker:
            return {{"marker", v.textMarker()->bytes}};
        case AXValueKind::TextMarkerRange: {
            const auto& r = *v.textMarkerRange();
            return {{"markerRange", {r.start.bytes, r.end.bytes}}};
        }
        case AXValueKind::KeyedDictionary: {
            json entries = json::array();
            for (const auto& [k, e] : *v.keyedDictionary())
                entries.push_back(json::array({encodeValue(k), encodeValue(e)}));
            return {{"keyed", std::move(entries)}};
        }
    }
    return nullptr;
}

Result<AXValue> decodeValue(const json& j) {
    static const ElementDecoder wire = [](const json& p) { return decodeElement(p); };
    return decodeValue(j, wire);
}

Result<AXValue> decodeValue(const json& j, const ElementDecoder& elements) {
    switch (j.type()) {
        case json::value_t::null:
            return AXValue();
        case json::value_t::string:
            return AXValue(j.get<std::string>());
        case json::value_t::boolean:
            return AXValue::boolean(j.get<bool>());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: {
            auto i = integerOf(j);
            if (!i) return bad("integer out of range: " + j.dump());
            return AXValue::integer(*i);
        }
        case json::value_t::number_float:
            return AXValue::floating(j.get<double>());
        case json::value_t::array: {
            AXArray a;
            a.reserve(j.size());
            for (size_t i = 0; i < j.size(); ++i) {
                auto e = decodeValue(j[i], elements);
                if (!e) return bad("[" + std::to_string(i) + "]: " + e.error().message);
                a.push_back(std::move(*e));
            }
            return AXValue(std::move(a));
        }
        case json::value_t::object: {
            if (j.size() != 1) return bad("a tagged value has exactly one key: " + dumpLine(j));
            auto it = j.begin();
            return decodeTagged(it.key(), it.value(), elements);
        }
        default:
            return bad("not a value: " + dumpLine(j));
    }
}

std::string hexEncode(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        out += DIGITS[uint8_t(c) >> 4];
        out += DIGITS[uint8_t(c) & 15];
    }
    return out;
}

std::optional<std::string> hexDecode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

const json& field(const json& object, std::string_view key) {
    static const json null;
    if (!object.is_object()) return null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

bool boolField(const json& object, std::string_view key, bool fallback) {
    const json& f = field(object, key);
    return f.is_boolean() ? f.get<bool>() : fallback;
}

std::string stringField(const json& object, std::string_view key, std::string_view fallback) {
    const json& f = field(object, key);
    return f.is_string() ? f.get<std::string>() : std::string(fallback);
}

std::optional<int64_t> intField(const json& object, std::string_view key) {
    return integerOf(field(object, key));
}

std::optional<double> numberField(const json& object, std::string_view key) {
    return number(field(object, key));
}

std::optional<uint32_t> u32Field(const json& object, std::string_view key) {
    auto v = intField(object, key);
    if (!v || *v < 0 || *v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

std::optional<std::vector<uint32_t>> u32ListField(const json& object, std::string_view key) {
    const json& list = field(object, key);
    if (!list.is_array()) return std::nullopt;
    std::vector<uint32_t> out;
    for (const auto& v : list) {
        auto id = integerOf(v);
        if (!id || *id < 0 || *id > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        out.push_back(static_cast<uint32_t>(*id));
    }
    return out;
}

json propertyRequest(std::string_view op, uint32_t object, const AudioPropertyAddress& address) {
    return {{"op", op},
            {"object", object},
            {"selector", address.selector},
            {"scope", address.scope},
            {"element", address.element}};
}

int32_t propertyError(const json& answer, int32_t unknown) {
    return static_cast<int32_t>(intField(answer, "err").value_or(unknown));
}

int32_t answeredU32(const json& answer, int32_t noError, int32_t unknown, uint32_t& out) {
    const int32_t err = propertyError(answer, unknown);
    if (err != noError) return err;
    auto v = u32Field(answer, "v");
    if (!v) return unknown;
    out = *v;
    return err;
}

int32_t answeredIds(const json& answer, int32_t noError, int32_t unknown,
                    std::vector<uint32_t>& out) {
    const int32_t err = propertyError(answer, unknown);
    if (err != noError) return err;
    auto list = u32ListField(answer, "v");
    if (!list) return unknown;
    out = std::move(*list);
    return err;
}

std::string dumpLine(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace trel::platform::sim
