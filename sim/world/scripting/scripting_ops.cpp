// The wire ops of Apple Events: the permission probe, answered after the application's own probe
// delay (slept without the world lock), and the scripts the script tool's stand-in hands over.

#include <cctype>
#include <cstdlib>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/audio/device_domains.h"
#include "sim/world/scripting/applescript_text.h"
#include "sim/world/simulator.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

constexpr int64_t PROC_NOT_FOUND = -600;
constexpr int64_t NOT_PERMITTED = -1743;
constexpr int64_t WOULD_REQUIRE_CONSENT = -1744;
constexpr int64_t CANT_GET = -1728;
constexpr int64_t TIMED_OUT = -1712;
constexpr int64_t CANT_UNDERSTAND = -2741;
constexpr std::string_view NOTES = "com.apple.Notes";
constexpr std::string_view MESSAGES = "com.apple.MobileSMS";
constexpr std::string_view MAIL = "com.apple.mail";
constexpr std::string_view MUSIC = "com.apple.Music";
constexpr std::string_view SPOTIFY = "com.spotify.client";
constexpr std::string_view CONSENT_HEAD = "tell application id \"";
constexpr std::string_view CONSENT_TAIL = "\" to get name";

std::string notAuthorized(const App& a) {
    return "Not authorized to send Apple events to " + a.name + ".";
}

// Whether the target takes Apple Events from the script now; a prompt the user answers changes
// what later probes say. The refusal otherwise.
std::optional<ScriptAnswer> permitted(World& w, const App& a) {
    AutomationRule& rule = w.scripting().rule(a.bundleId);
    if (rule.probe == 0) return std::nullopt;
    if (rule.probe == NOT_PERMITTED) return scriptError(notAuthorized(a), NOT_PERMITTED);
    if (rule.probe != WOULD_REQUIRE_CONSENT) return std::nullopt;
    if (rule.consent == "grant") {
        rule.probe = 0;
        return std::nullopt;
    }
    if (rule.consent == "refuse") {
        rule.probe = NOT_PERMITTED;
        return scriptError(notAuthorized(a), NOT_PERMITTED);
    }
    return scriptError("AppleEvent timed out.", TIMED_OUT);
}

constexpr int64_t DOES_NOT_UNDERSTAND = -1708;
constexpr int64_t INVALID_INDEX = -1719;
constexpr std::string_view BOUNDS_HEAD = "tell application ";
constexpr std::string_view BOUNDS_VERB = " to set bounds of (first window whose name is ";

// What the bundle's information dictionary says of AppleScript, as the system reads it.
bool declaresScripting(const App& a) {
    if (!a.info.is_object()) return false;
    const json& enabled = proto::field(a.info, "NSAppleScriptEnabled");
    if (enabled.is_boolean() && enabled.get<bool>()) return true;
    if (enabled.is_string()) {
        std::string v = enabled.get<std::string>();
        for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (v == "yes") return true;
    }
    return a.info.contains("OSAScriptingDefinition");
}

// "tell application N to set bounds of (first window whose name is T) to {l, t, r, b}": the
// application named N (its display name) moves its first window titled T, whatever its
// accessibility answers to moves. Nothing when the script is not this one.
std::optional<ScriptAnswer> setBounds(World& w, const std::string& script) {
    if (script.rfind(BOUNDS_HEAD, 0) != 0 || !scriptHas(script, BOUNDS_VERB)) return std::nullopt;
    auto name = parseTextExpression(script, BOUNDS_HEAD.size());
    auto title = textAfter(script, BOUNDS_VERB);
    if (!name || !title) return std::nullopt;
    std::string_view rest = std::string_view(script).substr(title->end);
    constexpr std::string_view TO = ") to {";
    if (rest.substr(0, TO.size()) != TO) return std::nullopt;
    rest.remove_prefix(TO.size());
    std::vector<double> edges;
    while (!rest.empty() && edges.size() < 4) {
        size_t at = rest.find_first_of(",}");
        if (at == std::string_view::npos) return std::nullopt;
        std::string number(rest.substr(0, at));
        char* end = nullptr;
        const double v = std::strtod(number.c_str(), &end);
        if (number.empty() || end == number.c_str()) return std::nullopt;
        edges.push_back(v);
        rest.remove_prefix(at + 1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
    if (edges.size() != 4) return std::nullopt;
    App* a = nullptr;
    for (const auto& candidate : w.apps())
        if (candidate->running && candidate->name == name->value) a = candidate.get();
    ScriptAnswer answer;
    json journal = {
        {"kind", "script"},
        {"app", a ? a->bundleId : name->value},
        {"script", "set-bounds"},
        {"values", {{"name", name->value}, {"title", title->value}, {"bounds", edges}}}};
    auto finish = [&](ScriptAnswer done) {
        journal["status"] = done.status;
        done.journal = journal;
        return done;
    };
    if (!a) return finish(scriptError("Can’t get application \"" + name->value + "\".", CANT_GET));
    if (auto refused = permitted(w, *a)) return finish(*refused);
    if (!declaresScripting(*a))
        return finish(
            scriptError(a->name + " got an error: Can’t set bounds.", DOES_NOT_UNDERSTAND));
    for (uint64_t id : a->nodes.at(0).children) {
        const Node& n = a->nodes.at(id);
        auto t = n.attributes.find("AXTitle");
        if (n.role != "AXWindow" || t == n.attributes.end() || !t->second.string() ||
            *t->second.string() != title->value)
            continue;
        const json attrs = {{"AXPosition", {{"point", {edges[0], edges[1]}}}},
                            {"AXSize", {{"size", {edges[2] - edges[0], edges[3] - edges[1]}}}}};
        if (auto set = w.setAttributes(AXElement(a->pid, id), attrs); !set)
            return finish(scriptError(set.error().describe(), INVALID_INDEX));
        return finish(answer);
    }
    return finish(scriptError(a->name + " got an error: Can’t get window 1 whose name = \"" +
                                  title->value + "\". Invalid index.",
                              INVALID_INDEX));
}

ScriptAnswer run(World& w, PlayersWorld& players, const std::string& script) {
    if (auto placed = setBounds(w, script)) return *placed;
    std::string_view s = script;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
    if (s.substr(0, CONSENT_HEAD.size()) == CONSENT_HEAD && s.size() > CONSENT_HEAD.size() &&
        s.substr(s.size() - std::min(s.size(), CONSENT_TAIL.size())) == CONSENT_TAIL) {
        std::string bundle(
            s.substr(CONSENT_HEAD.size(), s.size() - CONSENT_HEAD.size() - CONSENT_TAIL.size()));
        App* a = w.appByBundle(bundle);
        ScriptAnswer answer;
        if (!a) {
            answer = scriptError("Can’t get application id \"" + bundle + "\".", CANT_GET);
        } else if (auto refused = permitted(w, *a)) {
            answer = *refused;
        } else {
            answer.out = a->name + "\n";
        }
        answer.journal = {
            {"kind", "script"}, {"app", bundle}, {"script", "consent"}, {"status", answer.status}};
        return answer;
    }
    struct Told {
        std::string_view name, bundle;
    };
    for (Told told : {Told{"Notes", NOTES}, Told{"Messages", MESSAGES}, Told{"Mail", MAIL},
                      Told{"Music", MUSIC}, Told{"Spotify", SPOTIFY}}) {
        // A line of its own: literals never hold a raw line feed.
        const std::string line = "\ntell application \"" + std::string(told.name) + "\"\n";
        if (("\n" + script).find(line) == std::string::npos) continue;
        App* a = w.appByBundle(told.bundle);
        if (!a)
            return scriptError("Can’t get application \"" + std::string(told.name) + "\".",
                               CANT_GET);
        if (auto refused = permitted(w, *a)) {
            refused->journal = {
                {"kind", "script"}, {"app", told.bundle}, {"status", refused->status}};
            return *refused;
        }
        // A told application that is not running is started by the tell.
        if (!a->running) (void)w.launch({{"bundleId", std::string(told.bundle)}});
        if (told.bundle == NOTES) return w.scripting().runNotes(script);
        if (told.bundle == MAIL) return w.scripting().runMail(script);
        if (told.bundle == MUSIC || told.bundle == SPOTIFY)
            return players.run(std::string(told.bundle), script);
        return w.scripting().runMessages(script);
    }
    return scriptError("The script could not be understood.", CANT_UNDERSTAND);
}

}  // namespace

json Simulator::scriptingOp(const json& r, const Peer& peer) {
    const std::string op = proto::stringField(r, "op");
    if (op == proto::OP_AE_PERMISSION) {
        const std::string bundle = proto::stringField(r, "bundleId");
        double delayMs = 0;
        int64_t code = withWorld([&](World& w) {
            App* a = w.appByBundle(bundle);
            if (!a || !a->running) return PROC_NOT_FOUND;
            const AutomationRule& rule = w.scripting().rule(bundle);
            delayMs = rule.probeDelayMs;
            w.record(peer.pid, {{"kind", "automationProbe"}, {"bundleId", bundle}});
            return rule.probe;
        });
        if (delayMs > 0) time_.sleep(delayMs / 1000.0);
        return {{"v", code}};
    }
    return withWorld([&](World& w) -> json {
        ScriptAnswer a = run(w, devicesOf(this).players, proto::stringField(r, "script"));
        if (!a.journal.is_null()) w.record(peer.pid, a.journal);
        return {{"status", a.status}, {"out", a.out}, {"err", a.err}, {"delayMs", a.delayMs}};
    });
}

}  // namespace trel::sim
