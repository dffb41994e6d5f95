#pragma once
// The general pasteboard of the simulated Mac ("pasteboard" in the world file): its change count
// and its items, each a list of type identifiers with their texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::sim {

class PasteboardWorld {
  public:
    // {"changeCount": n, "items": [[[type, text], …], …]}: each item's types in order.
    static Result<PasteboardWorld> parse(const nlohmann::json& j, const std::string& path);
    // pb.state: {"changeCount", "types" (every item's types, first appearance first), "items"}.
    nlohmann::json state() const;
    // The text of the first item's plain-text type, if it has one.
    std::optional<std::string> string() const;
    // What a copy does: one item holding the text, and the change count moves.
    void setString(const std::string& text);

  private:
    int64_t changeCount_ = 0;
    std::vector<std::vector<std::pair<std::string, std::string>>> items_;
};

}  // namespace trel::sim
