#include "backends/accessibility/search/search_node.h"

#include "ax/messaging_timeout.h"
#include "ax/private_symbols.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "backends/accessibility/search/ax_find_query.h"
#include "backends/accessibility/stable_handles.h"
#include "platform/services.h"

namespace trel::backends {

using platform::AXElement;
using platform::AXError;
using platform::AXValue;

namespace {

// Slot positions of summaryAttrs (and of hierarchyAttrs, which adds the children).
enum Slot : size_t {
    ROLE,
    TITLE,
    DESCRIPTION,
    VALUE,
    IDENTIFIER,
    ENABLED,
    SUBROLE,
    HELP,
    PLACEHOLDER,
    TITLE_ELEMENT,
    SUMMARY_SLOTS,
    CHILDREN = SUMMARY_SLOTS,
    HIERARCHY_SLOTS,
};

bool isListRole(std::string_view role) {
    return role == "AXTable" || role == "AXOutline" || role == "AXList";
}

// The summary from its raw values; the caption of a title element is read only when the names
// alone do not settle whether a value is hidden.
SearchElementSummary summaryOf(std::string role, std::optional<std::string> title,
                               std::optional<std::string> description,
                               std::optional<std::string> value,
                               std::optional<std::string> identifier, bool enabled,
                               const std::optional<std::string>& subrole, ax::AXNames names,
                               const std::optional<AXElement>& titleElement) {
    SearchElementSummary s;
    if (value) {
        names.title = title;
        names.description = description;
        s.valueHidden = ax::axValueHidden(role, subrole, names, [&]() {
            return titleElement ? ax::axCaption(*titleElement) : std::nullopt;
        });
    }
    if (title) {
        s.label = *title;
    } else if (description) {
        s.label = *description;
    } else if (value && !s.valueHidden) {
        s.label = ax::firstCharacters(*value, SEARCH_VALUE_MAX);
    } else if (identifier) {
        s.label = *identifier;
    }
    s.role = std::move(role);
    s.value = std::move(value);
    s.identifier = std::move(identifier);
    s.enabled = enabled;
    return s;
}

SearchElementSummary summaryOfSlots(const std::vector<AXValue>& v) {
    const std::string* role = v[ROLE].string();
    const std::optional<bool> enabled = v[ENABLED].number() ? ax::boolOf(v[ENABLED]) : std::nullopt;
    ax::AXNames names;
    names.help = ax::stringOf(v[HELP]);
    names.placeholder = ax::stringOf(v[PLACEHOLDER]);
    return summaryOf(
        role ? *role : std::string(), ax::stringOf(v[TITLE]), ax::stringOf(v[DESCRIPTION]),
        ax::stringOf(v[VALUE]), ax::stringOf(v[IDENTIFIER]), enabled.value_or(true),
        ax::rawStringOf(v[SUBROLE]), std::move(names), ax::elementOf(v[TITLE_ELEMENT]));
}

}  // namespace

const std::vector<std::string>& LiveAXSearchNode::summaryAttrs() {
    static const std::vector<std::string> names{
        "AXRole",          "AXTitle",      "AXDescription",
        "AXValue",         "AXIdentifier", "AXEnabled",
        "AXSubrole",       "AXHelp",       "AXPlaceholderValue",
        "AXTitleUIElement"};
    return names;
}

const std::vector<std::string>& LiveAXSearchNode::hierarchyAttrs() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = summaryAttrs();
        n.emplace_back("AXChildren");
        return n;
    }();
    return names;
}

LiveAXSearchNode::LiveAXSearchNode(AXElement element, int32_t pid,
                                   std::shared_ptr<const ax::AXHierarchyPrefetch> prefetch,
                                   bool triedPrefetch)
    : element_(std::move(element)),
      pid_(pid),
      prefetch_(std::move(prefetch)),
      triedPrefetch_(triedPrefetch) {}

const std::vector<AXValue>* LiveAXSearchNode::prefetched(size_t atLeast) const {
    if (!prefetch_) return nullptr;
    const std::vector<AXValue>* slots = prefetch_->slots(element_);
    return slots && slots->size() >= atLeast ? slots : nullptr;
}

std::vector<SearchNodePtr> LiveAXSearchNode::nodesOf(
    const std::vector<AXElement>& elements, std::shared_ptr<const ax::AXHierarchyPrefetch> prefetch,
    bool triedPrefetch) const {
    std::vector<SearchNodePtr> out;
    out.reserve(elements.size());
    for (const AXElement& e : elements)
        out.push_back(std::make_shared<LiveAXSearchNode>(e, pid_, prefetch, triedPrefetch));
    return out;
}

bool LiveAXSearchNode::supportsSearchPredicate() {
    auto names = platform::ax().copyParameterizedAttributeNames(element_);
    if (!names.ok()) return false;
    for (const std::string& name : names.value)
        if (name == SEARCH_PREDICATE_ATTRIBUTE) return true;
    return false;
}

std::pair<AXError, std::vector<SearchNodePtr>> LiveAXSearchNode::runSearchPredicate(
    const platform::AXDictionary& dict) {
    auto answer =
        platform::ax().copyParameterizedAttributeValue(element_, SEARCH_PREDICATE_ATTRIBUTE, dict);
    if (!answer.ok()) return {answer.error, {}};
    return {AXError::Success, nodesOf(ax::elementsOf(answer.value), nullptr, false)};
}

SearchElementSummary LiveAXSearchNode::readSummary() {
    if (const auto* slots = prefetched(SUMMARY_SLOTS)) return summaryOfSlots(*slots);
    auto answer = platform::ax().copyMultipleAttributeValues(
        element_, summaryAttrs(), platform::MultipleAttributeOptions::None);
    ax::noteAXResult(answer.error);
    if (answer.ok() && answer.value.size() == SUMMARY_SLOTS) {
        std::vector<AXValue> slots;
        slots.reserve(SUMMARY_SLOTS);
        for (const AXValue& v : answer.value) slots.push_back(ax::present(v));
        return summaryOfSlots(slots);
    }
    std::optional<std::string> value = ax::axString(element_, "AXValue");
    std::optional<std::string> subrole;
    ax::AXNames names;
    std::optional<AXElement> titleElement;
    // What decides a value's secrecy is asked only when there is a value.
    if (value) {
        subrole = ax::rawStringOf(ax::copyAttr(element_, "AXSubrole"));
        names.help = ax::axString(element_, "AXHelp");
        names.placeholder = ax::axString(element_, "AXPlaceholderValue");
        titleElement = ax::elementOf(ax::copyAttr(element_, "AXTitleUIElement"));
    }
    return summaryOf(ax::axRole(element_), ax::axString(element_, "AXTitle"),
                     ax::axString(element_, "AXDescription"), std::move(value),
                     ax::axString(element_, "AXIdentifier"), ax::axEnabled(element_), subrole,
                     std::move(names), titleElement);
}

std::optional<platform::AXRect> LiveAXSearchNode::readBounds() {
    auto origin = ax::axPoint(element_, "AXPosition");
    auto size = ax::axSize(element_, "AXSize");
    if (!origin || !size || !(size->width > 0) || !(size->height > 0)) return std::nullopt;
    return platform::AXRect{*origin, *size};
}

std::vector<SearchNodePtr> LiveAXSearchNode::readChildrenForSearch() {
    if (const auto* slots = prefetched(HIERARCHY_SLOTS)) {
        const std::string* role = (*slots)[ROLE].string();
        return readChildrenForSearch(role ? *role : std::string());
    }
    return readChildrenForSearch(ax::axRole(element_));
}

std::vector<SearchNodePtr> LiveAXSearchNode::readChildrenForSearch(const std::string& knownRole) {
    if (knownRole == "AXMenuBar" || knownRole == "AXColumn") return {};
    if (const auto* slots = prefetched(HIERARCHY_SLOTS))
        return nodesOf(ax::elementsOf((*slots)[CHILDREN]), prefetch_, true);

    std::shared_ptr<const ax::AXHierarchyPrefetch> prefetch = prefetch_;
    bool tried = triedPrefetch_;
    if (!triedPrefetch_ && isListRole(knownRole) && ax::AX_HIERARCHY_SPI) {
        ax::AXHierarchyFetchResult fetched;
        {
            ax::ScopedMessagingTimeout bounded(element_, SEARCH_PREFETCH_TIMEOUT_S);
            fetched = ax::axHierarchyFetch(element_, hierarchyAttrs(), SEARCH_PREFETCH_MAX_DEPTH,
                                           SEARCH_PREFETCH_MAX_ARRAY, *ax::AX_HIERARCHY_SPI);
        }
        if (fetched.prefetch) {
            auto shared =
                std::make_shared<const ax::AXHierarchyPrefetch>(std::move(*fetched.prefetch));
            const auto* slots = shared->slots(element_);
            if (slots && slots->size() >= HIERARCHY_SLOTS)
                return nodesOf(ax::elementsOf((*slots)[CHILDREN]), shared, true);
            // A list too long for one answer is left out of it, but the rows the answer holds
            // are still read from it rather than asked for again.
            prefetch = std::move(shared);
            tried = true;
        }
    }
    if (isListRole(knownRole)) {
        auto rows = ax::elementsOf(ax::copyAttr(element_, "AXRows"));
        if (!rows.empty()) return nodesOf(rows, prefetch, tried);
    }
    return nodesOf(ax::axChildren(element_), prefetch, tried);
}

std::optional<std::string> LiveAXSearchNode::stableHandleId(StableHandlesRegistry& table) {
    return table.handleId(pid_, element_);
}

}  // namespace trel::backends
