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

// The reading of the copy's answer into slots, by the same keys and absent errors as the parse.
platform::AXHierarchyReading slotReading(const ax::AXHierarchySPI& spi) {
    return {spi.incompleteKey, spi.valueKey, spi.errorKey, spi.countKey,
            std::vector<int32_t>(ax::AX_HIERARCHY_ABSENT_ERRORS.begin(),
                                 ax::AX_HIERARCHY_ABSENT_ERRORS.end())};
}

bool isAbsentError(const AXValue& v) {
    const platform::AXErrorValue* e = v.error();
    if (e == nullptr) return false;
    return cli::contains(ax::AX_HIERARCHY_ABSENT_ERRORS, platform::code(e->error));
}

// The prefetch from an answer indexed by element: the depths of its entries, breadth-first from
// the root through their children records, then the entries kept and those left out. `children`
// gives an entry's children array (or null), `hasChildren` whether it has a children record at
// all, `take` its slots (nothing when it must be left out).
template <class Entry, class Children, class HasChildren, class Take>
std::optional<AXHierarchyPrefetch> settle(AXHierarchyPrefetch prefetch,
                                          std::unordered_map<AXElement, Entry>& entries,
                                          const AXElement& root, int64_t maxDepth,
                                          const std::vector<std::string>& attributes,
                                          Children children, HasChildren hasChildren, Take take) {
    std::unordered_map<AXElement, int64_t> depth;
    depth.reserve(entries.size());
    depth.emplace(root, 0);
    std::vector<AXElement> level{root};
    for (int64_t d = 0; !level.empty(); ++d) {
        std::vector<AXElement> next;
        for (const AXElement& element : level) {
            auto it = entries.find(element);
            if (it == entries.end()) continue;
            const platform::AXArray* members = children(it->second);
            if (members == nullptr) continue;
            for (const AXValue& member : *members) {
                const AXElement* child = member.element();
                if (child == nullptr) continue;
                if (depth.emplace(*child, d + 1).second) next.push_back(*child);
            }
        }
        level = std::move(next);
    }

    const bool childrenRequested =
        std::find(attributes.begin(), attributes.end(), "AXChildren") != attributes.end();
    prefetch.byElement.reserve(entries.size());
    for (auto& [element, entry] : entries) {
        if (childrenRequested && !hasChildren(entry)) {
            // No children record: the fetch stopped here, unless the element lies shallower than
            // the last level whose children were still fetched.
            auto d = depth.find(element);
            if (d == depth.end() || d->second >= maxDepth - 1) {
                ++prefetch.excluded;
                if (d != depth.end()) prefetch.cut.insert(element);
                continue;
            }
        }
        std::optional<std::vector<AXValue>> slots = take(entry);
        if (!slots) {
            ++prefetch.excluded;
            continue;
        }
        prefetch.byElement.emplace(element, std::move(*slots));
    }
    if (prefetch.byElement.empty()) return std::nullopt;
    return prefetch;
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

    return settle(
        std::move(prefetch), entries, root, maxDepth, attributes,
        [&](const AXDictionary* entry) -> const platform::AXArray* {
            const AXValue* childrenRecord = find(*entry, "AXChildren");
            if (childrenRecord == nullptr) return nullptr;
            const AXDictionary* record = textKeyed(*childrenRecord, storage);
            if (record == nullptr) return nullptr;
            const AXValue* value = find(*record, spi.valueKey);
            return value ? value->array() : nullptr;
        },
        [](const AXDictionary* entry) { return entry->find("AXChildren") != entry->end(); },
        [&](const AXDictionary* entry) { return axHierarchySlots(*entry, attributes, spi); });
}

std::optional<AXHierarchyPrefetch> axHierarchyFromSlots(
    std::vector<platform::AXHierarchySlotEntry> answer, const AXElement& root, int64_t maxDepth,
    const std::vector<std::string>& attributes) {
    // Of an element answered twice, the later entry stands, as in the answer read as a value.
    std::unordered_map<AXElement, platform::AXHierarchySlotEntry*> entries;
    entries.reserve(answer.size());
    for (platform::AXHierarchySlotEntry& entry : answer)
        entries.insert_or_assign(entry.element, &entry);
    return settle(
        AXHierarchyPrefetch{}, entries, root, maxDepth, attributes,
        [](const platform::AXHierarchySlotEntry* entry) { return entry->children.array(); },
        [](const platform::AXHierarchySlotEntry* entry) { return entry->childrenRecord; },
        [](platform::AXHierarchySlotEntry* entry) -> std::optional<std::vector<AXValue>> {
            if (!entry->usable) return std::nullopt;
            return std::move(entry->slots);
        });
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
    std::optional<AXHierarchyPrefetch> prefetch;
    const double start = platform::clock().now();
    double end = start;
    if (spi.slots != nullptr) {
        platform::AXHierarchySlotAnswer answer =
            spi.slots(element, attributes, &options, slotReading(spi));
        end = platform::clock().now();
        if (answer.error != AXError::Success)
            return {std::nullopt, "error " + std::to_string(platform::code(answer.error))};
        prefetch =
            answer.slotted
                ? axHierarchyFromSlots(std::move(answer.entries), element, maxDepth, attributes)
                : axHierarchyParse(answer.value, element, maxDepth, attributes, spi);
    } else {
        AXValue answer;
        const AXError error = spi.copy(element, attributes, &options, &answer);
        end = platform::clock().now();
        if (error != AXError::Success) {
            return {std::nullopt, "error " + std::to_string(platform::code(error))};
        }
        prefetch = axHierarchyParse(answer, element, maxDepth, attributes, spi);
    }
    if (!prefetch) return {std::nullopt, "shape"};
    prefetch->ms = (end - start) * 1000.0;
    return {std::move(prefetch), std::nullopt};
}

}  // namespace trel::ax
