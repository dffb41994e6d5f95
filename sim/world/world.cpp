#include "sim/world/world.h"
#include "sim/world/accessibility/ax_structure.h"

#include <algorithm>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/accessibility/text_layout.h"
#include "sim/world/world_internal.h"

namespace trel::sim {

namespace {
constexpr std::string_view QUIT_VERB = "quit-requested";
}  // namespace

using nlohmann::json;
using platform::AXArray;
using platform::AXErrorValue;
using platform::AXValueKind;

namespace {

constexpr std::string_view WINDOW_ROLE = "AXWindow";
constexpr std::string_view SYSTEM_WIDE_ROLE = "AXSystemWide";

bool consume(FailRule& rule) {
    if (rule.times == 0) return false;
    if (rule.times > 0) --rule.times;
    return true;
}

Reply failed(AXError e) {
    return Reply{e, {}};
}
Reply answer(AXValue v) {
    return Reply{AXError::Success, std::move(v)};
}

bool isNumberKind(AXValueKind k) {
    return k == AXValueKind::Integer || k == AXValueKind::Float || k == AXValueKind::Boolean;
}

// Whether an application would take a value of this kind for an attribute that has `current`.
bool acceptsKind(const AXValue& current, const AXValue& value) {
    if (current.isNone() || current.kind() == value.kind()) return true;
    return isNumberKind(current.kind()) && isNumberKind(value.kind());
}

std::optional<platform::AXRect> frameOf(const Node& n) {
    auto p = n.attributes.find("AXPosition");
    auto s = n.attributes.find("AXSize");
    if (p == n.attributes.end() || s == n.attributes.end()) return std::nullopt;
    if (!p->second.point() || !s->second.size()) return std::nullopt;
    return platform::AXRect{*p->second.point(), *s->second.size()};
}

bool contains(const platform::AXRect& r, double x, double y) {
    return x >= r.origin.x && x < r.origin.x + r.size.width && y >= r.origin.y &&
           y < r.origin.y + r.size.height;
}

bool isMinimized(const Node& n) {
    auto it = n.attributes.find("AXMinimized");
    return it != n.attributes.end() && it->second.boolean() && *it->second.boolean();
}

}  // namespace

// ---- Lookups ---------------------------------------------------------------------------------

App* World::app(pid_t pid) {
    for (auto& a : apps_)
        if (a->pid == pid) return a.get();
    return nullptr;
}

App* World::appByBundle(std::string_view bundleId) {
    for (auto& a : apps_)
        if (a->bundleId == bundleId) return a.get();
    return nullptr;
}

App* World::runningApp(pid_t pid) {
    App* a = app(pid);
    return a && a->running ? a : nullptr;
}

std::optional<AXElement> World::elementNamed(std::string_view name) const {
    auto it = names_.find(std::string(name));
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

Node* World::node(const AXElement& e) {
    if (!e.valid() || e.pid() <= 0) return nullptr;
    App* a = runningApp(e.pid());
    if (!a) return nullptr;
    auto it = a->nodes.find(e.id());
    return it == a->nodes.end() ? nullptr : &it->second;
}

std::string World::nameOf(const AXElement& e) {
    Node* n = node(e);
    return n ? n->name : std::string();
}

json World::describe(const AXElement& e) {
    json d = {{"ref", platform::sim::encodeElement(e)}};
    std::string name = nameOf(e);
    d["element"] = name.empty() ? json() : json(name);
    if (App* a = app(e.pid()); a && !a->bundleId.empty()) d["app"] = a->bundleId;
    return d;
}

void World::record(pid_t caller, json entry) {
    entry["t"] = now_;
    entry["pid"] = caller;
    journal_.append(std::move(entry));
}

void World::forgetNames(App& app) {
    std::erase_if(names_, [&app](const auto& kv) { return kv.second.pid() == app.pid; });
}

std::optional<pid_t> World::appAt(double x, double y) {
    auto hit = findHit(AXElement::systemWide(), x, y);
    if (!hit) return std::nullopt;
    return hit->first->pid;
}

// ---- Time and effects ------------------------------------------------------------------------

void World::advanceTo(double now) {
    now_ = std::max(now_, now);
    displays_.advanceTo(now_);
    flushDisplayNotices();
    while (!pending_.empty() && pending_.begin()->first <= now_) {
        Pending p = std::move(pending_.begin()->second);
        pending_.erase(pending_.begin());
        apply(p.effect, p.origin);
    }
    settleHover();
}

bool World::askToQuit(pid_t pid) {
    App* a = runningApp(pid);
    if (!a) return false;
    const AXElement self = AXElement::application(pid);
    const bool refuses = a->workspace.refusesQuit;
    const double after = a->workspace.quitAfterMs / 1000.0;
    schedule(a->onQuit, self);
    if (!refuses) schedule({Effect{{{std::string(QUIT_VERB), pid}}, after}}, self);
    return true;
}

void World::flushDisplayNotices() {
    for (const DisplayNotice& n : displays_.takeNotices())
        activity_.push(
            {{"kind", platform::sim::FEED_DISPLAY_RECONFIGURED}, {"id", n.id}, {"flags", n.flags}},
            now_);
    if (displays_.takeScreensWoke())
        activity_.push({{"kind", platform::sim::FEED_SCREENS_WAKE}}, now_);
}

std::optional<double> World::nextDue() const {
    if (pending_.empty()) return std::nullopt;
    return pending_.begin()->first;
}

void World::schedule(const std::vector<Effect>& effects, const AXElement& origin) {
    for (const auto& e : effects) {
        if (e.after > 0) {
            pending_.emplace(now_ + e.after, Pending{e, origin});
        } else {
            apply(e, origin);
        }
    }
}

void World::apply(const Effect& effect, const AXElement& origin) {
    auto r = applyVerb(effect.decl, origin);
    // A world whose effect cannot apply (it names an element that is gone) says so in the journal
    // rather than failing the call that triggered it.
    if (!r)
        record(0,
               {{"kind", "effect-error"}, {"message", r.error().message}, {"effect", effect.decl}});
}

Result<void> World::applyVerb(const json& decl, const AXElement& origin) {
    // A polite quit coming due (never in a world file: the loader knows no such verb).
    if (auto it = decl.find(QUIT_VERB); it != decl.end()) {
        if (!runningApp(it->get<pid_t>())) return success();
        return quit(it->get<pid_t>());
    }
    if (auto it = decl.find(KEY_WINDOW_VERB); it != decl.end()) {
        if (App* a = runningApp(origin.pid())) makeKeyWindow(*this, *a, it->get<uint32_t>());
        return success();
    }
    auto target = [&](const char* key) -> Result<AXElement> {
        auto it = decl.find(key);
        if (it == decl.end()) return origin;
        auto e = elementNamed(it->get<std::string>());
        if (!e) return loadError("effect", "no element \"" + it->get<std::string>() + "\"");
        return *e;
    };
    if (auto it = decl.find("set"); it != decl.end()) {
        AXElement on = TREL_TRY(target("on"));
        return setAttributes(on, *it);
    }
    if (auto it = decl.find("add"); it != decl.end()) {
        AXElement to = TREL_TRY(target("to"));
        std::optional<size_t> at;
        if (auto i = platform::sim::intField(decl, "at"); i && *i >= 0)
            at = static_cast<size_t>(*i);
        return checked(addNodeFromEffect(*it, to, at));
    }
    if (auto it = decl.find("remove"); it != decl.end()) {
        auto e = elementNamed(it->get<std::string>());
        if (!e || !node(*e))
            return loadError("effect", "no live element \"" + it->get<std::string>() + "\"");
        if (e->id() == 0) return loadError("effect", "an application element cannot be removed");
        App& owner = *app(e->pid());
        const Node& gone = owner.nodes[e->id()];
        const std::string role = gone.role;
        const std::optional<uint64_t> parent = gone.parent;
        TREL_TRY_VOID(removeSubtree(owner, e->id()));
        announceRemovedSubtree(*this, owner, role, parent);
        return success();
    }
    if (auto it = decl.find("front"); it != decl.end()) {
        App* a = it->is_string() ? appByBundle(it->get<std::string>()) : app(it->get<pid_t>());
        if (!a) return loadError("effect", "no application " + platform::sim::dumpLine(*it));
        return setFront(a->pid);
    }
    if (auto it = decl.find("quit"); it != decl.end()) {
        App* a = it->is_string() ? appByBundle(it->get<std::string>()) : app(it->get<pid_t>());
        if (!a) return loadError("effect", "no application " + platform::sim::dumpLine(*it));
        if (!a->running) return success();
        return quit(a->pid);
    }
    if (auto it = decl.find("focus"); it != decl.end()) {
        auto e = elementNamed(it->get<std::string>());
        if (!e || !node(*e))
            return loadError("effect", "no live element \"" + it->get<std::string>() + "\"");
        App* a = app(e->pid());
        const bool moved = a->focused != e->id();
        a->focused = e->id();
        if (moved) announce(*e, "AXFocusedUIElementChanged");
        return success();
    }
    if (auto it = decl.find("latency"); it != decl.end()) {
        // The application of the element: from now on as slow, or as hung, as it says.
        AXElement on = TREL_TRY(target("on"));
        App* a = runningApp(on.pid());
        if (!a) return loadError("effect", "the application to slow down is not running");
        if (auto ms = platform::sim::numberField(*it, "ms")) a->latencyMs = std::max(0.0, *ms);
        a->unresponsive = platform::sim::boolField(*it, "unresponsive", a->unresponsive);
        return success();
    }
    if (auto it = decl.find("announce"); it != decl.end()) {
        AXElement on = TREL_TRY(target("on"));
        if (!node(on)) return loadError("effect", "the element to announce on is gone");
        announce(on, it->get<std::string>());
        return success();
    }
    if (decl.contains("copy") || decl.contains("pasteboard")) {
        // The text of an attribute of "from" (default: the element acted on), onto the pasteboard
        // or, after "prefix", into attribute "into" of "on".
        AXElement from = TREL_TRY(target("from"));
        const bool toPasteboard = decl.contains("pasteboard");
        const std::string attribute = decl[toPasteboard ? "pasteboard" : "copy"].get<std::string>();
        Node* source = node(from);
        if (!source) return loadError("effect", "the element to copy from is gone");
        std::string text;
        if (auto it = source->attributes.find(attribute); it != source->attributes.end()) {
            if (const std::string* s = it->second.string()) text = *s;
            if (const platform::AXURL* u = it->second.url()) text = u->absolute;
        }
        if (toPasteboard) {
            pasteboard_.setString(text);
            return success();
        }
        AXElement on = TREL_TRY(target("on"));
        text = decl.value("prefix", std::string()) + text;
        json value =
            decl.value("as", std::string("text")) == "url" ? json{{"url", text}} : json(text);
        return setAttributes(on, json{{decl.value("into", attribute), value}});
    }
    return loadError("effect", "nothing to do");
}

Result<void> World::removeSubtree(App& app, uint64_t id, Announce announced) {
    auto it = app.nodes.find(id);
    if (it == app.nodes.end()) return success();
    std::vector<uint64_t> children = it->second.children;
    for (uint64_t c : children) TREL_TRY_VOID(removeSubtree(app, c, announced));
    it = app.nodes.find(id);
    if (!it->second.name.empty()) {
        auto n = names_.find(it->second.name);
        if (n != names_.end() && n->second == AXElement(app.pid, id)) names_.erase(n);
    }
    if (auto parent = it->second.parent) std::erase(app.nodes[*parent].children, id);
    for (auto* slot : {&app.focused, &app.focusedWindow, &app.mainWindow})
        if (*slot == id) slot->reset();
    app.nodes.erase(it);
    if (announced == Announce::Yes) announce(AXElement(app.pid, id), "AXUIElementDestroyed");
    return success();
}

// ---- Control changes -------------------------------------------------------------------------

Result<void> World::setAttributes(const AXElement& e, const json& attrs) {
    Node* n = node(e);
    if (!n) return loadError("set", "the element is gone or its application is not running");
    if (!attrs.is_object()) return loadError("set", "attributes are an object");
    std::vector<std::pair<std::string, AXValue>> values;
    for (const auto& [name, value] : attrs.items())
        values.emplace_back(name, TREL_TRY(decodeNamed(value, "set." + name)));
    for (auto& [name, value] : values) {
        auto current = n->attributes.find(name);
        bool changed = current == n->attributes.end() || !(current->second == value);
        if (name == "AXFocused" && value.boolean() && *value.boolean()) {
            App* a = app(e.pid());
            changed = changed || a->focused != e.id();
            a->focused = e.id();
        }
        AXValue& stored = n->attributes[name];
        stored = std::move(value);
        if (changed) announceChange(e, *n, name, stored);
    }
    return success();
}

Result<void> World::setFront(pid_t pid) {
    if (pid == 0) {
        front_ = 0;
        return success();
    }
    App* a = runningApp(pid);
    if (!a) return loadError("front", "no running application with pid " + std::to_string(pid));
    if (front_ != pid) {
        activity_.push({{"kind", "activate"}, {"pid", pid}}, now_);
        announce(AXElement::application(pid), "AXApplicationActivated");
    }
    front_ = pid;
    a->hidden = false;
    return success();
}

Result<void> World::quit(pid_t pid) {
    App* a = runningApp(pid);
    if (!a) return loadError("quit", "no running application with pid " + std::to_string(pid));
    a->running = false;
    if (front_ == pid) front_ = 0;
    std::erase_if(pending_, [pid](const auto& p) { return p.second.origin.pid() == pid; });
    return success();
}

// ---- Accessibility ---------------------------------------------------------------------------

std::optional<AXError> World::gate(const AXElement& e, std::string_view call) {
    if (e.isSystemWide()) return std::nullopt;
    App* a = e.pid() > 0 ? runningApp(e.pid()) : nullptr;
    Node* n = a ? node(e) : nullptr;
    if (!n) return AXError::InvalidElement;
    if (a->failAll && consume(*a->failAll)) return a->failAll->code;
    if (n->fail && consume(*n->fail)) return n->fail->code;
    if (auto it = n->failCalls.find(call); it != n->failCalls.end() && consume(it->second))
        return it->second.code;
    return std::nullopt;
}

std::optional<AXError> World::failFor(Node& n, std::string_view name) {
    if (auto it = n.failNames.find(name); it != n.failNames.end() && consume(it->second))
        return it->second.code;
    return std::nullopt;
}

std::optional<uint64_t> World::windowOf(App& app, uint64_t id) {
    auto it = app.nodes.find(id);
    while (it != app.nodes.end() && it->second.parent) {
        it = app.nodes.find(*it->second.parent);
        if (it != app.nodes.end() && it->second.role == WINDOW_ROLE) return it->first;
    }
    return std::nullopt;
}

std::optional<uint64_t> World::focusedWindowOf(App& app) {
    auto alive = [&app](const std::optional<uint64_t>& id) { return id && app.nodes.count(*id); };
    if (alive(app.focusedWindow)) return app.focusedWindow;
    if (alive(app.focused)) {
        if (app.nodes[*app.focused].role == WINDOW_ROLE) return app.focused;
        if (auto w = windowOf(app, *app.focused)) return w;
    }
    for (uint64_t c : app.nodes[0].children)
        if (app.nodes[c].role == WINDOW_ROLE && !isMinimized(app.nodes[c])) return c;
    return std::nullopt;
}

std::optional<Reply> World::derived(App* app, Node* n, const AXElement& e,
                                    std::string_view attribute) {
    auto element = [&](uint64_t id) { return answer(AXElement(e.pid(), id)); };
    auto optionalElement = [&](std::optional<uint64_t> id) {
        return id ? element(*id) : failed(AXError::NoValue);
    };
    if (!n) {  // the system-wide element
        if (attribute == "AXRole") return answer(std::string(SYSTEM_WIDE_ROLE));
        App* front = runningApp(front_);
        if (attribute == "AXFocusedApplication") {
            App* focused = axFront_ ? runningApp(*axFront_) : front;
            return focused ? answer(AXElement::application(focused->pid))
                           : failed(AXError::NoValue);
        }
        if (attribute == "AXFocusedUIElement") {
            if (!front || !front->focused || !front->nodes.count(*front->focused))
                return failed(AXError::NoValue);
            return answer(AXElement(front->pid, *front->focused));
        }
        return std::nullopt;
    }
    if (attribute == "AXRole" && !n->role.empty()) return answer(n->role);
    if (attribute == "AXSubrole" && !n->subrole.empty()) return answer(n->subrole);
    if (attribute == "AXChildren") {
        AXArray children;
        for (uint64_t c : n->children) children.emplace_back(AXElement(e.pid(), c));
        return answer(std::move(children));
    }
    if (attribute == "AXParent" && n->parent) return element(*n->parent);
    if (attribute == "AXWindow" || attribute == "AXTopLevelUIElement") {
        if (auto w = windowOf(*app, n->id)) return element(*w);
        return std::nullopt;
    }
    if (n->id != 0) return std::nullopt;
    // The application element.
    if (attribute == "AXTitle" && !app->name.empty()) return answer(app->name);
    if (attribute == "AXWindows") {
        AXArray windows;
        for (uint64_t c : n->children)
            if (app->nodes[c].role == WINDOW_ROLE) windows.emplace_back(AXElement(e.pid(), c));
        return answer(std::move(windows));
    }
    if (attribute == "AXFocusedWindow") return optionalElement(focusedWindowOf(*app));
    if (attribute == "AXMainWindow") {
        if (app->mainWindow && app->nodes.count(*app->mainWindow)) return element(*app->mainWindow);
        return optionalElement(focusedWindowOf(*app));
    }
    if (attribute == "AXFocusedUIElement") {
        bool alive = app->focused && app->nodes.count(*app->focused);
        return optionalElement(alive ? app->focused : std::nullopt);
    }
    if (attribute == "AXFrontmost") return answer(AXValue::boolean(front_ == app->pid));
    if (attribute == "AXHidden") return answer(AXValue::boolean(app->hidden));
    return std::nullopt;
}

std::vector<std::string> World::attributeNamesOf(App* app, Node* n, const AXElement& e) {
    static constexpr std::string_view DERIVED[] = {"AXRole",
                                                   "AXSubrole",
                                                   "AXParent",
                                                   "AXChildren",
                                                   "AXWindow",
                                                   "AXTopLevelUIElement",
                                                   "AXTitle",
                                                   "AXWindows",
                                                   "AXFocusedWindow",
                                                   "AXMainWindow",
                                                   "AXFocusedUIElement",
                                                   "AXFrontmost",
                                                   "AXHidden",
                                                   "AXFocusedApplication"};
    std::vector<std::string> names;
    for (auto d : DERIVED) {
        if (n && n->attributes.count(d)) continue;
        if (derived(app, n, e, d)) names.emplace_back(d);
    }
    if (n)
        for (const auto& [name, value] : n->attributes) names.push_back(name);
    return names;
}

Reply World::readAttribute(App* app, Node* n, const AXElement& e, std::string_view attribute) {
    if (n) {
        if (auto f = failFor(*n, attribute)) return failed(*f);
        if (auto it = n->attributes.find(attribute); it != n->attributes.end())
            return answer(it->second);
    }
    if (auto d = derived(app, n, e, attribute)) return *d;
    return failed(AXError::AttributeUnsupported);
}

Reply World::copyAttributeValue(const AXElement& e, std::string_view attribute) {
    if (auto f = gate(e, "copyAttributeValue")) return failed(*f);
    return readAttribute(app(e.pid()), node(e), e, attribute);
}

Reply World::copyMultipleAttributeValues(const AXElement& e, const std::vector<std::string>& names,
                                         bool stopOnError) {
    if (auto f = gate(e, "copyMultipleAttributeValues")) return failed(*f);
    App* a = app(e.pid());
    Node* n = node(e);
    AXArray values;
    for (const auto& name : names) {
        Reply r = readAttribute(a, n, e, name);
        if (!r.ok() && stopOnError) return failed(r.error);
        values.push_back(r.ok() ? r.value : AXValue(AXErrorValue{r.error}));
    }
    if (n && n->multiExtra < 0) {
        values.resize(values.size() -
                      std::min<size_t>(values.size(), static_cast<size_t>(-n->multiExtra)));
    } else if (n) {
        values.resize(values.size() + static_cast<size_t>(n->multiExtra));
    }
    return answer(std::move(values));
}

Reply World::copyAttributeNames(const AXElement& e) {
    if (auto f = gate(e, "copyAttributeNames")) return failed(*f);
    AXArray names;
    for (auto& name : attributeNamesOf(app(e.pid()), node(e), e))
        names.emplace_back(std::move(name));
    return answer(std::move(names));
}

Reply World::getAttributeValueCount(const AXElement& e, std::string_view attribute) {
    if (auto f = gate(e, "getAttributeValueCount")) return failed(*f);
    Reply r = readAttribute(app(e.pid()), node(e), e, attribute);
    if (!r.ok()) return r;
    if (!r.value.array()) return failed(AXError::IllegalArgument);
    return answer(AXValue::integer(static_cast<int64_t>(r.value.array()->size())));
}

Reply World::copyAttributeValues(const AXElement& e, std::string_view attribute, int64_t index,
                                 int64_t maxValues) {
    if (auto f = gate(e, "copyAttributeValues")) return failed(*f);
    Reply r = readAttribute(app(e.pid()), node(e), e, attribute);
    if (!r.ok()) return r;
    const AXArray* all = r.value.array();
    if (!all || index < 0 || maxValues < 0 || static_cast<size_t>(index) > all->size())
        return failed(AXError::IllegalArgument);
    size_t from = static_cast<size_t>(index);
    size_t to = std::min(all->size(), from + static_cast<size_t>(maxValues));
    return answer(AXArray(all->begin() + static_cast<std::ptrdiff_t>(from),
                          all->begin() + static_cast<std::ptrdiff_t>(to)));
}

Reply World::isAttributeSettable(const AXElement& e, std::string_view attribute) {
    if (auto f = gate(e, "isAttributeSettable")) return failed(*f);
    App* a = app(e.pid());
    Node* n = node(e);
    if (n)
        if (auto f = failFor(*n, attribute)) return failed(*f);
    bool settable =
        n && (n->settable.count(attribute) || (n->id == 0 && attribute == "AXFrontmost"));
    if (settable) return answer(AXValue::boolean(true));
    bool exists = (n && n->attributes.count(attribute)) || derived(a, n, e, attribute);
    return exists ? answer(AXValue::boolean(false)) : failed(AXError::AttributeUnsupported);
}

Reply World::setAttributeValue(const AXElement& e, std::string_view attribute, const AXValue& value,
                               pid_t caller) {
    if (auto f = gate(e, "setAttributeValue")) return failed(*f);
    Node* n = node(e);
    if (!n) return failed(AXError::AttributeUnsupported);  // the system-wide element sets nothing
    if (auto f = failFor(*n, attribute)) return failed(*f);
    App* a = app(e.pid());
    bool frontmost = n->id == 0 && attribute == "AXFrontmost";
    if (!frontmost && !n->settable.count(attribute)) return failed(AXError::AttributeUnsupported);
    if (frontmost) {
        if (!value.number()) return failed(AXError::IllegalArgument);
        if (*value.number() != 0) (void)setFront(a->pid);
    } else {
        auto current = n->attributes.find(attribute);
        if (current != n->attributes.end() && !acceptsKind(current->second, value))
            return failed(AXError::IllegalArgument);
        AXValue landed = value;
        if (n->drift && attribute == "AXPosition" && value.point())
            landed = AXValue(
                platform::AXPoint{value.point()->x + n->drift->x, value.point()->y + n->drift->y});
        if (n->drift && attribute == "AXSize" && value.size())
            landed = AXValue(platform::AXSize{value.size()->width + n->drift->x,
                                              value.size()->height + n->drift->y});
        bool changed = current == n->attributes.end() || !(current->second == landed);
        n->attributes[std::string(attribute)] = landed;
        if (attribute == "AXFocused" && value.number() && *value.number() != 0) {
            changed = changed || a->focused != n->id;
            a->focused = n->id;
        }
        if (changed) announceChange(e, *n, attribute, landed);
    }
    json entry = describe(e);
    entry["kind"] = "set";
    entry["attribute"] = attribute;
    entry["value"] = platform::sim::encodeValue(value);
    record(caller, std::move(entry));
    if (auto it = n->onSet.find(attribute); it != n->onSet.end()) {
        std::vector<Effect> effects = it->second;  // applying may change the node
        schedule(effects, e);
    }
    return Reply{};
}

Reply World::copyParameterizedAttributeNames(const AXElement& e) {
    if (auto f = gate(e, "copyParameterizedAttributeNames")) return failed(*f);
    AXArray names;
    if (Node* n = node(e)) {
        for (const auto& [name, v] : n->parameterized) names.emplace_back(name);
        if (n->searchPredicate && !n->parameterized.count(SEARCH_PREDICATE))
            names.emplace_back(std::string(SEARCH_PREDICATE));
        if (n->textLayout && !n->parameterized.count("AXBoundsForRange"))
            names.emplace_back("AXBoundsForRange");
    }
    return answer(std::move(names));
}

Reply World::copyParameterizedAttributeValue(const AXElement& e, std::string_view attribute,
                                             const AXValue& parameter, pid_t caller) {
    if (auto f = gate(e, "copyParameterizedAttributeValue")) return failed(*f);
    Node* n = node(e);
    if (!n) return failed(AXError::ParameterizedAttributeUnsupported);
    if (auto f = failFor(*n, attribute)) return failed(*f);
    if (attribute == SEARCH_PREDICATE) return answerSearchPredicate(e, *n, parameter, caller);
    auto it = n->parameterized.find(attribute);
    if (it != n->parameterized.end()) return answer(it->second);
    if (n->textLayout && attribute == "AXBoundsForRange") {
        const platform::AXRange* range = parameter.range();
        if (!range) return failed(AXError::IllegalArgument);
        const AXValue* text = nullptr;
        for (const char* name : {"AXValue", "AXTitle"}) {
            auto a = n->attributes.find(name);
            if (a != n->attributes.end() && a->second.string()) {
                text = &a->second;
                break;
            }
        }
        platform::AXPoint origin;
        if (auto p = n->attributes.find("AXPosition");
            p != n->attributes.end() && p->second.point())
            origin = *p->second.point();
        auto box = textLayoutBounds(*n->textLayout, origin, text ? *text->string() : "",
                                    range->location, range->length);
        if (!box) return failed(AXError::IllegalArgument);
        return answer(AXValue(*box));
    }
    return failed(AXError::ParameterizedAttributeUnsupported);
}

Reply World::copyActionNames(const AXElement& e) {
    if (auto f = gate(e, "copyActionNames")) return failed(*f);
    AXArray names;
    if (Node* n = node(e))
        for (const auto& name : n->actions) names.emplace_back(name);
    return answer(std::move(names));
}

Reply World::performAction(const AXElement& e, std::string_view action, pid_t caller) {
    if (auto f = gate(e, "performAction")) return failed(*f);
    Node* n = node(e);
    if (!n) return failed(AXError::ActionUnsupported);
    if (auto f = failFor(*n, action)) return failed(*f);
    if (std::find(n->actions.begin(), n->actions.end(), action) == n->actions.end())
        return failed(AXError::ActionUnsupported);
    json entry = describe(e);
    entry["kind"] = "perform";
    entry["action"] = action;
    record(caller, std::move(entry));
    if (auto it = n->onAction.find(action); it != n->onAction.end()) {
        std::vector<Effect> effects = it->second;
        schedule(effects, e);
    }
    return Reply{};
}

std::optional<AXElement> World::hitIn(App& app, uint64_t id, double x, double y) {
    // Earlier siblings are in front, as AXWindows lists the front window first.
    for (uint64_t c : app.nodes[id].children) {
        const Node& child = app.nodes[c];
        if (isMinimized(child)) continue;
        auto frame = frameOf(child);
        if (frame && !contains(*frame, x, y)) continue;
        if (auto deeper = hitIn(app, c, x, y)) return deeper;
        if (frame) return AXElement(app.pid, c);
    }
    return std::nullopt;
}

std::optional<std::pair<App*, AXElement>> World::findHit(const AXElement& from, double x,
                                                         double y) {
    std::vector<App*> candidates;
    if (from.isSystemWide()) {
        if (App* front = runningApp(front_); front && !front->hidden) candidates.push_back(front);
        for (auto& a : apps_)
            if (a->running && !a->hidden && a->pid != front_) candidates.push_back(a.get());
    } else if (App* a = runningApp(from.pid())) {
        candidates.push_back(a);
    }
    for (App* a : candidates)
        if (auto hit = hitInOpenMenus(*a, 0, x, y)) return std::make_pair(a, *hit);
    for (App* a : candidates)
        if (auto hit = hitIn(*a, 0, x, y)) return std::make_pair(a, *hit);
    return std::nullopt;
}

Reply World::copyElementAtPosition(const AXElement& from, double x, double y) {
    if (auto f = gate(from, "copyElementAtPosition")) return failed(*f);
    if (!from.isSystemWide() && from.id() != 0) return failed(AXError::IllegalArgument);
    auto hit = findHit(from, x, y);
    if (!hit) return failed(AXError::NoValue);
    // From the system-wide element the call reaches the application under the point.
    App* a = hit->first;
    if (from.isSystemWide() && a->failAll && consume(*a->failAll)) return failed(a->failAll->code);
    return answer(hit->second);
}

Reply World::getWindow(const AXElement& e) {
    if (auto f = gate(e, "_AXUIElementGetWindow")) return failed(*f);
    Node* n = node(e);
    if (!n || !n->windowNumber) return failed(AXError::IllegalArgument);
    return answer(AXValue::integer(*n->windowNumber));
}

}  // namespace trel::sim
