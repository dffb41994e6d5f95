#include "sim/world/activity/running_apps.h"

#include <string>

namespace trel::sim {
namespace {

using nlohmann::json;
using platform::AXValue;

// Hands each field of the record to `put`, in one place for every form it takes; texts the
// application lacks and a launch date it has none of are left out.
template <class Put>
void describe(const World& w, const App& a, Put&& put) {
    put("pid", static_cast<int64_t>(a.pid));
    put("policy", a.policy);
    put("active", a.pid == w.front());
    put("hidden", a.hidden);
    auto optional = [&put](const char* key, const std::string& v) {
        if (!v.empty()) put(key, v);
    };
    optional("bundleId", a.bundleId);
    optional("name", a.name);
    optional("bundlePath", a.bundlePath);
    optional("executablePath", a.executablePath);
    if (a.launchDate) put("launchDate", *a.launchDate);
}

struct ToDictionary {
    platform::AXDictionary& out;
    void operator()(const char* key, int64_t v) { out.emplace(key, AXValue::integer(v)); }
    void operator()(const char* key, bool v) { out.emplace(key, AXValue::boolean(v)); }
    void operator()(const char* key, double v) { out.emplace(key, AXValue::floating(v)); }
    void operator()(const char* key, const std::string& v) { out.emplace(key, AXValue(v)); }
};

}  // namespace

const App* runningApp(const World& w, pid_t pid) {
    for (const auto& a : w.apps())
        if (a->running && a->pid == pid) return a.get();
    return nullptr;
}

json runningAppJSON(const World& w, const App& a) {
    json app = json::object();
    describe(w, a, [&app](const char* key, const auto& v) { app[key] = v; });
    return app;
}

AXValue runningAppValue(const World& w, const App& a) {
    platform::AXDictionary out;
    describe(w, a, ToDictionary{out});
    return AXValue(std::move(out));
}

const App* runningAppOf(const World& w, const AXValue& value) {
    const platform::AXElement* e = value.element();
    return e != nullptr ? runningApp(w, e->pid()) : nullptr;
}

}  // namespace trel::sim
