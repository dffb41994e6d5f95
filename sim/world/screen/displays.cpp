// Displays: the active list puts the main display first, as the display services do; the online
// list keeps the world's order. Screen objects exist for active displays (not for mirrored or
// sleeping ones), the main display's first, with frames in the framework's bottom-left space.

#include "sim/world/screen/displays.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/display_arrangement.h"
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

constexpr std::array<std::string_view, 6> CHANGE_KEYS{"online", "asleep", "active",
                                                      "bounds", "vendor", "model"};
constexpr std::array<std::string_view, 4> VIRTUAL_CLASSES{
    "CGVirtualDisplay", "CGVirtualDisplayDescriptor", "CGVirtualDisplaySettings",
    "CGVirtualDisplayMode"};
constexpr std::array<std::string_view, 8> FACTORY_KEYS{
    "classes", "notObject", "init", "mode", "apply", "displayId", "onlineAfterMs", "origin"};

template <size_t N>
bool among(std::string_view key, const std::array<std::string_view, N>& keys) {
    for (std::string_view k : keys)
        if (k == key) return true;
    return false;
}

// The keys of a change: what they would set, checked as a display's own keys are.
Result<void> checkChangeKeys(const json& set, const std::string& path) {
    for (const auto& [key, value] : set.items()) {
        if (comment(key)) continue;
        if (!among(key, CHANGE_KEYS)) return loadError(path, "unknown key \"" + key + "\"");
        if (key == "bounds") {
            TREL_TRY(rectAt(value, path + ".bounds"));
        } else if (key == "vendor" || key == "model") {
            TREL_TRY(u32At(value, path + "." + key));
        } else if (!(key == "active" && value.is_null())) {
            TREL_TRY(boolAt(value, path + "." + key));
        }
    }
    return {};
}

Result<void> parseChange(const json& c, const std::string& path, std::vector<DisplayChange>& out) {
    if (!c.is_object()) return loadError(path, "expected {\"at\": s, \"id\": n, …}");
    DisplayChange change;
    if (!c.contains("at") || !c["at"].is_number() || c["at"].get<double>() < 0)
        return loadError(path, "a change needs \"at\": seconds (0 or more)");
    change.at = c["at"].get<double>();
    if (!c.contains("id")) return loadError(path, "a change needs the \"id\" of a display");
    change.id = TREL_TRY(u32At(c["id"], path + ".id"));
    change.set = json::object();
    for (const auto& [key, value] : c.items())
        if (key != "at" && key != "id" && !comment(key)) change.set[key] = value;
    TREL_TRY_VOID(checkChangeKeys(change.set, path));
    out.push_back(std::move(change));
    return {};
}

Result<std::vector<std::string>> classNamesAt(const json& j, const std::string& path) {
    if (!j.is_array()) return loadError(path, "expected an array of class names");
    std::vector<std::string> names;
    for (const json& n : j) {
        if (!n.is_string()) return loadError(path, "expected class names");
        names.push_back(n.get<std::string>());
    }
    return names;
}

Result<VirtualDisplayFactory> parseFactory(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "expected an object");
    for (const auto& [key, value] : j.items()) {
        if (!comment(key) && !among(key, FACTORY_KEYS))
            return loadError(path, "unknown key \"" + key + "\"");
    }
    VirtualDisplayFactory f;
    f.declared = true;
    for (std::string_view c : VIRTUAL_CLASSES) f.classes.emplace_back(c);
    if (j.contains("classes")) f.classes = TREL_TRY(classNamesAt(j["classes"], path + ".classes"));
    if (j.contains("notObject"))
        f.notObject = TREL_TRY(classNamesAt(j["notObject"], path + ".notObject"));
    if (j.contains("init")) f.init = TREL_TRY(boolAt(j["init"], path + ".init"));
    if (j.contains("mode")) f.mode = TREL_TRY(boolAt(j["mode"], path + ".mode"));
    if (j.contains("apply")) f.apply = TREL_TRY(boolAt(j["apply"], path + ".apply"));
    if (j.contains("displayId")) {
        const json& id = j["displayId"];
        if (id.is_string() && id.get<std::string>() == "missing") {
            f.idMissing = true;
        } else {
            if (!id.is_number_integer() && !id.is_string())
                return loadError(path + ".displayId",
                                 "an integer, a text (not a number) or \"missing\"");
            if (id.is_number_integer()) TREL_TRY(u32At(id, path + ".displayId"));
            f.displayId = id;
        }
    }
    if (j.contains("onlineAfterMs")) {
        const json& ms = j["onlineAfterMs"];
        if (ms.is_null()) {
            f.onlineAfter.reset();
        } else {
            if (!ms.is_number() || ms.get<double>() < 0)
                return loadError(path + ".onlineAfterMs", "milliseconds (0 or more) or null");
            f.onlineAfter = ms.get<double>() / 1000.0;
        }
    }
    if (j.contains("origin")) {
        const json& o = j["origin"];
        if (!o.is_array() || o.size() != 2 || !o[0].is_number() || !o[1].is_number())
            return loadError(path + ".origin", "expected [x, y]");
        f.origin = platform::AXPoint{o[0].get<double>(), o[1].get<double>()};
    }
    return f;
}

constexpr std::array<std::string_view, 3> CONFIGURATION_KEYS{"fail", "adjust", "settleMs"};
constexpr std::array<std::string_view, 4> CONFIGURATION_STEPS{"begin", "origin", "complete",
                                                              "cancel"};

Result<DisplayConfiguration> parseConfiguration(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "expected an object");
    DisplayConfiguration c;
    for (const auto& [key, value] : j.items()) {
        if (comment(key)) continue;
        if (!among(key, CONFIGURATION_KEYS)) return loadError(path, "unknown key \"" + key + "\"");
    }
    if (j.contains("fail")) {
        const json& f = j["fail"];
        if (!f.is_object()) return loadError(path + ".fail", "expected {step: code}");
        for (const auto& [key, value] : f.items()) {
            if (comment(key)) continue;
            if (!among(key, CONFIGURATION_STEPS))
                return loadError(path + ".fail", "unknown step \"" + key + "\"");
            if (!value.is_number_integer() || value.get<int64_t>() == 0 ||
                value.get<int64_t>() < INT32_MIN || value.get<int64_t>() > INT32_MAX)
                return loadError(path + ".fail." + key, "a non-zero display error code");
            const auto code = static_cast<int32_t>(value.get<int64_t>());
            if (key == "begin") c.failBegin = code;
            if (key == "origin") c.failOrigin = code;
            if (key == "complete") c.failComplete = code;
            if (key == "cancel") c.failCancel = code;
        }
    }
    if (j.contains("adjust")) {
        const json& a = j["adjust"];
        if (!a.is_array() || a.size() != 2 || !a[0].is_number() || !a[1].is_number())
            return loadError(path + ".adjust", "expected [dx, dy]");
        c.adjust = {a[0].get<double>(), a[1].get<double>()};
    }
    if (j.contains("settleMs")) {
        const json& ms = j["settleMs"];
        if (!ms.is_number() || ms.get<double>() < 0)
            return loadError(path + ".settleMs", "milliseconds (0 or more)");
        c.settle = ms.get<double>() / 1000.0;
    }
    return c;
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
            if (!comment(key) && key != "list" && key != "fail" && key != "changes" &&
                key != "virtual" && key != "configuration")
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
    if (j.is_object() && j.contains("changes")) {
        const json& c = j["changes"];
        if (!c.is_array()) return loadError(path + ".changes", "expected an array of changes");
        for (size_t i = 0; i < c.size(); ++i) {
            const std::string at = path + ".changes[" + std::to_string(i) + "]";
            TREL_TRY_VOID(parseChange(c[i], at, w.changes_));
        }
    }
    if (j.is_object() && j.contains("virtual"))
        w.factory_ = TREL_TRY(parseFactory(j["virtual"], path + ".virtual"));
    if (j.is_object() && j.contains("configuration"))
        w.configuration_ =
            TREL_TRY(parseConfiguration(j["configuration"], path + ".configuration"));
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
        return json{{"v", what == "active" || what == "asleep" || what == "builtin" ? json(false)
                                                                                    : json(0)}};
    if (what == "active") return json{{"v", isActive(*d)}};
    if (what == "asleep") return json{{"v", d->asleep}};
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

std::optional<platform::AXSize> DisplayWorld::modePixelSize(uint32_t id) const {
    const SimDisplay* d = find(id);
    if (d == nullptr || !isActive(*d) || (d->modeDeclared && !d->modePixels)) return std::nullopt;
    return d->modePixels.value_or(
        platform::AXSize{d->bounds.size.width * d->scale, d->bounds.size.height * d->scale});
}

// ---- Timed changes and virtual displays -------------------------------------------------

Result<void> DisplayWorld::applyChange(uint32_t id, const json& set, const std::string& path) {
    SimDisplay* d = nullptr;
    for (SimDisplay& candidate : displays_)
        if (candidate.id == id) d = &candidate;
    if (d == nullptr) return loadError(path, "no display " + std::to_string(id));
    const bool wasOnline = d->online;
    const bool wasAsleep = d->asleep;
    const AXRect wasBounds = d->bounds;
    for (const auto& [key, value] : set.items()) {
        if (key == "online") d->online = value.get<bool>();
        if (key == "asleep") d->asleep = value.get<bool>();
        if (key == "active")
            d->active = value.is_null() ? std::nullopt : std::optional<bool>(value.get<bool>());
        if (key == "vendor") d->vendor = value.get<uint32_t>();
        if (key == "model") d->model = value.get<uint32_t>();
        if (key == "bounds") d->bounds = *rectAt(value, path);
    }
    uint32_t flags = 0;
    if (wasOnline != d->online)
        flags |= d->online ? platform::DISPLAY_ADD_FLAG : platform::DISPLAY_REMOVE_FLAG;
    if (!(wasBounds == d->bounds)) flags |= platform::DISPLAY_MOVED_FLAG;
    if (flags != 0) notify(id, flags);
    // The workspace announces a wake of the screens, not of one display in particular.
    if (wasAsleep && !d->asleep) screensWoke_ = true;
    return {};
}

void DisplayWorld::notify(uint32_t id, uint32_t flags) {
    notices_.push_back({id, platform::DISPLAY_BEGIN_CONFIGURATION_FLAG});
    notices_.push_back({id, flags});
}

void DisplayWorld::moveDisplay(uint32_t id, platform::AXPoint origin) {
    for (SimDisplay& d : displays_) {
        if (d.id != id || d.bounds.origin == origin) continue;
        d.bounds.origin = origin;
        notify(id, platform::DISPLAY_MOVED_FLAG);
    }
}

void DisplayWorld::advanceTo(double now) {
    if (!epoch_) epoch_ = now;
    for (auto it = changes_.begin(); it != changes_.end();) {
        if (*epoch_ + it->at <= now) {
            // A change naming a display that is gone has nothing left to change.
            (void)applyChange(it->id, it->set, "displays.changes");
            it = changes_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = comingOnline_.begin(); it != comingOnline_.end();) {
        if (it->first <= now) {
            for (SimDisplay& d : displays_) {
                if (d.id != it->second || d.online) continue;
                d.online = true;
                notify(d.id, platform::DISPLAY_ADD_FLAG);
            }
            it = comingOnline_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = pendingMoves_.begin(); it != pendingMoves_.end();) {
        if (it->at <= now) {
            moveDisplay(it->id, it->origin);
            it = pendingMoves_.erase(it);
        } else {
            ++it;
        }
    }
}

void DisplayWorld::removeDisplay(uint32_t id) {
    for (const SimDisplay& d : displays_)
        if (d.id == id && d.online) notify(id, platform::DISPLAY_REMOVE_FLAG);
    std::erase_if(pendingMoves_, [id](const PendingMove& m) { return m.id == id; });
    std::erase_if(displays_, [id](const SimDisplay& d) { return d.id == id; });
    std::erase_if(comingOnline_, [id](const auto& c) { return c.second == id; });
}

std::optional<json> DisplayWorld::virtualOp(std::string_view op, const json& r, double now,
                                            json& journal) {
    namespace proto = platform::sim;
    auto has = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    auto liveFor = [this](const json& request) -> LiveVirtualDisplay* {
        const int64_t h = proto::intField(request, "h").value_or(0);
        for (LiveVirtualDisplay& v : live_)
            if (v.handle == h && !v.released) return &v;
        return nullptr;
    };
    if (op == proto::OP_VD_CLASS) {
        const std::string name = proto::stringField(r, "name");
        const bool present = factory_.declared && has(factory_.classes, name);
        return json{{"v", present}, {"nsobject", present && !has(factory_.notObject, name)}};
    }
    if (op == proto::OP_VD_MODE) {
        const bool ok =
            factory_.declared && has(factory_.classes, "CGVirtualDisplayMode") && factory_.mode;
        return json{{"v", ok}};
    }
    if (op == proto::OP_VD_CREATE) {
        json descriptor = r;
        descriptor.erase("op");
        journal = {{"kind", "virtual-display"}, {"step", "create"}, {"descriptor", descriptor}};
        if (!factory_.declared || !has(factory_.classes, "CGVirtualDisplay") || !factory_.init) {
            journal["answer"] = nullptr;
            return json{{"h", nullptr}};
        }
        LiveVirtualDisplay v;
        v.handle = nextHandle_++;
        v.descriptor = std::move(descriptor);
        live_.push_back(v);
        journal["answer"] = v.handle;
        return json{{"h", v.handle}};
    }
    if (op == proto::OP_VD_APPLY) {
        LiveVirtualDisplay* v = liveFor(r);
        json settings = {{"modes", proto::field(r, "modes")}, {"hiDPI", proto::field(r, "hiDPI")}};
        journal = {{"kind", "virtual-display"},
                   {"step", "apply"},
                   {"h", proto::field(r, "h")},
                   {"settings", settings}};
        const json& modes = proto::field(r, "modes");
        const bool ok = v != nullptr && factory_.apply && modes.is_array() && !modes.empty() &&
                        modes[0].is_object();
        journal["answer"] = ok;
        if (!ok) return json{{"v", false}};
        if (v->id == 0) {
            uint32_t id = 0;
            if (factory_.displayId.is_number_integer()) id = factory_.displayId.get<uint32_t>();
            if (factory_.displayId.is_null() && !factory_.idMissing) {
                id = 0x4000;
                while (std::any_of(displays_.begin(), displays_.end(),
                                   [id](const SimDisplay& d) { return d.id == id; }))
                    ++id;
            }
            if (id != 0 && std::none_of(displays_.begin(), displays_.end(),
                                        [id](const SimDisplay& d) { return d.id == id; })) {
                SimDisplay d;
                d.id = id;
                const double w = proto::numberField(modes[0], "width").value_or(0);
                const double h = proto::numberField(modes[0], "height").value_or(0);
                double right = 0;
                for (const SimDisplay& other : displays_)
                    if (other.online)
                        right = std::max(right, other.bounds.origin.x + other.bounds.size.width);
                platform::AXPoint origin = factory_.origin.value_or(platform::AXPoint{right, 0});
                d.bounds = AXRect{origin, {w, h}};
                d.online = factory_.onlineAfter.has_value() && *factory_.onlineAfter <= 0;
                d.vendor = v->descriptor.value("vendorID", 0u);
                d.model = v->descriptor.value("productID", 0u);
                d.serial = v->descriptor.value("serialNum", 0u);
                d.name = v->descriptor.value("name", std::string());
                char text[40];
                std::snprintf(text, sizeof text, "5E1D15A0-0000-4000-8000-%012X", d.id);
                d.uuid = text;
                d.screenNumber = d.id;
                if (factory_.onlineAfter && *factory_.onlineAfter > 0)
                    comingOnline_.emplace_back(now + *factory_.onlineAfter, d.id);
                if (d.online) notify(d.id, platform::DISPLAY_ADD_FLAG);
                displays_.push_back(std::move(d));
                v->id = id;
            }
        }
        return json{{"v", true}};
    }
    if (op == proto::OP_VD_ID) {
        LiveVirtualDisplay* v = liveFor(r);
        if (v == nullptr || factory_.idMissing) return json::object();
        if (factory_.displayId.is_null()) return json{{"v", v->id}};
        return json{{"v", factory_.displayId}};
    }
    if (op == proto::OP_VD_RELEASE) {
        LiveVirtualDisplay* v = liveFor(r);
        journal = {{"kind", "virtual-display"}, {"step", "release"}, {"h", proto::field(r, "h")}};
        if (v != nullptr) {
            v->released = true;
            if (v->id != 0) removeDisplay(v->id);
        }
        return json::object();
    }
    return std::nullopt;
}

Result<void> DisplayWorld::control(const json& r, double now, std::vector<int64_t>& terminated) {
    namespace proto = platform::sim;
    if (r.contains("change")) {
        const json& c = r["change"];
        if (!c.is_object() || !c.contains("id"))
            return loadError("change", "expected {\"id\": n, keys…}");
        const uint32_t id = TREL_TRY(u32At(c["id"], "change.id"));
        json set = c;
        set.erase("id");
        TREL_TRY_VOID(checkChangeKeys(set, "change"));
        const double after = proto::numberField(r, "after").value_or(0);
        if (after > 0) {
            if (!epoch_) epoch_ = now;
            changes_.push_back({now - *epoch_ + after, id, set});
            return {};
        }
        return applyChange(id, set, "change");
    }
    if (r.contains("reconfigure")) {
        const json& c = r["reconfigure"];
        if (!c.is_object() || !c.contains("id") || !c.contains("flags"))
            return loadError("reconfigure", "expected {\"id\": n, \"flags\": n}");
        const uint32_t id = TREL_TRY(u32At(c["id"], "reconfigure.id"));
        const uint32_t flags = TREL_TRY(u32At(c["flags"], "reconfigure.flags"));
        notices_.push_back({id, flags});
        return {};
    }
    if (r.contains("screensWake")) {
        screensWoke_ = true;
        return {};
    }
    if (r.contains("terminate")) {
        const json& which = r["terminate"];
        for (LiveVirtualDisplay& v : live_) {
            if (v.released) continue;
            if (!(which.is_boolean() && which.get<bool>()) &&
                !(which.is_number_integer() && which.get<int64_t>() == v.handle))
                continue;
            v.released = true;
            if (v.id != 0) removeDisplay(v.id);
            terminated.push_back(v.handle);
        }
        return {};
    }
    return loadError("world.displays",
                     "expected \"change\", \"terminate\", \"reconfigure\" or \"screensWake\"");
}

std::optional<json> DisplayWorld::configurationOp(std::string_view op, const json& r, double now,
                                                  json& journal) {
    namespace proto = platform::sim;
    if (op != proto::OP_CG_CONFIG) return std::nullopt;
    const std::string step = proto::stringField(r, "step");
    const int64_t c = proto::intField(r, "c").value_or(0);
    journal = {{"kind", "display-config"}, {"step", step}};
    auto answer = [&journal](int32_t err) {
        journal["err"] = err;
        return json{{"err", err}};
    };
    const int32_t illegal = platform::code(platform::CGError::IllegalArgument);
    if (step == "begin") {
        if (configuration_.failBegin != 0) return answer(configuration_.failBegin);
        const int64_t handle = nextTransaction_++;
        transactions_[handle] = {};
        journal["c"] = handle;
        json out = answer(0);
        out["c"] = handle;
        return out;
    }
    journal["c"] = c;
    auto open = transactions_.find(c);
    if (open == transactions_.end()) return answer(illegal);
    if (step == "origin") {
        const int64_t id = proto::intField(r, "id").value_or(0);
        const auto x = proto::intField(r, "x"), y = proto::intField(r, "y");
        journal["id"] = id;
        journal["x"] = x ? json(*x) : json();
        journal["y"] = y ? json(*y) : json();
        if (configuration_.failOrigin != 0) return answer(configuration_.failOrigin);
        if (!x || !y || id <= 0 || id > UINT32_MAX || find(static_cast<uint32_t>(id)) == nullptr)
            return answer(illegal);
        open->second.emplace_back(
            static_cast<uint32_t>(id),
            platform::AXPoint{static_cast<double>(*x), static_cast<double>(*y)});
        return answer(0);
    }
    if (step == "complete") {
        journal["option"] = proto::field(r, "option");
        if (configuration_.failComplete != 0) return answer(configuration_.failComplete);
        for (const auto& [id, asked] : open->second) {
            const platform::AXPoint origin{asked.x + configuration_.adjust.x,
                                           asked.y + configuration_.adjust.y};
            if (configuration_.settle > 0)
                pendingMoves_.push_back({now + configuration_.settle, id, origin});
            else
                moveDisplay(id, origin);
        }
        transactions_.erase(open);
        return answer(0);
    }
    if (step == "cancel") {
        transactions_.erase(open);
        return answer(configuration_.failCancel);
    }
    return answer(illegal);
}

}  // namespace trel::sim
