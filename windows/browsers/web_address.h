#pragma once
// Addresses as the Firefox window control and the quick copy compare them: parsed as URIs
// (RFC 3986) by the URI library, after refusing any white space or control character. Pure, any
// thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trel::windows {

struct WebAddress {
    std::string scheme;  // as written
    std::string host;    // "" when the address has none
    std::vector<std::string> pathSegments;
    std::string
        path;  // the segments joined with "/", after a leading "/" when the path is absolute
};

// Nothing for text with white space or control characters, or that is no absolute URI.
std::optional<WebAddress> parseWebAddress(std::string_view text);

// The last path segment that is not empty; "" when there is none.
std::string lastPathComponent(const WebAddress& address);

}  // namespace trel::windows
