// The wire ops of Apple Events: the permission probe, answered after the application's own probe
// delay (slept without the world lock), and the scripts the script tool's stand-in hands over.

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

ScriptAnswer run(World& w, PlayersWorld& players, const std::string& script) {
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
