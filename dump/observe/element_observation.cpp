#include "dump/observe/element_observation.h"

#include <charconv>
#include <cmath>
#include <deque>
#include <vector>

#include "ax/readers.h"
#include "ax/text.h"
#include "dump/observe/observations.h"
#include "platform/clock.h"
#include "platform/services.h"

namespace trel::dump {
namespace {

using nlohmann::json;
using platform::AXElement;

template <class T>
std::optional<T> decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> rowNumber(const json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<AXElement> findByIdentifier(int32_t pid, const std::string& identifier) {
    const double deadline = platform::clock().now() + ELEMENT_SEARCH_BUDGET_S;
    // The bound is on the elements taken in all, not on those waiting: a queue kept short by
    // reading would otherwise let a huge tree be searched to the deadline.
    std::deque<AXElement> queue;
    int64_t taken = 0;
    auto take = [&](const AXElement& e) {
        if (taken >= ELEMENT_SEARCH_MAX_QUEUE) return false;
        ++taken;
        queue.push_back(e);
        return true;
    };
    platform::AXValue windows = ax::copyAttr(AXElement::application(pid), "AXWindows");
    if (const auto* list = windows.array())
        for (const auto& w : *list)
            if (const auto* e = w.element(); e && !take(*e)) break;
    while (!queue.empty()) {
        if (platform::clock().now() >= deadline || ax::axTreeUnhealthy()) return std::nullopt;
        AXElement element = queue.front();
        queue.pop_front();
        if (ax::axString(element, "AXIdentifier") == identifier) return element;
        if (taken >= ELEMENT_SEARCH_MAX_QUEUE) continue;
        for (const auto& child : ax::axChildren(element))
            if (!take(child)) break;
    }
    return std::nullopt;
}

bool near(double a, double b) {
    return std::fabs(a - b) <= ELEMENT_HIT_TOLERANCE;
}

std::optional<AXElement> findByHitTest(const json& row, int32_t pid) {
    auto x = rowNumber(row, "x"), y = rowNumber(row, "y"), w = rowNumber(row, "w"),
         h = rowNumber(row, "h");
    if (!x || !y || !w || !h || !(*w > 1) || !(*h > 1)) return std::nullopt;
    std::string label;
    if (auto l = row.find("label"); l != row.end() && l->is_string()) label = l->get<std::string>();
    auto hit = platform::ax().copyElementAtPosition(
        AXElement::systemWide(), static_cast<float>(*x + *w / 2), static_cast<float>(*y + *h / 2));
    ax::noteAXResult(hit.error);
    if (!hit.ok()) return std::nullopt;
    AXElement element = hit.value;
    for (int step = 0; step <= ELEMENT_HIT_ANCESTORS; ++step) {
        if (element.pid() == pid) {
            auto position = ax::axPoint(element, "AXPosition");
            auto size = ax::axSize(element, "AXSize");
            if (position && size && near(position->x, *x) && near(position->y, *y) &&
                near(size->width, *w) && near(size->height, *h) && ax::axLabel(element) == label)
                return element;
        }
        if (step == ELEMENT_HIT_ANCESTORS) break;
        auto parent = ax::axParent(element);
        if (!parent) return std::nullopt;
        element = *parent;
    }
    return std::nullopt;
}

// A count as a whole number; nothing for a value no integer holds.
std::optional<int64_t> countOf(const platform::AXValue& value) {
    auto n = value.number();
    if (!n || value.boolean() || !std::isfinite(*n) || *n < 0 || *n >= 9.0e15) return std::nullopt;
    return static_cast<int64_t>(*n);
}

std::optional<int64_t> integerMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_unsigned()) {
        uint64_t u = it->get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (it->is_number_float()) {
        double d = it->get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15)
            return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

json readSelectedTextState(const AXElement& element) {
    json state = json::object();
    platform::AXValue text = ax::copyAttr(element, "AXSelectedText");
    if (const auto* s = text.string()) state["selectedText"] = *s;
    platform::AXValue range = ax::copyAttr(element, "AXSelectedTextRange");
    if (const auto* r = range.range())
        state["selectedTextRange"] = {{"location", r->location}, {"length", r->length}};
    if (auto n = countOf(ax::copyAttr(element, "AXNumberOfCharacters")))
        state["numberOfCharacters"] = *n;
    return state;
}

}  // namespace

std::optional<ElementId> parseElementId(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (at < text.size() && parts.size() < 3) {
        while (at < text.size() && text[at] == ':') ++at;
        if (at >= text.size()) break;
        if (parts.size() == 2) {
            parts.push_back(text.substr(at));
            break;
        }
        size_t end = text.find(':', at);
        if (end == std::string_view::npos) end = text.size();
        parts.push_back(text.substr(at, end - at));
        at = end;
    }
    if (parts.size() != 3) return std::nullopt;
    auto pid = decimal<int32_t>(parts[0]);
    auto row = decimal<int64_t>(parts[1]);
    if (!pid || !row) return std::nullopt;
    return ElementId{*pid, *row, std::string(parts[2])};
}

std::optional<AXElement> resolveFreshObservedElement(const json& row, int32_t pid) {
    if (auto target = row.find("target"); target != row.end() && target->is_object()) {
        auto id = target->find("id");
        if (id != target->end() && id->is_string() && !id->get<std::string>().empty())
            return findByIdentifier(pid, id->get<std::string>());
    }
    return findByHitTest(row, pid);
}

json selectedTextState(const AXElement& element) {
    // Secure fields and secret-named ones never show their text, nor where or how long it is.
    if (ax::axValueHidden(element)) return json::object();
    return readSelectedTextState(element);
}

json elementObservation(const json& request, std::optional<int32_t> pid) {
    auto idIt = request.find("elementId");
    if (idIt == request.end() || !idIt->is_string())
        return observationFailure("unavailable", "element-id-required");
    auto id = parseElementId(idIt->get<std::string>());
    if (!id || id->pid <= 0 || (pid && *pid != id->pid))
        return observationFailure("unavailable", "stale-or-invalid-element");

    auto snapshot = observationSnapshot(id->pid);
    if (!snapshot || snapshot->version != id->version)
        return observationFailure("unavailable", "stale-or-invalid-element");
    auto elements = snapshot->data.find("elements");
    json row;
    if (elements != snapshot->data.end() && elements->is_array()) {
        int64_t position = 0;
        for (const auto& candidate : *elements) {
            int64_t index = position++;
            if (!candidate.is_object()) continue;
            // Rows without an integer index were named by their position (addElementIds).
            if (auto given = candidate.find("index");
                given != candidate.end() && given->is_number_integer())
                index = given->get<int64_t>();
            if (index == id->row) {
                row = candidate;
                break;
            }
        }
    }
    if (!row.is_object()) return observationFailure("unavailable", "stale-or-invalid-element");

    auto element = resolveFreshObservedElement(row, id->pid);
    if (!element) return observationFailure("unavailable", "element-revalidation-failed");
    const bool hidden = ax::axValueHidden(*element);
    const json state = hidden ? json::object() : readSelectedTextState(*element);
    for (auto it = state.begin(); it != state.end(); ++it) row[it.key()] = it.value();

    if (auto rangeIt = request.find("textRange");
        rangeIt != request.end() && rangeIt->is_object()) {
        auto location = integerMember(*rangeIt, "location");
        auto length = integerMember(*rangeIt, "length");
        if (!location || !length || *location < 0 || *length < 1 || *length > ELEMENT_TEXT_MAX ||
            hidden)
            return observationFailure("unavailable", "text-unavailable");
        platform::AXValue count = ax::copyAttr(*element, "AXNumberOfCharacters");
        if (auto n = count.number(); n && !count.boolean() && *n < double(*location + *length))
            return observationFailure("unavailable", "range-out-of-bounds");
        auto text = platform::ax().copyParameterizedAttributeValue(
            *element, "AXStringForRange", platform::AXRange{*location, *length});
        ax::noteAXResult(text.error);
        if (!text.ok() || !text.value.string())
            return observationFailure("unavailable", "range-unsupported");
        row["text"] = *text.value.string();
        row["textRange"] = {{"location", *location}, {"length", *length}};
    }
    return {{"status", "ok"}, {"data", std::move(row)}, {"version", snapshot->version}};
}

}  // namespace trel::dump
