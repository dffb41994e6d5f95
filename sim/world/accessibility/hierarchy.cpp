// The private bulk hierarchy copy: the requested attributes of a whole subtree in one answer,
// keyed by element, with the option and result keys of the world's symbol table. A node's
// "hierarchy" object (sim/README.md) bends the answer into the shapes a caller must survive.

#include <deque>
#include <limits>
#include <set>

#include "sim/world/world.h"

namespace trel::sim {

using nlohmann::json;
using platform::AXArray;
using platform::AXDictionary;
using platform::AXErrorValue;
using platform::AXKeyedDictionary;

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

Reply World::copyHierarchy(const AXElement& root, const std::vector<std::string>& names,
                           const AXValue& options) {
    if (auto f = gate(root, "AXUIElementCopyHierarchy")) return Reply{*f, {}};
    Node* rootNode = node(root);
    if (rootNode == nullptr) return Reply{AXError::IllegalArgument, {}};
    App* a = app(root.pid());
    const HierarchyKeys keys = keysOf(symbols_);
    const AXDictionary* opts = options.dictionary();

    std::set<std::string, std::less<>> arrays;
    if (const AXValue* list = option(opts, keys.arrayAttributes); list && list->array()) {
        for (const auto& name : *list->array())
            if (name.string()) arrays.insert(*name.string());
    }
    int64_t maxDepth = std::numeric_limits<int64_t>::max();
    if (const AXValue* d = option(opts, keys.maxDepth); d && d->integer()) maxDepth = *d->integer();
    int64_t maxArrayCount = std::numeric_limits<int64_t>::max();
    if (const AXValue* c = option(opts, keys.maxArrayCount); c && c->integer())
        maxArrayCount = std::max<int64_t>(0, *c->integer());
    bool returnErrors = false;
    if (const AXValue* r = option(opts, keys.returnErrors); r && r->number())
        returnErrors = *r->number() != 0;

    const json& rootKnobs = rootNode->hierarchy;
    const std::string shape = knobText(rootKnobs, "answer");
    if (shape == "not-dictionary") return Reply{AXError::Success, AXValue("not a dictionary")};

    AXKeyedDictionary entries;
    std::set<uint64_t> answered;
    // One element's entry; its array attributes' elements go on `next` when they are fetched.
    auto entryOf = [&](Node& n, int64_t depth, std::vector<uint64_t>* next) -> AXValue {
        const json& knobs = n.hierarchy;
        if (knobText(knobs, "entry") == "malformed") return AXValue("malformed entry");
        const AXElement e(root.pid(), n.id);
        AXDictionary entry;
        for (const auto& name : names) {
            const bool isArray = arrays.count(name) > 0;
            // The last level's arrays are not followed: no record at all.
            if (isArray && (next == nullptr || depth + 1 >= maxDepth)) continue;
            if (auto r = knobs.find("record");
                r != knobs.end() && r->is_object() && knobText(*r, name.c_str()) == "malformed") {
                entry[name] = AXValue("malformed record");
                continue;
            }
            Reply reply = readAttribute(a, &n, e, name);
            if (!reply.ok()) {
                if (returnErrors)
                    entry[name] = AXDictionary{{keys.error, AXErrorValue{reply.error}}};
                continue;
            }
            if (isArray && reply.value.array()) {
                const AXArray& all = *reply.value.array();
                const size_t kept = static_cast<size_t>(
                    std::min<int64_t>(maxArrayCount, static_cast<int64_t>(all.size())));
                AXArray cut(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept));
                int64_t count = static_cast<int64_t>(all.size());
                if (auto c = knobs.find("count"); c != knobs.end() && c->is_object()) {
                    if (auto it = c->find(name); it != c->end() && it->is_number_integer())
                        count = it->get<int64_t>();
                }
                for (const auto& member : cut)
                    if (member.element() && member.element()->pid() == root.pid())
                        next->push_back(member.element()->id());
                entry[name] = AXDictionary{{keys.value, AXValue(std::move(cut))},
                                           {keys.count, AXValue::integer(count)}};
                continue;
            }
            entry[name] = AXDictionary{{keys.value, reply.value}};
        }
        if (auto inc = knobs.find("incomplete");
            inc != knobs.end() && inc->is_boolean() && inc->get<bool>())
            entry[keys.incomplete] = AXValue::boolean(true);
        return AXValue(std::move(entry));
    };

    std::vector<uint64_t> level{root.id()};
    for (int64_t depth = 0; depth < maxDepth && !level.empty(); ++depth) {
        std::vector<uint64_t> next;
        for (uint64_t id : level) {
            auto it = a->nodes.find(id);
            if (it == a->nodes.end() || !answered.insert(id).second) continue;
            entries.emplace_back(AXElement(root.pid(), id), entryOf(it->second, depth, &next));
        }
        level = std::move(next);
    }
    // Elements the answer carries although the walk never reached them.
    if (auto orphans = rootKnobs.find("orphans");
        orphans != rootKnobs.end() && orphans->is_array()) {
        for (const auto& name : *orphans) {
            auto e = name.is_string() ? elementNamed(name.get<std::string>()) : std::nullopt;
            Node* n = e && e->pid() == root.pid() ? node(*e) : nullptr;
            if (n && answered.insert(n->id).second)
                entries.emplace_back(*e, entryOf(*n, maxDepth, nullptr));
        }
    }
    if (auto stray = rootKnobs.find("strayKey");
        stray != rootKnobs.end() && stray->is_boolean() && stray->get<bool>())
        entries.emplace_back(AXValue("stray key"), AXValue(AXDictionary{}));
    if (shape == "text-keys") {
        AXDictionary byText;
        for (auto& [key, value] : entries)
            byText.emplace(std::to_string(key.element() ? key.element()->id() : 0), value);
        return Reply{AXError::Success, AXValue(std::move(byText))};
    }
    return Reply{AXError::Success, AXValue::keyedDictionary(std::move(entries))};
}

}  // namespace trel::sim
