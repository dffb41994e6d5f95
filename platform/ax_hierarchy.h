#pragma once
// The private bulk hierarchy copy read straight into per-element slots, for a platform that can
// read its own answer without building it as one value first (a large answer is tens of
// thousands of small dictionaries, each built, searched by name and freed). A platform that
// cannot registers nothing, and callers read the copy's answer as a value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ax.h"
#include "platform/symbols.h"

namespace trel::platform {

// How the answer is read into slots: the texts of its result keys and the per-attribute errors
// that only mean "absent".
struct AXHierarchyReading {
    std::string incompleteKey;
    std::string valueKey;
    std::string errorKey;
    std::string countKey;
    std::vector<int32_t> absentErrors;
};

// One element of the answer, with one slot per requested name.
struct AXHierarchySlotEntry {
    AXElement element;
    // False when the entry must be left out: incomplete, an error other than "absent", an array
    // cut short of its count, or a record that is not a dictionary.
    bool usable = true;
    // Whether it has an "AXChildren" record at all, and that record's value (None without one).
    bool childrenRecord = false;
    AXValue children;
    // In request order; None where the attribute is absent. Meaningful only when usable.
    std::vector<AXValue> slots;
};

// The answer in slots when its shape allowed that; otherwise the value the copy would have given.
struct AXHierarchySlotAnswer {
    AXError error = AXError::Success;
    bool slotted = false;
    // In answer order, when slotted.
    std::vector<AXHierarchySlotEntry> entries;
    AXValue value;
};

// The copy and its reading in one exchange: (root, attribute names, options or null, reading).
using AXHierarchySlotsFn = AXHierarchySlotAnswer (*)(const AXElement& root,
                                                     const std::vector<std::string>& names,
                                                     const AXValue* options,
                                                     const AXHierarchyReading& reading);

namespace detail {
struct HierarchySlotsRegistration {
    AXCopyHierarchyFn copy = nullptr;
    AXHierarchySlotsFn slots = nullptr;
};
inline HierarchySlotsRegistration& hierarchySlotsRegistration() {
    static HierarchySlotsRegistration registration;
    return registration;
}
}  // namespace detail

// Registered by the platform beside its copy, before threads (as services are installed).
inline void registerHierarchySlots(AXCopyHierarchyFn copy, AXHierarchySlotsFn slots) {
    detail::hierarchySlotsRegistration() = {copy, slots};
}
// The slot reading of `copy`, or null when the platform has none for it.
inline AXHierarchySlotsFn hierarchySlotsFor(AXCopyHierarchyFn copy) {
    const detail::HierarchySlotsRegistration& r = detail::hierarchySlotsRegistration();
    return copy != nullptr && r.copy == copy ? r.slots : nullptr;
}

}  // namespace trel::platform
