#include "sim/world/places/places_world.h"

#include <algorithm>

#include "platform/sim/codec.h"
#include "platform/sim/protocol_devices.h"
#include "sim/world/world_internal.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

constexpr std::string_view NOT_PLACED =
    "The operation couldn’t be completed. (kCLErrorDomain error 8.)";
constexpr std::string_view NOT_FOUND =
    "The operation couldn’t be completed. (MKErrorDomain error 4.)";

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

Result<json> coordinate(const json& j, const std::string& path, bool optional) {
    if (optional && j.is_object() && !j.contains("latitude") && !j.contains("longitude"))
        return json::object();
    for (const char* k : {"latitude", "longitude"})
        if (!j.is_object() || !j.contains(k) || !j[k].is_number())
            return loadError(path + "." + k, "expected degrees");
    return json{{"latitude", j["latitude"]}, {"longitude", j["longitude"]}};
}

// One answer: its list, error, delay and whether it never comes.
Result<PlacesAnswer> parseAnswer(const json& j, const std::string& path, const char* listKey) {
    PlacesAnswer a;
    if (j.contains("error")) {
        if (!j["error"].is_string()) return loadError(path + ".error", "expected a text");
        a.error = j["error"].get<std::string>();
    }
    if (j.contains("delayMs")) {
        if (!j["delayMs"].is_number() || j["delayMs"].get<double>() < 0)
            return loadError(path + ".delayMs", "milliseconds, not negative");
        a.delayMs = j["delayMs"].get<double>();
    }
    if (j.contains("never")) {
        if (!j["never"].is_boolean()) return loadError(path + ".never", "expected true or false");
        a.never = j["never"].get<bool>();
    }
    a.list = json::array();
    if (j.contains(listKey)) {
        const json& list = j[listKey];
        const std::string at = path + "." + listKey;
        if (list.is_null()) {
            a.list = nullptr;
        } else if (!list.is_array()) {
            return loadError(at, "expected an array");
        } else {
            for (size_t i = 0; i < list.size(); ++i) {
                const std::string ip = at + "[" + std::to_string(i) + "]";
                if (std::string_view(listKey) == "placemarks") {
                    TREL_TRY_VOID(onlyKeys(list[i], ip, {"latitude", "longitude"}));
                    a.list.push_back(TREL_TRY(coordinate(list[i], ip, true)));
                    continue;
                }
                TREL_TRY_VOID(onlyKeys(
                    list[i], ip,
                    {"name", "title", "latitude", "longitude", "phone", "url", "category"}));
                json item = TREL_TRY(coordinate(list[i], ip, false));
                for (const char* k : {"name", "title", "phone", "url", "category"}) {
                    if (!list[i].contains(k)) continue;
                    if (!list[i][k].is_string()) return loadError(ip + "." + k, "expected a text");
                    item[k] = list[i][k];
                }
                a.list.push_back(std::move(item));
            }
        }
    }
    return a;
}

Result<std::map<std::string, PlacesAnswer>> parseAnswers(const json& j, const std::string& path,
                                                         const char* nameKey, const char* listKey) {
    std::map<std::string, PlacesAnswer> out;
    if (!j.is_array()) return loadError(path, "expected an array");
    for (size_t i = 0; i < j.size(); ++i) {
        const std::string at = path + "[" + std::to_string(i) + "]";
        TREL_TRY_VOID(onlyKeys(j[i], at, {nameKey, listKey, "error", "delayMs", "never"}));
        if (!j[i].contains(nameKey) || !j[i][nameKey].is_string())
            return loadError(at + "." + nameKey, "expected a text");
        out[j[i][nameKey].get<std::string>()] = TREL_TRY(parseAnswer(j[i], at, listKey));
    }
    return out;
}

json wire(const PlacesAnswer& a, const char* listKey) {
    json out = {{listKey, a.list}, {"delayMs", a.delayMs}, {"never", a.never}};
    if (a.error) out["error"] = *a.error;
    return out;
}

}  // namespace

Result<PlacesWorld> PlacesWorld::parse(const json& world) {
    PlacesWorld w;
    if (!world.contains("places")) return w;
    const json& p = world["places"];
    TREL_TRY_VOID(onlyKeys(p, "places", {"geocoder", "search", "openFails"}));
    if (p.contains("geocoder"))
        w.geocoder_ =
            TREL_TRY(parseAnswers(p["geocoder"], "places.geocoder", "text", "placemarks"));
    if (p.contains("search"))
        w.search_ = TREL_TRY(parseAnswers(p["search"], "places.search", "query", "items"));
    if (p.contains("openFails")) {
        if (!p["openFails"].is_boolean())
            return loadError("places.openFails", "expected true or false");
        w.openFails_ = p["openFails"].get<bool>();
    }
    return w;
}

std::optional<json> PlacesWorld::answer(std::string_view op, const json& r, json& journal) {
    if (op == proto::OP_GEO_GEOCODE) {
        const std::string text = proto::stringField(r, "text");
        journal = {{"kind", "geocode"}, {"text", text}};
        auto it = geocoder_.find(text);
        if (it != geocoder_.end()) return wire(it->second, "placemarks");
        PlacesAnswer none;
        none.list = json::array();
        none.error = std::string(NOT_PLACED);
        return wire(none, "placemarks");
    }
    if (op == proto::OP_GEO_SEARCH) {
        const std::string query = proto::stringField(r, "query");
        journal = {
            {"kind", "localSearch"}, {"query", query}, {"region", r.value("region", json())}};
        auto it = search_.find(query);
        if (it != search_.end()) return wire(it->second, "items");
        PlacesAnswer none;
        none.list = nullptr;
        none.error = std::string(NOT_FOUND);
        return wire(none, "items");
    }
    if (op == proto::OP_WS_OPEN_URL) {
        const std::string url = proto::stringField(r, "url");
        journal = {{"kind", "openURL"}, {"url", url}, {"opened", !openFails_}};
        return json{{"v", !openFails_}};
    }
    return std::nullopt;
}

}  // namespace trel::sim
