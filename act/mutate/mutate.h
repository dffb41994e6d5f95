#pragma once
// The verified mutation: one action on one inspected row of another application's window,
// proved, guarded against the user's typing, settled, undone and checked. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "act/mutate/request.h"

namespace trel::act {

// What an act's accessibility status says: the delivery word (none for success), whether it
// counts as done, and whether trying again may help.
struct MutationDelivery {
    std::optional<std::string> word;
    bool ok = true;
    bool retryable = false;
};
MutationDelivery mutationDelivery(std::string_view action, int32_t status);

// The "mutate" request kind. Takes the request object; returns {"status":"refused",...} or
// {"status":"ok"|"failed","receipt":{...}}.
nlohmann::json mutate(const nlohmann::json& request);

}  // namespace trel::act
