#pragma once
// Standard Base64 ("+/" alphabet, "=" fill, no line breaks): the one encoder behind every answer
// and every simulator exchange that carries bytes as text.
#include <optional>
#include <string>
#include <string_view>

namespace trel::platform {

std::string base64Encode(std::string_view bytes);
// Absent for a character outside the alphabet or a length no encoding has; the fill is optional.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace trel::platform
