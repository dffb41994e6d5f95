// The I/O registry and HID devices (sim/README.md, "I/O registry and HID devices").

#include "sim/world/registry/registry_world.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "platform/hid.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "platform/sim/protocol_devices.h"
#include "sim/world/world.h"
#include "sim/world/world_internal.h"

namespace trel::sim {

namespace proto = platform::sim;
using nlohmann::json;

namespace {

// The most reports one poll hands out; the rest wait for the next.
constexpr size_t MAX_REPORTS_PER_POLL = 256;
// What a pushed sample's report holds at least: a 6-byte header and three 32-bit axes.
constexpr size_t SAMPLE_REPORT_BYTES = 18;

bool comment(std::string_view key) {
    return !key.empty() && key[0] == '#';
}

Result<void> onlyKeys(const json& j, std::initializer_list<std::string_view> keys,
                      const std::string& path) {
    for (const auto& [k, v] : j.items()) {
        if (comment(k)) continue;
        if (std::find(keys.begin(), keys.end(), k) == keys.end())
            return loadError(path + "." + k, "unknown key");
    }
    return success();
}

void putInt32(std::string& bytes, size_t at, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((u >> (8 * k)) & 0xff);
}

// One report of a pushed entry: {"xyz": [x, y, z] in g, "length": n} or {"hex": "…"}.
std::optional<std::string> reportBytes(const json& entry) {
    if (const json& hex = proto::field(entry, "hex"); hex.is_string()) {
        const std::string& h = hex.get_ref<const std::string&>();
        if (h.size() % 2) return std::nullopt;
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        std::string out;
        for (size_t i = 0; i < h.size(); i += 2) {
            const int hi = nibble(h[i]), lo = nibble(h[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
        }
        return out;
    }
    const json& xyz = proto::field(entry, "xyz");
    if (!xyz.is_array() || xyz.size() != 3 ||
        !std::all_of(xyz.begin(), xyz.end(), [](const json& v) { return v.is_number(); }))
        return std::nullopt;
    const auto length = static_cast<size_t>(std::clamp<int64_t>(
        proto::intField(entry, "length").value_or(SAMPLE_REPORT_BYTES), 0, 4096));
    std::string out(std::max(length, SAMPLE_REPORT_BYTES), '\0');
    for (size_t k = 0; k < 3; ++k) {
        const double counts =
            std::clamp(std::round(xyz[k].get<double>() * 65536.0), -2147483648.0, 2147483647.0);
        putInt32(out, 6 + 4 * k, static_cast<int32_t>(counts));
    }
    out.resize(length);
    return out;
}

}  // namespace

Result<RegistryWorld> RegistryWorld::parse(const json& j, const std::string& path) {
    RegistryWorld w;
    if (!j.is_object()) return loadError(path, "expected an object");
    TREL_TRY_VOID(onlyKeys(j, {"services", "matchingFails"}, path));
    if (j.contains("matchingFails")) {
        const json& m = j["matchingFails"];
        if (!m.is_array()) return loadError(path + ".matchingFails", "expected class names");
        for (const json& c : m) {
            if (!c.is_string()) return loadError(path + ".matchingFails", "expected class names");
            w.matchingFails_.insert(c.get<std::string>());
        }
    }
    if (j.contains("services")) {
        const json& ss = j["services"];
        if (!ss.is_array()) return loadError(path + ".services", "expected an array");
        for (size_t i = 0; i < ss.size(); ++i) {
            const std::string at = path + ".services[" + std::to_string(i) + "]";
            const json& s = ss[i];
            if (!s.is_object()) return loadError(at, "expected a service object");
            TREL_TRY_VOID(onlyKeys(s, {"id", "class", "properties", "create", "open"}, at));
            Service service;
            if (!s.contains("id") || !s["id"].is_number_integer() || s["id"].get<int64_t>() <= 0 ||
                s["id"].get<int64_t>() > 0xFFFFFFFFll)
                return loadError(at + ".id", "expected an entry number above 0");
            service.id = s["id"].get<uint32_t>();
            if (!s.contains("class") || !s["class"].is_string())
                return loadError(at + ".class", "expected a class name");
            service.className = s["class"].get<std::string>();
            if (s.contains("properties")) {
                if (!s["properties"].is_object())
                    return loadError(at + ".properties", "expected an object");
                service.properties = s["properties"];
            }
            if (s.contains("create")) {
                if (s["create"] != "fails" && s["create"] != "succeeds")
                    return loadError(at + ".create", "expected \"fails\" or \"succeeds\"");
                service.createFails = s["create"] == "fails";
            }
            if (s.contains("open")) {
                if (!s["open"].is_number_integer())
                    return loadError(at + ".open", "expected an I/O result code");
                service.openResult = static_cast<int32_t>(s["open"].get<int64_t>());
            }
            if (w.services_.count(service.id)) return loadError(at + ".id", "used twice");
            w.services_[service.id] = std::move(service);
        }
    }
    return w;
}

std::optional<json> RegistryWorld::answer(World& w, std::string_view op, const json& r,
                                          pid_t peer) {
    const auto entry = static_cast<uint32_t>(
        std::clamp<int64_t>(proto::intField(r, "entry").value_or(0), 0, 0xFFFFFFFFll));
    auto service = services_.find(entry);
    if (op == proto::OP_IO_MATCHING) {
        const std::string cls = proto::stringField(r, "class");
        if (matchingFails_.count(cls)) return json{{"err", platform::IO_RETURN_ERROR}};
        json ids = json::array();
        for (const auto& [id, s] : services_)
            if (s.className == cls) ids.push_back(id);
        return json{{"err", 0}, {"services", ids}};
    }
    if (op == proto::OP_IO_PROPERTY) {
        if (service == services_.end()) return json::object();
        const std::string key = proto::stringField(r, "key");
        if (!service->second.properties.contains(key)) return json::object();
        return json{{"v", service->second.properties[key]}};
    }
    if (op == proto::OP_IO_SET_INT32) {
        const std::string key = proto::stringField(r, "key");
        const auto value = proto::intField(r, "value").value_or(0);
        w.record(peer,
                 {{"kind", "io.setProperty"}, {"entry", entry}, {"key", key}, {"value", value}});
        if (service == services_.end()) return json{{"err", platform::IO_RETURN_ERROR}};
        service->second.properties[key] = value;
        return json{{"err", 0}};
    }
    if (op == proto::OP_IO_RELEASE) {
        w.record(peer, {{"kind", "io.release"}, {"entry", entry}});
        return json::object();
    }
    if (op == proto::OP_HID_CREATE) {
        if (service == services_.end() || service->second.createFails) return json::object();
        devices_[nextDevice_] = Device{entry, false, {}};
        return json{{"device", nextDevice_++}};
    }
    auto device = devices_.find(proto::intField(r, "device").value_or(0));
    if (op == proto::OP_HID_OPEN) {
        if (device == devices_.end()) return json{{"err", platform::IO_RETURN_ERROR}};
        const int32_t result = services_.count(device->second.service)
                                   ? services_[device->second.service].openResult
                                   : platform::IO_RETURN_ERROR;
        device->second.open = result == 0;
        w.record(peer,
                 {{"kind", "hid.open"}, {"entry", device->second.service}, {"result", result}});
        return json{{"err", result}};
    }
    if (op == proto::OP_HID_REPORTS) {
        json reports = json::array();
        if (device != devices_.end())
            while (!device->second.reports.empty() && reports.size() < MAX_REPORTS_PER_POLL &&
                   device->second.reports.front().first <= w.now()) {
                reports.push_back(proto::base64Encode(device->second.reports.front().second));
                device->second.reports.pop_front();
            }
        return json{{"reports", reports}};
    }
    if (op == proto::OP_WORLD_HID) return push(w, r);
    return std::nullopt;
}

json RegistryWorld::push(World& w, const json& r) {
    const json& reports = proto::field(r, "reports");
    if (!reports.is_array()) return {{"ok", false}, {"error", "reports: expected an array"}};
    std::vector<std::string> bytes;
    for (const json& one : reports) {
        auto b = reportBytes(one);
        if (!b) return {{"ok", false}, {"error", "reports: {\"xyz\": [x, y, z]} or {\"hex\"}"}};
        bytes.push_back(std::move(*b));
    }
    const auto target = proto::intField(r, "service");
    // Reports of one push come `every` seconds apart, the first at once.
    const json& every = proto::field(r, "every");
    const double spacing = every.is_number() ? std::clamp(every.get<double>(), 0.0, 10.0) : 0.0;
    int64_t delivered = 0;
    for (auto& [id, d] : devices_) {
        if (!d.open || (target && *target != d.service)) continue;
        double due = std::max(w.now(), d.reports.empty() ? 0.0 : d.reports.back().first);
        for (size_t i = 0; i < bytes.size(); ++i) {
            d.reports.emplace_back(due, bytes[i]);
            due += spacing;
        }
        ++delivered;
    }
    return {{"ok", true}, {"devices", delivered}};
}

}  // namespace trel::sim
