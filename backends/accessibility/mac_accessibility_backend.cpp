#include "backends/accessibility/mac_accessibility_backend.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "backends/accessibility/browser_primer.h"
#include "backends/accessibility/search/search_engine.h"
#include "backends/accessibility/search/search_roots.h"
#include "backends/accessibility/stable_handles.h"
#include "backends/request_budget.h"
#include "dump/collect/collect.h"
#include "dump/priming/priming.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "windows/queries/front_queries.h"
#include "windows/terminal/terminal_text.h"
#include "windows/window_limits.h"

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

// One exchange for the whole table; one read per name, in table order, when that answer is not
// usable. Missing attributes come back as None.
template <size_t N>
std::array<AXValue, N> batchedRead(const AXElement& element,
                                   const std::array<std::string_view, N>& names) {
    const std::vector<std::string> list(names.begin(), names.end());
    auto answer = platform::ax().copyMultipleAttributeValues(
        element, list, platform::MultipleAttributeOptions::None);
    ax::noteAXResult(answer.error);
    std::array<AXValue, N> out;
    if (answer.ok() && answer.value.size() == N) {
        for (size_t i = 0; i < N; ++i) out[i] = ax::present(answer.value[i]);
        return out;
    }
    for (size_t i = 0; i < N; ++i) out[i] = ax::copyAttr(element, names[i]);
    return out;
}

// The caption of an element's title element, read only when the names alone do not decide.
std::function<std::optional<std::string>()> captionOf(const AXElement& element) {
    return [element]() -> std::optional<std::string> {
        auto titleElement = ax::elementOf(ax::copyAttr(element, "AXTitleUIElement"));
        return titleElement ? ax::axCaption(*titleElement) : std::nullopt;
    };
}

// Whether the element keeps its value to itself, from role, subrole and names only.
bool valueHidden(const AXElement& element, const std::string& role,
                 const std::optional<std::string>& subrole, const AXValue& title,
                 const AXValue& description, const AXValue& placeholder) {
    if (ax::axIsSecureField(role, subrole)) return true;
    const ax::AXNames names{ax::stringOf(title), ax::stringOf(description),
                            ax::axString(element, "AXHelp"), ax::stringOf(placeholder)};
    return ax::axValueHidden(role, subrole, names, captionOf(element));
}

float pointCoordinate(double v) {
    constexpr double LIMIT = 3.0e38;  // inside a float's range
    if (std::isnan(v)) return 0.0f;
    return static_cast<float>(std::clamp(v, -LIMIT, LIMIT));
}

}  // namespace

std::optional<int64_t> roundedCoordinate(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double r = std::round(value);  // halves away from zero
    constexpr double TWO_63 = 9223372036854775808.0;
    if (r < -TWO_63 || r >= TWO_63) return std::nullopt;
    return static_cast<int64_t>(r);
}

MacAccessibilityBackend::MacAccessibilityBackend(
    std::shared_ptr<daemon::InputDriverBackend> inputDriver)
    : inputDriver_(std::move(inputDriver)),
      textMarkerExtractor_(std::make_shared<LiveAXTextMarkerProvider>()),
      dialogEngine_(std::make_shared<LiveAXDialogDriver>(), [](uint32_t us) {
          std::this_thread::sleep_for(std::chrono::microseconds(us));
      }) {}

BackendResult MacAccessibilityBackend::focusedElement() {
    const auto front = dump::liveFrontmostApplication();
    if (!front) return failWith("unavailable", "no-frontmost");
    const int32_t pid = front->pid;
    const AXElement app = AXElement::application(pid);
    // Each background job gets a reference of its own, so its time-out and ours never mix.
    (void)dump::ElectronA11yPrimer::shared().primeIfNeeded(*front, AXElement::application(pid),
                                                           true);
    (void)BrowserA11yPrimer::shared().primeIfNeeded(*front, AXElement::application(pid), true);

    ax::ScopedMessagingTimeout boundedApp(app, AX_READ_TIMEOUT_S);
    // A plain read: whether anything has focus is not a sign of the tree's health.
    auto focused = platform::ax().copyAttributeValue(app, "AXFocusedUIElement");
    if (focused.error == AXError::NoValue || (focused.ok() && focused.value.isNone()))
        return BackendResult::success({{"none", true}, {"pid", pid}});
    const AXElement* found = focused.ok() ? focused.value.element() : nullptr;
    if (found == nullptr) return failWith("unavailable", "unreadable");
    const AXElement element = *found;
    ax::ScopedMessagingTimeout boundedElement(element, AX_READ_TIMEOUT_S);

    const auto v = batchedRead(element, focusedAttrs);
    const std::string role = ax::rawStringOf(v[0]).value_or("");
    const std::optional<std::string> subrole = ax::rawStringOf(v[1]);
    bool inDialog = false;
    if (auto window = ax::elementOf(v[8])) {
        const std::string windowSubrole = ax::axString(*window, "AXSubrole").value_or("");
        inDialog = windowSubrole == "AXDialog" || windowSubrole == "AXSystemDialog";
    }
    json data = {{"none", false},
                 {"pid", pid},
                 {"handleId", StableHandlesRegistry::shared().handleId(pid, element)},
                 {"role", role},
                 {"subrole", subrole.value_or("")},
                 {"autocomplete", ax::rawStringOf(v[2]).value_or("")},
                 {"editable", windows::isEditableRole(role) || ax::elementOf(v[3]).has_value()},
                 {"in_dialog", inDialog}};
    // The first name that is a string decides, even an empty one.
    std::optional<std::string> label = ax::rawStringOf(v[4]);
    if (!label) label = ax::rawStringOf(v[5]);
    if (!label) label = ax::rawStringOf(v[6]);
    if (label && !label->empty())
        data["label"] = ax::firstCharacters(*label, windows::FOCUSED_TEXT_MAX);
    if (auto value = ax::rawStringOf(v[7])) {
        if (!valueHidden(element, role, subrole, v[4], v[5], v[6]))
            data["value"] = ax::firstCharacters(*value, windows::FOCUSED_TEXT_MAX);
    }
    return BackendResult::success(std::move(data));
}

BackendResult MacAccessibilityBackend::hitTest(daemon::Point pt) {
    const AXElement systemWide = AXElement::systemWide();
    std::optional<AXElement> hit;
    {
        ax::ScopedMessagingTimeout bounded(systemWide, AX_READ_TIMEOUT_S);
        auto answer = platform::ax().copyElementAtPosition(systemWide, pointCoordinate(pt.x),
                                                           pointCoordinate(pt.y));
        if (answer.ok() && answer.value.valid()) hit = answer.value;
    }
    if (!hit) return failWith("unavailable", "hittest-failed");
    const AXElement element = *hit;
    ax::ScopedMessagingTimeout bounded(element, AX_READ_TIMEOUT_S);

    const auto v = batchedRead(element, hitTestAttrs);
    const std::string role = ax::rawStringOf(v[0]).value_or("");
    std::string label;
    if (auto title = ax::rawStringOf(v[1])) {
        label = *title;
    } else if (auto description = ax::rawStringOf(v[2])) {
        label = *description;
    } else if (auto value = ax::rawStringOf(v[3]);
               value &&
               !valueHidden(element, role, ax::rawStringOf(ax::copyAttr(element, "AXSubrole")),
                            v[1], v[2], v[4])) {
        label = *value;
    } else if (auto placeholder = ax::rawStringOf(v[4])) {
        label = *placeholder;
    }
    json data = {{"role", role},
                 {"label", ax::firstCharacters(ax::trimmedWhitespace(label), HIT_LABEL_MAX)}};
    if (element.pid() > 0) {
        data["pid"] = element.pid();
        data["handleId"] = StableHandlesRegistry::shared().handleId(element.pid(), element);
    }
    // A pair without a whole-number form is left out rather than the reply.
    if (auto p = ax::pointOf(v[5])) {
        auto x = roundedCoordinate(p->x), y = roundedCoordinate(p->y);
        if (x && y) {
            data["x"] = *x;
            data["y"] = *y;
        }
    }
    if (auto s = ax::sizeOf(v[6])) {
        auto w = roundedCoordinate(s->width), h = roundedCoordinate(s->height);
        if (w && h) {
            data["w"] = *w;
            data["h"] = *h;
        }
    }
    return BackendResult::success(std::move(data));
}

BackendResult MacAccessibilityBackend::selection() {
    if (!platform::ax().isProcessTrusted()) return failWith("permission_denied", "not-trusted");
    const AXElement systemWide = AXElement::systemWide();
    std::optional<AXElement> focused;
    {
        ax::ScopedMessagingTimeout bounded(systemWide, AX_READ_TIMEOUT_S);
        focused = ax::elementOf(ax::copyAttr(systemWide, "AXFocusedUIElement"));
    }
    if (!focused) return BackendResult::success({{"text", ""}});
    ax::ScopedMessagingTimeout bounded(*focused, AX_READ_TIMEOUT_S);
    return BackendResult::success({{"text", windows::selectedTextOf(*focused)}});
}

BackendResult MacAccessibilityBackend::terminalText(int32_t pid) {
    const windows::TerminalTextRead read = windows::readTerminalText(pid, TERMINAL_APP_TIMEOUT_S);
    if (read.error == nullptr) {
        return BackendResult::success({{"text", read.text},
                                       {"title", read.title},
                                       {"source", read.text.empty() ? "" : "accessibility"},
                                       {"truncated", read.truncated}});
    }
    const std::string_view error = read.error;
    const char* reason = error == "not-trusted"   ? "permission_denied"
                         : error == "invalid-pid" ? "invalid_params"
                                                  : "unavailable";
    return BackendResult::failure(reason, read.error,
                                  {{"text", ""},
                                   {"title", read.title},
                                   {"source", ""},
                                   {"truncated", false},
                                   {"error", read.error}});
}

BackendResult MacAccessibilityBackend::dump(std::optional<int32_t> pid,
                                            std::optional<int64_t> budgetMs,
                                            std::optional<int64_t> totalMs, bool allowLazyA11y,
                                            bool focusedWindow, std::optional<int64_t> textMax,
                                            daemon::CancelToken cancel) {
    auto cancelled = [&cancel] { return cancel && cancel->isCancelled(); };
    if (cancelled()) return BackendResult::failure("aborted", "Dump aborted");
    if (allowLazyA11y) {
        const auto app =
            pid ? platform::workspace().application(*pid) : dump::liveFrontmostApplication();
        if (app) (void)dump::ElectronA11yPrimer::shared().primeIfNeeded(*app, std::nullopt, false);
    }
    dump::DumpOptions options;
    options.targetPid = pid;
    options.budgetMs = budgetMs;
    options.totalMs = totalMs;
    options.allowLazyA11y = allowLazyA11y;
    options.focusedWindow = focusedWindow;
    options.hierarchy = true;
    options.textMax = textMax;
    if (cancel) options.isCancelled = [cancel] { return cancel->isCancelled(); };
    dump::DumpCollection c = dump::collectDump(options);
    if (cancelled() || c.refusal == "aborted")
        return BackendResult::failure("aborted", "Dump aborted");
    if (c.refusal == "not-trusted") return failWith("permission_denied", "not-trusted");
    json rows = json::array();
    for (json& row : c.rows) rows.push_back(std::move(row));
    return BackendResult::success({{"elements", std::move(rows)},
                                   {"partial", c.partial},
                                   {"ms", c.ms},
                                   {"visited", c.visited},
                                   {"incomplete", c.incomplete},
                                   {"omitted", c.omitted}});
}

BackendResult MacAccessibilityBackend::axFind(daemon::Dict query, daemon::CancelToken cancel) {
    // The budget bounds the whole call, the preparation included.
    const double startedAt = platform::clock().now();
    auto cancelled = [&cancel] { return cancel && cancel->isCancelled(); };
    if (cancelled()) return BackendResult::failure("aborted", "ax_find aborted");
    const AxFindQuery q = AxFindQuery::fromDict(query);
    if (q.pidOutOfRange) return failWith("invalid_params", "invalid-pid");
    const auto app =
        q.pid ? platform::workspace().application(*q.pid) : dump::liveFrontmostApplication();
    if (!app && !q.pid) return failWith("unavailable", "no-frontmost");
    if (!app) {
        return BackendResult::failure("unavailable",
                                      "No running app for pid " + std::to_string(*q.pid),
                                      {{"error", "no-running-app"}});
    }
    (void)dump::ElectronA11yPrimer::shared().primeIfNeeded(*app, std::nullopt, false);
    const bool freshlyPrimed = BrowserA11yPrimer::shared().primeIfNeeded(*app, std::nullopt, false);

    const double deadline = startedAt + static_cast<double>(q.budgetMs) / 1000.0;
    std::vector<SearchNodePtr> roots;
    {
        // Discovery asks nothing once the budget is spent or the request cancelled, and no more
        // than the time left of any request.
        ax::ScopedCallBudget bounded(requestBudget(cancel, deadline));
        roots = findSearchRoots(app->pid, deadline);
        auto hasWebArea = [&roots] {
            for (const SearchNodePtr& root : roots)
                if (root->readSummary().role == "AXWebArea") return true;
            return false;
        };
        // A browser that has just been switched on builds its web content in the background.
        if (freshlyPrimed && !hasWebArea() && !ax::currentCallBudget().spent()) {
            const auto left =
                static_cast<int64_t>(std::ceil(ax::currentCallBudget().secondsLeft() * 1000.0));
            const int64_t wait = std::min(FRESH_PRIME_WAIT_MS, left);
            const bool stopped =
                cancel ? cancel->wait(wait)
                       : (std::this_thread::sleep_for(std::chrono::milliseconds(wait)), false);
            if (!stopped) roots = findSearchRoots(app->pid, deadline);
        }
    }
    SearchPredicateEngine engine(StableHandlesRegistry::shared());
    return engine.search(roots, q, cancel, startedAt);
}
BackendResult MacAccessibilityBackend::textMarkers(daemon::Dict target,
                                                   daemon::CancelToken cancel) {
    auto cancelled = [&cancel] { return cancel && cancel->isCancelled(); };
    if (cancelled()) return BackendResult::failure("aborted", "text_markers aborted");
    const RequestedPid requested = requestedPid(target);
    if (requested.invalid) return BackendResult::failure("invalid_params", "invalid-pid");
    const auto app = requested.pid ? platform::workspace().application(*requested.pid)
                                   : dump::liveFrontmostApplication();
    if (!app) return textMarkerExtractor_.extract(target, cancel);
    (void)dump::ElectronA11yPrimer::shared().primeIfNeeded(*app, std::nullopt, false);
    const bool freshPrime = BrowserA11yPrimer::shared().primeIfNeeded(*app, std::nullopt, false);
    BackendResult first = textMarkerExtractor_.extract(target, cancel);
    if (first.ok || !freshPrime || cancelled() || requestExpired(cancel)) return first;
    // The browser builds its web tree only now: one more look once it had a moment, if the
    // request has one to give.
    if (cancel) {
        if (cancel->wait(msWithin(FRESH_PRIME_RETRY_MS, cancel))) return first;
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(FRESH_PRIME_RETRY_MS));
    }
    if (cancelled() || requestExpired(cancel)) return first;
    return textMarkerExtractor_.extract(target, cancel);
}

BackendResult MacAccessibilityBackend::dialogFile(daemon::Dict op, daemon::CancelToken cancel) {
    return dialogEngine_.execute(op, cancel);
}

}  // namespace trel::backends
