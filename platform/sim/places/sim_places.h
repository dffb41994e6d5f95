#pragma once
// The sim-backed places (geocoder, local search, opening links) and cameras: one exchange per
// call. The geocoder's and the search's answers come back at once with the delay the world gives
// them; their completions are run on the main run loop once that much time has passed on the
// platform clock (never, for an answer the world holds back).

#include <memory>

#include "platform/cameras.h"
#include "platform/places.h"
#include "platform/sim/transport.h"

namespace trel::platform::sim {

std::unique_ptr<Places> makeSimPlaces(std::shared_ptr<Transport> transport);
std::unique_ptr<CameraProperties> makeSimCameraProperties(std::shared_ptr<Transport> transport);

}  // namespace trel::platform::sim
