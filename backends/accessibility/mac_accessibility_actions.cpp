// The actions of the accessibility service: semantic changes, pressing and value setting at a
// point, typing into the focused element through the raw input driver, and named actions on an
// element given by a stable handle or a point.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "act/pointer/pid_click.h"
#include "act/pointer/point_actions.h"
#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "backends/accessibility/mac_accessibility_backend.h"
#include "backends/accessibility/stable_handles.h"
#include "dump/priming/priming.h"
#include "platform/services.h"
#include "windows/queries/front_queries.h"

namespace trel::backends {
namespace {

using daemon::BackendResult;
using nlohmann::json;
using platform::AXElement;
using platform::AXError;
using platform::AXValue;

BackendResult failWith(const char* reason, const std::string& message) {
    return BackendResult::failure(reason, message, {{"error", message}});
}

float pointCoordinate(double v) {
    constexpr double LIMIT = 3.0e38;  // inside a float's range
    if (std::isnan(v)) return 0.0f;
    return static_cast<float>(std::clamp(v, -LIMIT, LIMIT));
}

// The element under a point, from the system-wide element with the quick time-out.
std::optional<AXElement> hitElement(daemon::Point pt) {
    const AXElement systemWide = AXElement::systemWide();
    ax::ScopedMessagingTimeout bounded(systemWide, AX_READ_TIMEOUT_S);
    auto answer = platform::ax().copyElementAtPosition(systemWide, pointCoordinate(pt.x),
                                                       pointCoordinate(pt.y));
    if (!answer.ok() || !answer.value.valid()) return std::nullopt;
    return answer.value;
}

// Offers the hit element, then up to five ancestors, to `accepts` until one accepts; `tried`
// counts the candidates offered.
template <class Accepts>
bool climb(const AXElement& hit, int64_t& tried, Accepts&& accepts) {
    AXElement candidate = hit;
    tried = 0;
    while (true) {
        ++tried;
        if (accepts(candidate)) return true;
        if (tried >= act::POINT_CANDIDATE_MAX) return false;
        auto parent = ax::axParent(candidate);
        if (!parent) return false;
        candidate = *parent;
    }
}

json receiptOf(const AXElement& element) {
    json hit = json::object();
    for (const auto& [key, value] : act::clickReceiptHit(element)) hit[key] = value;
    return hit;
}

// A number of a parameter object: an integer as it is, else a floating-point number.
std::optional<double> numberAt(const json& dict, const char* key) {
    if (!dict.is_object()) return std::nullopt;
    auto it = dict.find(key);
    if (it == dict.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

bool pidOutOfRange(const json& target) {
    if (!target.is_object()) return false;
    auto it = target.find("pid");
    if (it == target.end() || !it->is_number()) return false;
    if (it->is_number_unsigned())
        return it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    const double d = std::trunc(it->get<double>());
    if (it->is_number_integer()) {
        const auto i = it->get<int64_t>();
        return i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max();
    }
    return !(d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max());
}

std::optional<int32_t> pidAt(const json& target) {
    if (!target.is_object() || pidOutOfRange(target)) return std::nullopt;
    auto it = target.find("pid");
    if (it == target.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_integer()) return static_cast<int32_t>(it->get<int64_t>());
    return static_cast<int32_t>(std::trunc(it->get<double>()));
}

}  // namespace

BackendResult MacAccessibilityBackend::axSemantic(daemon::Point pt, std::string operation,
                                                  std::optional<std::string> argument) {
    if (!platform::ax().isProcessTrusted()) return failWith("permission_denied", "not-trusted");
    if (std::find(act::SEMANTIC_OPERATIONS.begin(), act::SEMANTIC_OPERATIONS.end(), operation) ==
        act::SEMANTIC_OPERATIONS.end())
        return failWith("invalid_params", "unsupported-operation");
    const auto hit = hitElement(pt);
    if (!hit) return failWith("unavailable", "hittest-failed");

    const bool selectText = operation == "select_text";
    const std::string text = argument ? ax::repairedUtf8(*argument) : std::string();
    const int64_t textUtf16 = ax::utf16Length(text);
    bool flag = false;
    if (operation == "set_selected" || operation == "set_expanded") {
        if (!argument || (text != "true" && text != "false"))
            return failWith("invalid_params", "boolean-required");
        flag = text == "true";
    }
    if (selectText && (!argument || textUtf16 == 0 || textUtf16 > act::SELECT_TEXT_MAX_UTF16))
        return failWith("invalid_params", "text-required");

    int64_t tried = 0;
    act::SemanticCandidates attempt{operation, flag, text};
    const bool done =
        climb(*hit, tried, [&](const AXElement& candidate) { return attempt.accepts(candidate); });
    if (attempt.secret) return failWith("permission_denied", "secure-field");
    if (done) return BackendResult::success();

    const pid_t hitPid = hit->pid();
    std::string message = "semantic-operation-failed";
    message += ";hitPid=" + std::to_string(hitPid > 0 ? hitPid : 0);
    message += ";candidates=" + std::to_string(tried);
    json diagnostic = {{"candidateCount", tried}};
    if (hitPid > 0) diagnostic["hitPid"] = hitPid;
    if (selectText) attempt.describeTextSearch(message, diagnostic);
    return BackendResult::failure("unavailable", message,
                                  {{"error", message}, {"diagnostic", std::move(diagnostic)}});
}

BackendResult MacAccessibilityBackend::pressAt(daemon::Point pt, std::optional<daemon::Dict>) {
    const auto hit = hitElement(pt);
    if (!hit) return failWith("unavailable", "hittest-failed");
    AXError lastPress = AXError::Success;
    std::optional<AXElement> pressed;
    int64_t tried = 0;
    climb(*hit, tried, [&](const AXElement& candidate) {
        lastPress = platform::ax().performAction(candidate, "AXPress");
        if (lastPress != AXError::Success &&
            platform::ax().performAction(candidate, "AXPick") != AXError::Success)
            return false;
        pressed = candidate;
        return true;
    });
    if (pressed)
        return BackendResult::success({{"method", "axpress"}, {"hit", receiptOf(*pressed)}});
    return failWith("unavailable", "press-" + std::to_string(platform::code(lastPress)));
}

BackendResult MacAccessibilityBackend::typeAt(daemon::Point pt, std::string text,
                                              std::optional<daemon::Dict>) {
    const json unsupported = {{"method", "axvalue-unsupported"}};
    const auto hit = hitElement(pt);
    if (!hit) {
        json extra = unsupported;
        extra["error"] = "hittest-failed";
        return BackendResult::failure("unavailable", "hittest-failed", std::move(extra));
    }
    const AXValue value(ax::repairedUtf8(text));
    std::optional<AXElement> taken;
    int64_t tried = 0;
    climb(*hit, tried, [&](const AXElement& candidate) {
        if (!act::isValueSettable(candidate) ||
            platform::ax().setAttributeValue(candidate, "AXValue", value) != AXError::Success)
            return false;
        taken = candidate;
        return true;
    });
    if (!taken) {
        json extra = unsupported;
        extra["error"] = "axvalue-unsupported";
        return BackendResult::failure("unavailable", "axvalue-unsupported", std::move(extra));
    }
    // The value first; whether the focus took is what the element says afterwards.
    (void)platform::ax().setAttributeValue(*taken, "AXFocused", AXValue::boolean(true));
    return BackendResult::success(
        {{"method", "axvalue"}, {"focused", ax::axBool(*taken, "AXFocused").value_or(false)}});
}

BackendResult MacAccessibilityBackend::typeFocus(std::string text, daemon::CancelToken cancel) {
    const auto front = dump::liveFrontmostApplication();
    if (!front) return failWith("unavailable", "no-frontmost");
    const AXElement app = AXElement::application(front->pid);
    std::optional<AXElement> focused;
    {
        ax::ScopedMessagingTimeout bounded(app, AX_READ_TIMEOUT_S);
        auto answer = platform::ax().copyAttributeValue(app, "AXFocusedUIElement");
        if (answer.ok()) focused = ax::elementOf(answer.value);
    }
    if (!focused) return failWith("unavailable", "no-focused-element");
    // Nothing is ever typed into a password field.
    const std::string role = ax::axRole(*focused);
    const std::optional<std::string> subrole = ax::axString(*focused, "AXSubrole");
    if (role == "AXSecureTextField" || subrole == "AXSecureTextField" ||
        ax::axIsSecureField(role, subrole))
        return failWith("permission_denied", "secure-field");
    if (!windows::focusedIsEditable(*focused))
        return failWith("unavailable", "focused-not-editable");
    if (!inputDriver_) return failWith("unavailable", "no-input-driver");
    return inputDriver_->typeText(std::move(text), 0, std::move(cancel));
}

BackendResult MacAccessibilityBackend::axAction(std::string action, daemon::Dict target,
                                                daemon::Dict opts) {
    // A pid no process can have is a mistake of the caller's, not a missing target.
    if (pidOutOfRange(target)) return BackendResult::failure("invalid_params", "pid out of range");
    std::optional<AXElement> element;
    if (target.is_object() && target.contains("handleId") && target["handleId"].is_string() &&
        !target["handleId"].get<std::string>().empty()) {
        int32_t pid = 0;
        if (auto given = pidAt(target)) {
            pid = *given;
        } else if (auto front = dump::liveFrontmostApplication()) {
            pid = front->pid;
        }
        if (pid >= 1)
            element =
                StableHandlesRegistry::shared().resolve(pid, target["handleId"].get<std::string>());
    }
    const std::optional<double> x = numberAt(target, "x"), y = numberAt(target, "y");
    const bool hasPoint = x && y;
    if (!element) {
        if (!hasPoint)
            return BackendResult::failure("invalid_params", "Missing target handleId or x/y");
        element = hitElement({*x, *y});
        if (!element) return BackendResult::failure("unavailable", "hittest-failed");
    }
    const AXElement& e = *element;
    const std::string word = ax::lowercased(action);
    auto performed = [&e](std::string_view name) {
        return platform::ax().performAction(e, name) == AXError::Success;
    };
    if (word == "press" || word == "axpress") {
        if (performed("AXPress"))
            return BackendResult::success({{"method", "axpress"}, {"hit", receiptOf(e)}});
        if (hasPoint) return pressAt({*x, *y}, std::nullopt);
        return BackendResult::failure("unavailable", "press-failed");
    }
    if (word == "focus") {
        if (platform::ax().setAttributeValue(e, "AXFocused", AXValue::boolean(true)) ==
            AXError::Success)
            return BackendResult::success({{"method", "focus"}});
        return BackendResult::failure("unavailable", "focus-failed");
    }
    if (word == "showmenu") {
        if (performed("AXShowMenu")) return BackendResult::success({{"method", "axshowmenu"}});
        return BackendResult::failure("unavailable", "showmenu-failed");
    }
    if (word == "raise") {
        if (performed("AXRaise")) return BackendResult::success({{"method", "axraise"}});
        return BackendResult::failure("unavailable", "raise-failed");
    }
    if (word == "setvalue") {
        std::string value;
        if (opts.is_object() && opts.contains("value") && opts["value"].is_string())
            value = opts["value"].get<std::string>();
        if (act::isValueSettable(e) &&
            platform::ax().setAttributeValue(e, "AXValue", AXValue(ax::repairedUtf8(value))) ==
                AXError::Success) {
            return BackendResult::success(
                {{"method", "axvalue"}, {"focused", ax::axBool(e, "AXFocused").value_or(false)}});
        }
        if (hasPoint) return typeAt({*x, *y}, std::move(value), std::nullopt);
        return BackendResult::failure("unavailable", "axvalue-unsupported");
    }
    if (performed(action)) return BackendResult::success({{"method", action}});
    return BackendResult::failure("unavailable", "axaction-failed");
}

}  // namespace trel::backends
