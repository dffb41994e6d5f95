#pragma once
// The general pasteboard, read only. Each call is one exchange with the pasteboard server. Any
// thread. Nothing fails: a pasteboard that cannot be asked reads as empty with change count 0.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trel::platform {

class Pasteboard {
  public:
    virtual ~Pasteboard() = default;
    virtual int64_t changeCount() = 0;
    // The type identifiers on the pasteboard, in the pasteboard's order.
    virtual std::vector<std::string> types() = 0;
    virtual int64_t itemCount() = 0;
    // The text of the first item's plain-text type; absent when it has none.
    virtual std::optional<std::string> string() = 0;
};

}  // namespace trel::platform
