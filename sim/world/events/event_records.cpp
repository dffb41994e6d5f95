#include "sim/world/events/event_records.h"

#include "sim/world/world.h"
#include "sim/world/world_internal.h"

namespace trel::sim {
namespace {

using nlohmann::json;

constexpr size_t RECORD_BYTES = 248;
constexpr size_t KIND_OFFSET = 8;
constexpr size_t WINDOW_OFFSET = 60;
constexpr size_t FOCUS_OFFSET = 138;
constexpr size_t KEY_FLAG_OFFSET = 58;
constexpr uint8_t KIND_FOCUS = 0x0D;
constexpr uint8_t KEY_FLAG = 0x10;

uint8_t byteAt(std::string_view bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]);
}

uint32_t windowOf(std::string_view bytes) {
    uint32_t id = 0;
    for (size_t i = 0; i < 4; ++i)
        id |= static_cast<uint32_t>(byteAt(bytes, WINDOW_OFFSET + i)) << (8 * i);
    return id;
}

std::optional<uint64_t> windowNode(const App& app, uint32_t number) {
    for (uint64_t id : app.nodes.at(0).children) {
        const Node& n = app.nodes.at(id);
        if (n.role == "AXWindow" && n.windowNumber && *n.windowNumber == number) return id;
    }
    return std::nullopt;
}

bool within(const App& app, std::optional<uint64_t> id, uint64_t ancestor) {
    while (id) {
        if (*id == ancestor) return true;
        auto it = app.nodes.find(*id);
        if (it == app.nodes.end()) return false;
        id = it->second.parent;
    }
    return false;
}

}  // namespace

Result<RecordBehaviour> parseRecordBehaviour(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "expected {\"refuse\", \"keyIgnored\"}");
    RecordBehaviour b;
    for (const auto& [key, value] : j.items()) {
        if (!key.empty() && key[0] == '#') continue;
        if (key == "refuse") {
            auto rule = parseFailRule(value, path + ".refuse");
            if (!rule) return std::move(rule).error();
            if (rule->code == AXError::Success)
                return loadError(path + ".refuse", "an answer other than 0");
            b.refuse = static_cast<int32_t>(rule->code);
            b.refuseTimes = rule->times;
        } else if (key == "keyboardIgnored") {
            if (!value.is_boolean())
                return loadError(path + ".keyboardIgnored", "expected true or false");
            b.keyboardIgnored = value.get<bool>();
        } else if (key == "keyIgnored") {
            if (!value.is_boolean())
                return loadError(path + ".keyIgnored", "expected true or false");
            b.keyIgnored = value.get<bool>();
        } else if (key == "keyFocus") {
            if (!value.is_object())
                return loadError(path + ".keyFocus", "expected {window: element}");
            for (const auto& [window, element] : value.items()) {
                if (!element.is_string())
                    return loadError(path + ".keyFocus." + window, "expected an element name");
                b.keyFocus[window] = element.get<std::string>();
            }
        } else if (key == "keyDelayMs") {
            if (!value.is_number() || value.get<double>() < 0)
                return loadError(path + ".keyDelayMs", "expected milliseconds, 0 or more");
            b.keyDelayMs = value.get<double>();
        } else {
            return loadError(path, "unknown key \"" + key + "\"");
        }
    }
    return b;
}

json decodeEventRecord(std::string_view bytes) {
    if (bytes.size() != RECORD_BYTES) return {{"type", "unknown"}};
    uint8_t kind = byteAt(bytes, KIND_OFFSET);
    if (kind == KIND_FOCUS) {
        return {{"type", "focus"},
                {"window", windowOf(bytes)},
                {"focus", byteAt(bytes, FOCUS_OFFSET) == 1}};
    }
    if ((kind == 1 || kind == 2) && byteAt(bytes, KEY_FLAG_OFFSET) == KEY_FLAG)
        return {{"type", "make-key"}, {"window", windowOf(bytes)}, {"part", kind}};
    return {{"type", "unknown"}};
}

int32_t postEventRecord(World& world, App& app, std::string_view bytes) {
    RecordBehaviour& b = app.records.behaviour;
    if (b.refuse && b.refuseTimes != 0) {
        if (b.refuseTimes > 0) --b.refuseTimes;
        return *b.refuse;
    }
    json record = decodeEventRecord(bytes);
    if (record["type"] == "focus") {
        auto node = windowNode(app, record["window"].get<uint32_t>());
        if (record["focus"].get<bool>()) {
            app.records.syntheticFocus = node;
            // Keyboard focus held in another window follows; an application without any keeps none.
            if (node && !b.keyboardIgnored && app.focused && !within(app, app.focused, *node)) {
                app.focused = node;
                world.announce(AXElement(app.pid, *node), "AXFocusedUIElementChanged");
            }
        } else if (node && app.records.syntheticFocus == node) {
            app.records.syntheticFocus.reset();
        }
    } else if (record["type"] == "make-key" && record["part"] == 2 && !b.keyIgnored) {
        // Without a delay the schedule applies it before the call answers.
        const auto number = record["window"].get<uint32_t>();
        world.schedule({Effect{{{std::string(KEY_WINDOW_VERB), number}}, b.keyDelayMs / 1000}},
                       AXElement::application(app.pid));
    }
    return 0;
}

void makeKeyWindow(World& world, App& app, uint32_t number) {
    auto node = windowNode(app, number);
    if (!node) return;
    const AXElement window(app.pid, *node);
    if (app.focusedWindow != node) world.announce(window, "AXFocusedWindowChanged");
    if (app.mainWindow != node) world.announce(window, "AXMainWindowChanged");
    app.focusedWindow = node;
    app.mainWindow = node;
    auto focus = app.records.behaviour.keyFocus.find(app.nodes.at(*node).name);
    if (focus == app.records.behaviour.keyFocus.end()) return;
    auto element = world.elementNamed(focus->second);
    if (!element || element->pid() != app.pid || !world.node(*element)) return;
    if (app.focused == element->id()) return;
    app.focused = element->id();
    world.announce(*element, "AXFocusedUIElementChanged");
}

}  // namespace trel::sim
