#include "platform/sim/places/sim_places.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "platform/clock.h"
#include "platform/runloop.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol_devices.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;

// How often a held completion looks whether its time has come.
constexpr double DUE_POLL_S = 0.005;
// The mean radius of the Earth, in metres: distances on a sphere.
constexpr double EARTH_RADIUS_M = 6371008.8;
constexpr std::string_view NO_MAC = "The operation couldn’t be completed.";

json ask(Transport& transport, const json& request) {
    auto answer = transport.exchange(request);
    if (!answer || !answer->is_object()) return json::object();
    return std::move(*answer);
}

void runWhenDue(double due, std::function<void()> work) {
    RunLoop::main().perform([due, work = std::move(work)]() mutable {
        if (platform::clock().now() >= due) return work();
        RunLoop::main().queue().asyncAfter(DUE_POLL_S, [due, work = std::move(work)]() mutable {
            runWhenDue(due, std::move(work));
        });
    });
}

// Hands a completion to the main run loop after the answer's delay, unless it never comes.
void deliver(const json& answer, std::function<void()> work) {
    if (answer.value("never", false)) return;
    const double delay = std::max(0.0, numberField(answer, "delayMs").value_or(0) / 1000.0);
    runWhenDue(platform::clock().now() + delay, std::move(work));
}

std::optional<std::string> errorOf(const json& answer) {
    if (answer.contains("error") && answer["error"].is_string())
        return answer["error"].get<std::string>();
    return std::nullopt;
}

std::optional<std::string> textOf(const json& j, const char* key) {
    if (j.contains(key) && j[key].is_string()) return j[key].get<std::string>();
    return std::nullopt;
}

std::optional<GeoCoordinate> coordinateOf(const json& j) {
    if (!j.is_object() || !j.contains("latitude") || !j.contains("longitude") ||
        !j["latitude"].is_number() || !j["longitude"].is_number())
        return std::nullopt;
    return GeoCoordinate{j["latitude"].get<double>(), j["longitude"].get<double>()};
}

class SimPlaces final : public Places {
  public:
    explicit SimPlaces(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

    void geocodeAddress(const std::string& text, GeocodeCompletion completion) override {
        json answer = ask(*transport_, {{"op", OP_GEO_GEOCODE}, {"text", text}});
        std::vector<std::optional<GeoCoordinate>> placemarks;
        if (answer.contains("placemarks") && answer["placemarks"].is_array())
            for (const auto& p : answer["placemarks"]) placemarks.push_back(coordinateOf(p));
        std::optional<std::string> error = errorOf(answer);
        if (answer.empty()) error = std::string(NO_MAC);
        deliver(answer, [placemarks = std::move(placemarks), error = std::move(error),
                         completion = std::move(completion)] { completion(placemarks, error); });
    }

    void localSearch(const std::string& query, const std::optional<GeoRegion>& region,
                     SearchCompletion completion) override {
        json request = {{"op", OP_GEO_SEARCH}, {"query", query}, {"region", nullptr}};
        if (region)
            request["region"] = {{"latitude", region->center.latitude},
                                 {"longitude", region->center.longitude},
                                 {"latitudinalMeters", region->latitudinalMeters},
                                 {"longitudinalMeters", region->longitudinalMeters}};
        json answer = ask(*transport_, request);
        std::optional<std::vector<MapItem>> items;
        if (answer.contains("items") && answer["items"].is_array()) {
            items.emplace();
            for (const auto& i : answer["items"]) {
                if (!i.is_object()) continue;
                MapItem item;
                item.name = textOf(i, "name");
                item.placemarkTitle = textOf(i, "title");
                item.coordinate = coordinateOf(i).value_or(GeoCoordinate{});
                item.phoneNumber = textOf(i, "phone");
                item.url = textOf(i, "url");
                item.pointOfInterestCategory = textOf(i, "category");
                items->push_back(std::move(item));
            }
        }
        std::optional<std::string> error = errorOf(answer);
        if (answer.empty()) error = std::string(NO_MAC);
        deliver(answer, [items = std::move(items), error = std::move(error),
                         completion = std::move(completion)] { completion(items, error); });
    }

    // Along a great circle of a spherical Earth (the haversine form), without an exchange.
    double distance(const GeoCoordinate& from, const GeoCoordinate& to) override {
        const double rad = std::numbers::pi / 180.0;
        const double dLat = (to.latitude - from.latitude) * rad;
        const double dLon = (to.longitude - from.longitude) * rad;
        const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                         std::cos(from.latitude * rad) * std::cos(to.latitude * rad) *
                             std::sin(dLon / 2) * std::sin(dLon / 2);
        return 2 * EARTH_RADIUS_M * std::asin(std::min(1.0, std::sqrt(h)));
    }

    bool openURL(const std::string& url) override {
        return boolField(ask(*transport_, {{"op", OP_WS_OPEN_URL}, {"url", url}}), "v", false);
    }

  private:
    std::shared_ptr<Transport> transport_;
};

class SimCameraProperties final : public CameraProperties {
  public:
    explicit SimCameraProperties(std::shared_ptr<Transport> transport)
        : transport_(std::move(transport)) {}

    int32_t getPropertyDataSize(uint32_t object, const AudioPropertyAddress& a,
                                uint32_t& bytes) override {
        return answeredU32(ask(*transport_, propertyRequest(OP_CMIO_SIZE, object, a)),
                           CMIO_NO_ERROR, CMIO_UNKNOWN_PROPERTY_ERROR, bytes);
    }
    int32_t getPropertyObjectIds(uint32_t object, const AudioPropertyAddress& a,
                                 std::vector<uint32_t>& ids) override {
        return answeredIds(ask(*transport_, propertyRequest(OP_CMIO_IDS, object, a)), CMIO_NO_ERROR,
                           CMIO_UNKNOWN_PROPERTY_ERROR, ids);
    }
    int32_t getProperty32(uint32_t object, const AudioPropertyAddress& a, uint32_t& bits) override {
        return answeredU32(ask(*transport_, propertyRequest(OP_CMIO_GET32, object, a)),
                           CMIO_NO_ERROR, CMIO_UNKNOWN_PROPERTY_ERROR, bits);
    }

  private:
    std::shared_ptr<Transport> transport_;
};

}  // namespace

std::unique_ptr<Places> makeSimPlaces(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimPlaces>(std::move(transport));
}

std::unique_ptr<CameraProperties> makeSimCameraProperties(std::shared_ptr<Transport> transport) {
    return std::make_unique<SimCameraProperties>(std::move(transport));
}

}  // namespace trel::platform::sim
