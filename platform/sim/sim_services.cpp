#include "platform/sim/sim_services.h"

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/capture_audio.h"
#include "platform/environment.h"
#include "platform/posix/subprocess.h"
#include "platform/sim/accessibility/sim_ax_observer.h"
#include "platform/sim/activity/sim_activity.h"
#include "platform/sim/audio/sim_audio.h"
#include "platform/sim/capture/sim_screen_capture.h"
#include "platform/sim/codec.h"
#include "platform/sim/events/sim_events.h"
#include "platform/sim/file_search/sim_file_search.h"
#include "platform/sim/keyboard/sim_input_sources.h"
#include "platform/sim/pasteboard/sim_pasteboard.h"
#include "platform/sim/places/sim_places.h"
#include "platform/sim/protocol.h"
#include "platform/sim/registry/sim_registry.h"
#include "platform/sim/screen/sim_displays.h"
#include "platform/sim/screen/sim_text_recognizer.h"
#include "platform/sim/stores/sim_stores.h"
#include "platform/sim/wire.h"

namespace trel::platform {

// A framework image as the simulated Mac has it: the names it exports.
struct ImageHandle {
    std::unordered_set<std::string> names;
};

}  // namespace trel::platform

namespace trel::platform::sim {
namespace {

using nlohmann::json;

// How long an answer that no application holds up may take.
constexpr double NON_AX_ANSWER_SECONDS = 60.0;
// CGError's generic failure, for a post that reached no simulator.
constexpr int32_t CG_ERROR_FAILURE = 1000;

constexpr std::string_view SYSTEM_WIDE_ROLE = "AXSystemWide";
constexpr std::string_view FOCUSED_APPLICATION = "AXFocusedApplication";
constexpr std::string_view FOCUSED_UI_ELEMENT = "AXFocusedUIElement";

json axAnswer(AXError err, json v = nullptr) {
    json a = {{"err", code(err)}};
    if (!v.is_null()) a["v"] = std::move(v);
    return a;
}

// The system-wide element of a Mac on which nothing runs: it has a role and no focus.
std::pair<AXError, json> emptySystemWideAttribute(std::string_view name) {
    if (name == "AXRole") return {AXError::Success, std::string(SYSTEM_WIDE_ROLE)};
    if (name == FOCUSED_APPLICATION || name == FOCUSED_UI_ELEMENT)
        return {AXError::NoValue, nullptr};
    return {AXError::AttributeUnsupported, nullptr};
}

// What a Mac on which nothing runs and nothing is granted answers, without a simulator.
json emptyMacAnswer(const json& request) {
    const std::string op = stringField(request, "op");
    if (op == OP_AX_TRUSTED) return {{"v", false}};
    if (op == OP_WS_APPS) return {{"apps", json::array()}};
    if (op == OP_WS_WINDOWS) return {{"v", json::array()}};
    if (op == OP_PERM_PREFLIGHT || op == OP_PERM_REQUEST) {
        if (stringField(request, "kind") == "microphone") return {{"v", 0}};
        return {{"v", false}};
    }
    if (op == OP_SYM_TABLE) return json::object();
    if (op == OP_SYM_PSN) return {{"err", PROC_NOT_FOUND}};
    if (op == OP_SYM_POST_RECORD) return {{"v", CG_ERROR_FAILURE}};
    if (op == OP_SYM_POST_TO_PID) return json::object();

    auto element = decodeElement(field(request, "e"));
    if (!element || !element->isSystemWide()) return axAnswer(AXError::InvalidElement);
    const std::string attribute = stringField(request, "a");
    if (op == OP_AX_GET) {
        auto [err, v] = emptySystemWideAttribute(attribute);
        return axAnswer(err, v);
    }
    if (op == OP_AX_MULTI) {
        json values = json::array();
        const json& names = field(request, "names");
        for (const auto& name : names.is_array() ? names : json::array()) {
            auto [err, v] =
                emptySystemWideAttribute(name.is_string() ? name.get<std::string>() : "");
            if (err != AXError::Success && boolField(request, "stop", false)) return axAnswer(err);
            values.push_back(err == AXError::Success ? v : json{{"error", code(err)}});
        }
        return axAnswer(AXError::Success, std::move(values));
    }
    if (op == OP_AX_NAMES) {
        return axAnswer(AXError::Success,
                        json::array({"AXRole", FOCUSED_APPLICATION, FOCUSED_UI_ELEMENT}));
    }
    if (op == OP_AX_SETTABLE) {
        auto err = emptySystemWideAttribute(attribute).first;
        return err == AXError::Success ? axAnswer(err, false) : axAnswer(err);
    }
    if (op == OP_AX_COUNT || op == OP_AX_VALUES) {
        auto err = emptySystemWideAttribute(attribute).first;
        return axAnswer(err == AXError::Success ? AXError::IllegalArgument : err);
    }
    if (op == OP_AX_SET) return axAnswer(AXError::AttributeUnsupported);
    if (op == OP_AX_PARAM_NAMES || op == OP_AX_ACTIONS)
        return axAnswer(AXError::Success, json::array());
    if (op == OP_AX_PARAM) return axAnswer(AXError::ParameterizedAttributeUnsupported);
    if (op == OP_AX_PERFORM) return axAnswer(AXError::ActionUnsupported);
    if (op == OP_AX_HIT) return axAnswer(AXError::NoValue);
    return axAnswer(AXError::IllegalArgument);
}

json exchangeOrEmpty(Transport& transport, const json& request) {
    auto answer = transport.exchange(request);
    if (!answer || !answer->is_object()) return emptyMacAnswer(request);
    return std::move(*answer);
}

std::optional<std::vector<std::string>> stringList(const json& j) {
    if (!j.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(j.size());
    for (const auto& e : j) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

class SimAccessibility;
class SimSymbols;

}  // namespace

struct SimServices::Impl {
    explicit Impl(std::shared_ptr<Transport> t);
    std::shared_ptr<Transport> transport;
    std::unique_ptr<SimAccessibility> ax;
    std::unique_ptr<SimSymbols> symbols;
    std::unique_ptr<Permissions> permissions;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<WindowServer> windowServer;
    std::unique_ptr<Events> events;
    std::unique_ptr<Displays> displays;
    std::unique_ptr<Sysctl> sysctl;
    std::unique_ptr<InputSources> inputSources;
    std::unique_ptr<DistributedNotificationCenter> notifications;
    std::unique_ptr<TextRecognizer> textRecognizer;
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<UserLocale> locale;
    std::unique_ptr<EventStore> eventStore;
    std::unique_ptr<ContactStore> contactStore;
    std::unique_ptr<SystemSettings> systemSettings;
    std::unique_ptr<Scripting> scripting;
    std::unique_ptr<VirtualDisplays> virtualDisplays;
    std::unique_ptr<ScreenCapture> screenCapture;
    std::unique_ptr<Audio> audio;
    std::unique_ptr<FileSearch> fileSearch;
    std::unique_ptr<Registry> registry;
    std::unique_ptr<AudioProperties> audioProperties;
    std::unique_ptr<CameraProperties> cameraProperties;
    std::unique_ptr<Places> places;
    std::unique_ptr<DisplayArrangement> arrangement;
    std::unique_ptr<ApplicationLifecycle> lifecycle;
};

namespace {

struct Answer {
    AXError error = AXError::Failure;
    json value;
};

class SimAccessibility final : public Accessibility {
  public:
    explicit SimAccessibility(std::shared_ptr<Transport> transport)
        : transport_(*transport),
          shared_(std::move(transport)),
          timeouts_(std::make_shared<MessagingTimeouts>()) {}

    bool isProcessTrusted() override { return isProcessTrustedWithPrompt(false); }
    std::shared_ptr<const MessagingTimeouts> timeouts() const { return timeouts_; }

    bool isProcessTrustedWithPrompt(bool prompt) override {
        json a = exchangeOrEmpty(transport_, {{"op", OP_AX_TRUSTED}, {"prompt", prompt}});
        return boolField(a, "v", false);
    }

    AXError setMessagingTimeout(const AXElement& element, float seconds) override {
        return timeouts_->set(element, seconds);
    }

    AXResult<AXValue> copyAttributeValue(const AXElement& e, std::string_view attribute) override {
        return valueOf(ask(
            wire::Op::Get, OP_AX_GET, e, [&](wire::Writer& w) { w.text(attribute); },
            [&] {
                return json{{"a", attribute}};
            }));
    }

    AXResult<AXArray> copyMultipleAttributeValues(const AXElement& e,
                                                  const std::vector<std::string>& names,
                                                  MultipleAttributeOptions options) override {
        bool stop = options == MultipleAttributeOptions::StopOnError;
        return arrayOf(ask(
            wire::Op::Multi, OP_AX_MULTI, e,
            [&](wire::Writer& w) {
                w.u8(stop ? 1 : 0);
                writeNames(w, names);
            },
            [&] {
                return json{{"names", names}, {"stop", stop}};
            }));
    }

    AXResult<std::vector<std::string>> copyAttributeNames(const AXElement& e) override {
        return namesOf(ask(wire::Op::Names, OP_AX_NAMES, e, {}, [] { return json::object(); }));
    }

    AXResult<int64_t> getAttributeValueCount(const AXElement& e,
                                             std::string_view attribute) override {
        wire::AXAnswer a = ask(
            wire::Op::Count, OP_AX_COUNT, e, [&](wire::Writer& w) { w.text(attribute); },
            [&] {
                return json{{"a", attribute}};
            });
        if (a.error != AXError::Success) return {a.error, 0};
        if (a.value.kind() != AXValueKind::Integer) return {AXError::Failure, 0};
        return {AXError::Success, *a.value.integer()};
    }

    AXResult<AXArray> copyAttributeValues(const AXElement& e, std::string_view attribute,
                                          int64_t index, int64_t maxValues) override {
        return arrayOf(ask(
            wire::Op::Values, OP_AX_VALUES, e,
            [&](wire::Writer& w) {
                w.text(attribute);
                w.svarint(index);
                w.svarint(maxValues);
            },
            [&] {
                return json{{"a", attribute}, {"i", index}, {"n", maxValues}};
            }));
    }

    AXResult<bool> isAttributeSettable(const AXElement& e, std::string_view attribute) override {
        wire::AXAnswer a = ask(
            wire::Op::Settable, OP_AX_SETTABLE, e, [&](wire::Writer& w) { w.text(attribute); },
            [&] {
                return json{{"a", attribute}};
            });
        if (a.error != AXError::Success) return {a.error, false};
        if (!a.value.boolean()) return {AXError::Failure, false};
        return {AXError::Success, *a.value.boolean()};
    }

    AXError setAttributeValue(const AXElement& e, std::string_view attribute,
                              const AXValue& value) override {
        return call(OP_AX_SET, e, {{"a", attribute}, {"v", encodeValue(value)}}).error;
    }

    AXResult<std::vector<std::string>> copyParameterizedAttributeNames(
        const AXElement& e) override {
        return namesOf(
            ask(wire::Op::ParamNames, OP_AX_PARAM_NAMES, e, {}, [] { return json::object(); }));
    }

    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& e,
                                                      std::string_view attribute,
                                                      const AXValue& parameter) override {
        return valueOf(
            toAnswer(call(OP_AX_PARAM, e, {{"a", attribute}, {"p", encodeValue(parameter)}})));
    }

    AXResult<std::vector<std::string>> copyActionNames(const AXElement& e) override {
        return namesOf(ask(wire::Op::Actions, OP_AX_ACTIONS, e, {}, [] { return json::object(); }));
    }

    AXError performAction(const AXElement& e, std::string_view action) override {
        return call(OP_AX_PERFORM, e, {{"a", action}}).error;
    }

    AXResult<AXElement> copyElementAtPosition(const AXElement& from, float x, float y) override {
        if (from.valid() && !from.isSystemWide() && !from.isApplication())
            return {AXError::IllegalArgument, {}};
        auto v = valueOf(toAnswer(call(OP_AX_HIT, from, {{"x", x}, {"y", y}})));
        if (!v.ok()) return {v.error, {}};
        if (!v.value.element()) return {AXError::Failure, {}};
        return {AXError::Success, *v.value.element()};
    }

    AXResult<std::shared_ptr<AXObserver>> createObserver(pid_t pid,
                                                         AXNotificationHandler handler) override {
        return createSimObserver(shared_, timeouts_, pid, std::move(handler));
    }

    AXResult<uint32_t> getWindow(const AXElement& e) {
        Answer a = call(OP_AX_GET_WINDOW, e, json::object());
        if (a.error != AXError::Success) return {a.error, 0};
        if (!a.value.is_number_integer() || a.value.get<int64_t>() < 0 ||
            a.value.get<int64_t>() > UINT32_MAX)
            return {AXError::Failure, 0};
        return {AXError::Success, a.value.get<uint32_t>()};
    }

    AXResult<AXValue> copyHierarchy(const AXElement& root, const std::vector<std::string>& names,
                                    const AXValue* options) {
        return valueOf(ask(wire::Op::Hierarchy, OP_AX_HIERARCHY, root,
                           hierarchyFields(names, options), hierarchyJson(names, options)));
    }

    // The same exchange, its compact answer read straight into slots where its shape allows.
    AXHierarchySlotAnswer copyHierarchySlots(const AXElement& root,
                                             const std::vector<std::string>& names,
                                             const AXValue* options,
                                             const AXHierarchyReading& reading) {
        std::optional<AXHierarchySlotAnswer> slotted;
        wire::AXAnswer a =
            ask(wire::Op::Hierarchy, OP_AX_HIERARCHY, root, hierarchyFields(names, options),
                hierarchyJson(names, options), [&](std::string_view bytes) {
                    slotted = wire::decodeHierarchySlots(bytes, names, reading);
                    return slotted.has_value();
                });
        if (slotted) return std::move(*slotted);
        AXHierarchySlotAnswer out;
        out.error = a.error;
        if (a.error == AXError::Success) out.value = std::move(a.value);
        return out;
    }

  private:
    double timeoutFor(const AXElement& e) { return timeouts_->forElement(e); }

    Answer call(std::string_view op, const AXElement& e, json request) {
        if (!e.valid()) return {AXError::IllegalArgument, nullptr};
        request["op"] = op;
        request["e"] = encodeElement(e);
        request["t"] = timeoutFor(e);
        return interpret(exchangeOrEmpty(transport_, request));
    }

    static Answer interpret(json a) {
        auto err = a.find("err");
        if (err == a.end() || !err->is_number_integer()) return {AXError::Failure, nullptr};
        Answer out;
        out.error = static_cast<AXError>(err->get<int32_t>());
        if (auto v = a.find("v"); v != a.end()) out.value = std::move(*v);
        return out;
    }

    static wire::AXAnswer toAnswer(const Answer& a) {
        wire::AXAnswer out;
        out.error = a.error;
        if (a.error != AXError::Success) return out;
        auto v = decodeValue(a.value);
        if (!v) {
            out.error = AXError::Failure;
            return out;
        }
        out.hasValue = !a.value.is_null();
        out.value = std::move(*v);
        return out;
    }

    static void writeNames(wire::Writer& w, const std::vector<std::string>& names) {
        w.varint(names.size());
        for (const auto& n : names) w.text(n);
    }

    static std::function<void(wire::Writer&)> hierarchyFields(const std::vector<std::string>& names,
                                                              const AXValue* options) {
        return [&names, options](wire::Writer& w) {
            writeNames(w, names);
            w.value(options != nullptr ? *options : AXValue());
        };
    }

    static std::function<json()> hierarchyJson(const std::vector<std::string>& names,
                                               const AXValue* options) {
        return [&names, options] {
            json request = {{"names", names}};
            if (options != nullptr) request["o"] = encodeValue(*options);
            return request;
        };
    }

    // One accessibility call: in the compact form when the transport speaks it, else in JSON.
    // `jsonFields` builds the JSON form's fields; without a simulator it also gives the answer a
    // Mac on which nothing runs would. `read`, when given, may take a compact answer's bytes
    // itself (true when it did; the answer returned is then an empty one).
    wire::AXAnswer ask(wire::Op op, std::string_view jsonOp, const AXElement& e,
                       const std::function<void(wire::Writer&)>& fields,
                       const std::function<json()>& jsonFields,
                       const std::function<bool(std::string_view)>& read = {}) {
        if (!e.valid()) return {AXError::IllegalArgument, false, {}};
        if (!transport_.speaksCompact()) return toAnswer(call(jsonOp, e, jsonFields()));
        const double t = timeoutFor(e);
        wire::Writer w(false);
        w.axHeader(op, e, t);
        if (fields) fields(w);
        if (auto bytes = transport_.exchangeCompact(w.take(), t)) {
            if (read && read(*bytes)) return {AXError::Success, false, {}};
            auto a = wire::decodeAXAnswer(*bytes);
            if (!a) return {AXError::Failure, false, {}};
            return std::move(*a);
        }
        json request = jsonFields();
        request["op"] = jsonOp;
        request["e"] = encodeElement(e);
        request["t"] = t;
        return toAnswer(interpret(emptyMacAnswer(request)));
    }

    static AXResult<AXValue> valueOf(wire::AXAnswer a) {
        if (a.error != AXError::Success) return {a.error, {}};
        return {AXError::Success, std::move(a.value)};
    }

    static AXResult<AXArray> arrayOf(const wire::AXAnswer& a) {
        if (a.error != AXError::Success) return {a.error, {}};
        if (!a.value.array()) return {AXError::Failure, {}};
        return {AXError::Success, *a.value.array()};
    }

    static AXResult<std::vector<std::string>> namesOf(const wire::AXAnswer& a) {
        if (a.error != AXError::Success) return {a.error, {}};
        const AXArray* list = a.value.array();
        if (!list) return {AXError::Failure, {}};
        std::vector<std::string> names;
        names.reserve(list->size());
        for (const auto& n : *list) {
            if (!n.string()) return {AXError::Failure, {}};
            names.push_back(*n.string());
        }
        return {AXError::Success, std::move(names)};
    }

    Transport& transport_;
    std::shared_ptr<Transport> shared_;
    // Shared with the observers, whose registrations are bounded by the same time-outs.
    std::shared_ptr<MessagingTimeouts> timeouts_;
};

SimServices::Impl* installedImpl();

// The private functions, as local functions that make exchanges with the installed simulator.
AXError simGetWindow(const AXElement& element, uint32_t* windowNumber) {
    SimServices::Impl* impl = installedImpl();
    if (impl == nullptr || windowNumber == nullptr) return AXError::IllegalArgument;
    auto r = impl->ax->getWindow(element);
    if (r.ok()) *windowNumber = r.value;
    return r.error;
}

// The whole subtree in one exchange; the answer is the simulator's, shape and all.
AXError simCopyHierarchy(const AXElement& root, const std::vector<std::string>& names,
                         const AXValue* options, AXValue* answer) {
    SimServices::Impl* impl = installedImpl();
    if (impl == nullptr || answer == nullptr) return AXError::IllegalArgument;
    auto r = impl->ax->copyHierarchy(root, names, options);
    if (r.ok()) *answer = std::move(r.value);
    return r.error;
}

// The same, read into slots.
AXHierarchySlotAnswer simCopyHierarchySlots(const AXElement& root,
                                            const std::vector<std::string>& names,
                                            const AXValue* options,
                                            const AXHierarchyReading& reading) {
    SimServices::Impl* impl = installedImpl();
    AXHierarchySlotAnswer refused;
    refused.error = AXError::IllegalArgument;
    if (impl == nullptr) return refused;
    return impl->ax->copyHierarchySlots(root, names, options, reading);
}

int32_t simGetProcessForPID(int32_t pid, ProcessSerialNumber* psn) {
    SimServices::Impl* impl = installedImpl();
    if (impl == nullptr || psn == nullptr) return PROC_NOT_FOUND;
    json a = exchangeOrEmpty(*impl->transport, {{"op", OP_SYM_PSN}, {"pid", pid}});
    int64_t err = intField(a, "err").value_or(PROC_NOT_FOUND);
    const json& v = field(a, "v");
    if (err != 0) return static_cast<int32_t>(err);
    if (!v.is_array() || v.size() != 2 || !v[0].is_number_unsigned() || !v[1].is_number_unsigned())
        return PROC_NOT_FOUND;
    psn->highLongOfPSN = v[0].get<uint32_t>();
    psn->lowLongOfPSN = v[1].get<uint32_t>();
    return 0;
}

int32_t simPostEventRecordTo(const ProcessSerialNumber* psn, const uint8_t* bytes) {
    SimServices::Impl* impl = installedImpl();
    if (impl == nullptr || psn == nullptr || bytes == nullptr) return CG_ERROR_FAILURE;
    std::string_view record(reinterpret_cast<const char*>(bytes), EVENT_RECORD_BYTES);
    json a = exchangeOrEmpty(*impl->transport, {{"op", OP_SYM_POST_RECORD},
                                                {"psn", {psn->highLongOfPSN, psn->lowLongOfPSN}},
                                                {"bytes", hexEncode(record)}});
    return static_cast<int32_t>(intField(a, "v").value_or(CG_ERROR_FAILURE));
}

void simEventPostToPid(int32_t pid, const Event& event) {
    SimServices::Impl* impl = installedImpl();
    if (impl == nullptr) return;
    (void)exchangeOrEmpty(
        *impl->transport,
        {{"op", OP_SYM_POST_TO_PID}, {"pid", pid}, {"event", encodeEvent(event)}});
}

const void* functionAddress(std::string_view name) {
    if (name == "_AXUIElementGetWindow")
        return reinterpret_cast<const void*>(static_cast<AXGetWindowFn>(simGetWindow));
    if (name == "AXUIElementCopyHierarchy")
        return reinterpret_cast<const void*>(static_cast<AXCopyHierarchyFn>(simCopyHierarchy));
    if (name == "GetProcessForPID")
        return reinterpret_cast<const void*>(static_cast<GetProcessForPIDFn>(simGetProcessForPID));
    if (name == "SLPSPostEventRecordTo")
        return reinterpret_cast<const void*>(
            static_cast<SLPSPostEventRecordToFn>(simPostEventRecordTo));
    if (name == "SLEventPostToPid")
        return reinterpret_cast<const void*>(static_cast<SLEventPostToPidFn>(simEventPostToPid));
    return nullptr;
}

// Function names that are no constants; without an implementation here they resolve to nothing.
bool isFunctionName(std::string_view name) {
    return functionAddress(name) != nullptr;
}

class SimSymbols final : public Symbols {
  public:
    SimSymbols(Transport& transport, SimServices::Impl& owner)
        : transport_(transport), owner_(owner) {}

    const void* lookupDefault(std::string_view name) override {
        const Table& t = table();
        if (!t.defaults.contains(std::string(name))) return nullptr;
        return resolve(t, name);
    }

    ImageHandle* openImage(std::string_view path) override {
        Table& t = table();
        auto it = t.images.find(std::string(path));
        return it == t.images.end() ? nullptr : it->second.get();
    }

    const void* lookupIn(ImageHandle* image, std::string_view name) override {
        if (image == nullptr || !image->names.contains(std::string(name))) return nullptr;
        return resolve(table(), name);
    }

    SimServices::Impl& owner() { return owner_; }

  private:
    struct Table {
        std::unordered_set<std::string> defaults;
        std::unordered_map<std::string, std::unique_ptr<ImageHandle>> images;
        // Node-based: the texts keep their addresses for the life of the table.
        std::unordered_map<std::string, std::string> constants;
    };

    static const void* resolve(const Table& t, std::string_view name) {
        if (isFunctionName(name)) return functionAddress(name);
        auto it = t.constants.find(std::string(name));
        return it == t.constants.end() ? nullptr : &it->second;
    }

    // One exchange per instance: the table does not change while a process runs.
    Table& table() {
        std::call_once(once_, [this] {
            json a = exchangeOrEmpty(transport_, {{"op", OP_SYM_TABLE}});
            auto addConstant = [this](const std::string& name) {
                if (isFunctionName(name)) return;
                table_.constants.emplace(name, name);
            };
            if (auto d = stringList(field(a, "default"))) {
                for (auto& n : *d) {
                    addConstant(n);
                    table_.defaults.insert(std::move(n));
                }
            }
            if (auto images = a.find("images"); images != a.end() && images->is_object()) {
                for (const auto& [path, names] : images->items()) {
                    auto handle = std::make_unique<ImageHandle>();
                    for (auto& n : stringList(names).value_or(std::vector<std::string>{})) {
                        addConstant(n);
                        handle->names.insert(std::move(n));
                    }
                    table_.images.emplace(path, std::move(handle));
                }
            }
            if (auto texts = a.find("constants"); texts != a.end() && texts->is_object()) {
                for (const auto& [name, text] : texts->items()) {
                    auto it = table_.constants.find(name);
                    if (it != table_.constants.end() && text.is_string())
                        it->second = text.get<std::string>();
                }
            }
        });
        return table_;
    }

    Transport& transport_;
    SimServices::Impl& owner_;
    std::once_flag once_;
    Table table_;
};

SimServices::Impl* installedImpl() {
    auto* symbols = dynamic_cast<SimSymbols*>(platform::services().symbols);
    return symbols ? &symbols->owner() : nullptr;
}

class SimPermissions final : public Permissions {
  public:
    explicit SimPermissions(Transport& transport) : transport_(transport) {}
    bool preflightScreenCaptureAccess() override { return flag(OP_PERM_PREFLIGHT, "screen"); }
    bool requestScreenCaptureAccess() override { return flag(OP_PERM_REQUEST, "screen"); }
    bool preflightListenEventAccess() override { return flag(OP_PERM_PREFLIGHT, "input"); }
    bool requestListenEventAccess() override { return flag(OP_PERM_REQUEST, "input"); }
    int64_t audioCaptureAuthorizationStatus() override {
        json a = exchangeOrEmpty(transport_, {{"op", OP_PERM_PREFLIGHT}, {"kind", "microphone"}});
        return intField(a, "v").value_or(0);
    }

  private:
    bool flag(std::string_view op, std::string_view kind) {
        json a = exchangeOrEmpty(transport_, {{"op", op}, {"kind", kind}});
        return boolField(a, "v", false);
    }

    Transport& transport_;
};

std::optional<std::string> optionalString(const json& app, const char* key) {
    auto it = app.find(key);
    if (it == app.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A stand-in program: the path in `variable`, else `name` beside this program.
std::string besideThisProgram(const char* variable, const char* name) {
    if (auto named = environmentValue(variable); named && !named->empty()) return *named;
    auto self = posix::runningExecutablePath();
    if (!self) return name;
    auto slash = self->rfind('/');
    return (slash == std::string::npos ? std::string() : self->substr(0, slash + 1)) + name;
}

// A property-list value from its JSON form: Booleans, whole and other numbers, texts, arrays
// and dictionaries; null reads as nothing.
AXValue plistValue(const json& j) {
    if (j.is_boolean()) return AXValue::boolean(j.get<bool>());
    if (j.is_number_integer()) return AXValue::integer(j.get<int64_t>());
    if (j.is_number()) return AXValue::floating(j.get<double>());
    if (j.is_string()) return AXValue(j.get<std::string>());
    if (j.is_array()) {
        AXArray out;
        for (const json& item : j) out.push_back(plistValue(item));
        return AXValue(std::move(out));
    }
    if (j.is_object()) {
        AXDictionary out;
        for (const auto& [key, value] : j.items()) out.emplace(key, plistValue(value));
        return AXValue(std::move(out));
    }
    return AXValue();
}

ActivationPolicy activationPolicy(std::string_view policy) {
    return policy == "accessory"    ? ActivationPolicy::Accessory
           : policy == "prohibited" ? ActivationPolicy::Prohibited
                                    : ActivationPolicy::Regular;
}

// An entry of the workspace's listing; absent when its pid is no process id.
std::optional<RunningApplication> listedApplication(const json& app) {
    auto pid = intField(app, "pid");
    if (!pid || *pid <= 0 || *pid > INT32_MAX) return std::nullopt;
    RunningApplication r;
    r.pid = static_cast<pid_t>(*pid);
    r.bundleIdentifier = optionalString(app, "bundleId");
    r.localizedName = optionalString(app, "name");
    r.bundlePath = optionalString(app, "bundlePath");
    r.executablePath = optionalString(app, "executablePath");
    r.activationPolicy = activationPolicy(stringField(app, "policy", "regular"));
    r.active = boolField(app, "active", false);
    r.hidden = boolField(app, "hidden", false);
    return r;
}

// The same record as the compact wire's app op carries it: a dictionary of the same fields.
struct CompactRecord {
    const AXDictionary& d;
    const AXValue* at(std::string_view key) const {
        auto it = d.find(key);
        return it == d.end() ? nullptr : &it->second;
    }
    std::optional<std::string> text(std::string_view key) const {
        const AXValue* v = at(key);
        if (v == nullptr || v->string() == nullptr) return std::nullopt;
        return *v->string();
    }
    bool flag(std::string_view key) const {
        const AXValue* v = at(key);
        return v != nullptr && v->boolean() && *v->boolean();
    }
};

std::optional<RunningApplication> recordedApplication(const AXDictionary& d) {
    const CompactRecord record{d};
    const AXValue* pidValue = record.at("pid");
    auto pid = pidValue ? pidValue->integer() : std::nullopt;
    if (!pid || *pid <= 0 || *pid > INT32_MAX) return std::nullopt;
    RunningApplication r;
    r.pid = static_cast<pid_t>(*pid);
    r.bundleIdentifier = record.text("bundleId");
    r.localizedName = record.text("name");
    r.bundlePath = record.text("bundlePath");
    r.executablePath = record.text("executablePath");
    r.activationPolicy = activationPolicy(record.text("policy").value_or("regular"));
    r.active = record.flag("active");
    r.hidden = record.flag("hidden");
    return r;
}

}  // namespace

FocusedRead readFocusedAnswer(std::string_view payload) {
    using wire::Tag;
    wire::Reader r(payload);
    int64_t err;
    uint8_t has, tag;
    uint64_t count;
    if (!r.svarint(err) || !r.u8(has)) return {};
    if (err != 0 || has != 1) return {true, std::nullopt};
    if (!r.u8(tag) || tag != static_cast<uint8_t>(Tag::Array) || !r.varint(count) || count != 2)
        return {};
    AXElement element;
    if (!r.u8(tag) || tag != static_cast<uint8_t>(Tag::Element) || !r.element(element)) return {};
    if (!r.u8(tag)) return {};
    if (tag == static_cast<uint8_t>(Tag::None)) return {r.atEnd(), std::nullopt};
    if (tag != static_cast<uint8_t>(Tag::Dict) || !r.varint(count)) return {};
    RunningApplication app;
    std::optional<int64_t> pid;
    std::optional<std::string> policy;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t slot;
        std::string_view key, text;
        // Texts by reference would need the frame's table: the value reading has it.
        if (!r.varint(slot) || slot != 0 || !r.bytes(key) || !r.u8(tag)) return {};
        std::optional<std::string> textValue;
        bool flag = false;
        std::optional<int64_t> integer;
        switch (static_cast<Tag>(tag)) {
            case Tag::None:
                break;
            case Tag::False:
            case Tag::True:
                flag = static_cast<Tag>(tag) == Tag::True;
                if (key == "pid") return {};  // a Boolean's integer reading: left to the value
                break;
            case Tag::Integer: {
                int64_t n;
                if (!r.svarint(n)) return {};
                integer = n;
                break;
            }
            case Tag::Float: {
                double d;
                if (!r.f64(d) || key == "pid") return {};
                break;
            }
            case Tag::Text:
                if (!r.bytes(text)) return {};
                textValue.emplace(text);
                break;
            default:
                return {};
        }
        // A key given twice takes its last value, as in the dictionary.
        if (key == "pid") {
            pid = integer;
        } else if (key == "bundleId") {
            app.bundleIdentifier = std::move(textValue);
        } else if (key == "name") {
            app.localizedName = std::move(textValue);
        } else if (key == "bundlePath") {
            app.bundlePath = std::move(textValue);
        } else if (key == "executablePath") {
            app.executablePath = std::move(textValue);
        } else if (key == "policy") {
            policy = std::move(textValue);
        } else if (key == "active") {
            app.active = flag;
        } else if (key == "hidden") {
            app.hidden = flag;
        }
    }
    if (!r.atEnd()) return {};
    // The record's pid must be the element's, which is a process id of 1 or more.
    if (!pid || element.pid() < 1 || *pid != element.pid()) return {true, std::nullopt};
    app.pid = static_cast<pid_t>(*pid);
    app.activationPolicy = activationPolicy(policy.value_or("regular"));
    return {true, std::move(app)};
}

namespace {

// One pid's record over the compact wire. False when the transport does not speak the compact
// form; else `record` is the dictionary, or none when no application of the pid runs (or nothing
// answers).
bool readCompactAppRecord(Transport& transport, pid_t pid, std::optional<AXValue>& record) {
    if (!transport.speaksCompact()) return false;
    record.reset();
    wire::Writer w(false);
    w.u8(static_cast<uint8_t>(wire::Op::App));
    w.svarint(pid);
    auto bytes = transport.exchangeCompact(w.take(), NON_AX_ANSWER_SECONDS);
    if (!bytes) return true;
    auto a = wire::decodeAXAnswer(*bytes);
    if (a && a->error == AXError::Success && a->hasValue && a->value.dictionary() != nullptr)
        record = std::move(a->value);
    return true;
}

class SimWorkspace final : public Workspace {
  public:
    SimWorkspace(std::shared_ptr<Transport> transport,
                 std::shared_ptr<const MessagingTimeouts> timeouts)
        : transport_(*transport), shared_(std::move(transport)), timeouts_(std::move(timeouts)) {}

    std::vector<RunningApplication> runningApplications() override {
        json a = exchangeOrEmpty(transport_, {{"op", OP_WS_APPS}});
        std::vector<RunningApplication> out;
        const json& apps = field(a, "apps");
        if (!apps.is_array()) return out;
        for (const auto& app : apps)
            if (auto r = listedApplication(app)) out.push_back(std::move(*r));
        return out;
    }

    std::optional<RunningApplication> frontmostApplication() override {
        for (auto& app : runningApplications())
            if (app.active) return app;
        return std::nullopt;
    }

    // As the platform looks one application up: by its pid, without the whole listing.
    std::optional<RunningApplication> application(pid_t pid) override {
        if (std::optional<AXValue> record; readCompactAppRecord(transport_, pid, record)) {
            if (!record) return std::nullopt;
            auto app = recordedApplication(*record->dictionary());
            if (app && app->pid == pid) return app;
            return std::nullopt;
        }
        for (auto& app : runningApplications())
            if (app.pid == pid) return app;
        return std::nullopt;
    }

    // The focus read and the lookup of its pid in one exchange, where the platform needs no
    // second one.
    std::optional<RunningApplication> focusedApplication() override {
        if (!transport_.speaksCompact()) return Workspace::focusedApplication();
        const AXElement systemWide = AXElement::systemWide();
        const double t = timeouts_->forElement(systemWide);
        wire::Writer w(false);
        w.axHeader(wire::Op::GetApp, systemWide, t);
        w.text(FOCUSED_APPLICATION);
        auto bytes = transport_.exchangeCompact(w.take(), t);
        if (!bytes) return std::nullopt;
        if (FocusedRead direct = readFocusedAnswer(*bytes); direct.read) return direct.app;
        auto a = wire::decodeAXAnswer(*bytes);
        if (!a || a->error != AXError::Success) return std::nullopt;
        const AXArray* pair = a->value.array();
        if (pair == nullptr || pair->size() != 2) return std::nullopt;
        const AXElement* element = (*pair)[0].element();
        const AXDictionary* record = (*pair)[1].dictionary();
        if (element == nullptr || element->pid() < 1 || record == nullptr) return std::nullopt;
        auto app = recordedApplication(*record);
        if (app && app->pid == element->pid()) return app;
        return std::nullopt;
    }

    bool activate(pid_t pid) override { return simActivate(transport_, pid, 0); }
    bool activate(pid_t pid, uint32_t options) override {
        return simActivate(transport_, pid, options);
    }
    void openApplication(const std::string& bundlePath, bool activates,
                         OpenCompletion completion) override {
        simOpenApplication(shared_, bundlePath, activates, std::move(completion));
    }
    std::shared_ptr<ObserverToken> observeDidActivateApplication(
        std::function<void(pid_t)> handler) override {
        return simObserveActivations(shared_, std::move(handler));
    }
    void openApplication(const std::string& bundlePath, const OpenConfiguration& configuration,
                         OpenCompletion completion) override {
        simOpenConfigured(shared_, bundlePath, configuration, std::move(completion));
    }
    void openFiles(const std::vector<std::string>& paths, const std::string& bundlePath,
                   const OpenConfiguration& configuration, OpenCompletion completion) override {
        simOpenFiles(shared_, paths, bundlePath, configuration, std::move(completion));
    }
    std::optional<AXDictionary> bundleInfo(const std::string& bundlePath) override {
        json a = exchangeOrEmpty(transport_, {{"op", OP_WS_BUNDLE_INFO}, {"path", bundlePath}});
        const json& v = field(a, "v");
        if (!v.is_object()) return std::nullopt;
        const AXValue info = plistValue(v);
        return *info.dictionary();
    }
    std::optional<std::string> urlForApplication(const std::string& bundleId) override {
        json a = exchangeOrEmpty(transport_, {{"op", OP_WS_URL}, {"bundleId", bundleId}});
        return optionalString(a, "v");
    }
    bool hide(pid_t pid) override {
        json a = exchangeOrEmpty(transport_, {{"op", OP_WS_HIDE}, {"pid", pid}});
        return boolField(a, "v", false);
    }
    ProcessProbe probeProcess(pid_t pid) override { return simProbeProcess(transport_, pid); }
    // The simulated Mac's stand-in for the open tool, which asks the simulator to open the
    // application: TREL_SIM_OPEN, else trel-sim-open beside this program.
    std::string launcherPath() override {
        return besideThisProgram("TREL_SIM_OPEN", "trel-sim-open");
    }

  private:
    static constexpr std::string_view FOCUSED_APPLICATION = "AXFocusedApplication";
    Transport& transport_;
    std::shared_ptr<Transport> shared_;
    std::shared_ptr<const MessagingTimeouts> timeouts_;
};

class SimApplicationLifecycle final : public ApplicationLifecycle {
  public:
    explicit SimApplicationLifecycle(std::shared_ptr<Transport> transport)
        : transport_(*transport), shared_(std::move(transport)) {}
    std::optional<double> launchDate(pid_t pid) override {
        if (std::optional<AXValue> record; readCompactAppRecord(transport_, pid, record)) {
            if (!record) return std::nullopt;
            const AXDictionary& d = *record->dictionary();
            auto recorded = d.find("pid");
            auto date = d.find("launchDate");
            if (recorded == d.end() || recorded->second.integer() != int64_t{pid} ||
                date == d.end())
                return std::nullopt;
            return date->second.number();
        }
        json a = exchangeOrEmpty(transport_, {{"op", OP_WS_APPS}});
        const json& apps = field(a, "apps");
        if (!apps.is_array()) return std::nullopt;
        for (const auto& app : apps)
            if (intField(app, "pid") == pid) return numberField(app, "launchDate");
        return std::nullopt;
    }
    bool terminate(pid_t pid) override {
        json a = exchangeOrEmpty(transport_, {{"op", OP_WS_TERMINATE}, {"pid", pid}});
        return boolField(a, "v", false);
    }
    bool forceTerminate(pid_t pid) override {
        json a = exchangeOrEmpty(transport_, {{"op", OP_WS_FORCE_TERMINATE}, {"pid", pid}});
        return boolField(a, "v", false);
    }
    std::shared_ptr<ObserverToken> observeScreensDidWake(std::function<void()> handler) override {
        return simWatchFeed(shared_, std::string(FEED_SCREENS_WAKE),
                            [handler = std::move(handler)](const json&) { handler(); });
    }

  private:
    Transport& transport_;
    std::shared_ptr<Transport> shared_;
};

// The probe waits as long as the simulated application takes to answer it.
class SimScripting final : public Scripting {
  public:
    explicit SimScripting(Transport& transport) : transport_(transport) {}
    int32_t automationPermissionStatus(const std::string& bundleId) override {
        json a = exchangeOrEmpty(transport_, {{"op", OP_AE_PERMISSION}, {"bundleId", bundleId}});
        auto v = intField(a, "v");
        // No simulator: as a Mac on which nothing runs.
        if (!v || *v < INT32_MIN || *v > INT32_MAX) return AE_PROC_NOT_FOUND;
        return static_cast<int32_t>(*v);
    }
    // The stand-in that answers scripts from the simulator's applications: TREL_SIM_OSASCRIPT,
    // else trel-sim-osascript beside this program.
    std::string scriptToolPath() override {
        return besideThisProgram("TREL_SIM_OSASCRIPT", "trel-sim-osascript");
    }

  private:
    Transport& transport_;
};

class SimWindowServer final : public WindowServer {
  public:
    explicit SimWindowServer(Transport& transport) : transport_(transport) {}

    std::optional<AXValue> copyWindowInfo(uint32_t options, uint32_t relativeToWindow) override {
        if (transport_.speaksCompact()) {
            wire::Writer w;
            w.u8(static_cast<uint8_t>(wire::Op::Windows));
            w.varint(options);
            w.varint(relativeToWindow);
            if (auto bytes = transport_.exchangeCompact(w.take(), NON_AX_ANSWER_SECONDS)) {
                auto a = wire::decodeAXAnswer(*bytes);
                if (!a || a->error != AXError::Success || !a->hasValue) return std::nullopt;
                return std::move(a->value);
            }
            // As a Mac with no windows on it.
            return AXValue(AXArray{});
        }
        json a = exchangeOrEmpty(
            transport_,
            {{"op", OP_WS_WINDOWS}, {"options", options}, {"relative", relativeToWindow}});
        auto v = a.find("v");
        if (v == a.end()) return std::nullopt;
        auto decoded = decodeValue(*v);
        if (!decoded) return std::nullopt;
        return std::move(*decoded);
    }

    std::optional<Image> createWindowImage(uint32_t options, uint32_t window,
                                           uint32_t imageOptions) override {
        json a = exchangeOrEmpty(transport_, {{"op", OP_WS_IMAGE},
                                              {"options", options},
                                              {"window", window},
                                              {"imageOptions", imageOptions}});
        return imageOf(a);
    }

    std::optional<Image> createScreenImage(const AXRect& rect, uint32_t options, uint32_t window,
                                           uint32_t imageOptions) override {
        json a = exchangeOrEmpty(
            transport_,
            {{"op", OP_WS_SCREEN_IMAGE},
             {"rect", {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height}},
             {"options", options},
             {"window", window},
             {"imageOptions", imageOptions}});
        return imageOf(a);
    }

  private:
    // The image in an answer's "v" (its size and PNG bytes); nothing when any of them is missing.
    static std::optional<Image> imageOf(const json& answer) {
        const json& v = field(answer, "v");
        auto w = intField(v, "w"), h = intField(v, "h");
        auto png = base64Decode(stringField(v, "png"));
        if (!w || !h || *w <= 0 || *h <= 0 || !png || png->empty()) return std::nullopt;
        return Image{static_cast<uint32_t>(*w), static_cast<uint32_t>(*h), std::move(*png)};
    }

    Transport& transport_;
};

}  // namespace

SimServices::Impl::Impl(std::shared_ptr<Transport> t)
    : transport(std::move(t)),
      ax(std::make_unique<SimAccessibility>(transport)),
      symbols(std::make_unique<SimSymbols>(*transport, *this)),
      permissions(std::make_unique<SimPermissions>(*transport)),
      workspace(std::make_unique<SimWorkspace>(transport, ax->timeouts())),
      windowServer(std::make_unique<SimWindowServer>(*transport)),
      events(makeSimEvents(transport)),
      displays(makeSimDisplays(*transport)),
      sysctl(makeSimSysctl(*transport)),
      inputSources(makeSimInputSources(transport)),
      notifications(makeSimNotifications(transport)),
      textRecognizer(makeSimTextRecognizer(transport)),
      pasteboard(makeSimPasteboard(transport)),
      locale(makeSimUserLocale(transport)),
      eventStore(makeSimEventStore(transport)),
      contactStore(makeSimContactStore(transport)),
      systemSettings(makeSimSystemSettings(transport)),
      scripting(std::make_unique<SimScripting>(*transport)),
      virtualDisplays(makeSimVirtualDisplays(transport)),
      screenCapture(makeSimScreenCapture(transport)),
      audio(makeSimAudio(transport)),
      fileSearch(makeSimFileSearch(transport)),
      registry(makeSimRegistry(transport)),
      audioProperties(makeSimAudioProperties(transport)),
      cameraProperties(makeSimCameraProperties(transport)),
      places(makeSimPlaces(transport)),
      arrangement(makeSimDisplayArrangement(transport)),
      lifecycle(std::make_unique<SimApplicationLifecycle>(transport)) {}

SimServices::SimServices(std::shared_ptr<Transport> transport)
    : impl_(std::make_unique<Impl>(std::move(transport))) {
    static const bool registered = [] {
        registerHierarchySlots(simCopyHierarchy, simCopyHierarchySlots);
        return true;
    }();
    (void)registered;
}

SimServices::~SimServices() = default;

Services SimServices::services() {
    Services s;
    s.ax = impl_->ax.get();
    s.symbols = impl_->symbols.get();
    s.permissions = impl_->permissions.get();
    s.workspace = impl_->workspace.get();
    s.windowServer = impl_->windowServer.get();
    s.events = impl_->events.get();
    s.displays = impl_->displays.get();
    s.sysctl = impl_->sysctl.get();
    s.virtualDisplays = impl_->virtualDisplays.get();
    s.inputSources = impl_->inputSources.get();
    s.notifications = impl_->notifications.get();
    s.textRecognizer = impl_->textRecognizer.get();
    s.pasteboard = impl_->pasteboard.get();
    s.locale = impl_->locale.get();
    s.eventStore = impl_->eventStore.get();
    s.contactStore = impl_->contactStore.get();
    s.systemSettings = impl_->systemSettings.get();
    s.scripting = impl_->scripting.get();
    s.screenCapture = impl_->screenCapture.get();
    s.audio = impl_->audio.get();
    s.fileSearch = impl_->fileSearch.get();
    return s;
}

DeviceServices SimServices::deviceServices() {
    DeviceServices d;
    d.registry = impl_->registry.get();
    d.audioProperties = impl_->audioProperties.get();
    d.systemAudioCapture = dynamic_cast<SystemAudioCapture*>(impl_->screenCapture.get());
    d.cameraProperties = impl_->cameraProperties.get();
    d.places = impl_->places.get();
    return d;
}

DisplayArrangement* SimServices::displayArrangement() {
    return impl_->arrangement.get();
}

ApplicationLifecycle* SimServices::applicationLifecycle() {
    return impl_->lifecycle.get();
}

Transport& SimServices::transport() {
    return *impl_->transport;
}

void installServices(std::shared_ptr<Transport> transport) {
    // Kept for the life of the process and never destroyed: threads may still call in at exit.
    static auto* kept = new std::vector<std::unique_ptr<SimServices>>();
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    kept->push_back(std::make_unique<SimServices>(std::move(transport)));
    platform::install(kept->back()->services());
    platform::installDeviceServices(kept->back()->deviceServices());
    platform::installDisplayArrangement(kept->back()->displayArrangement());
    platform::installApplicationLifecycle(kept->back()->applicationLifecycle());
}

void installDefaultServices() {
    auto named = environmentValue("TREL_SIM_SOCKET");
    bool explicitly = named && !named->empty();
    installServices(makeSocketTransport(socketPath(), explicitly));
}

}  // namespace trel::platform::sim
