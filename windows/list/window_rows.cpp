#include "windows/list/window_rows.h"

#include <cmath>

#include "platform/services.h"
#include "platform/windowserver.h"

namespace trel::windows {

using platform::AXDictionary;
using platform::AXValue;

std::optional<std::vector<AXDictionary>> copyWindowRows(uint32_t options) {
    platform::WindowServer* server = platform::services().windowServer;
    if (server == nullptr) return std::nullopt;
    std::optional<AXValue> list = server->copyWindowInfo(options, platform::NULL_WINDOW_ID);
    if (!list || list->array() == nullptr) return std::nullopt;
    std::vector<AXDictionary> rows;
    rows.reserve(list->array()->size());
    for (const AXValue& entry : *list->array()) {
        if (entry.dictionary() == nullptr) return std::nullopt;
        rows.push_back(*entry.dictionary());
    }
    return rows;
}

std::optional<int64_t> exactInteger(const AXValue& value) {
    if (value.kind() == platform::AXValueKind::Float) {
        // A number with a fraction is no whole number, whatever the truncating reading says.
        std::optional<double> d = value.number();
        if (!d || std::trunc(*d) != *d) return std::nullopt;
    }
    return value.integer();
}

namespace {

const AXValue* find(const AXDictionary& row, std::string_view key) {
    auto it = row.find(key);
    return it == row.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<int64_t> rowInteger(const AXDictionary& row, std::string_view key) {
    const AXValue* v = find(row, key);
    return v ? exactInteger(*v) : std::nullopt;
}

std::optional<double> rowNumber(const AXDictionary& row, std::string_view key) {
    const AXValue* v = find(row, key);
    return v ? v->number() : std::nullopt;
}

std::optional<std::string> rowString(const AXDictionary& row, std::string_view key) {
    const AXValue* v = find(row, key);
    if (v == nullptr || v->string() == nullptr) return std::nullopt;
    return *v->string();
}

std::optional<bool> rowBool(const AXDictionary& row, std::string_view key) {
    const AXValue* v = find(row, key);
    if (v == nullptr) return std::nullopt;
    std::optional<double> n = v->number();
    if (!n) return std::nullopt;
    return *n != 0;
}

std::optional<platform::AXRect> rowBounds(const AXDictionary& row) {
    const AXValue* v = find(row, platform::WINDOW_BOUNDS_KEY);
    if (v == nullptr) return std::nullopt;
    return platform::rectFromDictionaryRepresentation(*v);
}

std::optional<platform::RunningApplication> runningApplication(pid_t pid) {
    platform::Workspace* workspace = platform::services().workspace;
    if (workspace == nullptr) return std::nullopt;
    return workspace->application(pid);
}

bool processTrusted() {
    platform::Accessibility* ax = platform::services().ax;
    return ax != nullptr && ax->isProcessTrusted();
}

}  // namespace trel::windows
