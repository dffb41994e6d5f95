// Displays: the active list puts the main display first, as the display services do; the online
// list keeps the world's order. Screen objects exist for active displays (not for mirrored or
// sleeping ones), the main display's first, with frames in the framework's bottom-left space.

#include "sim/world/displays.h"

#include <cstdio>
#include <set>

#include "platform/displays.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/world_internal.h"

namespace trel::sim {

using nlohmann::json;
using platform::AXRect;

namespace {

constexpr std::array<std::string_view, 19> DISPLAY_KEYS{
    "id",       "bounds", "main",  "online",       "asleep", "active", "builtin",
    "mirrorOf", "vendor", "model", "serial",       "unit",   "uuid",   "screen",
    "visible",  "name",   "scale", "screenNumber", "mode"};

bool comment(std::string_view key) {
    return !key.empty() && key[0] == '#';
}

Result<AXRect> rectAt(const json& j, const std::string& path) {
    if (!j.is_array() || j.size() != 4)
        return loadError(path, "expected [x, y, w, h], found " + platform::sim::dumpLine(j));
    double v[4];
    for (size_t i = 0; i < 4; ++i) {
        if (!j[i].is_number()) return loadError(path, "[x, y, w, h] needs four numbers");
        v[i] = j[i].get<double>();
    }
    return AXRect{{v[0], v[1]}, {v[2], v[3]}};
}

Result<uint32_t> u32At(const json& j, const std::string& path) {
    if (!j.is_number_integer() || j.get<int64_t>() < 0 || j.get<int64_t>() > UINT32_MAX)
        return loadError(path,
                         "expected a 32-bit unsigned integer, found " + platform::sim::dumpLine(j));
    return static_cast<uint32_t>(j.get<int64_t>());
}

Result<bool> boolAt(const json& j, const std::string& path) {
    if (!j.is_boolean())
        return loadError(path, "expected true or false, found " + platform::sim::dumpLine(j));
    return j.get<bool>();
}

Result<SimDisplay> parseDisplay(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "expected a display object");
    for (const auto& [key, value] : j.items()) {
        if (comment(key)) continue;
        bool known = false;
        for (std::string_view k : DISPLAY_KEYS) known = known || k == key;
        if (!known) return loadError(path, "unknown key \"" + key + "\"");
    }
    SimDisplay d;
    if (!j.contains("id")) return loadError(path, "a display needs an \"id\"");
    d.id = TREL_TRY(u32At(j["id"], path + ".id"));
    if (d.id == 0) return loadError(path + ".id", "0 names no display");
    if (!j.contains("bounds")) return loadError(path, "a display needs \"bounds\"");
    d.bounds = TREL_TRY(rectAt(j["bounds"], path + ".bounds"));
    if (j.contains("main")) d.isMain = TREL_TRY(boolAt(j["main"], path + ".main"));
    if (j.contains("online")) d.online = TREL_TRY(boolAt(j["online"], path + ".online"));
    if (j.contains("asleep")) d.asleep = TREL_TRY(boolAt(j["asleep"], path + ".asleep"));
    if (j.contains("active")) d.active = TREL_TRY(boolAt(j["active"], path + ".active"));
    if (j.contains("builtin")) d.builtin = TREL_TRY(boolAt(j["builtin"], path + ".builtin"));
    if (j.contains("mirrorOf")) d.mirrorOf = TREL_TRY(u32At(j["mirrorOf"], path + ".mirrorOf"));
    if (j.contains("vendor")) d.vendor = TREL_TRY(u32At(j["vendor"], path + ".vendor"));
    if (j.contains("model")) d.model = TREL_TRY(u32At(j["model"], path + ".model"));
    if (j.contains("serial")) d.serial = TREL_TRY(u32At(j["serial"], path + ".serial"));
    if (j.contains("unit")) d.unit = TREL_TRY(u32At(j["unit"], path + ".unit"));
    if (j.contains("uuid")) {
        const json& u = j["uuid"];
        if (!u.is_null() && !u.is_string()) return loadError(path + ".uuid", "a UUID text or null");
        if (u.is_string()) d.uuid = u.get<std::string>();
    } else {
        // Every real display has one; derived from the id unless the world says otherwise.
        char text[40];
        std::snprintf(text, sizeof text, "5E1D15A0-0000-4000-8000-%012X", d.id);
        d.uuid = text;
    }
    if (j.contains("screen")) d.screen = TREL_TRY(boolAt(j["screen"], path + ".screen"));
    if (j.contains("visible")) d.visible = TREL_TRY(rectAt(j["visible"], path + ".visible"));
    d.name = d.builtin ? "Built-in Display" : "Display " + std::to_string(d.id);
    if (j.contains("name")) {
        if (!j["name"].is_string()) return loadError(path + ".name", "expected a string");
        d.name = j["name"].get<std::string>();
    }
    d.scale = d.builtin ? 2 : 1;
    if (j.contains("scale")) {
        if (!j["scale"].is_number()) return loadError(path + ".scale", "expected a number");
        d.scale = j["scale"].get<double>();
    }
    if (j.contains("mode")) {
        const json& m = j["mode"];
        d.modeDeclared = true;
        if (!m.is_null()) {
            if (!m.is_array() || m.size() != 2 || !m[0].is_number() || !m[1].is_number())
                return loadError(path + ".mode", "a pixel size [width, height] or null");
            d.modePixels = platform::AXSize{m[0].get<double>(), m[1].get<double>()};
        }
    }
    d.screenNumber = d.id;
    if (j.contains("screenNumber")) {
        const json& n = j["screenNumber"];
        if (!n.is_null() && !n.is_number_integer())
            return loadError(path + ".screenNumber", "an integer or null");
        d.screenNumber = n;
    }
    return d;
}

json rectJSON(const AXRect& r) {
    return platform::sim::encodeValue(platform::AXValue(r));
}

}  // namespace

Result<DisplayWorld> DisplayWorld::parse(const json& j, const std::string& path) {
    DisplayWorld w;
    const json* list = &j;
    if (j.is_object()) {
        for (const auto& [key, value] : j.items()) {
            if (!comment(key) && key != "list" && key != "fail")
                return loadError(path, "unknown key \"" + key + "\"");
        }
        if (!j.contains("list")) return loadError(path, "needs a \"list\" of displays");
        list = &j["list"];
        if (j.contains("fail")) {
            const json& f = j["fail"];
            if (!f.is_object())
                return loadError(path + ".fail", "expected {\"active\": code, \"online\": code}");
            for (const auto& [key, value] : f.items()) {
                if (comment(key)) continue;
                if (key != "active" && key != "online")
                    return loadError(path + ".fail", "unknown key \"" + key + "\"");
                if (!value.is_number_integer() || value.get<int64_t>() == 0)
                    return loadError(path + ".fail." + key, "a non-zero display error code");
                (key == "active" ? w.activeFailure_ : w.onlineFailure_) =
                    static_cast<int32_t>(value.get<int64_t>());
            }
        }
    }
    if (!list->is_array()) return loadError(path, "expected an array of displays");
    std::set<uint32_t> ids;
    bool haveMain = false;
    for (size_t i = 0; i < list->size(); ++i) {
        const std::string at = path + "[" + std::to_string(i) + "]";
        SimDisplay d = TREL_TRY(parseDisplay((*list)[i], at));
        if (!ids.insert(d.id).second) return loadError(at + ".id", "duplicate display id");
        if (d.isMain && haveMain)
            return loadError(at + ".main", "only one display is the main one");
        haveMain = haveMain || d.isMain;
        w.displays_.push_back(std::move(d));
    }
    if (!haveMain) {
        for (SimDisplay& d : w.displays_) {
            if (w.isActive(d)) {
                d.isMain = true;
                break;
            }
        }
    }
    return w;
}

bool DisplayWorld::isActive(const SimDisplay& d) const {
    if (d.active) return *d.active && d.online;
    return d.online && !d.asleep && d.mirrorOf == 0;
}

uint32_t DisplayWorld::mainDisplayID() const {
    for (const SimDisplay& d : displays_)
        if (d.isMain) return d.id;
    return platform::NULL_DIRECT_DISPLAY;
}

const SimDisplay* DisplayWorld::find(uint32_t id) const {
    for (const SimDisplay& d : displays_)
        if (d.id == id && d.online) return &d;
    return nullptr;
}

json DisplayWorld::displayList(bool active, int64_t max) const {
    const int32_t failure = active ? activeFailure_ : onlineFailure_;
    if (failure != 0) return {{"err", failure}};
    std::vector<uint32_t> ids;
    for (const SimDisplay& d : displays_) {
        if (active ? (isActive(d) && d.isMain) : d.online) ids.push_back(d.id);
    }
    if (active) {
        for (const SimDisplay& d : displays_)
            if (isActive(d) && !d.isMain) ids.push_back(d.id);
    }
    if (max <= 0) return {{"err", 0}, {"count", ids.size()}, {"ids", json::array()}};
    if (ids.size() > static_cast<size_t>(max)) ids.resize(static_cast<size_t>(max));
    return {{"err", 0}, {"count", ids.size()}, {"ids", ids}};
}

json DisplayWorld::screens() const {
    std::vector<const SimDisplay*> order;
    for (const SimDisplay& d : displays_)
        if (isActive(d) && d.screen && d.isMain) order.push_back(&d);
    for (const SimDisplay& d : displays_)
        if (isActive(d) && d.screen && !d.isMain) order.push_back(&d);
    json out = json::array();
    if (order.empty()) return out;
    // The framework's space grows upwards from the bottom edge of the first screen.
    const AXRect& primary = order.front()->bounds;
    const double primaryBottom = primary.origin.y + primary.size.height;
    auto flipped = [primaryBottom](const AXRect& r) {
        return AXRect{{r.origin.x, primaryBottom - (r.origin.y + r.size.height)}, r.size};
    };
    for (const SimDisplay* d : order) {
        platform::AXDictionary description;
        if (d->screenNumber.is_number_integer())
            description[std::string(platform::SCREEN_NUMBER_KEY)] =
                platform::AXValue::integer(d->screenNumber.get<int64_t>());
        out.push_back(
            {{"frame", rectJSON(flipped(d->bounds))},
             {"visible", rectJSON(flipped(d->visible.value_or(d->bounds)))},
             {"name", d->name},
             {"scale", d->scale},
             {"description", platform::sim::encodeValue(platform::AXValue(description))}});
    }
    return out;
}

std::optional<json> DisplayWorld::answer(std::string_view op, const json& r) const {
    namespace proto = platform::sim;
    if (op == proto::OP_CG_DISPLAY_LIST) {
        const std::string kind = proto::stringField(r, "kind");
        return displayList(kind == "active", proto::intField(r, "max").value_or(0));
    }
    if (op == proto::OP_CG_MAIN_DISPLAY) return json{{"v", mainDisplayID()}};
    if (op == proto::OP_NS_SCREENS) return json{{"v", screens()}};
    if (op != proto::OP_CG_DISPLAY) return std::nullopt;
    const int64_t id = proto::intField(r, "id").value_or(0);
    const SimDisplay* d = id > 0 && id <= UINT32_MAX ? find(static_cast<uint32_t>(id)) : nullptr;
    const std::string what = proto::stringField(r, "what");
    if (what == "bounds") return json{{"v", rectJSON(d ? d->bounds : AXRect{})}};
    if (what == "uuid") return d && d->uuid ? json{{"v", *d->uuid}} : json::object();
    if (d == nullptr)
        return json{{"v", what == "active" || what == "builtin" ? json(false) : json(0)}};
    if (what == "active") return json{{"v", isActive(*d)}};
    if (what == "builtin") return json{{"v", d->builtin}};
    if (what == "mirrors") return json{{"v", d->mirrorOf}};
    if (what == "vendor") return json{{"v", d->vendor}};
    if (what == "model") return json{{"v", d->model}};
    if (what == "serial") return json{{"v", d->serial}};
    if (what == "unit") return json{{"v", d->unit}};
    if (what == "mode") {
        if (d->modeDeclared && !d->modePixels) return json::object();
        const platform::AXSize px = d->modePixels.value_or(
            platform::AXSize{d->bounds.size.width * d->scale, d->bounds.size.height * d->scale});
        return json{{"v", {px.width, px.height}}};
    }
    return json{{"error", "bad-request"}, {"message", "unknown display fact \"" + what + "\""}};
}

}  // namespace trel::sim
