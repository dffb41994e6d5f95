// The private bulk hierarchy copy: the requested attributes of a whole subtree in one answer,
// keyed by element, with the option and result keys of the world's symbol table. A node's
// "hierarchy" object (sim/README.md) bends the answer into the shapes a caller must survive.

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <set>

#include "platform/sim/wire.h"
#include "sim/world/world.h"

namespace trel::sim {

using nlohmann::json;
using platform::AXArray;
using platform::AXDictionary;
using platform::AXErrorValue;
using platform::AXKeyedDictionary;
namespace wire = platform::sim::wire;

namespace {

// The texts of the eight key constants: the world's own, else the constant's name.
struct HierarchyKeys {
    std::string arrayAttributes, maxDepth, maxArrayCount, returnErrors;
    std::string incomplete, value, error, count;
};

HierarchyKeys keysOf(const SymbolTable& symbols) {
    auto text = [&symbols](const char* suffix) {
        std::string name = std::string("kAXUIElementCopyHierarchy") + suffix + "Key";
        auto it = symbols.constants.find(name);
        return it == symbols.constants.end() ? name : it->second;
    };
    return {text("ArrayAttributes"),       text("MaxDepth"),         text("MaxArrayCount"),
            text("ReturnAttributeErrors"), text("IncompleteResult"), text("ResultValue"),
            text("ResultError"),           text("ResultCount")};
}

const AXValue* option(const AXDictionary* options, const std::string& key) {
    if (options == nullptr) return nullptr;
    auto it = options->find(key);
    return it == options->end() ? nullptr : &it->second;
}

std::string knobText(const json& knobs, const char* key) {
    auto it = knobs.find(key);
    return it != knobs.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// One element's entry as read, before it is written as a value or onto the compact wire.
struct HierarchyField {
    enum class Kind { Value, Array, Error, Malformed, True };
    const std::string* name;
    Kind kind;
    AXValue value;
    int64_t count = 0;
    AXError error = AXError::Success;
};

struct HierarchyEntry {
    bool malformed = false;
    std::vector<HierarchyField> fields;
};

namespace {

// What the copy asked for, read from its options.
struct HierarchyPlan {
    HierarchyKeys keys;
    std::set<std::string, std::less<>> arrays;
    int64_t maxDepth = std::numeric_limits<int64_t>::max();
    int64_t maxArrayCount = std::numeric_limits<int64_t>::max();
    bool returnErrors = false;
};

HierarchyPlan planOf(const SymbolTable& symbols, const AXValue& options) {
    HierarchyPlan plan{keysOf(symbols), {}};
    const AXDictionary* opts = options.dictionary();
    if (const AXValue* list = option(opts, plan.keys.arrayAttributes); list && list->array()) {
        for (const auto& name : *list->array())
            if (name.string()) plan.arrays.insert(*name.string());
    }
    if (const AXValue* d = option(opts, plan.keys.maxDepth); d && d->integer())
        plan.maxDepth = *d->integer();
    if (const AXValue* c = option(opts, plan.keys.maxArrayCount); c && c->integer())
        plan.maxArrayCount = std::max<int64_t>(0, *c->integer());
    if (const AXValue* r = option(opts, plan.keys.returnErrors); r && r->number())
        plan.returnErrors = *r->number() != 0;
    return plan;
}

// The entry as a dictionary value.
AXValue entryValue(HierarchyEntry& entry, const HierarchyKeys& keys) {
    if (entry.malformed) return AXValue("malformed entry");
    AXDictionary d;
    for (HierarchyField& f : entry.fields) {
        switch (f.kind) {
            case HierarchyField::Kind::Value:
                d[*f.name] = AXDictionary{{keys.value, std::move(f.value)}};
                break;
            case HierarchyField::Kind::Array:
                d[*f.name] = AXDictionary{{keys.value, std::move(f.value)},
                                          {keys.count, AXValue::integer(f.count)}};
                break;
            case HierarchyField::Kind::Error:
                d[*f.name] = AXDictionary{{keys.error, AXErrorValue{f.error}}};
                break;
            case HierarchyField::Kind::Malformed:
                d[*f.name] = AXValue("malformed record");
                break;
            case HierarchyField::Kind::True:
                d[*f.name] = AXValue::boolean(true);
                break;
        }
    }
    return AXValue(std::move(d));
}

// A record of one or two members, in the order a dictionary keeps its keys.
void writeRecord(wire::Writer& w, const std::string& key, const AXValue& value,
                 const std::string* key2 = nullptr, const AXValue* value2 = nullptr) {
    const size_t start = w.beginContainer(wire::Tag::Dict);
    if (key2 != nullptr && *key2 == key) {
        // The later member wins, as in a dictionary built member by member.
        w.text(key);
        w.value(*value2);
        return w.endContainer(start, 1);
    }
    const bool swap = key2 != nullptr && *key2 < key;
    w.text(swap ? *key2 : key);
    w.value(swap ? *value2 : value);
    if (key2 != nullptr) {
        w.text(swap ? key : *key2);
        w.value(swap ? value : *value2);
    }
    w.endContainer(start, key2 != nullptr ? 2 : 1);
}

// The entry straight onto the wire, as entryValue's dictionary would be written.
void writeEntry(wire::Writer& w, HierarchyEntry& entry, const HierarchyKeys& keys) {
    if (entry.malformed) return w.value(AXValue("malformed entry"));
    auto& fields = entry.fields;
    std::stable_sort(
        fields.begin(), fields.end(),
        [](const HierarchyField& a, const HierarchyField& b) { return *a.name < *b.name; });
    const size_t start = w.beginContainer(wire::Tag::Dict);
    uint64_t count = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        // Of the same name twice, the later one stands.
        if (i + 1 < fields.size() && *fields[i + 1].name == *fields[i].name) continue;
        const HierarchyField& f = fields[i];
        w.text(*f.name);
        ++count;
        switch (f.kind) {
            case HierarchyField::Kind::Value:
                writeRecord(w, keys.value, f.value);
                break;
            case HierarchyField::Kind::Array: {
                const AXValue n = AXValue::integer(f.count);
                writeRecord(w, keys.value, f.value, &keys.count, &n);
                break;
            }
            case HierarchyField::Kind::Error:
                writeRecord(w, keys.error, AXValue(AXErrorValue{f.error}));
                break;
            case HierarchyField::Kind::Malformed:
                w.value(AXValue("malformed record"));
                break;
            case HierarchyField::Kind::True:
                w.value(AXValue::boolean(true));
                break;
        }
    }
    w.endContainer(start, count);
}

}  // namespace

std::optional<AXError> World::hierarchyEntries(
    const AXElement& root, const std::vector<std::string>& names, const AXValue& options,
    const std::function<void(const AXValue& key, HierarchyEntry& entry)>& emit,
    bool* notDictionary) {
    if (auto f = gate(root, "AXUIElementCopyHierarchy")) return *f;
    Node* rootNode = node(root);
    if (rootNode == nullptr) return AXError::IllegalArgument;
    if (knobText(rootNode->hierarchy, "answer") == "not-dictionary") {
        *notDictionary = true;
        return std::nullopt;
    }
    App* a = app(root.pid());
    const HierarchyPlan plan = planOf(symbols_, options);
    const HierarchyKeys& keys = plan.keys;
    const json& rootKnobs = rootNode->hierarchy;

    std::set<uint64_t> answered;
    HierarchyEntry entry;
    // One element's entry; its array attributes' elements go on `next` when they are fetched.
    auto entryOf = [&](Node& n, int64_t depth, std::vector<uint64_t>* next) {
        entry.fields.clear();
        const json& knobs = n.hierarchy;
        entry.malformed = knobText(knobs, "entry") == "malformed";
        if (entry.malformed) return;
        const AXElement e(root.pid(), n.id);
        for (const auto& name : names) {
            const bool isArray = plan.arrays.count(name) > 0;
            // The last level's arrays are not followed: no record at all.
            if (isArray && (next == nullptr || depth + 1 >= plan.maxDepth)) continue;
            if (auto r = knobs.find("record");
                r != knobs.end() && r->is_object() && knobText(*r, name.c_str()) == "malformed") {
                entry.fields.push_back({&name, HierarchyField::Kind::Malformed, {}});
                continue;
            }
            Reply reply = readAttribute(a, &n, e, name);
            if (!reply.ok()) {
                if (plan.returnErrors) {
                    entry.fields.push_back({&name, HierarchyField::Kind::Error, {}});
                    entry.fields.back().error = reply.error;
                }
                continue;
            }
            if (isArray && reply.value.array()) {
                const AXArray& all = *reply.value.array();
                const size_t kept = static_cast<size_t>(
                    std::min<int64_t>(plan.maxArrayCount, static_cast<int64_t>(all.size())));
                AXArray cut(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept));
                int64_t count = static_cast<int64_t>(all.size());
                if (auto c = knobs.find("count"); c != knobs.end() && c->is_object()) {
                    if (auto it = c->find(name); it != c->end() && it->is_number_integer())
                        count = it->get<int64_t>();
                }
                for (const auto& member : cut)
                    if (member.element() && member.element()->pid() == root.pid())
                        next->push_back(member.element()->id());
                entry.fields.push_back(
                    {&name, HierarchyField::Kind::Array, AXValue(std::move(cut)), count});
                continue;
            }
            entry.fields.push_back({&name, HierarchyField::Kind::Value, std::move(reply.value)});
        }
        if (auto inc = knobs.find("incomplete");
            inc != knobs.end() && inc->is_boolean() && inc->get<bool>())
            entry.fields.push_back({&keys.incomplete, HierarchyField::Kind::True, {}});
    };

    std::vector<uint64_t> level{root.id()};
    for (int64_t depth = 0; depth < plan.maxDepth && !level.empty(); ++depth) {
        std::vector<uint64_t> next;
        for (uint64_t id : level) {
            auto it = a->nodes.find(id);
            if (it == a->nodes.end() || !answered.insert(id).second) continue;
            entryOf(it->second, depth, &next);
            emit(AXValue(AXElement(root.pid(), id)), entry);
        }
        level = std::move(next);
    }
    // Elements the answer carries although the walk never reached them.
    if (auto orphans = rootKnobs.find("orphans");
        orphans != rootKnobs.end() && orphans->is_array()) {
        for (const auto& name : *orphans) {
            auto e = name.is_string() ? elementNamed(name.get<std::string>()) : std::nullopt;
            Node* n = e && e->pid() == root.pid() ? node(*e) : nullptr;
            if (n && answered.insert(n->id).second) {
                entryOf(*n, plan.maxDepth, nullptr);
                emit(AXValue(*e), entry);
            }
        }
    }
    if (auto stray = rootKnobs.find("strayKey");
        stray != rootKnobs.end() && stray->is_boolean() && stray->get<bool>()) {
        entry.malformed = false;
        entry.fields.clear();
        emit(AXValue("stray key"), entry);
    }
    return std::nullopt;
}

Reply World::copyHierarchy(const AXElement& root, const std::vector<std::string>& names,
                           const AXValue& options) {
    const HierarchyKeys keys = keysOf(symbols_);
    AXKeyedDictionary entries;
    bool notDictionary = false;
    auto failed = hierarchyEntries(
        root, names, options,
        [&](const AXValue& key, HierarchyEntry& entry) {
            entries.emplace_back(key, entryValue(entry, keys));
        },
        &notDictionary);
    if (failed) return Reply{*failed, {}};
    if (notDictionary) return Reply{AXError::Success, AXValue("not a dictionary")};
    if (knobText(node(root)->hierarchy, "answer") == "text-keys") {
        AXDictionary byText;
        for (auto& [key, value] : entries)
            byText.emplace(std::to_string(key.element() ? key.element()->id() : 0), value);
        return Reply{AXError::Success, AXValue(std::move(byText))};
    }
    return Reply{AXError::Success, AXValue::keyedDictionary(std::move(entries))};
}

std::optional<AXError> World::writeHierarchy(const AXElement& root,
                                             const std::vector<std::string>& names,
                                             const AXValue& options, wire::Writer& w,
                                             bool* written) {
    *written = false;
    // The answers bent out of shape are built as values.
    if (Node* n = node(root); n != nullptr && !knobText(n->hierarchy, "answer").empty())
        return std::nullopt;
    const HierarchyKeys keys = keysOf(symbols_);
    size_t start = 0;
    uint64_t count = 0;
    bool begun = false;
    bool notDictionary = false;
    auto failed = hierarchyEntries(
        root, names, options,
        [&](const AXValue& key, HierarchyEntry& entry) {
            if (!begun) {
                w.svarint(platform::code(AXError::Success));
                w.u8(1);
                start = w.beginContainer(wire::Tag::Keyed);
                begun = true;
            }
            w.value(key);
            writeEntry(w, entry, keys);
            ++count;
        },
        &notDictionary);
    if (failed) return failed;
    if (!begun) {
        w.svarint(platform::code(AXError::Success));
        w.u8(1);
        start = w.beginContainer(wire::Tag::Keyed);
    }
    w.endContainer(start, count);
    *written = true;
    return std::nullopt;
}

}  // namespace trel::sim
