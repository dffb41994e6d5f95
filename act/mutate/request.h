#pragma once
// Reading the observe server's request objects and forming the mutation replies. Pure.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trel::act {

// The request's number under `key` when it is a finite whole number within [low, high]; nothing
// otherwise (a fraction, a value out of range or a string of digits is never wrapped or rounded).
std::optional<int64_t> requestWholeNumber(const nlohmann::json& request, std::string_view key,
                                          int64_t low, int64_t high);
// The same within the 32-bit types: a value outside them is refused, never wrapped onto another
// process or window.
std::optional<int32_t> requestInt32(const nlohmann::json& request, std::string_view key);
std::optional<uint32_t> requestUInt32(const nlohmann::json& request, std::string_view key);

// {"status":"refused","reason":reason}
nlohmann::json refusal(std::string_view reason);

}  // namespace trel::act
