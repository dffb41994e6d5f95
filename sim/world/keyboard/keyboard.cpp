#include "sim/world/keyboard/keyboard.h"

#include <utility>

#include "platform/sim/protocol.h"
#include "sim/world/world_internal.h"

namespace trel::sim {
namespace {

using nlohmann::json;

json usLayer() {
    static const std::pair<int, const char*> keys[] = {
        {0, "a"},   {1, "s"},  {2, "d"},  {3, "f"},  {4, "h"},  {5, "g"},  {6, "z"},  {7, "x"},
        {8, "c"},   {9, "v"},  {11, "b"}, {12, "q"}, {13, "w"}, {14, "e"}, {15, "r"}, {16, "y"},
        {17, "t"},  {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {22, "6"}, {23, "5"}, {24, "="},
        {25, "9"},  {26, "7"}, {27, "-"}, {28, "8"}, {29, "0"}, {30, "]"}, {31, "o"}, {32, "u"},
        {33, "["},  {34, "i"}, {35, "p"}, {37, "l"}, {38, "j"}, {39, "'"}, {40, "k"}, {41, ";"},
        {42, "\\"}, {43, ","}, {44, "/"}, {45, "n"}, {46, "m"}, {47, "."}, {49, " "}, {50, "`"},
    };
    json layer = json::object();
    for (const auto& [code, text] : keys) layer[std::to_string(code)] = text;
    return layer;
}

}  // namespace

KeyboardWorld::KeyboardWorld() : layout_(json{{"layers", {{"0", usLayer()}}}}) {}

Result<void> KeyboardWorld::checkLayout(const json& layout, const std::string& path) {
    if (!layout.is_object() || !layout.contains("layers") || !layout["layers"].is_object())
        return loadError(path, "a layout is {\"layers\": {state: {code: text}}}");
    for (const auto& [state, layer] : layout["layers"].items()) {
        if (state.empty() || state.find_first_not_of("0123456789") != std::string::npos)
            return loadError(path + ".layers", "a layer is named by its modifier state");
        if (!layer.is_object()) return loadError(path + ".layers." + state, "not an object");
        for (const auto& [code, text] : layer.items()) {
            bool digits = !code.empty() && code.size() <= 3 &&
                          code.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || std::stoi(code) > 127)
                return loadError(path + ".layers." + state, "key code 0-127 expected: " + code);
            if (!text.is_string())
                return loadError(path + ".layers." + state + "." + code, "text expected");
        }
    }
    return success();
}

Result<KeyboardWorld> KeyboardWorld::parse(const json& j, const std::string& path) {
    if (!j.is_object()) return loadError(path, "an object expected");
    KeyboardWorld k;
    for (const auto& [key, value] : j.items()) {
        if (key.starts_with("#")) continue;
        if (key != "layout" && key != "fields") return loadError(path, "unknown key " + key);
    }
    if (j.contains("fields")) {
        if (!j["fields"].is_object()) return loadError(path + ".fields", "an object expected");
        for (const auto& [name, decl] : j["fields"].items()) {
            std::string at = path + ".fields." + name;
            if (!decl.is_object()) return loadError(at, "an object expected");
            FieldTyping typing;
            for (const auto& [key, value] : decl.items()) {
                if (key == "maxLength" && value.is_number_integer() && value.get<int64_t>() >= 0)
                    typing.maxLength = value.get<int64_t>();
                else if (key == "ignoresInput" && value.is_boolean())
                    typing.ignoresInput = value.get<bool>();
                else
                    return loadError(at + "." + key, "maxLength (a count) or ignoresInput (bool)");
            }
            k.fields_[name] = typing;
        }
    }
    if (j.contains("layout")) {
        if (j["layout"].is_null()) {
            k.layout_.reset();
        } else {
            TREL_TRY_VOID(checkLayout(j["layout"], path + ".layout"));
            k.layout_ = j["layout"];
        }
    }
    return k;
}

std::optional<json> KeyboardWorld::answer(std::string_view op) const {
    if (op == platform::sim::OP_TIS_LAYOUT) {
        if (!layout_) return json::object();
        return json{{"v", layout_->dump()}, {"gen", generation_}};
    }
    if (op == platform::sim::OP_TIS_GENERATION) return json{{"v", generation_}};
    return std::nullopt;
}

std::optional<std::string> KeyboardWorld::character(uint16_t keyCode,
                                                    uint32_t modifierState) const {
    if (!layout_) return std::nullopt;
    const json& layers = (*layout_)["layers"];
    auto layer = layers.find(std::to_string(modifierState));
    if (layer == layers.end()) layer = layers.find("0");
    if (layer == layers.end()) return std::nullopt;
    auto text = layer->find(std::to_string(keyCode));
    if (text == layer->end() || !text->is_string()) return std::nullopt;
    return text->get<std::string>();
}

const FieldTyping* KeyboardWorld::field(std::string_view name) const {
    auto it = fields_.find(name);
    return it == fields_.end() ? nullptr : &it->second;
}

void KeyboardWorld::select(std::optional<json> layout) {
    layout_ = std::move(layout);
    ++generation_;
}

}  // namespace trel::sim
