#include "sim/world/media/media_world.h"

#include <algorithm>

#include "platform/audio.h"
#include "platform/audio_output.h"
#include "platform/cameras.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol_devices.h"
#include "sim/world/world_internal.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

constexpr int64_t UNKNOWN = platform::AUDIO_UNKNOWN_PROPERTY_ERROR;
constexpr uint32_t SYSTEM = platform::AUDIO_OBJECT_SYSTEM;

Result<void> onlyKeys(const json& j, const std::string& path,
                      std::initializer_list<std::string_view> keys) {
    if (!j.is_object()) return loadError(path, "expected an object");
    for (const auto& [key, value] : j.items()) {
        if (!key.empty() && key[0] == '#') continue;
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            return loadError(path + "." + key, "unknown key");
    }
    return success();
}

bool isWord(const json& v, std::string_view word) {
    return v.is_string() && v.get<std::string>() == word;
}

// A flag: true, false, "unreadable" or "absent".
Result<void> flagAt(const json& j, const char* key, const std::string& path) {
    if (!j.contains(key)) return success();
    const json& v = j[key];
    if (v.is_boolean() || isWord(v, "unreadable") || isWord(v, "absent")) return success();
    return loadError(path + "." + key, "true, false, \"unreadable\" or \"absent\"");
}

// A list of objects with ids, or "unreadable" (the list's own read fails).
Result<void> listAt(const json& world, const char* key, const std::string& path,
                    std::initializer_list<std::string_view> keys, bool& fails,
                    std::vector<json>& out) {
    if (!world.contains(key)) return success();
    const json& l = world[key];
    if (isWord(l, "unreadable")) {
        fails = true;
        return success();
    }
    if (!l.is_array()) return loadError(path, "expected an array or \"unreadable\"");
    for (size_t i = 0; i < l.size(); ++i) {
        const std::string at = path + "[" + std::to_string(i) + "]";
        TREL_TRY_VOID(onlyKeys(l[i], at, keys));
        if (!l[i].contains("id") || !l[i]["id"].is_number_unsigned() ||
            l[i]["id"].get<uint64_t>() > 0xFFFFFFFFull)
            return loadError(at + ".id", "expected an object id");
        out.push_back(l[i]);
    }
    return success();
}

json flag(const json& fields, const char* key, bool fallback) {
    const json v = fields.value(key, json(fallback));
    if (isWord(v, "unreadable")) return {{"err", UNKNOWN}};
    return {{"err", 0}, {"v", v.is_boolean() && v.get<bool>() ? 1 : 0}};
}

}  // namespace

Result<MediaWorld> MediaWorld::parse(const json& world) {
    MediaWorld w;
    if (!world.contains("media")) return w;
    const json& m = world["media"];
    TREL_TRY_VOID(onlyKeys(m, "media", {"processes", "devices", "cameras", "cameraIds"}));
    std::vector<json> processes, devices, cameras;
    TREL_TRY_VOID(listAt(m, "processes", "media.processes", {"id", "pid", "bundleId", "input"},
                         w.processListFails_, processes));
    TREL_TRY_VOID(listAt(m, "devices", "media.devices", {"id", "inputStreams", "running"},
                         w.deviceListFails_, devices));
    TREL_TRY_VOID(
        listAt(m, "cameras", "media.cameras", {"id", "running"}, w.cameraListFails_, cameras));
    for (size_t i = 0; i < processes.size(); ++i) {
        const std::string at = "media.processes[" + std::to_string(i) + "]";
        const json& p = processes[i];
        TREL_TRY_VOID(flagAt(p, "input", at));
        if (p.contains("pid") && !p["pid"].is_number_integer() && !isWord(p["pid"], "unreadable"))
            return loadError(at + ".pid", "a process id or \"unreadable\"");
        if (p.contains("bundleId") && !p["bundleId"].is_string())
            return loadError(at + ".bundleId", "a bundle id or \"unreadable\"");
        w.processes_.push_back({p["id"].get<uint32_t>(), p});
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        const std::string at = "media.devices[" + std::to_string(i) + "]";
        const json& d = devices[i];
        TREL_TRY_VOID(flagAt(d, "running", at));
        if (d.contains("inputStreams") && !d["inputStreams"].is_number_unsigned() &&
            !isWord(d["inputStreams"], "unreadable"))
            return loadError(at + ".inputStreams", "a count or \"unreadable\"");
        w.devices_.push_back({d["id"].get<uint32_t>(), d});
    }
    for (size_t i = 0; i < cameras.size(); ++i) {
        const std::string at = "media.cameras[" + std::to_string(i) + "]";
        TREL_TRY_VOID(flagAt(cameras[i], "running", at));
        w.cameras_.push_back({cameras[i]["id"].get<uint32_t>(), cameras[i]});
    }
    if (m.contains("cameraIds")) {
        if (!isWord(m["cameraIds"], "unreadable"))
            return loadError("media.cameraIds", "\"unreadable\" or nothing");
        w.cameraIdsFail_ = true;
    }
    return w;
}

const MediaWorld::Entry* MediaWorld::find(const std::vector<Entry>& list, uint32_t id) const {
    for (const auto& e : list)
        if (e.id == id) return &e;
    return nullptr;
}

std::optional<json> MediaWorld::answer(std::string_view op, const json& r) const {
    const auto object = static_cast<uint32_t>(proto::intField(r, "object").value_or(0));
    const auto selector = static_cast<uint32_t>(proto::intField(r, "selector").value_or(0));
    const auto scope =
        static_cast<uint32_t>(proto::intField(r, "scope").value_or(platform::AUDIO_SCOPE_GLOBAL));
    auto entriesJSON = [](const std::vector<Entry>& list) {
        json out = json::array();
        for (const auto& e : list) out.push_back(e.id);
        return out;
    };

    if (op == proto::OP_CMIO_SIZE || op == proto::OP_CMIO_IDS) {
        if (object != platform::CMIO_OBJECT_SYSTEM || selector != platform::CMIO_HARDWARE_DEVICES ||
            cameraListFails_)
            return json{{"err", UNKNOWN}};
        if (op == proto::OP_CMIO_SIZE) return json{{"err", 0}, {"v", 4 * cameras_.size()}};
        if (cameraIdsFail_) return json{{"err", UNKNOWN}};
        return json{{"err", 0}, {"v", entriesJSON(cameras_)}};
    }
    if (op == proto::OP_CMIO_GET32) {
        const Entry* c = find(cameras_, object);
        if (!c || selector != platform::CMIO_DEVICE_RUNNING_SOMEWHERE)
            return json{{"err", UNKNOWN}};
        return flag(c->fields, "running", false);
    }

    // The system object's lists.
    if (object == SYSTEM && (selector == platform::AUDIO_PROPERTY_PROCESS_OBJECT_LIST ||
                             selector == platform::AUDIO_PROPERTY_DEVICES)) {
        const bool processes = selector == platform::AUDIO_PROPERTY_PROCESS_OBJECT_LIST;
        const auto& list = processes ? processes_ : devices_;
        const bool fails = processes ? processListFails_ : deviceListFails_;
        if (op == proto::OP_AU_HAS) return json{{"v", !fails}};
        if (op != proto::OP_AU_SIZE && op != proto::OP_AU_IDS) return std::nullopt;
        if (fails) return json{{"err", UNKNOWN}};
        if (op == proto::OP_AU_SIZE) return json{{"err", 0}, {"v", 4 * list.size()}};
        return json{{"err", 0}, {"v", entriesJSON(list)}};
    }
    if (const Entry* p = find(processes_, object)) {
        const json& f = p->fields;
        if (selector == platform::AUDIO_PROCESS_IS_RUNNING_INPUT) {
            if (op == proto::OP_AU_HAS)
                return json{{"v", !isWord(f.value("input", json()), "absent")}};
            if (op == proto::OP_AU_GET32) {
                if (isWord(f.value("input", json()), "absent")) return json{{"err", UNKNOWN}};
                return flag(f, "input", false);
            }
        }
        if (selector == platform::AUDIO_PROCESS_PID) {
            if (op == proto::OP_AU_HAS) return json{{"v", true}};
            if (op == proto::OP_AU_GET32) {
                const json pid = f.value("pid", json(0));
                if (!pid.is_number_integer()) return json{{"err", UNKNOWN}};
                return json{{"err", 0}, {"v", static_cast<uint32_t>(pid.get<int64_t>())}};
            }
        }
        if (selector == platform::AUDIO_PROCESS_BUNDLE_ID) {
            if (op == proto::OP_AU_HAS) return json{{"v", true}};
            if (op == proto::OP_AU_STRING) {
                const json b = f.value("bundleId", json(""));
                if (isWord(b, "unreadable")) return json{{"err", UNKNOWN}};
                return json{{"err", 0}, {"v", b}};
            }
        }
    }
    if (const Entry* d = find(devices_, object)) {
        const json& f = d->fields;
        if (selector == platform::AUDIO_DEVICE_STREAMS && op == proto::OP_AU_SIZE) {
            const json n = f.value("inputStreams", json(0));
            if (!n.is_number_unsigned()) return json{{"err", UNKNOWN}};
            // Only the input scope holds the streams the world counts.
            const uint64_t count = scope == platform::AUDIO_SCOPE_INPUT ? n.get<uint64_t>() : 0;
            return json{{"err", 0}, {"v", 4 * count}};
        }
        if (selector == platform::AUDIO_DEVICE_RUNNING_SOMEWHERE) {
            if (op == proto::OP_AU_HAS)
                return json{{"v", !isWord(f.value("running", json()), "absent")}};
            if (op == proto::OP_AU_GET32) {
                if (isWord(f.value("running", json()), "absent")) return json{{"err", UNKNOWN}};
                return flag(f, "running", false);
            }
        }
    }
    return std::nullopt;
}

}  // namespace trel::sim
