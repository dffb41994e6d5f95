// Key-downs as an application takes them, whether posted to its process or into the event stream
// while it is in front: a key-down carrying text types into the focused field (at its selection,
// within the field's maximum length, or not at all for a field that ignores input); a key-down
// with Command presses the enabled menu item whose shortcut it is, and Command-V with no such item
// pastes the pasteboard's text; any other key runs the focused element's effects for it.

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/sim/codec.h"
#include "sim/world/events/posted_events.h"
#include "sim/world/simulator.h"

namespace trel::sim {
namespace {

using nlohmann::json;
using platform::AXRange;

constexpr int64_t EVENT_KEY_DOWN = 10;
constexpr uint64_t FLAG_COMMAND = 0x100000;
constexpr uint64_t FLAG_SHIFT = 0x20000;
constexpr uint64_t FLAG_OPTION = 0x80000;
constexpr uint64_t FLAG_CONTROL = 0x40000;
constexpr uint32_t COMMAND_STATE = 1;

std::string lower(const std::string& s) {
    std::string out;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    u.toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

bool pressShortcut(World& w, App& app, uint16_t keyCode, uint64_t flags, pid_t caller) {
    std::optional<std::string> character = w.keyboard().character(keyCode, COMMAND_STATE);
    int64_t wanted = ((flags & FLAG_SHIFT) ? 1 : 0) + ((flags & FLAG_OPTION) ? 2 : 0) +
                     ((flags & FLAG_CONTROL) ? 4 : 0);
    for (auto& entry : app.nodes) {
        // Named, not a structured binding: clang 14 lets no lambda capture one.
        auto& node = entry.second;
        if (node.role != "AXMenuItem") continue;
        auto attr = [&](const char* name) -> const platform::AXValue* {
            auto it = node.attributes.find(name);
            return it == node.attributes.end() ? nullptr : &it->second;
        };
        const platform::AXValue* enabled = attr("AXEnabled");
        if (enabled && enabled->boolean() && !*enabled->boolean()) continue;
        int64_t modifiers = 0;
        if (const platform::AXValue* m = attr("AXMenuItemCmdModifiers"))
            modifiers = m->integer().value_or(0);
        if ((modifiers & 8) != 0 || (modifiers & 7) != wanted) continue;
        bool matches = false;
        if (const platform::AXValue* c = attr("AXMenuItemCmdChar"); c && c->string() && character)
            matches = lower(*c->string()) == lower(*character);
        if (const platform::AXValue* k = attr("AXMenuItemCmdVirtualKey"); !matches && k)
            matches = k->integer() == static_cast<int64_t>(keyCode);
        if (!matches) continue;
        w.performAction(platform::AXElement(app.pid, entry.first), "AXPress", caller);
        return true;
    }
    return false;
}

void typeText(World& w, App& app, const std::string& text) {
    if (!app.focused) return;
    platform::AXElement e(app.pid, *app.focused);
    Node* n = w.node(e);
    if (!n) return;
    const FieldTyping* typing = w.keyboard().field(w.nameOf(e));
    if (typing && typing->ignoresInput) return;
    auto value = n->attributes.find("AXValue");
    if (value == n->attributes.end() || !value->second.string()) return;
    icu::UnicodeString current = icu::UnicodeString::fromUTF8(*value->second.string());
    icu::UnicodeString typed = icu::UnicodeString::fromUTF8(text);
    int64_t location = current.length(), length = 0;
    if (auto r = n->attributes.find("AXSelectedTextRange");
        r != n->attributes.end() && r->second.range()) {
        const AXRange& range = *r->second.range();
        if (range.location >= 0 && range.length >= 0 &&
            range.location + range.length <= current.length()) {
            location = range.location;
            length = range.length;
        }
    }
    if (typing && typing->maxLength) {
        int64_t room = *typing->maxLength - (current.length() - length);
        if (room <= 0) return;
        if (typed.length() > room) typed.truncate(static_cast<int32_t>(room));
    }
    current.replace(static_cast<int32_t>(location), static_cast<int32_t>(length), typed);
    std::string updated;
    current.toUTF8String(updated);
    n->attributes["AXValue"] = platform::AXValue(updated);
    n->attributes["AXSelectedTextRange"] = platform::AXValue(AXRange{location + typed.length(), 0});
    w.announce(e, "AXValueChanged");
    w.announce(e, "AXSelectedTextChanged");
}

}  // namespace

void keyDownPosted(World& w, App& app, uint16_t keyCode, uint64_t flags, const std::string& text,
                   pid_t caller) {
    if ((flags & FLAG_COMMAND) != 0) {
        if (pressShortcut(w, app, keyCode, flags, caller)) return;
        // Without an Edit menu that takes it, Command-V still pastes, as text views do.
        std::optional<std::string> character = w.keyboard().character(keyCode, COMMAND_STATE);
        if ((flags & (FLAG_SHIFT | FLAG_OPTION | FLAG_CONTROL)) == 0 && character &&
            lower(*character) == "v")
            if (auto pasted = w.pasteboard().string()) typeText(w, app, *pasted);
        return;
    }
    if (!text.empty()) {
        typeText(w, app, text);
        return;
    }
    w.keyPosted(app.pid, keyCode);
}

json Simulator::evPostToPid(const json& r, const Peer& peer) {
    auto to = platform::sim::intField(r, "pid");
    if (!to) return json{{"error", "bad-request"}, {"message", "post needs a \"pid\""}};
    const json& event = platform::sim::field(r, "event");
    return withWorld([&](World& w) {
        json entry = {{"kind", "post-event"}, {"to", *to}, {"public", true}};
        if (!event.is_null()) entry["event"] = event;
        w.record(peer.pid, std::move(entry));
        App* app = w.runningApp(static_cast<pid_t>(*to));
        if (!app || !event.is_object()) return json::object();
        if (platform::sim::intField(event, "type") != EVENT_KEY_DOWN) return json::object();
        auto flags = static_cast<uint64_t>(platform::sim::intField(event, "flags").value_or(0));
        auto keyCode = static_cast<uint16_t>(platform::sim::intField(event, "keyCode").value_or(0));
        keyDownPosted(w, *app, keyCode, flags, platform::sim::stringField(event, "unicode"),
                      peer.pid);
        return json::object();
    });
}

}  // namespace trel::sim
