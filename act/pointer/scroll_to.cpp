#include "act/pointer/scroll_to.h"

#include <unistd.h>

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "act/pointer/pid_click.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/args.h"
#include "cli/output.h"
#include "platform/clock.h"
#include "platform/services.h"

namespace trel::act {

using nlohmann::json;
using platform::AXElement;

namespace {

// Roles whose own text is what the user typed, never a label to scroll to.
constexpr std::array<std::string_view, 5> TEXT_ENTRY_ROLES{
    "AXTextField", "AXTextArea", "AXSecureTextField", "AXSearchField", "AXComboBox"};
constexpr std::array<std::string_view, 3> MATCHED_ATTRIBUTES{"AXTitle", "AXValue", "AXDescription"};

json refusal(std::string_view word) {
    return {{"ok", false}, {"error", word}};
}

double nowS() {
    return platform::clock().now();
}

// Lower-cased, split at spaces, line feeds and tabs, joined with single spaces.
std::string normalised(std::string_view text) {
    const std::string lower = ax::lowercased(text);
    std::string out;
    size_t i = 0;
    while (i < lower.size()) {
        size_t end = lower.find_first_of(" \n\t", i);
        if (end == std::string::npos) end = lower.size();
        if (end > i) {
            if (!out.empty()) out += ' ';
            out.append(lower, i, end - i);
        }
        i = end + 1;
    }
    return out;
}

std::optional<platform::AXRect> frameOf(const AXElement& element) {
    auto position = ax::axPoint(element, "AXPosition");
    auto size = ax::axSize(element, "AXSize");
    if (!position || !size) return std::nullopt;
    return platform::AXRect{*position, *size};
}

bool isTextEntry(std::string_view role) {
    for (auto r : TEXT_ENTRY_ROLES)
        if (r == role) return true;
    return false;
}

// The text an attribute offers to the match: a trimmed string or a number's decimal text.
std::optional<std::string> candidateText(const platform::AXValue& value) {
    if (const std::string* s = value.string()) {
        std::string trimmed = ax::trimmedWhitespace(*s);
        if (trimmed.empty()) return std::nullopt;
        return trimmed;
    }
    if (value.number()) return ax::numberText(value);
    return std::nullopt;
}

}  // namespace

int scrollToRank(std::string_view candidate, std::string_view query) {
    const std::string c = normalised(candidate), q = normalised(query);
    if (c.empty() || q.empty()) return 0;
    if (c == q) return 2;
    return c.find(q) != std::string::npos ? 1 : 0;
}

bool scrollToInside(const platform::AXRect& element, const platform::AXRect& window) {
    if (element.size.width <= 0 || element.size.height <= 0) return false;
    return element.origin.x >= window.origin.x - SCROLL_TO_MARGIN &&
           element.origin.y >= window.origin.y - SCROLL_TO_MARGIN &&
           element.origin.x + element.size.width <=
               window.origin.x + window.size.width + SCROLL_TO_MARGIN &&
           element.origin.y + element.size.height <=
               window.origin.y + window.size.height + SCROLL_TO_MARGIN;
}

void runScrollTo(const std::vector<std::string>& flags) {
    if (!platform::ax().isProcessTrusted()) return cli::printJSON(refusal("not-trusted"));
    auto pidText = cli::flagValue(flags, "pid");
    const int32_t pid = (pidText ? cli::parseInt32(*pidText) : std::nullopt).value_or(0);
    auto text = cli::flagValue(flags, "text");
    if (pid <= 0 || !text || text->empty() || ax::characterCount(*text) > SCROLL_TO_TEXT_MAX)
        return cli::printJSON(refusal("usage"));
    if (pid == getppid()) return cli::printJSON(refusal("own-window"));

    const AXElement app = AXElement::application(pid);
    std::optional<AXElement> window;
    for (std::string_view attribute : {"AXFocusedWindow", "AXMainWindow"}) {
        window = ax::elementOf(ax::copyAttr(app, attribute));
        if (window) break;
    }
    auto windowFrame = window ? frameOf(*window) : std::nullopt;
    if (!windowFrame) return cli::printJSON(refusal("no-window"));

    const double start = nowS();
    std::vector<AXElement> queue{*window};
    std::optional<AXElement> best;
    int bestScore = 0;
    int64_t bestLength = 0;
    size_t i = 0;
    for (; i < queue.size() && i < static_cast<size_t>(SCROLL_TO_VISIT_MAX) &&
           nowS() - start < SCROLL_TO_BUDGET_S;
         ++i) {
        const AXElement element = queue[i];
        if (!isTextEntry(ax::axRole(element))) {
            for (auto attribute : MATCHED_ATTRIBUTES) {
                auto candidate = candidateText(ax::copyAttr(element, attribute));
                if (!candidate || ax::characterCount(*candidate) > SCROLL_TO_ATTRIBUTE_TEXT_MAX)
                    continue;
                const int score = scrollToRank(*candidate, *text);
                if (score == 0) continue;
                const int64_t length = ax::characterCount(*candidate);
                if (!best || score > bestScore || (score == bestScore && length < bestLength)) {
                    best = element;
                    bestScore = score;
                    bestLength = length;
                }
            }
            if (bestScore == 2) break;
        }
        for (auto& child : ax::axChildren(element)) queue.push_back(std::move(child));
    }
    if (!best) return cli::printJSON({{"ok", false}, {"error", "not-found"}, {"visited", i}});
    const bool exact = bestScore == 2;
    if (auto frame = frameOf(*best); frame && scrollToInside(*frame, *windowFrame))
        return cli::printJSON({{"ok", true},
                               {"method", "already-visible"},
                               {"changed", false},
                               {"exact", exact},
                               {"ms", cli::msSince(start)}});
    const platform::AXError status = platform::ax().performAction(*best, "AXScrollToVisible");
    const double deadline = nowS() + SCROLL_TO_SETTLE_S;
    while (nowS() < deadline) {
        pidInputRunUntil(nowS() + SCROLL_TO_POLL_S);
        if (auto frame = frameOf(*best); frame && scrollToInside(*frame, *windowFrame))
            return cli::printJSON({{"ok", true},
                                   {"method", "ax-scroll-to-visible"},
                                   {"changed", true},
                                   {"exact", exact},
                                   {"ms", cli::msSince(start)}});
    }
    const int32_t code = platform::code(status);
    cli::printJSON({{"ok", false},
                    {"error", code != 0 ? "no-scroll-action" : "not-revealed"},
                    {"axError", code},
                    {"ms", cli::msSince(start)}});
}

}  // namespace trel::act
