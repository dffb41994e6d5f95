#include "sim/world/events/event_fields.h"

#include <charconv>
#include <limits>
#include <string>

#include "platform/sim/codec.h"
#include "platform/windowserver.h"
#include "sim/world/world.h"
#include "sim/world/world_internal.h"

namespace trel::sim {
namespace {

using nlohmann::json;
using platform::AXValue;

// Event types with the platform's values: mouse buttons, moves and drags (1-7, 25-27) and the
// scroll wheel (22).
bool isMouseType(int64_t type) {
    return (type >= 1 && type <= 7) || (type >= 25 && type <= 27);
}
constexpr int64_t SCROLL_WHEEL = 22;

std::optional<double> boundsNumber(const platform::AXDictionary& bounds, const char* key) {
    auto it = bounds.find(key);
    return it == bounds.end() ? std::nullopt : it->second.number();
}

// Whether a row's bounds hold the point; the far edges belong to the next window, as a hit test
// of a rectangle counts them.
bool rowContains(const platform::AXDictionary& row, double x, double y) {
    auto bounds = row.find(std::string(platform::WINDOW_BOUNDS_KEY));
    if (bounds == row.end() || !bounds->second.dictionary()) return false;
    const auto& b = *bounds->second.dictionary();
    auto bx = boundsNumber(b, "X"), by = boundsNumber(b, "Y");
    auto bw = boundsNumber(b, "Width"), bh = boundsNumber(b, "Height");
    if (!bx || !by || !bw || !bh) return false;
    return x >= *bx && x < *bx + *bw && y >= *by && y < *by + *bh;
}

std::optional<uint32_t> fieldNumber(const std::string& key) {
    uint32_t number = 0;
    const char* end = key.data() + key.size();
    auto [at, ec] = std::from_chars(key.data(), end, number);
    if (key.empty() || ec != std::errc() || at != end) return std::nullopt;
    return number;
}

}  // namespace

bool happensAtPointer(int64_t type) {
    return isMouseType(type) || type == SCROLL_WHEEL;
}

std::optional<std::pair<double, double>> locationOf(const json& location) {
    if (!location.is_array() || location.size() != 2 || !location[0].is_number() ||
        !location[1].is_number())
        return std::nullopt;
    return std::make_pair(location[0].get<double>(), location[1].get<double>());
}

std::optional<uint32_t> World::windowNumberAt(double x, double y) {
    AXValue list = listWindows(platform::WINDOW_LIST_ON_SCREEN_ONLY, platform::NULL_WINDOW_ID);
    if (!list.array()) return std::nullopt;
    for (const AXValue& row : *list.array()) {
        const platform::AXDictionary* keys = row.dictionary();
        if (!keys || !rowContains(*keys, x, y)) continue;
        auto number = keys->find(std::string(platform::WINDOW_NUMBER_KEY));
        if (number == keys->end() || !number->second.number()) continue;
        const double n = *number->second.number();
        if (n <= 0 || n > std::numeric_limits<uint32_t>::max()) continue;
        return static_cast<uint32_t>(n);
    }
    return std::nullopt;
}

Result<json> parseEventFields(const json& fields, const std::string& path) {
    if (!fields.is_object()) return loadError(path, "an object of field numbers expected");
    json out = json::object();
    for (const auto& [key, value] : fields.items()) {
        if (!fieldNumber(key))
            return loadError(path + "." + key, "a field number (32-bit, decimal) expected");
        auto v = platform::sim::intField(fields, key);
        if (!v) return loadError(path + "." + key, "an integer expected");
        out[std::to_string(*fieldNumber(key))] = *v;
    }
    return out;
}

json tappedEventFields(World& w, int64_t type, const json& location, const json& given,
                       pid_t sourcePid) {
    json fields = json::object();
    if (auto at = locationOf(location); at && happensAtPointer(type)) {
        if (auto window = w.windowNumberAt(at->first, at->second))
            fields[std::to_string(EVENT_FIELD_WINDOW_UNDER_POINTER)] = *window;
    }
    if (given.is_object())
        for (const auto& [key, value] : given.items()) fields[key] = value;
    if (sourcePid > 0) fields[std::to_string(EVENT_FIELD_SOURCE_UNIX_PROCESS_ID)] = sourcePid;
    const std::string state = std::to_string(EVENT_FIELD_SOURCE_STATE_ID);
    if (!fields.contains(state))
        fields[state] = sourcePid > 0 ? SOURCE_STATE_COMBINED_SESSION : SOURCE_STATE_HID_SYSTEM;
    return fields;
}

void feedPostedEvent(World& w, const json& event, int64_t tap, pid_t poster) {
    constexpr int64_t ANNOTATED_SESSION_TAP = 2;
    if (!event.is_object() || tap < 0 || tap >= ANNOTATED_SESSION_TAP) return;
    // Only ordinary event types: the tap-disabled notices are the system's, never posted.
    constexpr int64_t LAST_EVENT_TYPE = 63;
    auto type = platform::sim::intField(event, "type");
    if (!type || *type < 0 || *type > LAST_EVENT_TYPE) return;
    // The poster's own integer fields travel on; the window server writes its two itself.
    json carried = json::object();
    if (const json& fields = platform::sim::field(event, "fields"); fields.is_object()) {
        for (const auto& [key, value] : fields.items()) {
            auto number = fieldNumber(key);
            auto v = platform::sim::intField(fields, key);
            if (!number || !v || *number == EVENT_FIELD_SOURCE_UNIX_PROCESS_ID ||
                *number == EVENT_FIELD_WINDOW_UNDER_POINTER)
                continue;
            carried[std::to_string(*number)] = *v;
        }
    }
    const json& location = platform::sim::field(event, "location");
    json input = {{"kind", "input"},
                  {"type", *type},
                  {"keyCode", platform::sim::intField(event, "keyCode").value_or(0)},
                  {"flags", platform::sim::intField(event, "flags").value_or(0)}};
    if (locationOf(location)) input["location"] = location;
    json fields = tappedEventFields(w, *type, location, carried, poster);
    if (!fields.empty()) input["fields"] = std::move(fields);
    w.activity().push(std::move(input), w.now());
}

}  // namespace trel::sim
