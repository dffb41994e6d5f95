#pragma once
// What the screen shows beyond the element trees: a window's image (PNG) with what a text
// recognizer reads in it, and what the pointer resting on an element brings up (tooltips, help
// tags). See sim/README.md, "Window images, text recognition and hovering".

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/image.h"
#include "platform/result.h"

namespace trel::sim {

struct Effect;

struct WindowImage {
    platform::Image image;
    // What the world's recognizer reads in it ({"v": observations} or {"error": word}); null:
    // the image is left to the real engine.
    nlohmann::json reads;
};

struct HoverRule {
    double after = 0.5;  // seconds the pointer rests on the element before "show" applies
    std::vector<Effect> show, hide;
};

// {"file": path} or {"png": base64}, with optional "reads"; errors name the place.
Result<std::shared_ptr<const WindowImage>> parseWindowImage(const nlohmann::json& j,
                                                            const std::string& path);
// {"afterMs": n, "show": [effects], "hide": [effects]}.
Result<std::shared_ptr<const HoverRule>> parseHover(const nlohmann::json& j,
                                                    const std::string& path);

// The pixel size of a PNG from its header; nothing when the bytes are not a PNG.
std::optional<std::pair<uint32_t, uint32_t>> pngSize(std::string_view bytes);

// Where the pointer rests, for the hover rules: the element it rests on and since when.
struct HoverState {
    std::optional<std::pair<pid_t, uint64_t>> element;
    double since = 0;
    bool shown = false;
};

}  // namespace trel::sim
