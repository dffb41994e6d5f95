#pragma once
// What the scripted applications share: reading their keys of a world file, and comparing names
// as the applications do (case folded).

#include <initializer_list>
#include <string>
#include <string_view>

#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "sim/world/world_internal.h"

namespace trel::sim::scripted {

// An object with none but the keys named; a key starting with "#" is a note and passes.
inline Result<void> onlyKeys(const nlohmann::json& j, const std::string& path,
                             std::initializer_list<std::string_view> keys) {
    if (!j.is_object()) return loadError(path, "expected an object");
    for (const auto& [key, value] : j.items()) {
        if (!key.empty() && key[0] == '#') continue;
        bool known = false;
        for (auto k : keys) known = known || k == key;
        if (!known) return loadError(path, "unknown key \"" + key + "\"");
    }
    return success();
}

// A text key; `fallback` when it is absent.
inline Result<std::string> text(const nlohmann::json& j, const char* key, const std::string& path,
                                std::string fallback = "") {
    if (!j.contains(key)) return fallback;
    if (!j[key].is_string()) return loadError(path + "." + key, "expected a string");
    return j[key].get<std::string>();
}

inline std::string folded(std::string_view s) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    std::string out;
    u.foldCase().toUTF8String(out);
    return out;
}

inline bool containsFolded(std::string_view hay, std::string_view needle) {
    return folded(hay).find(folded(needle)) != std::string::npos;
}

}  // namespace trel::sim::scripted
