#pragma once
// What mouse and scroll-wheel events posted to a process do: an element's "onEvent" object names
// effects by the kind of event (sim/README.md). The deepest element under the event's location,
// then its ancestors, are asked in turn; the first with effects for that kind runs them.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "sim/world/world.h"

namespace trel::sim {

// The kind under which an element's "onEvent" names the effects of a key-down that carries no
// text and no Command ("key36" for Return): it reaches the focused element, then its ancestors.
std::string keyEventKind(uint16_t keyCode);

// A key-down reaching `app` (posted to its process, or into the event stream while it is in
// front), as sim/world/keyboard/key_input.cpp describes.
void keyDownPosted(World& w, App& app, uint16_t keyCode, uint64_t flags, const std::string& text,
                   pid_t caller);

// "leftMouseDown", "leftMouseUp", "rightMouseDown", "rightMouseUp", "otherMouseDown",
// "otherMouseUp", "scrollUp", "scrollDown", "scrollLeft", "scrollRight", and the key kinds.
Result<std::map<std::string, std::vector<Effect>, std::less<>>> parseEventEffects(
    const nlohmann::json& j, const std::string& path);

// The kinds of a posted event in its wire form (sim_events.h): one for a mouse button, the
// directions a scroll-wheel event moves content in (a negative wheel 1 delta scrolls down).
std::vector<std::string> postedEventKinds(const nlohmann::json& event);

}  // namespace trel::sim
