#pragma once
// The values a tree walk is built from: one dump element, and the context a node hands down to
// its children.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dump/walker/geometry.h"
#include "platform/ax.h"

namespace trel::dump {

// One element of a dump: a control, a menu item, a menu-bar item or a piece of text.
struct Elem {
    std::string label;
    std::string tag;
    double x = 0, y = 0, w = 0, h = 0;
    std::optional<std::string> identifier;
    std::vector<std::string> actions;
    std::vector<std::string> settable;
    std::optional<bool> selected;
    std::optional<bool> expanded;
    std::vector<std::string> parameterized;
    std::optional<std::string> textVersion;
    std::optional<int64_t> numberOfCharacters;
    std::optional<std::string> value;
    std::optional<std::string> subrole;
    bool isDefault = false;
    // The element's hash; 0 means no identity (the row id then falls back to the path).
    uint64_t identity = 0;
    std::string path;
    uint64_t parentIdentity = 0;
    // For text: the identity of the enclosing table row, 0 outside one.
    uint64_t row = 0;
};

// What a node hands down to each of its children.
struct WalkCtx {
    // The visible region the ancestors' viewports leave; absent means unclipped.
    std::optional<Rect> clip;
    std::string path;
    uint64_t parentIdentity = 0;
    // Node-cache hints: the parent was read live or changed; the clip changed; read this live.
    bool parentChanged = true;
    bool clipChanged = true;
    bool forceLive = false;
    // The nearest ancestor frame cut to the clip (the cache's stand-in for frameless nodes).
    std::optional<Rect> area;
    bool inWeb = false;
    uint64_t defaultButton = 0;
    uint64_t row = 0;
};

// The identity of an element as the platform hashes it (stable for the element's life).
inline uint64_t elementIdentity(const platform::AXElement& e) {
    return static_cast<uint64_t>(std::hash<platform::AXElement>()(e));
}

}  // namespace trel::dump
