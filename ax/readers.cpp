#include "ax/readers.h"

#include <algorithm>

#include "ax/ax_health.h"
#include "ax/call_budget.h"
#include "ax/private_symbols.h"
#include "ax/role_tables.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/lookup.h"
#include "platform/services.h"

namespace trel::ax {

using platform::AXElement;
using platform::AXError;
using platform::AXValue;

void noteAXResult(AXError error) {
    ax::axMessageCount.fetch_add(1, std::memory_order_relaxed);
    switch (error) {
        case AXError::Success:
            ax::axErrorStreak.store(0, std::memory_order_relaxed);
            break;
        case AXError::CannotComplete:
            ax::axCannotCompleteCount.fetch_add(1, std::memory_order_relaxed);
            ax::axErrorStreak.fetch_add(1, std::memory_order_relaxed);
            break;
        case AXError::InvalidElement:
            ax::axErrorStreak.fetch_add(1, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

bool axTreeUnhealthy() {
    return ax::axErrorStreak.load(std::memory_order_relaxed) >= ax::AX_ERROR_STREAK_LIMIT;
}

AXValue copyAttr(const AXElement& element, std::string_view attribute) {
    if (currentCallBudget().spent()) return {};
    BudgetedTimeout bounded(element);
    auto result = platform::ax().copyAttributeValue(element, attribute);
    noteAXResult(result.error);
    if (!result.ok()) return {};
    return std::move(result.value);
}

std::optional<std::string> axString(const AXElement& element, std::string_view attribute) {
    return stringOf(copyAttr(element, attribute));
}

std::optional<bool> axBool(const AXElement& element, std::string_view attribute) {
    return boolOf(copyAttr(element, attribute));
}

std::string axRole(const AXElement& element) {
    return rawStringOf(copyAttr(element, "AXRole")).value_or("");
}

std::vector<AXElement> axChildren(const AXElement& element) {
    return elementsOf(copyAttr(element, "AXChildren"));
}

std::optional<AXElement> axParent(const AXElement& element) {
    return elementOf(copyAttr(element, "AXParent"));
}

namespace {

// The one body of axPoint and axSize: the value's kind chooses what is extracted.
template <class T>
std::optional<T> axGeometry(const AXElement& element, std::string_view attribute) {
    const AXValue value = copyAttr(element, attribute);
    if constexpr (std::is_same_v<T, platform::AXPoint>) {
        return pointOf(value);
    } else {
        return sizeOf(value);
    }
}

}  // namespace

std::optional<platform::AXPoint> axPoint(const AXElement& element, std::string_view attribute) {
    return axGeometry<platform::AXPoint>(element, attribute);
}

std::optional<platform::AXSize> axSize(const AXElement& element, std::string_view attribute) {
    return axGeometry<platform::AXSize>(element, attribute);
}

std::vector<std::string> axActions(const AXElement& element) {
    if (currentCallBudget().spent()) return {};
    BudgetedTimeout bounded(element);
    auto result = platform::ax().copyActionNames(element);
    noteAXResult(result.error);
    if (!result.ok()) return {};
    return std::move(result.value);
}

bool supportsPress(const AXElement& element) {
    const auto actions = axActions(element);
    return std::find(actions.begin(), actions.end(), "AXPress") != actions.end();
}

bool axEnabled(const AXElement& element) {
    return axBool(element, "AXEnabled").value_or(true);
}

bool axValueHidden(std::string_view role, const std::optional<std::string>& subrole,
                   const AXNames& names,
                   const std::function<std::optional<std::string>()>& caption) {
    if (axIsSecureField(role, subrole)) return true;
    const bool textRole = cli::contains(ax::TEXT_VALUE_ROLES, role);
    for (const auto* name : {&names.title, &names.description, &names.help, &names.placeholder}) {
        if (*name && axLabelNamesSecret(**name, textRole)) return true;
    }
    if (!caption) return false;
    const std::optional<std::string> text = caption();
    return text && axLabelNamesSecret(*text, textRole);
}

bool axIsSecretField(std::string_view role, const std::optional<std::string>& subrole,
                     const AXNames& names,
                     const std::function<std::optional<std::string>()>& caption) {
    if (axIsSecureField(role, subrole)) return true;
    if (!cli::contains(ax::TEXT_VALUE_ROLES, role)) return false;
    return axValueHidden(role, subrole, names, caption);
}

std::optional<std::string> axCaption(const AXElement& titleElement) {
    auto text = axString(titleElement, "AXTitle");
    if (!text) text = axString(titleElement, "AXValue");
    if (!text) return std::nullopt;
    return firstCharacters(*text, LABEL_VALUE_MAX);
}

namespace {

// The names of a live element, read in label order.
struct LiveNames {
    explicit LiveNames(const AXElement& e, std::optional<std::string> title = std::nullopt,
                       std::optional<std::string> description = std::nullopt)
        : element(e) {
        names.title = std::move(title);
        names.description = std::move(description);
    }
    const AXElement& element;
    AXNames names;
    std::optional<std::optional<std::string>> caption;

    const std::optional<std::string>& readCaption() {
        if (!caption) {
            auto titleElement = elementOf(copyAttr(element, "AXTitleUIElement"));
            caption = titleElement ? axCaption(*titleElement) : std::nullopt;
        }
        return *caption;
    }
    bool hidden(std::string_view role, const std::optional<std::string>& subrole) {
        if (!names.help) names.help = axString(element, "AXHelp");
        if (!names.placeholder) names.placeholder = axString(element, "AXPlaceholderValue");
        return axValueHidden(role, subrole, names, [this] { return readCaption(); });
    }
};

}  // namespace

bool axValueHidden(const AXElement& element) {
    const std::string role = axRole(element);
    const std::optional<std::string> subrole = rawStringOf(copyAttr(element, "AXSubrole"));
    if (axIsSecureField(role, subrole)) return true;
    LiveNames live(element, axString(element, "AXTitle"), axString(element, "AXDescription"));
    return live.hidden(role, subrole);
}

bool axIsSecretField(const AXElement& element) {
    const std::string role = axRole(element);
    const std::optional<std::string> subrole = rawStringOf(copyAttr(element, "AXSubrole"));
    if (axIsSecureField(role, subrole)) return true;
    if (!cli::contains(ax::TEXT_VALUE_ROLES, role)) return false;
    LiveNames live(element, axString(element, "AXTitle"), axString(element, "AXDescription"));
    return live.hidden(role, subrole);
}

std::string axLabel(const AXElement& element) {
    LiveNames live(element);
    live.names.title = axString(element, "AXTitle");
    if (live.names.title) return *live.names.title;
    live.names.description = axString(element, "AXDescription");
    if (live.names.description) return *live.names.description;
    if (auto v = axString(element, "AXValue")) {
        const std::string role = axRole(element);
        const std::optional<std::string> subrole = rawStringOf(copyAttr(element, "AXSubrole"));
        if (!live.hidden(role, subrole)) return firstCharacters(*v, LABEL_VALUE_MAX);
    } else {
        live.names.help = axString(element, "AXHelp");
        if (!live.names.help) live.names.placeholder = axString(element, "AXPlaceholderValue");
    }
    if (live.names.help) return *live.names.help;
    if (live.names.placeholder) return *live.names.placeholder;
    return live.readCaption().value_or("");
}

std::string tagFor(std::string_view role) {
    if (auto tag = cli::lookup(ax::ROLE_TAGS, role)) return std::string(*tag);
    std::string_view rest = role;
    if (rest.substr(0, 2) == "AX") rest.remove_prefix(2);
    if (rest.empty()) return "element";
    return lowercased(rest);
}

std::optional<uint32_t> axWindowNumber(const AXElement& element) {
    if (ax::axGetWindowFn == nullptr || currentCallBudget().spent()) return std::nullopt;
    BudgetedTimeout bounded(element);
    uint32_t number = 0;
    if (ax::axGetWindowFn(element, &number) != AXError::Success || number == 0) {
        return std::nullopt;
    }
    return number;
}

}  // namespace trel::ax
