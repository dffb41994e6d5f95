#include "ax/hierarchy.h"

#include <algorithm>
#include <deque>

#include "ax/private_symbols.h"
#include "cli/lookup.h"
#include "platform/clock.h"

namespace trel::ax {

using platform::AXDictionary;
using platform::AXElement;
using platform::AXError;
using platform::AXValue;

namespace {

// A dictionary from texts to values: a text-keyed dictionary as it is, or a dictionary of any keys
// whose keys all happen to be texts (converted into `storage`). nullptr for anything else.
const AXDictionary* textKeyed(const AXValue& value, std::deque<AXDictionary>& storage) {
    if (const AXDictionary* d = value.dictionary()) return d;
    const platform::AXKeyedDictionary* keyed = value.keyedDictionary();
    if (keyed == nullptr) return nullptr;
    AXDictionary converted;
    for (const auto& [key, member] : *keyed) {
        const std::string* text = key.string();
        if (text == nullptr) return nullptr;
        converted.insert_or_assign(*text, member);
    }
    return &storage.emplace_back(std::move(converted));
}

const AXValue* find(const AXDictionary& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

bool isTrue(const AXValue* v) {
    if (v == nullptr) return false;
    auto n = v->number();
    return n && *n == 1;
}

// An integer count, as the platform's number bridging reads one (a whole float counts).
std::optional<int64_t> countOf(const AXValue& v) {
    if (v.kind() == platform::AXValueKind::Integer) return v.integer();
    if (v.kind() == platform::AXValueKind::Float) {
        const double d = *v.number();
        auto i = v.integer();
        if (i && static_cast<double>(*i) == d) return i;
    }
    return std::nullopt;
}

bool isAbsentError(const AXValue& v) {
    const platform::AXErrorValue* e = v.error();
    if (e == nullptr) return false;
    return cli::contains(ax::AX_HIERARCHY_ABSENT_ERRORS, platform::code(e->error));
}

}  // namespace

const std::vector<AXValue>* AXHierarchyPrefetch::slots(const AXElement& element) const {
    auto it = byElement.find(element);
    return it == byElement.end() ? nullptr : &it->second;
}

std::optional<std::vector<AXValue>> axHierarchySlots(const AXDictionary& entry,
                                                     const std::vector<std::string>& attributes,
                                                     const ax::AXHierarchySPI& spi) {
    if (isTrue(find(entry, spi.incompleteKey))) return std::nullopt;
    std::deque<AXDictionary> storage;
    std::vector<AXValue> slots;
    slots.reserve(attributes.size());
    for (const std::string& attribute : attributes) {
        const AXValue* recordValue = find(entry, attribute);
        if (recordValue == nullptr) {
            slots.emplace_back();
            continue;
        }
        const AXDictionary* record = textKeyed(*recordValue, storage);
        if (record == nullptr) return std::nullopt;
        if (const AXValue* error = find(*record, spi.errorKey)) {
            if (!isAbsentError(*error)) return std::nullopt;
            slots.emplace_back();
            continue;
        }
        if (const AXValue* value = find(*record, spi.valueKey)) {
            if (const AXValue* count = find(*record, spi.countKey)) {
                if (auto expected = countOf(*count)) {
                    // Fewer entries than the count: the array was cut by the array limit.
                    const platform::AXArray* array = value->array();
                    if (array == nullptr || static_cast<int64_t>(array->size()) != *expected) {
                        return std::nullopt;
                    }
                }
            }
            slots.push_back(*value);
            continue;
        }
        slots.emplace_back();
    }
    return slots;
}

std::optional<AXHierarchyPrefetch> axHierarchyParse(const AXValue& result, const AXElement& root,
                                                    int64_t maxDepth,
                                                    const std::vector<std::string>& attributes,
                                                    const ax::AXHierarchySPI& spi) {
    std::deque<AXDictionary> storage;
    AXHierarchyPrefetch prefetch;

    // Index the answer by element; entries keyed by anything else are not ours to count.
    std::unordered_map<AXElement, const AXDictionary*> entries;
    auto keep = [&](const AXValue& key, const AXValue& value) {
        const AXElement* element = key.element();
        if (element == nullptr) return;
        const AXDictionary* entry = textKeyed(value, storage);
        if (entry == nullptr) {
            ++prefetch.excluded;
            return;
        }
        entries.insert_or_assign(*element, entry);
    };
    if (const platform::AXKeyedDictionary* keyed = result.keyedDictionary()) {
        entries.reserve(keyed->size());
        for (const auto& [key, value] : *keyed) keep(key, value);
    } else if (!result.dictionary()) {
        // A text-keyed dictionary has no element keys: it is a dictionary with nothing usable.
        return std::nullopt;
    }

    // Depths, breadth-first from the root through the fetched children.
    std::unordered_map<AXElement, int64_t> depth;
    depth.reserve(entries.size());
    depth.emplace(root, 0);
    std::vector<AXElement> level{root};
    for (int64_t d = 0; !level.empty(); ++d) {
        std::vector<AXElement> next;
        for (const AXElement& element : level) {
            auto it = entries.find(element);
            if (it == entries.end()) continue;
            const AXValue* childrenRecord = find(*it->second, "AXChildren");
            if (childrenRecord == nullptr) continue;
            const AXDictionary* record = textKeyed(*childrenRecord, storage);
            if (record == nullptr) continue;
            const AXValue* value = find(*record, spi.valueKey);
            const platform::AXArray* children = value ? value->array() : nullptr;
            if (children == nullptr) continue;
            for (const AXValue& member : *children) {
                const AXElement* child = member.element();
                if (child == nullptr) continue;
                if (depth.emplace(*child, d + 1).second) next.push_back(*child);
            }
        }
        level = std::move(next);
    }

    const bool childrenRequested =
        std::find(attributes.begin(), attributes.end(), "AXChildren") != attributes.end();
    for (const auto& [element, entry] : entries) {
        if (childrenRequested && entry->find("AXChildren") == entry->end()) {
            // No children record: the fetch stopped here, unless the element lies shallower than
            // the last level whose children were still fetched.
            auto d = depth.find(element);
            if (d == depth.end() || d->second >= maxDepth - 1) {
                ++prefetch.excluded;
                if (d != depth.end()) prefetch.cut.insert(element);
                continue;
            }
        }
        auto slots = axHierarchySlots(*entry, attributes, spi);
        if (!slots) {
            ++prefetch.excluded;
            continue;
        }
        prefetch.byElement.emplace(element, std::move(*slots));
    }
    if (prefetch.byElement.empty()) return std::nullopt;
    return prefetch;
}

AXHierarchyFetchResult axHierarchyFetch(const AXElement& element,
                                        const std::vector<std::string>& attributes,
                                        int64_t maxDepth, int64_t maxArrayCount,
                                        const ax::AXHierarchySPI& spi) {
    const AXValue options(AXDictionary{
        {spi.arrayAttributesKey, AXValue(platform::AXArray{AXValue("AXChildren")})},
        {spi.maxDepthKey, AXValue::integer(maxDepth)},
        {spi.maxArrayCountKey, AXValue::integer(maxArrayCount)},
        {spi.returnErrorsKey, AXValue::boolean(true)},
    });
    AXValue answer;
    const double start = platform::clock().now();
    const AXError error = spi.copy(element, attributes, &options, &answer);
    const double end = platform::clock().now();
    if (error != AXError::Success) {
        return {std::nullopt, "error " + std::to_string(platform::code(error))};
    }
    auto prefetch = axHierarchyParse(answer, element, maxDepth, attributes, spi);
    if (!prefetch) return {std::nullopt, "shape"};
    prefetch->ms = (end - start) * 1000.0;
    return {std::move(prefetch), std::nullopt};
}

}  // namespace trel::ax
