// The world file: JSON in, a World out, with errors that name the offending place
// ("apps[0].children[2].attrs.AXValue: …").

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

#include "platform/sim/codec.h"
#include "sim/world/accessibility/ax_structure.h"
#include "sim/world/accessibility/text_layout.h"
#include "sim/world/audio/device_domains.h"
#include "sim/world/events/posted_events.h"
#include "sim/world/world.h"
#include "sim/world/world_internal.h"

namespace trel::sim {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 23> NODE_KEYS{
    "id", "role", "subrole", "frame", "attrs", "settable", "actions", "params", "children", "fail",
    "failCalls", "onSet", "multiExtra", "windowNumber", "layer", "hierarchy", "image", "hover",
    "onEvent", "textLayout", "drift",
    // accessibility search: the element answers the search predicate; its own latency
    "searchPredicate", "elementLatencyMs"};
// The answer shapes a node's bulk-copy entry can take (sim/README.md).
constexpr std::array<std::string_view, 7> HIERARCHY_KEYS{
    "incomplete", "entry", "record", "count", "answer", "orphans", "strayKey"};
constexpr std::array<std::string_view, 21> APP_KEYS{
    "pid",     "bundleId",      "name",       "bundlePath", "executablePath", "policy",
    "hidden",  "front",         "running",    "latencyMs",  "unresponsive",   "failAll",
    "focused", "focusedWindow", "mainWindow", "records",    "workspace",      "launchDate",
    "onQuit",  "onLaunch",      "info"};
constexpr std::array<std::string_view, 25> WORLD_KEYS{
    "apps",   "front",      "permissions", "symbols",    "input",      "displays", "windowServer",
    "sysctl", "keyboard",   "axFront",     "pasteboard", "recognizer", "locale",   "eventSource",
    "clock",  "eventStore", "contacts",    "automation", "notes",      "messages", "screenCapture",
    "audio",  "registry",   "mail",        "fileSearch"};
// The music players, places and what captures: domains that live beside the World.
constexpr std::array<std::string_view, 3> DOMAIN_KEYS{"players", "places", "media"};
constexpr std::array<std::string_view, 10> EFFECT_VERBS{
    "set", "add", "remove", "front", "focus", "copy", "pasteboard", "announce", "quit", "latency"};
// The arguments of the copying verbs besides "on".
constexpr std::array<std::string_view, 4> COPY_KEYS{"from", "into", "as", "prefix"};
constexpr std::array<std::string_view, 3> POLICIES{"regular", "accessory", "prohibited"};

template <size_t N>
bool oneOf(std::string_view key, const std::array<std::string_view, N>& keys) {
    for (auto k : keys)
        if (k == key) return true;
    return false;
}

// Keys starting with "#" are comments, anywhere.
bool isComment(std::string_view key) {
    return !key.empty() && key[0] == '#';
}

Result<void> requireType(const json& j, bool ok, const std::string& path, const char* what) {
    if (!ok)
        return loadError(path,
                         std::string("expected ") + what + ", found " + platform::sim::dumpLine(j));
    return success();
}

Result<std::string> stringAt(const json& j, const std::string& path) {
    TREL_TRY_VOID(requireType(j, j.is_string(), path, "a string"));
    return j.get<std::string>();
}

Result<bool> boolAt(const json& j, const std::string& path) {
    TREL_TRY_VOID(requireType(j, j.is_boolean(), path, "true or false"));
    return j.get<bool>();
}

Result<int64_t> intAt(const json& j, const std::string& path) {
    bool ok = j.is_number_integer() &&
              (!j.is_number_unsigned() ||
               j.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    TREL_TRY_VOID(requireType(j, ok, path, "an integer"));
    return j.get<int64_t>();
}

Result<std::vector<std::string>> stringsAt(const json& j, const std::string& path) {
    TREL_TRY_VOID(requireType(j, j.is_array(), path, "an array of strings"));
    std::vector<std::string> out;
    for (size_t i = 0; i < j.size(); ++i)
        out.push_back(TREL_TRY(stringAt(j[i], path + "[" + std::to_string(i) + "]")));
    return out;
}

Result<pid_t> pidAt(const json& j, const std::string& path) {
    int64_t pid = TREL_TRY(intAt(j, path));
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return loadError(path, "a pid is a positive integer");
    return static_cast<pid_t>(pid);
}

Result<void> checkKeys(const json& j, const std::string& path,
                       const std::function<bool(std::string_view)>& known) {
    for (const auto& [key, value] : j.items()) {
        if (isComment(key) || known(key)) continue;
        return loadError(path, "unknown key \"" + key + "\"");
    }
    return success();
}

}  // namespace

Error loadError(const std::string& path, const std::string& message) {
    return Error::make(ErrorDomain::Sim, 0, "world",
                       (path.empty() ? "world" : path) + ": " + message);
}

// A failure rule: a code, or {"code":c,"times":n}.
Result<FailRule> parseFailRule(const json& j, const std::string& path) {
    FailRule rule;
    if (j.is_object()) {
        TREL_TRY_VOID(
            checkKeys(j, path, [](std::string_view k) { return k == "code" || k == "times"; }));
        if (!j.contains("code")) return loadError(path, "a failure needs a \"code\"");
        rule.code = static_cast<AXError>(TREL_TRY(intAt(j["code"], path + ".code")));
        if (j.contains("times")) {
            rule.times = TREL_TRY(intAt(j["times"], path + ".times"));
            if (rule.times < 0) return loadError(path + ".times", "must not be negative");
        }
        return rule;
    }
    int64_t code = TREL_TRY(intAt(j, path));
    if (code < std::numeric_limits<int32_t>::min() || code > std::numeric_limits<int32_t>::max())
        return loadError(path, "not an error code");
    rule.code = static_cast<AXError>(code);
    return rule;
}

Result<std::vector<Effect>> parseEffects(const json& j, const std::string& path) {
    TREL_TRY_VOID(requireType(j, j.is_array(), path, "an array of effects"));
    std::vector<Effect> out;
    for (size_t i = 0; i < j.size(); ++i) {
        std::string at = path + "[" + std::to_string(i) + "]";
        const json& e = j[i];
        TREL_TRY_VOID(requireType(e, e.is_object(), at, "an effect object"));
        std::string verb;
        for (const auto& [key, value] : e.items()) {
            if (isComment(key) || key == "after" || key == "on" || key == "to" || key == "at" ||
                oneOf(key, COPY_KEYS))
                continue;
            if (!oneOf(key, EFFECT_VERBS)) return loadError(at, "unknown effect \"" + key + "\"");
            if (!verb.empty())
                return loadError(at,
                                 "one effect per object (\"" + verb + "\" and \"" + key + "\")");
            verb = key;
        }
        if (verb.empty())
            return loadError(at, "an effect needs one of set, add, remove, front, focus");
        const json& arg = e[verb];
        if (verb == "set") {
            TREL_TRY_VOID(
                requireType(arg, arg.is_object(), at + ".set", "an object of attributes"));
        } else if (verb == "add") {
            TREL_TRY_VOID(checked(parseNode(arg, at + ".add")));
        } else if (verb == "front" || verb == "quit") {
            TREL_TRY_VOID(requireType(arg, arg.is_string() || arg.is_number_integer(),
                                      at + "." + verb, "a pid or a bundle id"));
        } else if (verb == "latency") {
            // As world.latency takes them: how long the application takes, whether it answers.
            TREL_TRY_VOID(requireType(arg, arg.is_object(), at + ".latency",
                                      "an object of \"ms\" and \"unresponsive\""));
            TREL_TRY_VOID(checkKeys(arg, at + ".latency", [](std::string_view k) {
                return k == "ms" || k == "unresponsive";
            }));
            if (arg.contains("ms") && (!arg["ms"].is_number() || arg["ms"].get<double>() < 0))
                return loadError(at + ".latency.ms", "milliseconds, not negative");
            if (arg.contains("unresponsive"))
                TREL_TRY_VOID(checked(boolAt(arg["unresponsive"], at + ".latency.unresponsive")));
        } else {
            TREL_TRY_VOID(checked(stringAt(arg, at + "." + verb)));
        }
        if (e.contains("on")) TREL_TRY_VOID(checked(stringAt(e["on"], at + ".on")));
        if (e.contains("to")) TREL_TRY_VOID(checked(stringAt(e["to"], at + ".to")));
        if (e.contains("at")) TREL_TRY_VOID(checked(intAt(e["at"], at + ".at")));
        for (std::string_view key : COPY_KEYS) {
            const std::string k(key);
            if (e.contains(k)) TREL_TRY_VOID(checked(stringAt(e[k], at + "." + k)));
        }
        if (e.contains("as") && e["as"] != "url" && e["as"] != "text")
            return loadError(at + ".as", "\"url\" or \"text\"");
        Effect effect;
        effect.decl = e;
        if (e.contains("after")) {
            const json& after = e["after"];
            if (!after.is_number() || after.get<double>() < 0)
                return loadError(at + ".after", "milliseconds, not negative");
            effect.after = after.get<double>() / 1000.0;
        }
        out.push_back(std::move(effect));
    }
    return out;
}

Result<NodeDecl> parseNode(const json& j, const std::string& path, NodeKind kind) {
    TREL_TRY_VOID(requireType(j, j.is_object(), path, "an element object"));
    TREL_TRY_VOID(checkKeys(j, path, [kind](std::string_view k) {
        if (kind == NodeKind::Application)
            return (oneOf(k, NODE_KEYS) && k != "role" && k != "subrole" && k != "frame") ||
                   oneOf(k, APP_KEYS);
        return oneOf(k, NODE_KEYS);
    }));
    NodeDecl decl;
    decl.path = path;
    if (j.contains("id")) {
        decl.name = TREL_TRY(stringAt(j["id"], path + ".id"));
        if (decl.name.empty()) return loadError(path + ".id", "an id is not empty");
    }
    if (j.contains("role")) decl.role = TREL_TRY(stringAt(j["role"], path + ".role"));
    if (j.contains("subrole")) decl.subrole = TREL_TRY(stringAt(j["subrole"], path + ".subrole"));
    if (j.contains("frame")) {
        const json& f = j["frame"];
        bool ok = f.is_array() && f.size() == 4;
        for (size_t i = 0; ok && i < 4; ++i) ok = f[i].is_number();
        TREL_TRY_VOID(requireType(f, ok, path + ".frame", "[x,y,w,h]"));
        decl.frame = std::array<double, 4>{f[0].get<double>(), f[1].get<double>(),
                                           f[2].get<double>(), f[3].get<double>()};
    }
    if (j.contains("attrs")) {
        decl.attrs = j["attrs"];
        TREL_TRY_VOID(
            requireType(decl.attrs, decl.attrs.is_object(), path + ".attrs", "an object"));
        // Element names resolve once the whole world is known; here only the shape is checked.
        for (const auto& [name, value] : decl.attrs.items()) {
            auto shape = platform::sim::decodeValue(
                value, [](const json&) { return std::optional<AXElement>(AXElement(0, 0)); });
            if (!shape) return loadError(path + ".attrs." + name, shape.error().message);
        }
    }
    if (j.contains("settable")) {
        for (auto& n : TREL_TRY(stringsAt(j["settable"], path + ".settable")))
            decl.settable.insert(n);
    }
    if (j.contains("actions")) {
        const json& a = j["actions"];
        if (a.is_array()) {
            decl.actions = TREL_TRY(stringsAt(a, path + ".actions"));
        } else {
            TREL_TRY_VOID(requireType(a, a.is_object(), path + ".actions",
                                      "an array of names or an object of name -> effects"));
            for (const auto& [name, effects] : a.items()) {
                if (isComment(name)) continue;
                decl.actions.push_back(name);
                decl.onAction[name] = TREL_TRY(parseEffects(effects, path + ".actions." + name));
            }
        }
    }
    if (j.contains("onSet")) {
        const json& o = j["onSet"];
        TREL_TRY_VOID(
            requireType(o, o.is_object(), path + ".onSet", "an object of attribute -> effects"));
        for (const auto& [name, effects] : o.items()) {
            if (isComment(name)) continue;
            decl.onSet[name] = TREL_TRY(parseEffects(effects, path + ".onSet." + name));
        }
    }
    if (j.contains("params")) {
        decl.params = j["params"];
        TREL_TRY_VOID(
            requireType(decl.params, decl.params.is_object(), path + ".params", "an object"));
    }
    if (j.contains("fail")) {
        const json& f = j["fail"];
        if (f.is_object() && !f.contains("code")) {
            for (const auto& [name, rule] : f.items()) {
                if (isComment(name)) continue;
                auto r = TREL_TRY(parseFailRule(rule, path + ".fail." + name));
                if (name == "*") {
                    decl.fail = r;
                } else {
                    decl.failNames[name] = r;
                }
            }
        } else {
            decl.fail = TREL_TRY(parseFailRule(f, path + ".fail"));
        }
    }
    if (j.contains("failCalls")) {
        const json& f = j["failCalls"];
        TREL_TRY_VOID(
            requireType(f, f.is_object(), path + ".failCalls", "an object of call -> failure"));
        for (const auto& [name, rule] : f.items()) {
            if (isComment(name)) continue;
            decl.failCalls[name] = TREL_TRY(parseFailRule(rule, path + ".failCalls." + name));
        }
    }
    if (j.contains("multiExtra"))
        decl.multiExtra = TREL_TRY(intAt(j["multiExtra"], path + ".multiExtra"));
    if (j.contains("searchPredicate"))
        decl.searchPredicate = TREL_TRY(boolAt(j["searchPredicate"], path + ".searchPredicate"));
    if (j.contains("elementLatencyMs")) {
        const json& l = j["elementLatencyMs"];
        if (!l.is_number() || l.get<double>() < 0)
            return loadError(path + ".elementLatencyMs", "milliseconds, not negative");
        decl.latencyMs = l.get<double>();
    }
    if (j.contains("windowNumber")) {
        int64_t n = TREL_TRY(intAt(j["windowNumber"], path + ".windowNumber"));
        if (n < 0 || n > std::numeric_limits<uint32_t>::max())
            return loadError(path + ".windowNumber",
                             "a window number is a 32-bit unsigned integer");
        decl.windowNumber = n;
    }
    if (j.contains("layer")) decl.layer = TREL_TRY(intAt(j["layer"], path + ".layer"));
    if (j.contains("drift")) {
        const json& d = j["drift"];
        TREL_TRY_VOID(
            requireType(d, d.is_array() && d.size() == 2 && d[0].is_number() && d[1].is_number(),
                        path + ".drift", "[dx, dy]"));
        decl.drift = platform::AXPoint{d[0].get<double>(), d[1].get<double>()};
    }
    if (j.contains("textLayout"))
        decl.textLayout = TREL_TRY(parseTextLayout(j["textLayout"], path + ".textLayout"));
    if (j.contains("hierarchy")) {
        const json& h = j["hierarchy"];
        TREL_TRY_VOID(requireType(h, h.is_object(), path + ".hierarchy", "an object"));
        TREL_TRY_VOID(checkKeys(h, path + ".hierarchy",
                                [](std::string_view k) { return oneOf(k, HIERARCHY_KEYS); }));
        decl.hierarchy = h;
    }
    if (j.contains("image")) decl.image = TREL_TRY(parseWindowImage(j["image"], path + ".image"));
    if (j.contains("hover")) decl.hover = TREL_TRY(parseHover(j["hover"], path + ".hover"));
    if (j.contains("onEvent"))
        decl.onEvent = TREL_TRY(parseEventEffects(j["onEvent"], path + ".onEvent"));
    if (j.contains("children")) {
        const json& c = j["children"];
        TREL_TRY_VOID(requireType(c, c.is_array(), path + ".children", "an array of elements"));
        for (size_t i = 0; i < c.size(); ++i)
            decl.children.push_back(
                TREL_TRY(parseNode(c[i], path + ".children[" + std::to_string(i) + "]")));
    }
    return decl;
}

struct World::Loader {
    // Pass one: ids, names and the tree. Values wait for pass two, when every name is known.
    static Result<void> instantiate(World& w, App& app, const NodeDecl& decl,
                                    std::optional<uint64_t> parent,
                                    std::vector<std::pair<uint64_t, const NodeDecl*>>& made,
                                    std::optional<size_t> at = std::nullopt) {
        uint64_t id = parent ? w.nextId_++ : 0;
        if (!decl.name.empty()) {
            if (w.names_.count(decl.name))
                return loadError(decl.path, "duplicate id \"" + decl.name + "\"");
            w.names_.emplace(decl.name, AXElement(app.pid, id));
        }
        Node n;
        n.id = id;
        n.name = decl.name;
        n.parent = parent;
        n.role = parent ? decl.role : "AXApplication";
        n.subrole = decl.subrole;
        n.settable = decl.settable;
        n.actions = decl.actions;
        for (const auto& [k, v] : decl.onAction) n.onAction.emplace(k, v);
        for (const auto& [k, v] : decl.onSet) n.onSet.emplace(k, v);
        n.fail = decl.fail;
        for (const auto& [k, v] : decl.failNames) n.failNames.emplace(k, v);
        for (const auto& [k, v] : decl.failCalls) n.failCalls.emplace(k, v);
        n.multiExtra = decl.multiExtra;
        n.searchPredicate = decl.searchPredicate;
        n.latencyMs = decl.latencyMs;
        n.windowNumber = decl.windowNumber;
        n.layer = decl.layer;
        n.drift = decl.drift;
        n.textLayout = decl.textLayout;
        n.hierarchy = decl.hierarchy;
        n.image = decl.image;
        n.hover = decl.hover;
        n.onEvent = decl.onEvent;
        app.nodes.emplace(id, std::move(n));
        if (parent) {
            auto& siblings = app.nodes[*parent].children;
            if (at && *at < siblings.size()) {
                siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(*at), id);
            } else {
                siblings.push_back(id);
            }
        }
        made.emplace_back(id, &decl);
        for (const auto& child : decl.children) TREL_TRY_VOID(instantiate(w, app, child, id, made));
        return success();
    }

    // Pass two: attribute and parameterised values, with element names resolved.
    static Result<void> resolve(World& w, App& app,
                                const std::vector<std::pair<uint64_t, const NodeDecl*>>& made) {
        for (const auto& [id, decl] : made) {
            Node& n = app.nodes[id];
            if (decl->frame) {
                const auto& f = *decl->frame;
                n.attributes["AXPosition"] = AXValue(platform::AXPoint{f[0], f[1]});
                n.attributes["AXSize"] = AXValue(platform::AXSize{f[2], f[3]});
            }
            for (const auto& [name, value] : decl->attrs.items()) {
                if (isComment(name)) continue;
                n.attributes[name] = TREL_TRY(w.decodeNamed(value, decl->path + ".attrs." + name));
            }
            for (const auto& [name, value] : decl->params.items()) {
                if (isComment(name)) continue;
                n.parameterized[name] =
                    TREL_TRY(w.decodeNamed(value, decl->path + ".params." + name));
            }
        }
        return success();
    }

    static Result<std::optional<uint64_t>> nodeNamed(World& w, App& app, const json& j,
                                                     const std::string& key,
                                                     const std::string& path) {
        if (!j.contains(key)) return std::optional<uint64_t>();
        std::string name = TREL_TRY(stringAt(j[key], path + "." + key));
        auto e = w.elementNamed(name);
        if (!e || e->pid() != app.pid)
            return loadError(path + "." + key, "no element \"" + name + "\" in this application");
        return std::optional<uint64_t>(e->id());
    }

    // One application: its fields and tree (pass one). Values are resolved by the caller.
    // `replacing`: an application that quit, which this launch takes the place of.
    static Result<App*> addApp(World& w, const json& j, const std::string& path,
                               std::optional<pid_t> pidOverride,
                               std::vector<std::pair<uint64_t, const NodeDecl*>>& made,
                               std::deque<NodeDecl>& decls, App* replacing = nullptr) {
        decls.push_back(TREL_TRY(parseNode(j, path, NodeKind::Application)));
        const NodeDecl& decl = decls.back();
        auto app = std::make_unique<App>();
        if (pidOverride) {
            app->pid = *pidOverride;
        } else {
            if (!j.contains("pid")) return loadError(path, "an application needs a \"pid\"");
            app->pid = TREL_TRY(pidAt(j["pid"], path + ".pid"));
        }
        if (App* existing = w.app(app->pid); existing && existing->running)
            return loadError(path + ".pid",
                             "pid " + std::to_string(app->pid) + " already runs an application");
        auto str = [&](const char* key, std::string& out) -> Result<void> {
            if (j.contains(key)) out = TREL_TRY(stringAt(j[key], path + "." + key));
            return success();
        };
        TREL_TRY_VOID(str("bundleId", app->bundleId));
        TREL_TRY_VOID(str("name", app->name));
        TREL_TRY_VOID(str("bundlePath", app->bundlePath));
        TREL_TRY_VOID(str("executablePath", app->executablePath));
        TREL_TRY_VOID(str("policy", app->policy));
        if (!oneOf(app->policy, POLICIES))
            return loadError(path + ".policy", "regular, accessory or prohibited");
        if (j.contains("hidden")) app->hidden = TREL_TRY(boolAt(j["hidden"], path + ".hidden"));
        if (j.contains("running")) app->running = TREL_TRY(boolAt(j["running"], path + ".running"));
        if (j.contains("front")) TREL_TRY_VOID(checked(boolAt(j["front"], path + ".front")));
        if (j.contains("latencyMs")) {
            const json& l = j["latencyMs"];
            if (!l.is_number() || l.get<double>() < 0)
                return loadError(path + ".latencyMs", "milliseconds, not negative");
            app->latencyMs = l.get<double>();
        }
        if (j.contains("unresponsive"))
            app->unresponsive = TREL_TRY(boolAt(j["unresponsive"], path + ".unresponsive"));
        if (j.contains("failAll"))
            app->failAll = TREL_TRY(parseFailRule(j["failAll"], path + ".failAll"));
        if (j.contains("records"))
            app->records.behaviour =
                TREL_TRY(parseRecordBehaviour(j["records"], path + ".records"));
        if (j.contains("workspace"))
            app->workspace = TREL_TRY(parseWorkspaceBehaviour(j["workspace"], path + ".workspace"));
        if (j.contains("launchDate")) {
            const json& d = j["launchDate"];
            if (!d.is_number()) return loadError(path + ".launchDate", "seconds since 1970");
            app->launchDate = d.get<double>();
        }
        if (j.contains("onQuit"))
            app->onQuit = TREL_TRY(parseEffects(j["onQuit"], path + ".onQuit"));
        if (j.contains("onLaunch"))
            app->onLaunch = TREL_TRY(parseEffects(j["onLaunch"], path + ".onLaunch"));
        if (j.contains("info")) {
            if (!j["info"].is_object())
                return loadError(path + ".info", "an information dictionary (an object)");
            app->info = j["info"];
        }
        app->source = j;
        app->source.erase("running");
        app->source.erase("front");
        // A relaunch replaces the quit instance, and comes last in launch order.
        if (App* old = replacing ? replacing : w.app(app->pid)) {
            w.forgetNames(*old);
            std::erase_if(w.apps_, [old](const auto& a) { return a.get() == old; });
        }
        w.apps_.push_back(std::move(app));
        App& a = *w.apps_.back();
        TREL_TRY_VOID(instantiate(w, a, decl, std::nullopt, made));
        return &a;
    }

    static Result<void> focusOf(World& w, App& app, const std::string& path) {
        const json& j = app.source;
        app.focused = TREL_TRY(nodeNamed(w, app, j, "focused", path));
        app.focusedWindow = TREL_TRY(nodeNamed(w, app, j, "focusedWindow", path));
        app.mainWindow = TREL_TRY(nodeNamed(w, app, j, "mainWindow", path));
        return success();
    }

    static Result<PermissionState> permission(const json& j, PermissionState current,
                                              const std::string& path) {
        if (j.is_boolean()) {
            bool b = j.get<bool>();
            return PermissionState{b, b, b};
        }
        TREL_TRY_VOID(requireType(j, j.is_object(), path,
                                  "true, false or {\"state\",\"request\",\"after\"}"));
        TREL_TRY_VOID(checkKeys(j, path, [](std::string_view k) {
            return k == "state" || k == "request" || k == "after";
        }));
        PermissionState p = current;
        if (j.contains("state")) p.state = TREL_TRY(boolAt(j["state"], path + ".state"));
        p.request =
            j.contains("request") ? TREL_TRY(boolAt(j["request"], path + ".request")) : p.state;
        p.after = j.contains("after") ? TREL_TRY(boolAt(j["after"], path + ".after"))
                                      : (p.state || p.request);
        return p;
    }

    static Result<void> permissions(World& w, const json& j, const std::string& path) {
        TREL_TRY_VOID(requireType(j, j.is_object(), path, "an object"));
        TREL_TRY_VOID(checkKeys(j, path, [](std::string_view k) {
            return k == "accessibility" || k == "screen" || k == "input" || k == "microphone";
        }));
        Permissions p = w.permissions_;
        if (j.contains("accessibility"))
            p.accessibility = TREL_TRY(boolAt(j["accessibility"], path + ".accessibility"));
        if (j.contains("screen"))
            p.screen = TREL_TRY(permission(j["screen"], p.screen, path + ".screen"));
        if (j.contains("input"))
            p.input = TREL_TRY(permission(j["input"], p.input, path + ".input"));
        if (j.contains("microphone"))
            p.microphone = TREL_TRY(intAt(j["microphone"], path + ".microphone"));
        w.permissions_ = p;
        return success();
    }

    static Result<void> symbols(World& w, const json& j, const std::string& path) {
        TREL_TRY_VOID(requireType(j, j.is_object(), path, "an object"));
        TREL_TRY_VOID(checkKeys(j, path, [](std::string_view k) {
            return k == "default" || k == "images" || k == "constants";
        }));
        SymbolTable t;
        if (j.contains("default"))
            t.defaults = TREL_TRY(stringsAt(j["default"], path + ".default"));
        if (j.contains("images")) {
            const json& images = j["images"];
            TREL_TRY_VOID(requireType(images, images.is_object(), path + ".images",
                                      "an object of path -> names"));
            for (const auto& [image, names] : images.items())
                t.images[image] = TREL_TRY(stringsAt(names, path + ".images." + image));
        }
        if (j.contains("constants")) {
            const json& c = j["constants"];
            TREL_TRY_VOID(
                requireType(c, c.is_object(), path + ".constants", "an object of name -> text"));
            for (const auto& [name, text] : c.items())
                t.constants[name] = TREL_TRY(stringAt(text, path + ".constants." + name));
        }
        w.symbols_ = std::move(t);
        return success();
    }

    static Result<void> load(World& w, const json& j) {
        TREL_TRY_VOID(requireType(j, j.is_object(), "", "a world object"));
        TREL_TRY_VOID(checkKeys(j, "world", [](std::string_view k) {
            return oneOf(k, WORLD_KEYS) || oneOf(k, DOMAIN_KEYS);
        }));
        std::vector<std::pair<App*, std::vector<std::pair<uint64_t, const NodeDecl*>>>> made;
        std::deque<NodeDecl> decls;
        if (j.contains("apps")) {
            const json& apps = j["apps"];
            TREL_TRY_VOID(requireType(apps, apps.is_array(), "apps", "an array of applications"));
            for (size_t i = 0; i < apps.size(); ++i) {
                std::vector<std::pair<uint64_t, const NodeDecl*>> nodes;
                App* app = TREL_TRY(addApp(w, apps[i], "apps[" + std::to_string(i) + "]",
                                           std::nullopt, nodes, decls));
                // A later entry of the same pid takes the place of one that is not running, as
                // a launch does: the earlier one is gone, and nothing of it is resolved.
                for (auto& [earlier, _] : made)
                    if (earlier && std::none_of(w.apps_.begin(), w.apps_.end(),
                                                [&](const auto& a) { return a.get() == earlier; }))
                        earlier = nullptr;
                made.emplace_back(app, std::move(nodes));
            }
        }
        for (size_t i = 0; i < made.size(); ++i) {
            std::string path = "apps[" + std::to_string(i) + "]";
            if (!made[i].first) continue;
            TREL_TRY_VOID(resolve(w, *made[i].first, made[i].second));
            TREL_TRY_VOID(focusOf(w, *made[i].first, path));
        }
        const json& apps = j.value("apps", json::array());
        for (size_t i = 0; i < apps.size(); ++i) {
            if (!apps[i].value("front", false)) continue;
            if (w.front_ != 0)
                return loadError("apps[" + std::to_string(i) + "].front",
                                 "only one application is in front");
            if (!made[i].first)
                return loadError("apps[" + std::to_string(i) + "].front",
                                 "the front application is not running");
            w.front_ = made[i].first->pid;
        }
        if (j.contains("front")) {
            if (w.front_ != 0)
                return loadError("front",
                                 "the front application is already chosen by \"front\": true");
            const json& f = j["front"];
            App* app = f.is_string()           ? w.appByBundle(f.get<std::string>())
                       : f.is_number_integer() ? w.app(f.get<pid_t>())
                                               : nullptr;
            if (!app) return loadError("front", "no application " + platform::sim::dumpLine(f));
            w.front_ = app->pid;
        }
        if (App* front = w.app(w.front_); front && !front->running)
            return loadError("front", "the front application is not running");
        if (j.contains("axFront")) {
            const json& f = j["axFront"];
            if (f.is_number_integer() && f.get<int64_t>() == 0) {
                w.axFront_ = 0;
            } else {
                App* app = f.is_string()           ? w.appByBundle(f.get<std::string>())
                           : f.is_number_integer() ? w.app(f.get<pid_t>())
                                                   : nullptr;
                if (!app)
                    return loadError("axFront", "no application " + platform::sim::dumpLine(f));
                w.axFront_ = app->pid;
            }
        }
        if (j.contains("permissions"))
            TREL_TRY_VOID(permissions(w, j["permissions"], "permissions"));
        if (j.contains("symbols")) TREL_TRY_VOID(symbols(w, j["symbols"], "symbols"));
        if (j.contains("input"))
            TREL_TRY_VOID(applyUserInput(w.userInput_, j["input"], w.now_, "input", false));
        if (j.contains("displays"))
            w.displays_ = TREL_TRY(DisplayWorld::parse(j["displays"], "displays"));
        if (j.contains("windowServer"))
            w.windowServer_ = TREL_TRY(WindowServerWorld::parse(j["windowServer"], "windowServer"));
        if (j.contains("sysctl")) w.system_ = TREL_TRY(SystemWorld::parse(j["sysctl"], "sysctl"));
        if (j.contains("keyboard"))
            w.keyboard_ = TREL_TRY(KeyboardWorld::parse(j["keyboard"], "keyboard"));
        if (j.contains("pasteboard"))
            w.pasteboard_ = TREL_TRY(PasteboardWorld::parse(j["pasteboard"], "pasteboard"));
        if (j.contains("recognizer"))
            w.recognizer_ = TREL_TRY(RecognizerWorld::parse(j["recognizer"], "recognizer"));
        if (j.contains("locale")) TREL_TRY_VOID(w.recognizer_.parseLocale(j["locale"], "locale"));
        if (j.contains("eventSource"))
            TREL_TRY_VOID(w.eventSource_.apply(j["eventSource"], "eventSource"));
        w.stores_ = TREL_TRY(LocalStores::parse(j));
        if (j.contains("fileSearch"))
            w.fileSearch_ = TREL_TRY(FileSearchWorld::parse(j["fileSearch"], "fileSearch"));
        w.scripting_ = TREL_TRY(ScriptingWorld::parse(j));
        if (j.contains("screenCapture"))
            w.capture_ = TREL_TRY(CaptureWorld::parse(j["screenCapture"], "screenCapture"));
        if (j.contains("audio")) w.audio_ = TREL_TRY(AudioWorld::parse(j["audio"], "audio"));
        // The device domains live beside the world; the simulator that takes it adopts them.
        stashLoadedDevices(TREL_TRY(DeviceDomains::parse(j)));
        return success();
    }
};

Result<AXValue> World::decodeNamed(const json& value, const std::string& path) {
    auto v = platform::sim::decodeValue(value, [this](const json& p) -> std::optional<AXElement> {
        if (!p.is_string()) return std::nullopt;
        return elementNamed(p.get<std::string>());
    });
    if (!v) return loadError(path, v.error().message);
    return std::move(*v);
}

Result<World> World::load(const json& j) {
    World w;
    TREL_TRY_VOID(Loader::load(w, j));
    return w;
}

Result<World> World::loadText(std::string_view text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) return loadError("", "not valid JSON");
    return load(j);
}

Result<void> World::replaceWith(const json& j) {
    World w;
    w.nextId_ = nextId_;
    w.now_ = now_;
    TREL_TRY_VOID(Loader::load(w, j));
    w.journal_ = std::move(journal_);
    w.activity_ = std::move(activity_);
    *this = std::move(w);
    return success();
}

Result<pid_t> World::launch(const json& request) {
    std::optional<pid_t> pid;
    if (request.contains("pid")) pid = TREL_TRY(pidAt(request["pid"], "pid"));
    json source;
    App* replacing = nullptr;
    if (request.contains("app")) {
        source = request["app"];
    } else if (request.contains("bundleId") && request["bundleId"].is_string()) {
        App* old = appByBundle(request["bundleId"].get<std::string>());
        if (!old)
            return loadError("bundleId",
                             "no application " + platform::sim::dumpLine(request["bundleId"]));
        if (old->running)
            return loadError("bundleId",
                             platform::sim::dumpLine(request["bundleId"]) + " is running already");
        source = old->source;
        replacing = old;
        if (!pid) pid = old->pid;
    } else {
        return loadError("", "launch needs \"app\" or \"bundleId\"");
    }
    std::vector<std::pair<uint64_t, const NodeDecl*>> made;
    std::deque<NodeDecl> decls;
    auto added = Loader::addApp(*this, source, "app", pid, made, decls, replacing);
    Result<void> resolved =
        added ? Loader::resolve(*this, **added, made) : Result<void>(added.error());
    if (resolved) resolved = Loader::focusOf(*this, **added, "app");
    if (!resolved) {
        if (added) {
            App* a = *added;
            forgetNames(*a);
            std::erase_if(apps_, [a](const auto& p) { return p.get() == a; });
        }
        return std::move(resolved).error();
    }
    App& app = **added;
    app.running = true;
    if (request.value("front", false)) front_ = app.pid;
    schedule(app.onLaunch, AXElement(app.pid, 0));
    return app.pid;
}

Result<void> World::setPermissions(const json& j) {
    return Loader::permissions(*this, j, "permissions");
}

Result<App*> World::addNodeFromEffect(const json& nodeJSON, const AXElement& parent,
                                      std::optional<size_t> at) {
    App* app = runningApp(parent.pid());
    if (!app || !node(parent)) return loadError("add", "the parent element is gone");
    std::deque<NodeDecl> decls;
    decls.push_back(TREL_TRY(parseNode(nodeJSON, "add")));
    std::vector<std::pair<uint64_t, const NodeDecl*>> made;
    auto r = Loader::instantiate(*this, *app, decls.back(), parent.id(), made, at);
    if (r) r = Loader::resolve(*this, *app, made);
    if (!r) {
        if (!made.empty()) (void)removeSubtree(*app, made.front().first, Announce::No);
        return std::move(r).error();
    }
    if (!made.empty()) announceAddedSubtree(*this, *app, made.front().first);
    return app;
}

}  // namespace trel::sim
