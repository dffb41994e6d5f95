// The simulator's workspace control (activating, opening and quitting applications, signal 0),
// distributed notifications, the activity feed that observers and event taps read, and the
// control op that injects the user's hardware events.

#include <cerrno>
#include <cstdint>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/events/event_fields.h"
#include "sim/world/simulator.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

// The platform's key-down event type; its time also feeds the older key-down record.
constexpr int64_t EVENT_KEY_DOWN = 10;

App* appWithBundlePath(World& w, const std::string& path) {
    for (const auto& a : w.apps())
        if (!a->bundlePath.empty() ? a->bundlePath == path
                                   : "/Applications/" + a->name + ".app" == path)
            return a.get();
    return nullptr;
}

// A world-file application object without the element names and window numbers, so a second
// instance of it can live beside the first: both are unique across the world.
json withoutNames(json j, bool top = true) {
    if (j.is_array()) {
        for (json& item : j) item = withoutNames(std::move(item), false);
        return j;
    }
    if (!j.is_object()) return j;
    if (top)
        for (const char* key : {"focused", "focusedWindow", "mainWindow", "onLaunch", "onQuit"})
            j.erase(key);
    else
        for (const char* key : {"id", "windowNumber"}) j.erase(key);
    if (j.contains("children")) j["children"] = withoutNames(std::move(j["children"]), false);
    return j;
}

pid_t freePid(World& w) {
    pid_t highest = 1;
    for (const auto& a : w.apps()) highest = std::max(highest, a->pid);
    return highest + 1;
}

bool activatable(const App& a) {
    return a.running && !a.workspace.refuseActivation && a.policy != "prohibited";
}

}  // namespace

json Simulator::activityOp(const json& r, const Peer& peer) {
    const std::string op = proto::stringField(r, "op");
    if (op == proto::OP_WS_OPEN) {
        // The open completes after the application's own delay, slept without the world lock.
        // By bundle path (the workspace's open), or by bundle identifier (the open tool's -b).
        const std::string path = proto::stringField(r, "path");
        const std::string bundleId = proto::stringField(r, "bundleId");
        auto find = [&](World& w) -> App* {
            if (!bundleId.empty()) return w.appByBundle(bundleId);
            return appWithBundlePath(w, path);
        };
        double latency = withWorld([&](World& w) {
            App* a = find(w);
            return a ? a->workspace.openLatencyMs : 0.0;
        });
        if (latency > 0) time_.sleep(latency / 1000.0);
        return withWorld([&](World& w) {
            bool activates = proto::boolField(r, "activates", false);
            json entry = {{"kind", "open"}, {"activates", activates}};
            // An open configuration's other options, when the caller gave them.
            for (const char* option : {"hides", "addsToRecentItems", "createsNewInstance"})
                if (r.contains(option)) entry[option] = proto::boolField(r, option, false);
            for (const char* list : {"arguments", "urls"})
                if (r.contains(list) && r[list].is_array()) entry[list] = r[list];
            const bool newInstance = proto::boolField(r, "createsNewInstance", false);
            if (bundleId.empty())
                entry["path"] = path;
            else
                entry["bundleId"] = bundleId;
            App* a = find(w);
            json answer;
            if (!a || a->workspace.openFails) {
                answer = {{"error", "The application could not be opened."}};
            } else if (!a->running && a->workspace.launchNeverAppears) {
                answer = {{"error", "The application did not finish launching."}};
            } else {
                bool launching = !a->running;
                if (launching) {
                    auto launched = w.launch({{"bundleId", a->bundleId}});
                    if (launched) a = w.app(*launched);
                } else if (newInstance && !a->workspace.singleInstance) {
                    // A second process of a running application, with a pid of its own.
                    json copy = withoutNames(a->source);
                    copy["pid"] = freePid(w);
                    auto launched = w.launch({{"app", copy}});
                    a = launched ? w.app(*launched) : nullptr;
                    launching = a != nullptr;
                }
                if (a && a->running) {
                    if (launching && proto::boolField(r, "hides", false)) a->hidden = true;
                    bool front = (activates && !a->workspace.refuseActivation) ||
                                 (launching && a->workspace.launchTakesFront);
                    if (front) (void)w.setFront(a->pid);
                    answer = {{"pid", a->pid}};
                } else {
                    answer = {{"error", "The application could not be launched."}};
                }
            }
            entry["answer"] = answer;
            w.record(peer.pid, entry);
            return answer;
        });
    }
    return withWorld([&](World& w) -> json {
        if (op == proto::OP_WS_ACTIVATE) {
            auto pid = proto::intField(r, "pid").value_or(0);
            App* a = pid > 0 ? w.runningApp(static_cast<pid_t>(pid)) : nullptr;
            bool ok = a && activatable(*a);
            if (ok) (void)w.setFront(a->pid);
            w.record(peer.pid, {{"kind", "activate"},
                                {"to", pid},
                                {"options", proto::intField(r, "options").value_or(0)},
                                {"answer", ok}});
            return {{"v", ok}};
        }
        if (op == proto::OP_WS_URL) {
            App* a = w.appByBundle(proto::stringField(r, "bundleId"));
            if (!a) return json::object();
            return {
                {"v", a->bundlePath.empty() ? "/Applications/" + a->name + ".app" : a->bundlePath}};
        }
        if (op == proto::OP_WS_BUNDLE_INFO) {
            App* a = appWithBundlePath(w, proto::stringField(r, "path"));
            if (!a || !a->info.is_object()) return json::object();
            return {{"v", a->info}};
        }
        if (op == proto::OP_WS_HIDE) {
            auto pid = proto::intField(r, "pid").value_or(0);
            App* a = pid > 0 ? w.runningApp(static_cast<pid_t>(pid)) : nullptr;
            if (a) a->hidden = true;
            w.record(peer.pid, {{"kind", "hide"}, {"to", pid}, {"answer", a != nullptr}});
            return {{"v", a != nullptr}};
        }
        if (op == proto::OP_WS_TERMINATE) {
            auto pid = proto::intField(r, "pid").value_or(0);
            const bool sent = pid > 0 && pid <= INT32_MAX && w.askToQuit(static_cast<pid_t>(pid));
            w.record(peer.pid, {{"kind", "terminate"}, {"to", pid}, {"answer", sent}});
            return {{"v", sent}};
        }
        if (op == proto::OP_WS_FORCE_TERMINATE) {
            auto pid = proto::intField(r, "pid").value_or(0);
            App* a = pid > 0 && pid <= INT32_MAX ? w.runningApp(static_cast<pid_t>(pid)) : nullptr;
            const bool ended = a && !a->workspace.forceQuitFails && w.quit(a->pid);
            w.record(peer.pid, {{"kind", "force-terminate"}, {"to", pid}, {"answer", ended}});
            return {{"v", ended}};
        }
        if (op == proto::OP_WS_PROBE) {
            auto pid = proto::intField(r, "pid").value_or(0);
            bool exists = pid > 0 && w.runningApp(static_cast<pid_t>(pid)) != nullptr;
            return {{"v", exists ? 0 : ESRCH}};
        }
        if (op == proto::OP_NC_POST) {
            const json& object = proto::field(r, "object");
            json entry = {{"kind", "notification"},
                          {"name", proto::stringField(r, "name")},
                          {"object", object.is_string() ? object : json()}};
            w.activity().push(entry, w.now());
            entry["immediate"] = proto::boolField(r, "immediate", false);
            w.record(peer.pid, entry);
            return {{"ok", true}};
        }
        if (op == proto::OP_FEED_POLL) {
            uint64_t since = static_cast<uint64_t>(
                std::max<int64_t>(0, proto::intField(r, "since").value_or(0)));
            if (proto::stringField(r, "only") == "last") return {{"last", w.activity().last()}};
            return {{"last", w.activity().last()}, {"events", w.activity().since(since)}};
        }
        if (op == proto::OP_EV_TAP)
            return {{"v", w.eventSource().tapCreatable(w.permissions().input.state)}};
        if (op == proto::OP_WORLD_EVENT) {
            auto type = proto::intField(r, "type");
            if (!type || *type < 0)
                return {{"ok", false}, {"error", "world.event needs an event \"type\" number"}};
            json given = json::object();
            if (const json& f = proto::field(r, "fields"); !f.is_null()) {
                auto parsed = parseEventFields(f, "fields");
                if (!parsed) return {{"ok", false}, {"error", parsed.error().message}};
                given = std::move(*parsed);
            }
            const json& source = proto::field(r, "sourcePid");
            auto sourcePid = proto::intField(r, "sourcePid");
            if (!source.is_null() && (!sourcePid || *sourcePid < 0 || *sourcePid > INT32_MAX))
                return {{"ok", false}, {"error", "world.event \"sourcePid\" is a process id"}};
            const json& location = proto::field(r, "location");
            json fields = tappedEventFields(w, *type, location, given,
                                            static_cast<pid_t>(sourcePid.value_or(0)));
            // An event a process posted is no hardware input.
            const std::string sourceKey = std::to_string(EVENT_FIELD_SOURCE_UNIX_PROCESS_ID);
            const auto flags = proto::intField(r, "flags").value_or(0);
            if (fields.value(sourceKey, int64_t{0}) == 0) {
                double at =
                    w.now() - std::max(0.0, proto::numberField(r, "agoMs").value_or(0)) / 1000;
                w.activity().noteInput(*type, at);
                if (*type == EVENT_KEY_DOWN)
                    w.userInput().lastKeyDown =
                        std::max(w.userInput().lastKeyDown.value_or(at), at);
                w.eventSource().noteHardwareEvent(*type, static_cast<uint64_t>(flags));
            }
            // An event the taps miss still happened: the state and the counters have it.
            if (proto::boolField(r, "unseen", false)) return {{"ok", true}};
            json input = {{"kind", "input"},
                          {"type", *type},
                          {"keyCode", proto::intField(r, "keyCode").value_or(0)},
                          {"flags", flags}};
            // The system may switch a tap off without telling its callback.
            if (proto::boolField(r, "silent", false)) input["silent"] = true;
            // Mouse and scroll-wheel events happen at a place on the screen.
            if (location.is_array()) input["location"] = location;
            if (!fields.empty()) input["fields"] = std::move(fields);
            w.activity().push(std::move(input), w.now());
            return {{"ok", true}};
        }
        return {{"error", "unknown-op"}};
    });
}

}  // namespace trel::sim
