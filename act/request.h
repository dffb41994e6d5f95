#pragma once
// Reading the observe server's request objects and forming the mutation replies. Pure.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trel::act {

// The request's number under `key` as a 32-bit value, as a platform number's int32 or uint32
// value gives it (integers keep their low 32 bits, fractions are cut toward zero); nothing when
// the key is missing or its value is not a number (Booleans and strings of digits are not).
std::optional<int32_t> requestInt32(const nlohmann::json& request, std::string_view key);
std::optional<uint32_t> requestUInt32(const nlohmann::json& request, std::string_view key);

// {"status":"refused","reason":reason}
nlohmann::json refusal(std::string_view reason);

}  // namespace trel::act
