#include "sim/world/simulator.h"

#include <array>
#include <chrono>
#include <thread>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "platform/sim/protocol_devices.h"
#include "sim/world/activity/running_apps.h"
#include "sim/world/audio/device_domains.h"

namespace trel::sim {

using nlohmann::json;
using platform::sim::boolField;
using platform::sim::decodeElement;
using platform::sim::encodeElement;
using platform::sim::encodeValue;
using platform::sim::field;
using platform::sim::intField;
using platform::sim::numberField;
using platform::sim::stringField;
namespace proto = platform::sim;

namespace {

// The platform's CGError for an argument it cannot use (an unknown process serial number).
constexpr int32_t CG_ERROR_ILLEGAL_ARGUMENT = 1001;
constexpr double DEFAULT_JOURNAL_WAIT_SECONDS = 5.0;
constexpr std::string_view FOCUSED_UI_ELEMENT = "AXFocusedUIElement";

class RealTimebase final : public Timebase {
  public:
    double now() override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};

json badRequest(std::string message) {
    return {{"error", "bad-request"}, {"message", std::move(message)}};
}

json axError(AXError e) {
    return {{"err", platform::code(e)}};
}

json ok(json extra = json::object()) {
    extra["ok"] = true;
    return extra;
}

json notOk(const Error& e) {
    return {{"ok", false}, {"error", e.message}};
}

json fromResult(const Result<void>& r) {
    return r ? ok() : notOk(r.error());
}

// An application named by "pid" or "bundleId".
App* appOf(World& w, const json& r) {
    if (auto pid = intField(r, "pid")) return w.app(static_cast<pid_t>(*pid));
    std::string bundle = stringField(r, "bundleId");
    return bundle.empty() ? nullptr : w.appByBundle(bundle);
}

}  // namespace

Timebase& realTimebase() {
    static RealTimebase* t =
        new RealTimebase();  // never destroyed: connection threads outlive main
    return *t;
}

struct Simulator::Op {
    std::string_view name;
    Handler handler;
};

const Simulator::Op* Simulator::find(std::string_view name) {
    size_t count = 0;
    const Op* table = ops(&count);
    for (size_t i = 0; i < count; ++i)
        if (table[i].handler && table[i].name == name) return &table[i];
    return nullptr;
}

void Simulator::countRequest(const Op* op) {
    requests_.fetch_add(1, std::memory_order_relaxed);
    // Within the counts: the table is no longer than they are.
    requestsByOp_[static_cast<size_t>(op - ops(nullptr))].fetch_add(1, std::memory_order_relaxed);
}

const Simulator::Op* Simulator::ops(size_t* count) {
    // A plain array: its size follows the rows, so adding an op touches one line.
    static const Op OPS[] = {
        {proto::OP_AX_TRUSTED, &Simulator::axTrusted},
        {proto::OP_AX_GET, &Simulator::axGet},
        {proto::OP_AX_MULTI, &Simulator::axMulti},
        {proto::OP_AX_NAMES, &Simulator::axNames},
        {proto::OP_AX_COUNT, &Simulator::axCount},
        {proto::OP_AX_VALUES, &Simulator::axValues},
        {proto::OP_AX_SETTABLE, &Simulator::axSettable},
        {proto::OP_AX_SET, &Simulator::axSet},
        {proto::OP_AX_PARAM_NAMES, &Simulator::axParamNames},
        {proto::OP_AX_PARAM, &Simulator::axParam},
        {proto::OP_AX_ACTIONS, &Simulator::axActions},
        {proto::OP_AX_PERFORM, &Simulator::axPerform},
        {proto::OP_AX_HIT, &Simulator::axHit},
        {proto::OP_AX_GET_WINDOW, &Simulator::axWindow},
        {proto::OP_AX_HIERARCHY, &Simulator::axHierarchy},
        {proto::OP_AX_OBSERVE, &Simulator::axObserve},
        {proto::OP_AX_GET_APP, &Simulator::axGetApp},
        {proto::OP_WS_APPS, &Simulator::wsApps},
        {proto::OP_WS_APP, &Simulator::wsApp},
        {proto::OP_WS_WINDOWS, &Simulator::wsWindows},
        {proto::OP_PERM_PREFLIGHT, &Simulator::permPreflight},
        {proto::OP_PERM_REQUEST, &Simulator::permRequest},
        {proto::OP_SYM_TABLE, &Simulator::symTable},
        {proto::OP_SYM_PSN, &Simulator::symPsn},
        {proto::OP_SYM_POST_RECORD, &Simulator::symPostRecord},
        {proto::OP_SYM_POST_TO_PID, &Simulator::symPostToPid},
        {proto::OP_WORLD_LOAD, &Simulator::worldLoad},
        {proto::OP_WORLD_SET, &Simulator::worldSet},
        {proto::OP_WORLD_ELEMENT, &Simulator::worldElement},
        {proto::OP_WORLD_FRONT, &Simulator::worldFront},
        {proto::OP_WORLD_LATENCY, &Simulator::worldLatency},
        {"world.onRequest", &Simulator::worldOnRequest},
        {proto::OP_WORLD_QUIT, &Simulator::worldQuit},
        {proto::OP_WORLD_LAUNCH, &Simulator::worldLaunch},
        {proto::OP_WORLD_PERMISSIONS, &Simulator::worldPermissions},
        {proto::OP_JOURNAL_READ, &Simulator::journalRead},
        {proto::OP_JOURNAL_WAIT, &Simulator::journalWait},
        {"stats.requests", &Simulator::statsRequests},
        {proto::OP_EV_CREATE, &Simulator::evCreate},
        {proto::OP_EV_SINCE, &Simulator::evSince},
        {proto::OP_WORLD_INPUT, &Simulator::worldInput},
        {proto::OP_EV_FLAGS, &Simulator::eventSourceOp},
        {proto::OP_EV_COUNTER, &Simulator::eventSourceOp},
        {proto::OP_EV_SECURE, &Simulator::eventSourceOp},
        {proto::OP_WORLD_EVENT_SOURCE, &Simulator::eventSourceOp},
        {proto::OP_EV_POST, &Simulator::evPost},
        {proto::OP_EV_SOURCE_CREATE, &Simulator::evSourceCreate},
        {proto::OP_EV_SOURCE_USER_DATA, &Simulator::evSourceUserData},
        {proto::OP_WS_IMAGE, &Simulator::wsImage},
        {proto::OP_WS_SCREEN_IMAGE, &Simulator::wsScreenImage},
        {proto::OP_OCR_RECOGNIZE, &Simulator::ocrRecognize},
        {proto::OP_OCR_LANGUAGES, &Simulator::ocrLanguages},
        {proto::OP_SYS_PREFERRED_LANGUAGES, &Simulator::ocrLanguages},
        {proto::OP_CG_DISPLAY_LIST, &Simulator::hardwareOp},
        {proto::OP_CG_MAIN_DISPLAY, &Simulator::hardwareOp},
        {proto::OP_CG_DISPLAY, &Simulator::hardwareOp},
        {proto::OP_NS_SCREENS, &Simulator::hardwareOp},
        {proto::OP_SYS_SYSCTL, &Simulator::hardwareOp},
        {proto::OP_VD_CLASS, &Simulator::hardwareOp},
        {proto::OP_VD_CREATE, &Simulator::hardwareOp},
        {proto::OP_VD_MODE, &Simulator::hardwareOp},
        {proto::OP_VD_APPLY, &Simulator::hardwareOp},
        {proto::OP_VD_ID, &Simulator::hardwareOp},
        {proto::OP_VD_RELEASE, &Simulator::hardwareOp},
        {proto::OP_CG_CONFIG, &Simulator::hardwareOp},
        {proto::OP_CG_WARP, &Simulator::hardwareOp},
        {proto::OP_CG_ASSOCIATE, &Simulator::hardwareOp},
        {proto::OP_WORLD_DISPLAYS, &Simulator::displaysControl},
        {proto::OP_TIS_LAYOUT, &Simulator::keyboardOp},
        {proto::OP_TIS_GENERATION, &Simulator::keyboardOp},
        {proto::OP_WORLD_KEYBOARD, &Simulator::keyboardOp},
        {proto::OP_EV_POST_TO_PID, &Simulator::evPostToPid},
        {proto::OP_WS_ACTIVATE, &Simulator::activityOp},
        {proto::OP_WS_OPEN, &Simulator::activityOp},
        {proto::OP_WS_BUNDLE_INFO, &Simulator::activityOp},
        {proto::OP_WS_PROBE, &Simulator::activityOp},
        {proto::OP_NC_POST, &Simulator::activityOp},
        {proto::OP_FEED_POLL, &Simulator::activityOp},
        {proto::OP_EV_TAP, &Simulator::activityOp},
        {proto::OP_WORLD_EVENT, &Simulator::activityOp},
        {proto::OP_PB_STATE, &Simulator::pasteboardOp},
        {proto::OP_PB_STRING, &Simulator::pasteboardOp},
        {proto::OP_WORLD_PASTEBOARD, &Simulator::pasteboardOp},
        {proto::OP_EK_STATUS, &Simulator::storeOp},
        {proto::OP_EK_REQUEST, &Simulator::storeOp},
        {proto::OP_EK_CALENDARS, &Simulator::storeOp},
        {proto::OP_EK_DEFAULT, &Simulator::storeOp},
        {proto::OP_EK_EVENTS, &Simulator::storeOp},
        {proto::OP_EK_REMINDERS, &Simulator::storeOp},
        {proto::OP_EK_SAVE_EVENT, &Simulator::storeOp},
        {proto::OP_EK_SAVE_REMINDER, &Simulator::storeOp},
        {proto::OP_CN_STATUS, &Simulator::storeOp},
        {proto::OP_CN_FETCH, &Simulator::storeOp},
        {proto::OP_CN_LABEL, &Simulator::storeOp},
        {proto::OP_CN_REQUEST, &Simulator::storeOp},
        {proto::OP_MD_PARSE, &Simulator::fileSearchOp},
        {proto::OP_MD_START, &Simulator::fileSearchOp},
        {proto::OP_MD_GATHER, &Simulator::fileSearchOp},
        {proto::OP_MD_RESULTS, &Simulator::fileSearchOp},
        {proto::OP_SYS_SETTINGS, &Simulator::storeOp},
        {proto::OP_WORLD_STORES, &Simulator::storeOp},
        {proto::OP_AE_PERMISSION, &Simulator::scriptingOp},
        {proto::OP_AS_RUN, &Simulator::scriptingOp},
        {proto::OP_WS_URL, &Simulator::activityOp},
        {proto::OP_WS_HIDE, &Simulator::activityOp},
        {proto::OP_WS_TERMINATE, &Simulator::activityOp},
        {proto::OP_WS_FORCE_TERMINATE, &Simulator::activityOp},
        {proto::OP_CAP_CONTENT, &Simulator::captureOp},
        {proto::OP_CAP_OUTPUT, &Simulator::captureOp},
        {proto::OP_CAP_START, &Simulator::captureOp},
        {proto::OP_CAP_FRAMES, &Simulator::captureOp},
        {proto::OP_CAP_STOP, &Simulator::captureOp},
        {proto::OP_CAP_SCREENSHOT, &Simulator::captureOp},
        {proto::OP_CG_DISPLAY_IMAGE, &Simulator::captureOp},
        {proto::OP_WORLD_CAPTURE, &Simulator::captureOp},
        {proto::OP_AU_PROPERTY, &Simulator::audioOp},
        {proto::OP_IO_REGISTRY_BOOL, &Simulator::audioOp},
        {proto::OP_AU_HOST_TIME, &Simulator::audioOp},
        {proto::OP_AU_ENGINE_NEW, &Simulator::audioOp},
        {proto::OP_AU_ENGINE_FORMAT, &Simulator::audioOp},
        {proto::OP_AU_ENGINE_PREPARE, &Simulator::audioOp},
        {proto::OP_AU_ENGINE_START, &Simulator::audioOp},
        {proto::OP_AU_ENGINE_STOP, &Simulator::audioOp},
        {proto::OP_AU_ENGINE_RESET, &Simulator::audioOp},
        {proto::OP_AU_ENGINE_PULL, &Simulator::audioOp},
        {proto::OP_WORLD_AUDIO, &Simulator::audioOp},
        {proto::OP_AU_HAS, &Simulator::audioOp},
        {proto::OP_AU_SETTABLE, &Simulator::audioOp},
        {proto::OP_AU_GET32, &Simulator::audioOp},
        {proto::OP_AU_SET32, &Simulator::audioOp},
        // The I/O registry lives with the audio hardware's device domains.
        {proto::OP_IO_MATCHING, &Simulator::audioOp},
        {proto::OP_IO_PROPERTY, &Simulator::audioOp},
        {proto::OP_IO_SET_INT32, &Simulator::audioOp},
        {proto::OP_IO_RELEASE, &Simulator::audioOp},
        {proto::OP_HID_CREATE, &Simulator::audioOp},
        {proto::OP_HID_OPEN, &Simulator::audioOp},
        {proto::OP_HID_REPORTS, &Simulator::audioOp},
        {proto::OP_WORLD_HID, &Simulator::audioOp},
        // What captures, and places, live with the device domains too.
        {proto::OP_AU_SIZE, &Simulator::audioOp},
        {proto::OP_AU_IDS, &Simulator::audioOp},
        {proto::OP_AU_STRING, &Simulator::audioOp},
        {proto::OP_CMIO_SIZE, &Simulator::audioOp},
        {proto::OP_CMIO_IDS, &Simulator::audioOp},
        {proto::OP_CMIO_GET32, &Simulator::audioOp},
        {proto::OP_GEO_GEOCODE, &Simulator::audioOp},
        {proto::OP_GEO_SEARCH, &Simulator::audioOp},
        {proto::OP_WS_OPEN_URL, &Simulator::audioOp},
        {"", nullptr},
    };
    static_assert(std::size(OPS) <= MAX_OPS, "every op has its count");
    if (count != nullptr) *count = std::size(OPS);
    return OPS;
}

Simulator::Simulator(World world, Timebase& time) : world_(std::move(world)), time_(time) {
    world_.advanceTo(time_.now());
    adoptLoadedDevices(this);
}

json Simulator::handle(const json& request, const Peer& peer) {
    if (!request.is_object()) return badRequest("a request is a JSON object");
    const json& op = field(request, "op");
    if (!op.is_string()) return badRequest("a request needs an \"op\"");
    const Op* entry = find(op.get_ref<const std::string&>());
    if (!entry) return {{"error", "unknown-op"}, {"message", "no op " + op.get<std::string>()}};
    const std::string& name = op.get_ref<const std::string&>();
    if (name.rfind("world.", 0) != 0 && name.rfind("journal.", 0) != 0 &&
        name.rfind("stats.", 0) != 0)
        countRequest(entry);
    return (this->*entry->handler)(request, peer);
}

void Simulator::shutdown() {
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = true;
    journalGrew_.notify_all();
}

// ---- Accessibility ---------------------------------------------------------------------------

json Simulator::axCall(const json& request, std::string_view attributeReaching, bool hitTest,
                       const std::function<Reply(World&, const AXElement&)>& op) {
    auto e = decodeElement(field(request, "e"));
    if (!e) return axError(AXError::IllegalArgument);
    std::optional<std::pair<double, double>> hit;
    if (hitTest)
        hit.emplace(numberField(request, "x").value_or(0), numberField(request, "y").value_or(0));
    Reply r = axReply(*e, numberField(request, "t").value_or(0), attributeReaching, hit, op);
    json a = axError(r.error);
    if (r.ok()) a["v"] = encodeValue(r.value);
    return a;
}

Reply Simulator::axReply(const AXElement& e, double timeout, std::string_view attributeReaching,
                         std::optional<std::pair<double, double>> hit,
                         const std::function<Reply(World&, const AXElement&)>& op) {
    if (!(timeout > 0)) timeout = platform::AX_DEFAULT_MESSAGING_TIMEOUT;

    // Which application the call waits for: the element's, or for the system-wide element the
    // one it asks (the front application for its focus, the one under the point for a hit test).
    double wait = 0;
    bool timesOut = false;
    bool refused = withWorld([&](World& w) {
        if (!w.permissions().accessibility) return true;
        std::optional<pid_t> reached;
        if (e.pid() > 0) {
            reached = e.pid();
        } else if (hit) {
            reached = w.appAt(hit->first, hit->second);
        } else if (!attributeReaching.empty()) {
            reached = w.front();
        }
        if (App* a = reached ? w.runningApp(*reached) : nullptr) {
            double latency = a->latencyMs / 1000.0;
            if (e.pid() > 0)
                if (Node* n = w.node(e)) latency += n->latencyMs / 1000.0;
            timesOut = a->unresponsive || latency > timeout;
            wait = timesOut ? timeout : latency;
        }
        return false;
    });
    if (refused) return Reply{AXError::APIDisabled, {}};
    if (wait > 0) time_.sleep(wait);
    if (timesOut) return Reply{AXError::CannotComplete, {}};
    return withWorld([&](World& w) {
        w.requestReached(e);
        return op(w, e);
    });
}

json Simulator::axTrusted(const json& r, const Peer& p) {
    return withWorld([&](World& w) {
        if (boolField(r, "prompt", false)) w.record(p.pid, {{"kind", "trust-prompt"}});
        return json{{"v", w.permissions().accessibility}};
    });
}

json Simulator::axGet(const json& r, const Peer&) {
    std::string a = stringField(r, "a");
    std::string_view reaching = a == FOCUSED_UI_ELEMENT ? FOCUSED_UI_ELEMENT : std::string_view();
    return axCall(r, reaching, false,
                  [&](World& w, const AXElement& e) { return w.copyAttributeValue(e, a); });
}

json Simulator::axGetApp(const json& r, const Peer&) {
    std::string a = stringField(r, "a");
    std::string_view reaching = a == FOCUSED_UI_ELEMENT ? FOCUSED_UI_ELEMENT : std::string_view();
    std::optional<json> app;
    json out = axCall(r, reaching, false, [&](World& w, const AXElement& e) {
        Reply reply = w.copyAttributeValue(e, a);
        if (const App* running = reply.ok() ? runningAppOf(w, reply.value) : nullptr)
            app = runningAppJSON(w, *running);
        return reply;
    });
    if (app) out["app"] = std::move(*app);
    return out;
}

json Simulator::axMulti(const json& r, const Peer&) {
    const json& list = field(r, "names");
    if (!list.is_array()) return axError(AXError::IllegalArgument);
    std::vector<std::string> names;
    bool reachesFront = false;
    for (const auto& n : list) {
        if (!n.is_string()) return axError(AXError::IllegalArgument);
        names.push_back(n.get<std::string>());
        reachesFront = reachesFront || names.back() == FOCUSED_UI_ELEMENT;
    }
    bool stop = boolField(r, "stop", false);
    return axCall(r, reachesFront ? FOCUSED_UI_ELEMENT : std::string_view(), false,
                  [&](World& w, const AXElement& e) {
                      return w.copyMultipleAttributeValues(e, names, stop);
                  });
}

json Simulator::axNames(const json& r, const Peer&) {
    return axCall(r, {}, false,
                  [](World& w, const AXElement& e) { return w.copyAttributeNames(e); });
}

json Simulator::axCount(const json& r, const Peer&) {
    std::string a = stringField(r, "a");
    return axCall(r, {}, false,
                  [&](World& w, const AXElement& e) { return w.getAttributeValueCount(e, a); });
}

json Simulator::axValues(const json& r, const Peer&) {
    std::string a = stringField(r, "a");
    auto index = intField(r, "i");
    auto max = intField(r, "n");
    if (!index || !max) return axError(AXError::IllegalArgument);
    return axCall(r, {}, false, [&](World& w, const AXElement& e) {
        return w.copyAttributeValues(e, a, *index, *max);
    });
}

json Simulator::axSettable(const json& r, const Peer&) {
    std::string a = stringField(r, "a");
    return axCall(r, {}, false,
                  [&](World& w, const AXElement& e) { return w.isAttributeSettable(e, a); });
}

json Simulator::axSet(const json& r, const Peer& p) {
    std::string a = stringField(r, "a");
    auto value = platform::sim::decodeValue(field(r, "v"));
    if (!value) return axError(AXError::IllegalArgument);
    return axCall(r, {}, false, [&](World& w, const AXElement& e) {
        return w.setAttributeValue(e, a, *value, p.pid);
    });
}

json Simulator::axParamNames(const json& r, const Peer&) {
    return axCall(r, {}, false, [](World& w, const AXElement& e) {
        return w.copyParameterizedAttributeNames(e);
    });
}

json Simulator::axParam(const json& r, const Peer& p) {
    std::string a = stringField(r, "a");
    auto parameter = platform::sim::decodeValue(field(r, "p"));
    if (!parameter) return axError(AXError::IllegalArgument);
    return axCall(r, {}, false, [&](World& w, const AXElement& e) {
        return w.copyParameterizedAttributeValue(e, a, *parameter, p.pid);
    });
}

json Simulator::axActions(const json& r, const Peer&) {
    return axCall(r, {}, false, [](World& w, const AXElement& e) { return w.copyActionNames(e); });
}

json Simulator::axPerform(const json& r, const Peer& p) {
    std::string a = stringField(r, "a");
    return axCall(r, {}, false,
                  [&](World& w, const AXElement& e) { return w.performAction(e, a, p.pid); });
}

json Simulator::axHit(const json& r, const Peer&) {
    auto x = numberField(r, "x");
    auto y = numberField(r, "y");
    if (!x || !y) return axError(AXError::IllegalArgument);
    return axCall(r, {}, true,
                  [&](World& w, const AXElement& e) { return w.copyElementAtPosition(e, *x, *y); });
}

json Simulator::axWindow(const json& r, const Peer&) {
    return axCall(r, {}, false, [](World& w, const AXElement& e) { return w.getWindow(e); });
}

json Simulator::axHierarchy(const json& r, const Peer&) {
    const json& names = field(r, "names");
    if (!names.is_array()) return axError(AXError::IllegalArgument);
    std::vector<std::string> attributes;
    for (const auto& n : names) {
        if (!n.is_string()) return axError(AXError::IllegalArgument);
        attributes.push_back(n.get<std::string>());
    }
    AXValue options;
    if (const json& o = field(r, "o"); !o.is_null()) {
        auto decoded = platform::sim::decodeValue(o);
        if (!decoded) return axError(AXError::IllegalArgument);
        options = std::move(*decoded);
    }
    return axCall(r, {}, false, [&](World& w, const AXElement& e) {
        return w.copyHierarchy(e, attributes, options);
    });
}

// ---- Workspace, permissions, symbols ---------------------------------------------------------

json Simulator::wsWindows(const json& r, const Peer&) {
    auto options = intField(r, "options").value_or(0);
    auto relative = intField(r, "relative").value_or(0);
    if (options < 0 || options > UINT32_MAX || relative < 0 || relative > UINT32_MAX)
        return badRequest("options and relative are 32-bit unsigned integers");
    return withWorld([&](World& w) {
        AXValue list =
            w.windowList(static_cast<uint32_t>(options), static_cast<uint32_t>(relative));
        // A call that failed answers no list at all.
        if (list.isNone()) return json::object();
        return json{{"v", encodeValue(list)}};
    });
}

json Simulator::wsApps(const json&, const Peer&) {
    return withWorld([](World& w) {
        json apps = json::array();
        for (const auto& a : w.apps())
            if (a->running) apps.push_back(runningAppJSON(w, *a));
        return json{{"apps", std::move(apps)}};
    });
}

json Simulator::wsApp(const json& r, const Peer&) {
    const auto pid = intField(r, "pid");
    return withWorld([&](World& w) {
        const App* a = pid ? runningApp(w, static_cast<pid_t>(*pid)) : nullptr;
        // A pid outside a process id's range is nobody's.
        if (a == nullptr || *pid != a->pid) return json::object();
        return json{{"app", runningAppJSON(w, *a)}};
    });
}

json Simulator::permPreflight(const json& r, const Peer&) {
    std::string kind = stringField(r, "kind");
    return withWorld([&](World& w) {
        Permissions& p = w.permissions();
        if (kind == "screen") return json{{"v", p.screen.state}};
        if (kind == "input") return json{{"v", p.input.state}};
        if (kind == "microphone") return json{{"v", p.microphone}};
        return badRequest("no permission \"" + kind + "\"");
    });
}

json Simulator::permRequest(const json& r, const Peer& peer) {
    std::string kind = stringField(r, "kind");
    return withWorld([&](World& w) {
        PermissionState* p = kind == "screen"  ? &w.permissions().screen
                             : kind == "input" ? &w.permissions().input
                                               : nullptr;
        if (!p) return badRequest("no requestable permission \"" + kind + "\"");
        bool answer = p->request;
        p->state = p->after;
        w.record(peer.pid,
                 {{"kind", "permission-request"}, {"permission", kind}, {"answer", answer}});
        return json{{"v", answer}};
    });
}

json Simulator::symTable(const json&, const Peer&) {
    return withWorld([](World& w) {
        const SymbolTable& t = w.symbols();
        return json{{"default", t.defaults}, {"images", t.images}, {"constants", t.constants}};
    });
}

json Simulator::symPsn(const json& r, const Peer&) {
    auto pid = intField(r, "pid");
    return withWorld([&](World& w) {
        if (!pid || !w.runningApp(static_cast<pid_t>(*pid)))
            return json{{"err", proto::PROC_NOT_FOUND}};
        // The low word is the pid: serial numbers stay readable in the journal.
        return json{{"err", 0}, {"v", {0u, static_cast<uint32_t>(*pid)}}};
    });
}

json Simulator::symPostRecord(const json& r, const Peer& peer) {
    const json& psn = field(r, "psn");
    std::string bytes = stringField(r, "bytes");
    auto decoded = platform::sim::hexDecode(bytes);
    if (!psn.is_array() || psn.size() != 2 || !psn[0].is_number_integer() ||
        !psn[1].is_number_integer() || !decoded || decoded->size() != proto::EVENT_RECORD_BYTES)
        return json{{"v", CG_ERROR_ILLEGAL_ARGUMENT}};
    return withWorld([&](World& w) {
        std::optional<pid_t> to;
        if (psn[0].get<int64_t>() == 0 && w.runningApp(psn[1].get<pid_t>()))
            to = psn[1].get<pid_t>();
        int32_t answer =
            to ? postEventRecord(w, *w.runningApp(*to), *decoded) : CG_ERROR_ILLEGAL_ARGUMENT;
        w.record(peer.pid, {{"kind", "post-record"},
                            {"to", to ? json(*to) : json()},
                            {"psn", psn},
                            {"bytes", bytes},
                            {"record", decodeEventRecord(*decoded)},
                            {"answer", answer}});
        return json{{"v", answer}};
    });
}

json Simulator::symPostToPid(const json& r, const Peer& peer) {
    auto to = intField(r, "pid");
    if (!to) return badRequest("post needs a \"pid\"");
    return withWorld([&](World& w) {
        json entry = {{"kind", "post-event"}, {"to", *to}};
        const json& event = field(r, "event");
        if (!event.is_null()) entry["event"] = event;
        w.record(peer.pid, std::move(entry));
        w.eventPosted(static_cast<pid_t>(*to), event);
        return json::object();
    });
}

// ---- Control ---------------------------------------------------------------------------------

json Simulator::worldLoad(const json& r, const Peer&) {
    return withWorld([&](World& w) {
        auto loaded = w.replaceWith(field(r, "world"));
        if (loaded) adoptLoadedDevices(this);
        return fromResult(loaded);
    });
}

json Simulator::worldSet(const json& r, const Peer&) {
    return withWorld([&](World& w) {
        auto e = w.elementNamed(stringField(r, "element"));
        if (!e)
            return notOk(Error::make(ErrorDomain::Sim, 0, "world.set",
                                     "no element " + platform::sim::dumpLine(field(r, "element"))));
        return fromResult(w.setAttributes(*e, field(r, "attrs")));
    });
}

json Simulator::worldElement(const json& r, const Peer&) {
    return withWorld([&](World& w) {
        auto e = w.elementNamed(stringField(r, "element"));
        Node* n = e ? w.node(*e) : nullptr;
        if (!n)
            return notOk(
                Error::make(ErrorDomain::Sim, 0, "world.element",
                            "no live element " + platform::sim::dumpLine(field(r, "element"))));
        json attrs = json::object();
        for (const auto& [name, value] : n->attributes) attrs[name] = encodeValue(value);
        json out = w.describe(*e);
        out["role"] = n->role;
        out["attrs"] = std::move(attrs);
        out["children"] = n->children.size();
        if (App* app = e->id() == 0 ? w.runningApp(e->pid()) : nullptr) {
            // The application's own focus state, as posted records and effects left it.
            auto named = [&](const std::optional<uint64_t>& id) {
                return id ? json(w.nameOf(AXElement(app->pid, *id))) : json();
            };
            out["focusedWindow"] = named(app->focusedWindow);
            out["syntheticFocus"] = named(app->records.syntheticFocus);
        }
        return ok(std::move(out));
    });
}

json Simulator::worldFront(const json& r, const Peer&) {
    return withWorld([&](World& w) {
        if (intField(r, "pid") == 0) return fromResult(w.setFront(0));
        App* a = appOf(w, r);
        if (!a)
            return notOk(Error::make(ErrorDomain::Sim, 0, "world.front", "no such application"));
        return fromResult(w.setFront(a->pid));
    });
}

json Simulator::worldLatency(const json& r, const Peer&) {
    return withWorld([&](World& w) {
        App* a = appOf(w, r);
        if (!a)
            return notOk(Error::make(ErrorDomain::Sim, 0, "world.latency", "no such application"));
        if (auto ms = numberField(r, "ms")) a->latencyMs = std::max(0.0, *ms);
        a->unresponsive = boolField(r, "unresponsive", a->unresponsive);
        return ok();
    });
}

json Simulator::worldOnRequest(const json& r, const Peer&) {
    return withWorld([&](World& w) { return fromResult(w.armRequestTrap(r)); });
}

json Simulator::worldQuit(const json& r, const Peer&) {
    return withWorld([&](World& w) {
        App* a = appOf(w, r);
        if (!a) return notOk(Error::make(ErrorDomain::Sim, 0, "world.quit", "no such application"));
        return fromResult(w.quit(a->pid));
    });
}

json Simulator::worldLaunch(const json& r, const Peer&) {
    return withWorld([&](World& w) {
        auto pid = w.launch(r);
        return pid ? ok({{"pid", *pid}}) : notOk(pid.error());
    });
}

json Simulator::worldPermissions(const json& r, const Peer&) {
    return withWorld(
        [&](World& w) { return fromResult(w.setPermissions(field(r, "permissions"))); });
}

json Simulator::journalRead(const json& r, const Peer&) {
    uint64_t since = static_cast<uint64_t>(std::max<int64_t>(0, intField(r, "since").value_or(0)));
    return withWorld([&](World& w) {
        return ok({{"entries", w.journal().since(since)}, {"last", w.journal().lastSeq()}});
    });
}

json Simulator::statsRequests(const json&, const Peer&) {
    size_t count = 0;
    const Op* table = ops(&count);
    json byOp = json::object();
    for (size_t i = 0; i < count; ++i) {
        if (const uint64_t n = requestsByOp_[i].load(std::memory_order_relaxed); n > 0)
            byOp[std::string(table[i].name)] = n;
    }
    return ok({{"requests", requests_.load(std::memory_order_relaxed)}, {"byOp", byOp}});
}

json Simulator::journalWait(const json& r, const Peer&) {
    uint64_t since = static_cast<uint64_t>(std::max<int64_t>(0, intField(r, "since").value_or(0)));
    const json& pattern = field(r, "pattern");
    double seconds = numberField(r, "timeout").value_or(DEFAULT_JOURNAL_WAIT_SECONDS);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(std::clamp(seconds, 0.0, 3600.0)));
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        world_.advanceTo(time_.now());
        if (auto entry = world_.journal().find(pattern, since))
            return ok({{"entry", std::move(*entry)}});
        if (stopping_) break;
        // Delayed effects apply when their time comes even while nobody else asks.
        auto until = deadline;
        if (auto due = world_.nextDue()) {
            auto dueAt = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(std::max(0.0, *due - time_.now())));
            until = std::min(until, dueAt);
        }
        time_.willWait();
        if (journalGrew_.wait_until(lock, until) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline)
            break;
    }
    return {{"ok", false}, {"error", "timeout"}};
}

}  // namespace trel::sim
