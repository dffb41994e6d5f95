#pragma once
// The keyboard input source of the simulated Mac ("keyboard" in the world file): the current
// ASCII-capable layout in a format of our own, or none, and a counter of input-source changes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::sim {

// How a text field takes typed characters (its element name under "keyboard"."fields").
struct FieldTyping {
    std::optional<int64_t> maxLength;  // UTF-16 units the field keeps at most
    bool ignoresInput = false;         // typed characters never arrive
};

class KeyboardWorld {
  public:
    // The default: a US layout whose Command layer is its plain layer.
    KeyboardWorld();
    // "keyboard": {"layout": <layout> | null, "fields": {name: {"maxLength", "ignoresInput"}}}. A
    // layout is {"layers": {"<modifier state>":
    // {"<key code>": text}}}; key codes 0-127, a missing layer translates as layer "0".
    static Result<KeyboardWorld> parse(const nlohmann::json& j, const std::string& path);
    static Result<void> checkLayout(const nlohmann::json& layout, const std::string& path);

    // "tis.layout" -> {"v": <layout data text>} (no "v" without a layout), "tis.gen" ->
    // {"v": <change count>}; nothing for other ops.
    std::optional<nlohmann::json> answer(std::string_view op) const;
    // The control op's change: selects another layout (or none) and counts an input-source change.
    void select(std::optional<nlohmann::json> layout);

    // The text a key produces under a modifier state (a missing layer reads as layer "0").
    std::optional<std::string> character(uint16_t keyCode, uint32_t modifierState) const;
    const FieldTyping* field(std::string_view name) const;

  private:
    std::map<std::string, FieldTyping, std::less<>> fields_;
    std::optional<nlohmann::json> layout_;
    uint64_t generation_ = 0;
};

}  // namespace trel::sim
