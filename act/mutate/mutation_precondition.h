#pragma once
// Whether a requested action can work on the proven element at all, decided from reads only
// (nothing is posted, no focus changes). Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ax.h"

namespace trel::act {

// Nothing when the action may go ahead, else {"status":"refused","reason":…} ("windows" too for
// "keyboard-ambiguous"). Only the request's "keys" entry is read.
std::optional<nlohmann::json> mutationPrecondition(std::string_view action,
                                                   const platform::AXElement& element, int32_t pid,
                                                   uint32_t windowId, const std::string& role,
                                                   const std::string& text,
                                                   const nlohmann::json& request);

// The request's "keys": its texts when it is an array of texts, else empty.
std::vector<std::string> requestCombos(const nlohmann::json& request);

}  // namespace trel::act
