#include "ax/node.h"

#include "ax/call_budget.h"
#include "ax/readers.h"
#include "ax/role_tables.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/lookup.h"
#include "platform/services.h"

namespace trel::ax {

using platform::AXElement;
using platform::AXError;
using platform::AXValue;

namespace {

enum Slot : size_t {
    ROLE,
    ENABLED,
    TITLE,
    DESCRIPTION,
    VALUE,
    HELP,
    PLACEHOLDER,
    TITLE_UI_ELEMENT,
    POSITION,
    SIZE,
    CHILDREN,
    SELECTED,
    IDENTIFIER,
    EXPANDED,
    SUBROLE,
    SLOT_COUNT,
};
static_assert(SLOT_COUNT == ax::NODE_ATTRS.size());
static_assert(ax::NODE_ATTRS[TITLE_UI_ELEMENT] == "AXTitleUIElement");
static_assert(ax::NODE_ATTRS[SUBROLE] == "AXSubrole");

NodeAttrs readNodeSingly(const AXElement& element) {
    NodeAttrs n;
    n.role = axRole(element);
    n.titleUIElement = elementOf(copyAttr(element, "AXTitleUIElement"));
    n.enabledRead = axBool(element, "AXEnabled");
    n.enabled = n.enabledRead.value_or(true);
    n.title = axString(element, "AXTitle");
    n.description = axString(element, "AXDescription");
    n.value = axString(element, "AXValue");
    n.help = axString(element, "AXHelp");
    n.placeholder = axString(element, "AXPlaceholderValue");
    n.position = axPoint(element, "AXPosition");
    n.size = axSize(element, "AXSize");
    n.children = axChildren(element);
    n.selected = axBool(element, "AXSelected");
    n.identifier = axString(element, "AXIdentifier");
    n.expanded = axBool(element, "AXExpanded");
    n.subrole = rawStringOf(copyAttr(element, "AXSubrole"));
    return n;
}

}  // namespace

NodeAttrs nodeAttrs(const std::vector<AXValue>& slots) {
    // Callers pass one slot per attribute; a short array reads as absent values, never past its
    // end.
    static const AXValue none;
    auto at = [&slots](Slot s) -> const AXValue& { return s < slots.size() ? slots[s] : none; };
    NodeAttrs n;
    n.role = rawStringOf(at(ROLE)).value_or("");
    n.enabledRead = boolOf(at(ENABLED));
    n.enabled = n.enabledRead.value_or(true);
    n.title = stringOf(at(TITLE));
    n.description = stringOf(at(DESCRIPTION));
    n.value = stringOf(at(VALUE));
    n.help = stringOf(at(HELP));
    n.placeholder = stringOf(at(PLACEHOLDER));
    n.titleUIElement = elementOf(at(TITLE_UI_ELEMENT));
    n.position = pointOf(at(POSITION));
    n.size = sizeOf(at(SIZE));
    n.children = elementsOf(at(CHILDREN));
    n.selected = boolOf(at(SELECTED));
    n.identifier = stringOf(at(IDENTIFIER));
    n.expanded = boolOf(at(EXPANDED));
    n.subrole = rawStringOf(at(SUBROLE));
    return n;
}

std::optional<NodeAttrs> readNode(const AXElement& element) {
    if (currentCallBudget().spent()) return std::nullopt;
    BudgetedTimeout bounded(element);
    auto answer = platform::ax().copyMultipleAttributeValues(
        element, cli::platformArray<ax::NODE_ATTRS>(), platform::MultipleAttributeOptions::None);
    noteAXResult(answer.error);
    if (answer.error == AXError::InvalidElement || answer.error == AXError::CannotComplete) {
        return std::nullopt;
    }
    if (answer.ok() && answer.value.size() == ax::NODE_ATTRS.size()) {
        std::vector<AXValue> slots;
        slots.reserve(answer.value.size());
        for (const AXValue& v : answer.value) slots.push_back(present(v));
        return nodeAttrs(slots);
    }
    return readNodeSingly(element);
}

NodeAttrs::Labelled NodeAttrs::labelled() const {
    std::optional<std::optional<std::string>> caption;
    auto readCaption = [&]() -> const std::optional<std::string>& {
        if (!caption) caption = titleUIElement ? axCaption(*titleUIElement) : std::nullopt;
        return *caption;
    };
    Labelled out;
    if (value || cli::contains(ax::TEXT_VALUE_ROLES, role)) {
        out.valueHidden = axValueHidden(role, subrole, {title, description, help, placeholder},
                                        [&] { return readCaption(); });
    }
    if (title) {
        out.label = *title;
    } else if (description) {
        out.label = *description;
    } else if (value && !out.valueHidden) {
        out.label = firstCharacters(*value, LABEL_VALUE_MAX);
    } else if (help) {
        out.label = *help;
    } else if (placeholder) {
        out.label = *placeholder;
    } else {
        out.label = readCaption().value_or("");
    }
    return out;
}

std::string NodeAttrs::prose(int64_t maxChars) const {
    const std::optional<std::string>& text = value ? value : title ? title : description;
    if (!text || maxChars <= 0) return "";
    return firstCharacters(axCollapseWhitespace(*text), maxChars);
}

NodeStaticFacts NodeStaticFacts::read(const AXElement& element) {
    static constexpr std::pair<std::string_view, std::string_view> SETTABLE_TAGS[] = {
        {"AXSelected", "selected"},
        {"AXExpanded", "expanded"},
        {"AXSelectedTextRange", "selected_text_range"},
    };
    NodeStaticFacts facts;
    // Each request waits at most the time left of the budget in force; none once it is spent.
    const CallBudget& budget = currentCallBudget();
    for (const auto& [attribute, tag] : SETTABLE_TAGS) {
        if (budget.spent()) return facts;
        BudgetedTimeout bounded(element);
        auto settable = platform::ax().isAttributeSettable(element, attribute);
        if (settable.ok() && settable.value) facts.settable.emplace_back(tag);
    }
    if (budget.spent()) return facts;
    BudgetedTimeout bounded(element);
    auto names = platform::ax().copyParameterizedAttributeNames(element);
    if (names.ok()) {
        for (const auto& name : names.value) {
            if (name == "AXStringForRange") {
                facts.parameterized.emplace_back("string_for_range");
                break;
            }
        }
    }
    return facts;
}

}  // namespace trel::ax
