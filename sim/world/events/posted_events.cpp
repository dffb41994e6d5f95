#include "sim/world/events/posted_events.h"

#include <algorithm>
#include <array>

#include "platform/sim/codec.h"
#include "sim/world/world_internal.h"

namespace trel::sim {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 10> EVENT_KINDS{
    "leftMouseDown", "leftMouseUp", "rightMouseDown", "rightMouseUp", "otherMouseDown",
    "otherMouseUp",  "scrollUp",    "scrollDown",     "scrollLeft",   "scrollRight"};

// The platform's event types and scroll-wheel point-delta fields.
constexpr int64_t TYPE_SCROLL_WHEEL = 22;
constexpr const char* FIELD_POINT_DELTA_AXIS_1 = "96";
constexpr const char* FIELD_POINT_DELTA_AXIS_2 = "97";

int64_t fieldOf(const json& event, const char* number) {
    return platform::sim::intField(platform::sim::field(event, "fields"), number).value_or(0);
}

// "key36": a key-down of virtual key code 36 that carries no text and no Command.
bool isKeyKind(std::string_view kind) {
    if (kind.size() < 4 || kind.size() > 8 || kind.substr(0, 3) != "key") return false;
    return std::all_of(kind.begin() + 3, kind.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string keyEventKind(uint16_t keyCode) {
    return "key" + std::to_string(keyCode);
}

Result<std::map<std::string, std::vector<Effect>, std::less<>>> parseEventEffects(
    const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "expected an object of event kind -> effects");
    std::map<std::string, std::vector<Effect>, std::less<>> out;
    for (const auto& [kind, effects] : j.items()) {
        if (!kind.empty() && kind[0] == '#') continue;
        if (std::find(EVENT_KINDS.begin(), EVENT_KINDS.end(), kind) == EVENT_KINDS.end() &&
            !isKeyKind(kind))
            return loadError(path + "." + kind, "unknown event kind");
        out[kind] = TREL_TRY(parseEffects(effects, path + "." + kind));
    }
    return out;
}

std::vector<std::string> postedEventKinds(const json& event) {
    auto type = platform::sim::intField(event, "type");
    if (!type) return {};
    switch (*type) {
        case 1:
            return {"leftMouseDown"};
        case 2:
            return {"leftMouseUp"};
        case 3:
            return {"rightMouseDown"};
        case 4:
            return {"rightMouseUp"};
        case 25:
            return {"otherMouseDown"};
        case 26:
            return {"otherMouseUp"};
        default:
            break;
    }
    if (*type != TYPE_SCROLL_WHEEL) return {};
    std::vector<std::string> kinds;
    const int64_t vertical = fieldOf(event, FIELD_POINT_DELTA_AXIS_1);
    const int64_t horizontal = fieldOf(event, FIELD_POINT_DELTA_AXIS_2);
    if (vertical < 0) kinds.push_back("scrollDown");
    if (vertical > 0) kinds.push_back("scrollUp");
    if (horizontal < 0) kinds.push_back("scrollRight");
    if (horizontal > 0) kinds.push_back("scrollLeft");
    return kinds;
}

void World::eventPosted(pid_t to, const json& event) {
    App* app = runningApp(to);
    const json& location = platform::sim::field(event, "location");
    if (!app || !location.is_array() || location.size() != 2 || !location[0].is_number() ||
        !location[1].is_number())
        return;
    auto hit = hitIn(*app, 0, location[0].get<double>(), location[1].get<double>());
    if (!hit) return;
    for (const std::string& kind : postedEventKinds(event)) {
        std::optional<uint64_t> id = hit->id();
        while (id) {
            Node& n = app->nodes[*id];
            if (auto it = n.onEvent.find(kind); it != n.onEvent.end()) {
                std::vector<Effect> effects = it->second;
                schedule(effects, AXElement(app->pid, n.id));
                break;
            }
            id = n.parent;
        }
    }
}

bool World::keyPosted(pid_t to, uint16_t keyCode) {
    App* app = runningApp(to);
    if (!app || !app->focused) return false;
    const std::string kind = keyEventKind(keyCode);
    std::optional<uint64_t> id = app->focused;
    while (id) {
        auto it = app->nodes.find(*id);
        if (it == app->nodes.end()) return false;
        Node& n = it->second;
        if (auto effects = n.onEvent.find(kind); effects != n.onEvent.end()) {
            std::vector<Effect> copy = effects->second;
            schedule(copy, AXElement(app->pid, n.id));
            return true;
        }
        id = n.parent;
    }
    return false;
}

}  // namespace trel::sim
