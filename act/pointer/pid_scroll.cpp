#include "act/pointer/pid_scroll.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "act/pointer/pid_click.h"
#include "ax/private_symbols.h"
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
using platform::AXValue;

namespace {

// A bar value closer than this to its target has not moved.
constexpr double SCROLL_VALUE_EPSILON = 0.000001;
// A content no longer than its viewport by more than this has nothing to scroll.
constexpr double SCROLL_RANGE_MIN = 1.0;
constexpr int64_t SCROLL_PAGE_MIN_AMOUNT = 5;
constexpr int64_t SCROLL_PAGE_PERFORMS_MAX = 5;
constexpr int64_t SCROLL_INCREMENTS_MAX = 10;

json refusal(std::string_view word) {
    return {{"ok", false}, {"error", word}};
}

double nowS() {
    return platform::clock().now();
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<platform::AXRect> frameOf(const AXElement& element) {
    auto position = ax::axPoint(element, "AXPosition");
    auto size = ax::axSize(element, "AXSize");
    if (!position || !size) return std::nullopt;
    return platform::AXRect{*position, *size};
}

bool holds(const platform::AXRect& r, platform::AXPoint p) {
    return p.x >= r.origin.x && p.x <= r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y <= r.origin.y + r.size.height;
}

std::string decimal(double d) {
    return ax::numberText(AXValue::floating(d));
}

bool hasAction(const AXElement& element, std::string_view action) {
    const auto actions = ax::axActions(element);
    return std::find(actions.begin(), actions.end(), action) != actions.end();
}

// Performs `action` `times` times; the successful performs.
int64_t performRepeatedly(const AXElement& element, const std::string& action, int64_t times) {
    int64_t ok = 0;
    for (int64_t i = 0; i < times; ++i)
        if (platform::ax().performAction(element, action) == platform::AXError::Success) ++ok;
    return ok;
}

}  // namespace

int64_t scrollAmountFor(const std::optional<std::string>& text) {
    auto value = text ? cli::parseDouble(*text) : std::nullopt;
    // Clamped before rounding: an infinite or NaN value never reaches an integer conversion.
    if (!value || !std::isfinite(*value)) return SCROLL_AMOUNT_DEFAULT;
    return static_cast<int64_t>(
        std::round(std::clamp(*value, 1.0, static_cast<double>(SCROLL_AMOUNT_MAX))));
}

std::optional<double> axNumber(const AXElement& element, std::string_view attribute) {
    return ax::copyAttr(element, attribute).number();
}

std::optional<AXElement> enclosingScrollArea(const AXElement& element, platform::AXPoint point) {
    AXElement current = element;
    for (int64_t examined = 1;; ++examined) {
        const std::string role = ax::axRole(current);
        if (role == "AXScrollArea") {
            auto frame = frameOf(current);
            if (frame && holds(*frame, point)) return current;
        }
        if (role == "AXWindow" || role == "AXApplication") return std::nullopt;
        if (examined >= SCROLL_AREA_CLIMB_MAX) return std::nullopt;
        auto parent = ax::axParent(current);
        if (!parent) return std::nullopt;
        current = *parent;
    }
}

std::optional<double> scrollContentExtent(const AXElement& area, bool vertical) {
    std::vector<AXElement> content = ax::elementsOf(ax::copyAttr(area, "AXContents"));
    if (content.empty()) {
        for (const auto& child : ax::axChildren(area))
            if (!endsWith(ax::axRole(child), "ScrollBar")) content.push_back(child);
    }
    if (content.empty()) return std::nullopt;
    std::optional<double> first, last;
    for (const auto& element : content) {
        auto frame = frameOf(element);
        if (!frame) continue;
        double start = vertical ? frame->origin.y : frame->origin.x;
        double end = start + (vertical ? frame->size.height : frame->size.width);
        first = first ? std::min(*first, start) : start;
        last = last ? std::max(*last, end) : end;
    }
    if (!first || !last || *last <= *first) return std::nullopt;
    return *last - *first;
}

std::optional<std::string> scrollProbe(const AXElement& hit, const std::optional<AXElement>& bar) {
    auto position = ax::axPoint(hit, "AXPosition");
    std::optional<double> value = bar ? axNumber(*bar, "AXValue") : std::nullopt;
    if (!position && !value) return std::nullopt;
    std::string probe = position ? decimal(position->x) + "," + decimal(position->y) : "-";
    probe += "|";
    probe += value ? decimal(*value) : "-";
    return probe;
}

void runPidScroll(double x, double y, const std::vector<std::string>& flags) {
    if (!platform::ax().isProcessTrusted()) return cli::printJSON(refusal("not-trusted"));
    auto hitAnswer = platform::ax().copyElementAtPosition(
        AXElement::systemWide(), static_cast<float>(x), static_cast<float>(y));
    if (!hitAnswer.ok() || !hitAnswer.value.valid())
        return cli::printJSON(refusal("hittest-failed"));
    const AXElement hit = hitAnswer.value;
    const int32_t pid = hit.pid();
    if (pid < 1) return cli::printJSON(refusal("no-owner"));
    if (pid == getppid()) return cli::printJSON(refusal("own-window"));

    const std::string direction = ax::lowercased(cli::flagValue(flags, "dir").value_or("down"));
    if (direction != "up" && direction != "down" && direction != "left" && direction != "right")
        return cli::printJSON(refusal("usage"));
    const int64_t amount = scrollAmountFor(cli::flagValue(flags, "amount"));
    auto modifiers = parseModifierFlags(cli::flagValue(flags, "mods").value_or(""));
    if (!modifiers) return cli::printJSON(refusal("unknown-modifier"));
    const bool shift = (*modifiers & PID_FLAG_SHIFT) != 0;
    const bool otherModifiers =
        (*modifiers & (PID_FLAG_COMMAND | PID_FLAG_ALTERNATE | PID_FLAG_CONTROL)) != 0;
    const bool vertical = (direction == "up" || direction == "down") != shift;
    const bool forward = direction == "down" || direction == "right";

    auto pointerAt = [] {
        auto e = platform::events().createEvent();
        return e ? std::optional<platform::AXPoint>(e->location) : std::nullopt;
    };
    const auto pointerBefore = pointerAt();
    const double start = nowS();

    auto result = [&](std::string_view method, bool changed, bool verifiable, bool atEdge,
                      std::string evidence, std::optional<uint32_t> windowId = std::nullopt) {
        const auto pointerAfter = pointerAt();
        const bool cursorMoved =
            pointerBefore && pointerAfter &&
            (pointerBefore->x != pointerAfter->x || pointerBefore->y != pointerAfter->y);
        json out = {{"ok", true},         {"method", method},
                    {"changed", changed}, {"verifiable", verifiable},
                    {"atEdge", atEdge},   {"pid", pid}};
        if (windowId) out["windowId"] = *windowId;
        out["cursorMoved"] = cursorMoved;
        out["settleMs"] = cli::msSince(start);
        out["evidence"] = std::move(evidence);
        cli::printJSON(out);
    };

    auto area = enclosingScrollArea(hit, {x, y});
    std::optional<AXElement> bar;
    if (area)
        bar = ax::elementOf(
            ax::copyAttr(*area, vertical ? "AXVerticalScrollBar" : "AXHorizontalScrollBar"));

    auto movedFrom = [&](const std::string& before) {
        const double deadline = nowS() + SCROLL_SETTLE_S;
        while (nowS() < deadline) {
            pidInputRunUntil(nowS() + SCROLL_POLL_S);
            auto probe = scrollProbe(hit, bar);
            if (probe && *probe != before) return true;
        }
        return false;
    };

    if (!otherModifiers) {
        // The scroll bar's value, as a fraction of the scrollable range.
        if (area && bar) {
            auto value = axNumber(*bar, "AXValue");
            auto areaSize = ax::axSize(*area, "AXSize");
            auto extent = scrollContentExtent(*area, vertical);
            if (value && areaSize && extent) {
                const double range = *extent - (vertical ? areaSize->height : areaSize->width);
                auto settable = platform::ax().isAttributeSettable(*bar, "AXValue");
                if (range > SCROLL_RANGE_MIN && settable.ok() && settable.value) {
                    const double step =
                        (SCROLL_POINTS_PER_STEP * static_cast<double>(amount)) / range;
                    const double target =
                        std::clamp(forward ? *value + step : *value - step, 0.0, 1.0);
                    if (std::fabs(target - *value) < SCROLL_VALUE_EPSILON)
                        return result("ax-scroll", false, true, true,
                                      "the view is already scrolled to that end");
                    if (platform::ax().setAttributeValue(*bar, "AXValue",
                                                         AXValue::floating(target)) ==
                        platform::AXError::Success) {
                        pidInputRunUntil(nowS() + SCROLL_POLL_S);
                        auto after = axNumber(*bar, "AXValue");
                        if (after && std::fabs(*after - *value) > SCROLL_VALUE_EPSILON)
                            return result("ax-scroll", true, true, false,
                                          "the scroll bar under the point moved");
                    }
                }
            }
        }

        if (auto before = scrollProbe(hit, bar)) {
            if (amount >= SCROLL_PAGE_MIN_AMOUNT) {
                const std::string action =
                    std::string("AXScroll") +
                    (vertical ? (forward ? "Down" : "Up") : (forward ? "Right" : "Left")) +
                    "ByPage";
                std::optional<AXElement> offering;
                AXElement current = hit;
                for (int64_t examined = 1; examined <= SCROLL_PAGE_CLIMB_MAX; ++examined) {
                    if (hasAction(current, action)) {
                        offering = current;
                        break;
                    }
                    auto parent = ax::axParent(current);
                    if (!parent) break;
                    current = *parent;
                }
                if (offering) {
                    const int64_t times = std::max<int64_t>(
                        1, std::min<int64_t>(SCROLL_PAGE_PERFORMS_MAX,
                                             static_cast<int64_t>(std::round(amount / 10.0))));
                    const int64_t performed = performRepeatedly(*offering, action, times);
                    if (performed > 0 && movedFrom(*before))
                        return result("ax-page", true, true, false,
                                      action + " x" + std::to_string(performed) +
                                          " moved the content under the point");
                }
            }
            if (bar) {
                const std::string action = forward ? "AXIncrement" : "AXDecrement";
                if (hasAction(*bar, action)) {
                    const int64_t performed = performRepeatedly(
                        *bar, action, std::min<int64_t>(amount, SCROLL_INCREMENTS_MAX));
                    if (performed > 0 && movedFrom(*before))
                        return result("ax-increment", true, true, false,
                                      "the scroll bar's " + action + " x" +
                                          std::to_string(performed) +
                                          " moved the content under the point");
                }
            }
        }
    }

    // Scroll-wheel events posted straight to the process.
    if (ax::slEventPostToPidFn == nullptr) return cli::printJSON(refusal("pid-post-unavailable"));
    const uint32_t windowId = pidClickWindowId(hit, pid, x, y);
    const auto before = scrollProbe(hit, bar);
    const int32_t delta = forward ? -static_cast<int32_t>(SCROLL_POINTS_PER_STEP)
                                  : static_cast<int32_t>(SCROLL_POINTS_PER_STEP);
    for (int64_t i = 0; i < amount; ++i) {
        platform::Event e;
        e.type = platform::EventType::ScrollWheel;
        e.source = platform::EventSourceState::Private;
        e.location = {x, y};
        e.flags = *modifiers;
        e.fields[SCROLL_FIELD_IS_CONTINUOUS] = 1;
        e.fields[SCROLL_FIELD_POINT_DELTA_AXIS_1] = vertical ? delta : 0;
        e.fields[SCROLL_FIELD_POINT_DELTA_AXIS_2] = vertical ? 0 : delta;
        if (windowId != 0) {
            e.fields[MOUSE_FIELD_WINDOW_UNDER_POINTER] = windowId;
            e.fields[MOUSE_FIELD_WINDOW_THAT_CAN_HANDLE] = windowId;
        }
        ax::slEventPostToPidFn(pid, e);
        pidInputRunUntil(nowS() + SCROLL_WHEEL_SPACING_S);
    }
    bool changed = false;
    if (before) {
        const double deadline = nowS() + SCROLL_SETTLE_S;
        while (nowS() < deadline) {
            pidInputRunUntil(nowS() + SCROLL_POLL_S);
            auto probe = scrollProbe(hit, bar);
            if (probe && *probe != *before) {
                changed = true;
                break;
            }
        }
    }
    result("pid-post", changed, before.has_value(), false,
           !before   ? "posted; nothing under the point can be read back"
           : changed ? "the content under the point moved after the posted scroll"
                     : "nothing under the point moved after the posted scroll",
           windowId);
}

}  // namespace trel::act
