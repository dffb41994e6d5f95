#include "act/mutate/settle.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include <unicode/unistr.h>

#include "act/mutate/mutation_state.h"
#include "act/mutate/value_hash.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/args.h"
#include "cli/lookup.h"
#include "platform/clock.h"
#include "platform/runloop.h"
#include "platform/services.h"

namespace trel::act {
namespace {

using platform::AXElement;
using platform::AXError;
using platform::AXRange;
using platform::AXValue;

double now() {
    return platform::clock().now();
}

bool isTextRole(std::string_view role) {
    return cli::contains(act::MUTATION_TEXT_ROLES, role);
}

// The AXValue as a string, "" when unreadable or of another type (one counted read).
std::string valueString(const AXElement& element) {
    AXValue v = ax::copyAttr(element, "AXValue");
    if (v.string()) return *v.string();
    return {};
}

// Whether the element's value differs from `rawBefore` (one counted read): absent on both sides
// is no change, present on one side only is one.
bool valueChanged(const AXElement& element, const std::optional<AXValue>& rawBefore) {
    std::optional<AXValue> after;
    if (AXValue now = ax::copyAttr(element, "AXValue"); !now.isNone()) after = std::move(now);
    return rawBefore != after;
}

std::string slots(const AXElement& element, const std::vector<std::string>& names) {
    auto answer = platform::ax().copyMultipleAttributeValues(
        element, names, platform::MultipleAttributeOptions::None);
    if (!answer.ok()) return "e" + std::to_string(platform::code(answer.error));
    std::string out;
    for (size_t i = 0; i < answer.value.size(); ++i) {
        if (i) out += ',';
        const AXValue& v = answer.value[i];
        out += v.error() ? std::string("-") : std::to_string(valueHash(v));
    }
    return out;
}

}  // namespace

void pumpRunLoop(double until) {
    auto& loop = platform::RunLoop::main();
    double remaining = (until - now()) - act::MUTATION_PUMP_EARLY;
    while (remaining > 0 && !act::stopRequested.load()) {
        double slice = std::min(act::MUTATION_PUMP_SLICE, remaining);
        auto result = loop.runFor(slice, /*returnAfterSourceHandled=*/true);
        // A stopped loop returns at once; sleeping the slice keeps an idle wait from spinning.
        if (result == platform::RunLoop::RunResult::Stopped)
            ::usleep(static_cast<useconds_t>(slice * 1'000'000));
        remaining = (until - now()) - act::MUTATION_PUMP_EARLY;
    }
}

void drainRunLoop() {
    auto& loop = platform::RunLoop::main();
    for (int i = 0; i < 32; ++i) (void)loop.runFor(0, /*returnAfterSourceHandled=*/true);
}

SettleResult settleAfterMutation(double cap, const std::function<bool()>& ready, double grace,
                                 double poll, const std::optional<QuietProbe>& quiet) {
    double start = now();
    double deadline = start + cap;
    auto result = [&](const char* by) { return SettleResult{cli::msSince(start), by}; };
    if (!ready && !quiet) {
        pumpRunLoop(deadline);
        return result(act::stopRequested.load() ? "stopped" : "cap");
    }
    std::string lastProbe = quiet ? quiet->probe() : std::string();
    double lastChange = now();
    while (now() < deadline) {
        // Asked to end: the wait stops here, so the caller's restore steps run in time.
        if (act::stopRequested.load()) return result("stopped");
        if (ready && ready()) {
            if (grace > 0) {
                pumpRunLoop(std::min(now() + grace, deadline));
            } else {
                drainRunLoop();
            }
            return result("postcondition");
        }
        if (quiet) {
            std::string p = quiet->probe();
            if (p == lastProbe && now() - lastChange >= quiet->window) {
                drainRunLoop();
                return result("quiet");
            }
            if (p != lastProbe) {
                lastProbe = std::move(p);
                lastChange = now();
            }
        }
        pumpRunLoop(std::min(now() + poll, deadline));
    }
    return result("cap");
}

std::optional<double> mutationQuietWindow(std::string_view action, bool succeeded,
                                          bool hasPostcondition, bool web) {
    double native = act::MUTATION_SETTLE_QUIET;
    if (action == "click") return web ? act::MUTATION_SETTLE_QUIET_WEB : native;
    if (action == "keys") {
        if (hasPostcondition) return std::nullopt;
        return web ? act::MUTATION_SETTLE_QUIET_WEB : native;
    }
    if (action == "press") {
        if (!succeeded) return std::nullopt;
        return web ? act::MUTATION_SETTLE_QUIET_WEB : act::MUTATION_SETTLE_QUIET_SEMANTIC;
    }
    return std::nullopt;
}

double keysSettleCap(int64_t textUnits) {
    return std::clamp(static_cast<double>(textUnits) * 0.002, 0.25, 3.0);
}

std::string mutationExpectedText(const std::string& previous, const std::optional<AXRange>& range,
                                 const std::string& text) {
    if (!range) return text;
    icu::UnicodeString prev = icu::UnicodeString::fromUTF8(previous);
    int64_t loc = range->location, len = range->length;
    if (loc < 0 || len < 0 || loc > prev.length() || len > prev.length() - loc) return text;
    prev.replace(static_cast<int32_t>(loc), static_cast<int32_t>(len),
                 icu::UnicodeString::fromUTF8(text));
    std::string out;
    prev.toUTF8String(out);
    return out;
}

std::function<bool()> mutationPostcondition(
    std::string_view action, AXError status, const AXElement& element, const std::string& role,
    const std::string& text, const std::vector<std::string>& keys, const std::string& valueBefore,
    const std::optional<AXValue>& rawBefore, const std::optional<AXRange>& rangeBefore,
    std::optional<bool> focusedBefore) {
    bool ok = status == AXError::Success;
    if (action == "insert-text") {
        if (!ok) return {};
        std::string expected = mutationExpectedText(valueBefore, rangeBefore, text);
        return [element, expected] { return valueString(element) == expected; };
    }
    if (action == "set-value") {
        if (!ok) return {};
        return [element, text] { return valueString(element) == text; };
    }
    if (action == "keys") {
        if (!keys.empty() || text.empty() || !isTextRole(role) || !rangeBefore) return {};
        std::string expected = mutationExpectedText(valueBefore, rangeBefore, text);
        return [element, expected] { return valueString(element) == expected; };
    }
    if (action == "press") {
        if (!ok) return {};
        return [element, rawBefore] { return valueChanged(element, rawBefore); };
    }
    if (action == "click") {
        bool watchFocus = focusedBefore.has_value() && !*focusedBefore;
        return [element, rawBefore, watchFocus] {
            if (valueChanged(element, rawBefore)) return true;
            return watchFocus && ax::axBool(element, "AXFocused").value_or(false);
        };
    }
    return {};
}

std::string mutationFingerprint(const AXElement& element, const AXElement& app,
                                int64_t activations) {
    auto front = platform::workspace().frontmostApplication();
    int64_t frontPid = front ? front->pid : -1;
    return slots(element, cli::platformArray<act::MUTATION_FINGERPRINT_TARGET>()) + "|" +
           slots(app, cli::platformArray<act::MUTATION_FINGERPRINT_APP>()) + "|" +
           std::to_string(frontPid) + "|" + std::to_string(activations);
}

nlohmann::json mutationValueFacts(const std::string& value, bool secure,
                                  const std::function<std::string(const std::string&)>& hash) {
    if (secure) return {{"redacted", true}};
    return {{"valueHash", hash(value)}, {"length", ax::utf16Length(value)}};
}

std::string mutationDeliveryShown(std::string_view word, bool secure) {
    if (secure && word == "contained-preexisting") return "unchanged";
    return std::string(word);
}

}  // namespace trel::act
