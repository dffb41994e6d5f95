#include "platform/services.h"

namespace trel::platform {

namespace {
Services installed;
}

Services& services() {
    return installed;
}

Services install(const Services& s) {
    Services previous = installed;
    installed = s;
    return previous;
}

std::optional<RunningApplication> Workspace::focusedApplication() {
    const AXElement systemWide = AXElement::systemWide();
    const AXResult<AXValue> focused = ax().copyAttributeValue(systemWide, "AXFocusedApplication");
    if (!focused.ok()) return std::nullopt;
    const AXElement* element = focused.value.element();
    if (element == nullptr || element->pid() < 1) return std::nullopt;
    return application(element->pid());
}

}  // namespace trel::platform
