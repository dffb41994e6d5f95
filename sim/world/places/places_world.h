#pragma once
// The simulated Mac's places ("places" in the world file; sim/README.md, "Places"): what the
// geocoder answers for a text, what the local search answers for a query, how long each takes
// (or that it never answers), and whether the workspace opens links. Guarded by the Simulator's
// world lock.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::sim {

struct PlacesAnswer {
    nlohmann::json list;  // placemarks or items; null: none (a search without a response)
    std::optional<std::string> error;
    double delayMs = 0;
    bool never = false;
};

class PlacesWorld {
  public:
    static Result<PlacesWorld> parse(const nlohmann::json& world);
    // The answers of the places ops; nothing for other ops. `journal` is what the op did.
    std::optional<nlohmann::json> answer(std::string_view op, const nlohmann::json& request,
                                         nlohmann::json& journal);

  private:
    std::map<std::string, PlacesAnswer> geocoder_, search_;
    bool openFails_ = false;
};

}  // namespace trel::sim
