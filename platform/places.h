#pragma once
// Places: the geocoder (CLGeocoder), the local search (MKLocalSearch), the distance between two
// locations (CLLocation) and the workspace's opening of a link (NSWorkspace openURL:), as the Maps
// ops ask for them. The geocoder's and the search's completions run on the main run loop, so a
// caller that waits for one keeps the main run loop turning; a completion may come after the
// caller stopped waiting, or never. Any thread may ask; completions run on the main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trel::platform {

struct GeoCoordinate {
    double latitude = 0, longitude = 0;  // degrees
};

// MKCoordinateRegionMakeWithDistance: a centre and its extent in metres.
struct GeoRegion {
    GeoCoordinate center;
    double latitudinalMeters = 0, longitudinalMeters = 0;
};

struct MapItem {
    std::optional<std::string> name;
    std::optional<std::string> placemarkTitle;
    GeoCoordinate coordinate;  // the placemark's
    std::optional<std::string> phoneNumber, url, pointOfInterestCategory;
};

class Places {
  public:
    virtual ~Places() = default;
    // geocodeAddressString:completionHandler:: each placemark's location (none when a placemark
    // has no location), and the error's localized description when it failed.
    using GeocodeCompletion =
        std::function<void(const std::vector<std::optional<GeoCoordinate>>& placemarks,
                           const std::optional<std::string>& error)>;
    virtual void geocodeAddress(const std::string& text, GeocodeCompletion completion) = 0;
    // An MKLocalSearch of a natural-language query, within `region` when there is one: the
    // response's map items (none without a response), and the error's localized description.
    using SearchCompletion = std::function<void(const std::optional<std::vector<MapItem>>& items,
                                                const std::optional<std::string>& error)>;
    virtual void localSearch(const std::string& query, const std::optional<GeoRegion>& region,
                             SearchCompletion completion) = 0;
    // distanceFromLocation: between locations at two coordinates, in metres.
    virtual double distance(const GeoCoordinate& from, const GeoCoordinate& to) = 0;
    // NSWorkspace openURL:: whether the link was opened.
    virtual bool openURL(const std::string& url) = 0;
};

}  // namespace trel::platform
