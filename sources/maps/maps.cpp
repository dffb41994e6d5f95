#include "sources/maps/maps.h"

#include <cmath>
#include <memory>
#include <vector>

#include "platform/device_services.h"
#include "sources/automation/automation.h"
#include "sources/frame/readers.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using platform::GeoCoordinate;
using platform::MapItem;

constexpr int64_t QUERY_MAX = 200;
constexpr int64_t NEAR_MAX = 200;
constexpr int64_t OPEN_TEXT_MAX = 300;
constexpr int64_t MODE_MAX = 10;
constexpr int64_t NEAR_QUOTE = 80;
constexpr int64_t ADDRESS_MAX = 300;
constexpr int64_t LIMIT_FALLBACK = 8;
constexpr IntRange LIMIT_RANGE{1, 20};
constexpr std::string_view CATEGORY_PREFIX = "MKPOICategory";
constexpr std::string_view LINK_HEAD = "maps://?";

// What a completion hands over; shared, since an answer may come after the op stopped waiting.
template <class T>
struct Box {
    std::optional<T> value;
    bool done = false;
};

struct SearchAnswer {
    std::optional<std::vector<MapItem>> items;
    std::optional<std::string> error;
};

std::string withoutPrefix(std::string text) {
    size_t at = 0;
    while ((at = text.find(CATEGORY_PREFIX, at)) != std::string::npos)
        text.erase(at, CATEGORY_PREFIX.size());
    return text;
}

// The characters RFC 3986 allows in a URL; a link with any other is not one.
bool formsURL(std::string_view link) {
    static constexpr std::string_view ALLOWED =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=%";
    return !link.empty() && link.find_first_not_of(ALLOWED) == std::string_view::npos;
}

}  // namespace

std::string w3URLEncode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (kept) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    return out;
}

double w3DistanceKm(double metres) {
    return std::round(metres / 1000.0 * 10.0) / 10.0;
}

std::optional<GeoCoordinate> w3Geocode(const std::string& text) {
    auto box = std::make_shared<Box<GeoCoordinate>>();
    platform::places().geocodeAddress(
        text, [box](const std::vector<std::optional<GeoCoordinate>>& placemarks,
                    const std::optional<std::string>&) {
            if (!placemarks.empty() && placemarks.front()) box->value = *placemarks.front();
            box->done = true;
        });
    (void)w3Wait(MAPS_GEOCODE_TIMEOUT, [&] { return box->done; });
    if (!box->done) return std::nullopt;
    return box->value;
}

Reply w3MapsSearch(const Args& args) {
    auto query = lsString(args, "query", QUERY_MAX);
    if (!query) return lsFail("bad_input", "query is required");
    const int64_t limit = lsInt(args, "limit", LIMIT_FALLBACK, LIMIT_RANGE);
    auto near = lsString(args, "near", NEAR_MAX);
    std::optional<GeoCoordinate> origin;
    std::optional<platform::GeoRegion> region;
    if (near) {
        origin = w3Geocode(*near);
        if (!origin) return lsFail("not_found", "could not place " + lsPrefix(*near, NEAR_QUOTE));
        region = platform::GeoRegion{*origin, MAPS_REGION_METERS, MAPS_REGION_METERS};
    }

    auto box = std::make_shared<Box<SearchAnswer>>();
    platform::places().localSearch(*query, region,
                                   [box](const std::optional<std::vector<MapItem>>& items,
                                         const std::optional<std::string>& error) {
                                       box->value = SearchAnswer{items, error};
                                       box->done = true;
                                   });
    if (!w3Wait(MAPS_SEARCH_TIMEOUT, [&] { return box->done; }))
        return lsFail("failed", "Maps did not answer in time");
    const SearchAnswer& answer = *box->value;
    if (!answer.items || answer.items->empty())
        return lsFail("failed", answer.error.value_or("Maps did not answer"));

    const std::vector<MapItem>& items = *answer.items;
    json places = json::array();
    for (size_t i = 0; i < items.size() && i < static_cast<size_t>(limit); ++i) {
        const MapItem& item = items[i];
        json place = {{"name", item.name.value_or("")},
                      {"address", lsClip(item.placemarkTitle, ADDRESS_MAX)},
                      {"latitude", item.coordinate.latitude},
                      {"longitude", item.coordinate.longitude}};
        if (item.phoneNumber) place["phone"] = *item.phoneNumber;
        if (item.url) place["url"] = *item.url;
        if (item.pointOfInterestCategory)
            place["category"] = withoutPrefix(*item.pointOfInterestCategory);
        if (origin)
            place["distance_km"] =
                w3DistanceKm(platform::places().distance(*origin, item.coordinate));
        places.push_back(std::move(place));
    }
    const size_t shown = places.size();
    return {{"ok", true},
            {"places", std::move(places)},
            {"total", items.size()},
            {"truncated", shown < items.size()}};
}

Reply w3MapsOpen(const Args& args) {
    auto destination = lsString(args, "destination", OPEN_TEXT_MAX);
    auto query = lsString(args, "query", OPEN_TEXT_MAX);
    std::vector<std::string> parameters;
    if (destination) {
        parameters.push_back("daddr=" + w3URLEncode(*destination));
        if (auto source = lsString(args, "source", OPEN_TEXT_MAX))
            parameters.push_back("saddr=" + w3URLEncode(*source));
        auto mode = lsString(args, "mode", MODE_MAX);
        if (!mode || *mode == "drive")
            parameters.emplace_back("dirflg=d");
        else if (*mode == "walk")
            parameters.emplace_back("dirflg=w");
        else if (*mode == "transit")
            parameters.emplace_back("dirflg=r");
        else
            return lsFail("bad_input", "mode must be drive, walk or transit");
    } else {
        if (!query) return lsFail("bad_input", "query or destination is required");
        parameters.push_back("q=" + w3URLEncode(*query));
        if (auto near = lsString(args, "near", NEAR_MAX))
            parameters.push_back("near=" + w3URLEncode(*near));
    }
    std::string link(LINK_HEAD);
    for (size_t i = 0; i < parameters.size(); ++i) link += (i ? "&" : "") + parameters[i];
    if (!formsURL(link)) return lsFail("bad_input", "could not build the Maps link");
    if (!platform::places().openURL(link)) return lsFail("failed", "Maps did not open");
    return {{"ok", true}, {"opened", link}, {"kind", destination ? "directions" : "search"}};
}

}  // namespace trel::sources
