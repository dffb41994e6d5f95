#include "ax/readers.h"

#include <algorithm>

#include "ax/text.h"
#include "ax/values.h"
#include "cli/globals.h"
#include "platform/services.h"

namespace trel::ax {

using platform::AXElement;
using platform::AXError;
using platform::AXValue;

void noteAXResult(AXError error) {
    cli::axMessageCount.fetch_add(1, std::memory_order_relaxed);
    switch (error) {
        case AXError::Success:
            cli::axErrorStreak.store(0, std::memory_order_relaxed);
            break;
        case AXError::CannotComplete:
            cli::axCannotCompleteCount.fetch_add(1, std::memory_order_relaxed);
            cli::axErrorStreak.fetch_add(1, std::memory_order_relaxed);
            break;
        case AXError::InvalidElement:
            cli::axErrorStreak.fetch_add(1, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

bool axTreeUnhealthy() {
    return cli::axErrorStreak.load(std::memory_order_relaxed) >= cli::AX_ERROR_STREAK_LIMIT;
}

AXValue copyAttr(const AXElement& element, std::string_view attribute) {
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

std::string axLabel(const AXElement& element) {
    if (auto t = axString(element, "AXTitle")) return *t;
    if (auto d = axString(element, "AXDescription")) return *d;
    if (auto v = axString(element, "AXValue")) return firstCharacters(*v, LABEL_VALUE_MAX);
    if (auto h = axString(element, "AXHelp")) return *h;
    if (auto p = axString(element, "AXPlaceholderValue")) return *p;
    if (auto titleElement = elementOf(copyAttr(element, "AXTitleUIElement"))) {
        auto text = axString(*titleElement, "AXTitle");
        if (!text) text = axString(*titleElement, "AXValue");
        if (text) return firstCharacters(*text, LABEL_VALUE_MAX);
    }
    return "";
}

std::string tagFor(std::string_view role) {
    if (auto tag = cli::lookup(cli::ROLE_TAGS, role)) return std::string(*tag);
    std::string_view rest = role;
    if (rest.substr(0, 2) == "AX") rest.remove_prefix(2);
    if (rest.empty()) return "element";
    return lowercased(rest);
}

std::optional<uint32_t> axWindowNumber(const AXElement& element) {
    if (cli::axGetWindowFn == nullptr) return std::nullopt;
    uint32_t number = 0;
    if (cli::axGetWindowFn(element, &number) != AXError::Success || number == 0) {
        return std::nullopt;
    }
    return number;
}

}  // namespace trel::ax
