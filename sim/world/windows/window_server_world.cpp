#include <algorithm>
#include <array>

#include "platform/sim/codec.h"
#include "platform/windowserver.h"
#include "sim/world/windows/window_server.h"
#include "sim/world/world_internal.h"

namespace trel::sim {

using nlohmann::json;
using platform::AXValue;

namespace {

constexpr std::array<std::string_view, 8> WINDOW_KEYS{"number", "pid",   "owner", "title",
                                                      "bounds", "layer", "alpha", "onScreen"};

bool comment(std::string_view key) {
    return !key.empty() && key[0] == '#';
}

Result<uint32_t> windowNumberAt(const json& j, const std::string& path) {
    if (!j.is_number_integer() || j.get<int64_t>() <= 0 || j.get<int64_t>() > UINT32_MAX)
        return loadError(path, "a window number is a positive 32-bit integer, found " +
                                   platform::sim::dumpLine(j));
    return static_cast<uint32_t>(j.get<int64_t>());
}

// Each key may be null: the row then lacks it.
Result<void> checkWindow(const json& w, const std::string& path) {
    if (!w.is_object()) return loadError(path, "expected a window object");
    for (const auto& [key, value] : w.items()) {
        if (comment(key)) continue;
        if (std::find(WINDOW_KEYS.begin(), WINDOW_KEYS.end(), key) == WINDOW_KEYS.end())
            return loadError(path, "unknown key \"" + key + "\"");
        if (value.is_null() || key == "number") continue;
        const std::string at = path + "." + key;
        bool ok = true;
        if (key == "pid" || key == "layer") ok = value.is_number_integer();
        if (key == "owner" || key == "title") ok = value.is_string();
        if (key == "alpha") ok = value.is_number();
        if (key == "onScreen") ok = value.is_boolean();
        if (key == "bounds") {
            ok = value.is_array() && value.size() == 4 &&
                 std::all_of(value.begin(), value.end(),
                             [](const json& v) { return v.is_number(); });
        }
        if (!ok) return loadError(at, "unexpected value " + platform::sim::dumpLine(value));
    }
    if (!w.contains("number")) return loadError(path, "a window needs a \"number\"");
    return checked(windowNumberAt(w["number"], path + ".number"));
}

void put(platform::AXDictionary& keys, std::string_view key, const json& value) {
    const std::string k(key);
    if (value.is_null()) {
        keys.erase(k);
    } else if (key == platform::WINDOW_BOUNDS_KEY) {
        keys[k] = platform::AXDictionary{{"X", AXValue::floating(value[0].get<double>())},
                                         {"Y", AXValue::floating(value[1].get<double>())},
                                         {"Width", AXValue::floating(value[2].get<double>())},
                                         {"Height", AXValue::floating(value[3].get<double>())}};
    } else if (value.is_boolean()) {
        keys[k] = AXValue::boolean(value.get<bool>());
    } else if (value.is_number_integer() && key != platform::WINDOW_ALPHA_KEY) {
        keys[k] = AXValue::integer(value.get<int64_t>());
    } else if (value.is_number()) {
        keys[k] = AXValue::floating(value.get<double>());
    } else if (value.is_string()) {
        keys[k] = AXValue(value.get<std::string>());
    }
}

}  // namespace

Result<WindowServerWorld> WindowServerWorld::parse(const json& j, const std::string& path) {
    WindowServerWorld w;
    if (!j.is_object()) return loadError(path, "expected an object");
    for (const auto& [key, value] : j.items()) {
        if (comment(key)) continue;
        const std::string at = path + "." + key;
        if (key == "windows") {
            if (!value.is_array()) return loadError(at, "expected an array of windows");
            for (size_t i = 0; i < value.size(); ++i) {
                TREL_TRY_VOID(checkWindow(value[i], at + "[" + std::to_string(i) + "]"));
                w.windows_.push_back({value[i]["number"].get<uint32_t>(), value[i]});
            }
        } else if (key == "order") {
            if (!value.is_array()) return loadError(at, "expected an array of window numbers");
            for (size_t i = 0; i < value.size(); ++i)
                w.order_.push_back(
                    TREL_TRY(windowNumberAt(value[i], at + "[" + std::to_string(i) + "]")));
        } else if (key == "fail") {
            if (!value.is_array()) return loadError(at, "expected an array of window-list options");
            for (const json& o : value) {
                if (!o.is_number_integer() || o.get<int64_t>() < 0 || o.get<int64_t>() > UINT32_MAX)
                    return loadError(at, "window-list options are 32-bit unsigned integers");
                w.failOptions_.insert(o.get<uint32_t>());
            }
        } else {
            return loadError(path, "unknown key \"" + key + "\"");
        }
    }
    return w;
}

int64_t WindowServerWorld::layerOf(const WindowListRow& row) {
    auto it = row.keys.find(platform::WINDOW_LAYER_KEY);
    if (it == row.keys.end()) return 0;
    return it->second.integer().value_or(0);
}

void WindowServerWorld::shape(std::vector<WindowListRow>& rows,
                              const std::function<std::string(pid_t)>& ownerName) const {
    for (const Window& window : windows_) {
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const WindowListRow& r) { return r.number == window.number; });
        if (row == rows.end()) {
            // A window of the window server's own: an ordinary visible opaque window unless told.
            WindowListRow fresh;
            fresh.number = window.number;
            fresh.onScreen = true;
            fresh.keys = {
                {std::string(platform::WINDOW_NUMBER_KEY), AXValue::integer(window.number)},
                {std::string(platform::WINDOW_LAYER_KEY), AXValue::integer(0)},
                {std::string(platform::WINDOW_ALPHA_KEY), AXValue::floating(1.0)},
                {std::string(platform::WINDOW_SHARING_STATE_KEY), AXValue::integer(1)},
                {std::string(platform::WINDOW_IS_ONSCREEN_KEY), AXValue::boolean(true)}};
            if (window.decl.contains("pid") && window.decl["pid"].is_number_integer()) {
                const std::string name = ownerName(window.decl["pid"].get<pid_t>());
                if (!name.empty())
                    fresh.keys[std::string(platform::WINDOW_OWNER_NAME_KEY)] = AXValue(name);
            }
            rows.push_back(std::move(fresh));
            row = rows.end() - 1;
        }
        const json& s = window.decl;
        auto given = [&](const char* key, std::string_view rowKey) {
            if (s.contains(key)) put(row->keys, rowKey, s[key]);
        };
        given("pid", platform::WINDOW_OWNER_PID_KEY);
        given("owner", platform::WINDOW_OWNER_NAME_KEY);
        given("title", platform::WINDOW_NAME_KEY);
        given("bounds", platform::WINDOW_BOUNDS_KEY);
        given("layer", platform::WINDOW_LAYER_KEY);
        given("alpha", platform::WINDOW_ALPHA_KEY);
        given("onScreen", platform::WINDOW_IS_ONSCREEN_KEY);
        if (s.contains("onScreen"))
            row->onScreen = s["onScreen"].is_boolean() && s["onScreen"].get<bool>();
    }

    std::vector<WindowListRow> ordered;
    ordered.reserve(rows.size());
    for (uint32_t number : order_) {
        auto it = std::find_if(rows.begin(), rows.end(), [&](const WindowListRow& r) {
            return r.number == number && r.number != 0;
        });
        if (it == rows.end()) continue;
        ordered.push_back(std::move(*it));
        it->number = 0;  // taken
    }
    for (WindowListRow& r : rows)
        if (r.number != 0) ordered.push_back(std::move(r));
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [](const WindowListRow& a, const WindowListRow& b) { return layerOf(a) > layerOf(b); });
    rows = std::move(ordered);
}

}  // namespace trel::sim
