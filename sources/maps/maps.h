#pragma once
// The Maps ops: places found by the platform's local search, optionally around a place named in
// words and first placed by the geocoder, and Maps links (a search or directions) opened through
// the workspace. Neither goes through the automation gate. The platform's answers come on the
// main run loop, which the ops keep turning in short slices while they wait. Main thread; each
// returns the op's one reply.

#include <optional>
#include <string>
#include <string_view>

#include "platform/places.h"
#include "sources/frame/local_source.h"

namespace trel::sources {

inline constexpr double MAPS_GEOCODE_TIMEOUT = 8;
inline constexpr double MAPS_SEARCH_TIMEOUT = 12;
// The search region around a place: this many metres north to south and east to west.
inline constexpr double MAPS_REGION_METERS = 20000;

// The coordinate of the first placemark for a text, or nothing when the geocoder found none,
// failed, or did not answer within MAPS_GEOCODE_TIMEOUT seconds.
std::optional<platform::GeoCoordinate> w3Geocode(const std::string& text);
// Percent-encoding of everything but ASCII letters, digits and "-._~", byte by byte.
std::string w3URLEncode(std::string_view text);
// Metres as kilometres with one decimal, halves away from zero.
double w3DistanceKm(double metres);

Reply w3MapsSearch(const Args& args);
Reply w3MapsOpen(const Args& args);

}  // namespace trel::sources
