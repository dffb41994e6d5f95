#include "act/pointer/point_actions.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/lookup.h"
#include "cli/output.h"
#include "platform/services.h"

namespace trel::act {

using nlohmann::json;
using platform::AXElement;
using platform::AXError;
using platform::AXValue;

namespace {

constexpr int64_t FOCUSED_VALUE_MAX_UTF16 = 2'000'000;
constexpr int64_t NEEDLE_WHOLE_MAX_CHARACTERS = 512;
constexpr int64_t NEEDLE_END_CHARACTERS = 160;

// The element under a point, from the system-wide element; nothing when the hit test fails.
std::optional<AXElement> hitElement(double x, double y) {
    auto hit = platform::ax().copyElementAtPosition(AXElement::systemWide(), static_cast<float>(x),
                                                    static_cast<float>(y));
    if (!hit.ok() || !hit.value.valid()) return std::nullopt;
    return hit.value;
}

// The desktop application that started us is never a target.
bool ownedByParent(const AXElement& element) {
    return element.pid() == getppid();
}

// Offers the hit element, then its ancestors one parent read at a time, to `accepts` until one
// accepts or six have been tried. Returns whether one accepted; `tried` counts the candidates.
template <class Accepts>
bool climb(const AXElement& hit, int64_t& tried, Accepts&& accepts) {
    AXElement candidate = hit;
    tried = 0;
    while (true) {
        ++tried;
        if (accepts(candidate)) return true;
        auto parent = ax::axParent(candidate);
        if (!parent || tried >= POINT_CANDIDATE_MAX) return false;
        candidate = *parent;
    }
}

bool settable(const AXElement& element, std::string_view attribute) {
    auto answer = platform::ax().isAttributeSettable(element, attribute);
    return answer.ok() && answer.value;
}

bool hasAction(const AXElement& element, std::string_view action) {
    const auto actions = ax::axActions(element);
    return std::find(actions.begin(), actions.end(), action) != actions.end();
}

json failure(std::string_view error) {
    return {{"ok", false}, {"error", error}};
}

}  // namespace

bool isValueSettable(const AXElement& element) {
    return settable(element, "AXValue");
}

bool SemanticCandidates::accepts(const AXElement& candidate) {
    if (operation == "increment" || operation == "decrement") {
        const char* action = operation == "increment" ? "AXIncrement" : "AXDecrement";
        return hasAction(candidate, action) &&
               platform::ax().performAction(candidate, action) == AXError::Success;
    }
    if (operation != "select_text") {
        const char* attribute = operation == "set_selected" ? "AXSelected" : "AXExpanded";
        return settable(candidate, attribute) &&
               platform::ax().setAttributeValue(candidate, attribute, AXValue::boolean(flag)) ==
                   AXError::Success;
    }
    // A guess at a secret's text, right or wrong, gets one answer before any search.
    if (ax::axIsSecretField(candidate)) {
        secret = true;
        return true;
    }
    auto value = ax::rawStringOf(ax::copyAttr(candidate, "AXValue"));
    if (!value) return false;
    ++textCandidates;
    auto range = ax::SearchableText(*value).find(text);
    if (!range) return false;
    ++matches;
    const AXError set =
        platform::ax().setAttributeValue(candidate, "AXSelectedTextRange", AXValue(*range));
    if (set == AXError::Success) return true;
    lastSetError = set;
    return false;
}

void SemanticCandidates::describeTextSearch(std::string& message, json& diagnostic) const {
    const int64_t textUtf16 = ax::utf16Length(text);
    message += ";argUtf16=" + std::to_string(textUtf16);
    message += ";textCandidates=" + std::to_string(textCandidates);
    message += ";matches=" + std::to_string(matches);
    diagnostic["argumentUtf16Length"] = textUtf16;
    diagnostic["textCandidateCount"] = textCandidates;
    diagnostic["matchingCandidateCount"] = matches;
    if (lastSetError) {
        message += ";setAX=" + std::to_string(platform::code(*lastSetError));
        diagnostic["lastSetError"] = platform::code(*lastSetError);
    }
}

int64_t countOccurrences(std::string_view needle, std::string_view haystack) {
    if (needle.empty() || haystack.empty()) return 0;
    const ax::SearchableText text(haystack);
    int64_t count = 0;
    int64_t start = 0;
    while (auto found = text.find(needle, start)) {
        ++count;
        start = found->location + found->length;
    }
    return count;
}

void runPress(double x, double y) {
    if (!platform::ax().isProcessTrusted()) return cli::printJSON(failure("not-trusted"));
    auto hit = hitElement(x, y);
    if (!hit) return cli::printJSON(failure("hittest-failed"));
    if (ownedByParent(*hit)) return cli::printJSON(failure("own-window"));
    AXError lastPress = AXError::Success;
    int64_t tried = 0;
    const bool pressed = climb(*hit, tried, [&](const AXElement& candidate) {
        lastPress = platform::ax().performAction(candidate, "AXPress");
        if (lastPress == AXError::Success) return true;
        return platform::ax().performAction(candidate, "AXPick") == AXError::Success;
    });
    if (pressed) return cli::printJSON({{"ok", true}});
    cli::printJSON(failure("press-" + std::to_string(platform::code(lastPress))));
}

void runType(double x, double y, const std::string& text) {
    auto typeFailure = [](std::optional<std::string_view> error) {
        json out = {{"ok", false}, {"method", "axvalue-unsupported"}};
        if (error) out["error"] = *error;
        return out;
    };
    if (!platform::ax().isProcessTrusted()) return cli::printJSON(failure("not-trusted"));
    auto hit = hitElement(x, y);
    if (!hit) return cli::printJSON(typeFailure("hittest-failed"));
    if (ownedByParent(*hit)) return cli::printJSON(typeFailure("own-window"));
    const AXValue value(ax::repairedUtf8(text));
    std::optional<AXElement> taken;
    int64_t tried = 0;
    climb(*hit, tried, [&](const AXElement& candidate) {
        if (!isValueSettable(candidate)) return false;
        if (platform::ax().setAttributeValue(candidate, "AXValue", value) != AXError::Success) {
            return false;
        }
        taken = candidate;
        return true;
    });
    if (!taken) return cli::printJSON(typeFailure(std::nullopt));
    (void)platform::ax().setAttributeValue(*taken, "AXFocused", AXValue::boolean(true));
    const bool focused = ax::axBool(*taken, "AXFocused").value_or(false);
    cli::printJSON({{"ok", true}, {"method", "axvalue"}, {"focused", focused}});
}

void runAXSemantic(double x, double y, const std::string& op,
                   const std::optional<std::string>& value) {
    if (!platform::ax().isProcessTrusted()) return cli::printJSON(failure("not-trusted"));
    auto hit = hitElement(x, y);
    if (!hit) return cli::printJSON(failure("hittest-failed"));
    if (ownedByParent(*hit)) return cli::printJSON(failure("own-window"));
    if (!cli::contains(SEMANTIC_OPERATIONS, op)) {
        return cli::printJSON(failure("unsupported-operation"));
    }

    const bool selectText = op == "select_text";
    const std::string argument = value ? ax::repairedUtf8(*value) : std::string();
    const int64_t argumentUtf16 = ax::utf16Length(argument);
    bool flag = false;
    if (op == "set_selected" || op == "set_expanded") {
        // Checked before the first candidate is touched.
        if (!value || (argument != "true" && argument != "false")) {
            return cli::printJSON(failure("boolean-required"));
        }
        flag = argument == "true";
    }
    if (selectText && (!value || argumentUtf16 == 0 || argumentUtf16 > SELECT_TEXT_MAX_UTF16)) {
        return cli::printJSON(failure("text-required"));
    }

    int64_t tried = 0;
    SemanticCandidates attempt{op, flag, argument};
    const bool done =
        climb(*hit, tried, [&](const AXElement& candidate) { return attempt.accepts(candidate); });
    if (attempt.secret) return cli::printJSON(failure("secure-field"));
    if (done) return cli::printJSON({{"ok", true}});

    // A plain pid with 0 for "no element" keeps GCC's optional-uninitialised warning quiet.
    const pid_t hitPid = hit->valid() ? hit->pid() : 0;
    std::string error = "semantic-operation-failed";
    error += ";hitPid=" + std::to_string(hitPid);
    error += ";candidates=" + std::to_string(tried);
    json diagnostic = {{"candidateCount", tried}};
    if (hit->valid()) diagnostic["hitPid"] = hitPid;
    if (selectText) attempt.describeTextSearch(error, diagnostic);
    cli::printJSON({{"ok", false}, {"error", error}, {"diagnostic", diagnostic}});
}

FocusedFieldMatch focusedFieldMatch(const std::string& text) {
    const FocusedFieldMatch unreadable{"unreadable", std::nullopt};
    const std::string needle = ax::axCollapseWhitespace(ax::repairedUtf8(text));
    if (needle.empty() || !platform::ax().isProcessTrusted()) return unreadable;
    const AXElement systemWide = AXElement::systemWide();
    ax::ScopedMessagingTimeout quick(systemWide, FOCUSED_FIELD_TIMEOUT_S);

    auto focused = ax::elementOf(ax::copyAttr(systemWide, "AXFocusedUIElement"));
    if (!focused) return unreadable;
    // Every secure or secret-named field, whichever of role, subrole or names says so, keeps its
    // text to itself.
    if (ax::axValueHidden(*focused)) return unreadable;

    auto value = ax::rawStringOf(ax::copyAttr(*focused, "AXValue"));
    if (!value || ax::utf16Length(*value) > FOCUSED_VALUE_MAX_UTF16) return unreadable;
    const std::string haystack = ax::axCollapseWhitespace(*value);

    int64_t occurrences = 0;
    if (ax::characterCount(needle) <= NEEDLE_WHOLE_MAX_CHARACTERS) {
        occurrences = countOccurrences(needle, haystack);
    } else {
        occurrences =
            std::min(countOccurrences(ax::firstCharacters(needle, NEEDLE_END_CHARACTERS), haystack),
                     countOccurrences(ax::lastCharacters(needle, NEEDLE_END_CHARACTERS), haystack));
    }
    if (occurrences > 0) return {"contains", occurrences};
    return {"absent", 0};
}

}  // namespace trel::act
