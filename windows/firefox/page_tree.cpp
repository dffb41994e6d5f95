// The accessibility access every op of `ffwin` shares: the batched attribute read, the bounded
// breadth-first searches, the tab strip, the page's web area and URL, element signatures and the
// resolution of an element path a snapshot handed out.

#include <charconv>
#include <deque>

#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "platform/services.h"
#include "windows/firefox/ffwin.h"

namespace trel::windows::firefox {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::AXValue;

constexpr char UNIT_SEPARATOR = '\x1f';

std::vector<std::string> attributeNames() {
    return {FF_ATTRS.begin(), FF_ATTRS.end()};
}

template <class Predicate>
std::optional<FFFound> search(const AXElement& root, int64_t maxDepth, Predicate matches) {
    std::deque<std::pair<AXElement, FFPath>> queue;
    queue.emplace_back(root, FFPath{});
    for (int64_t taken = 0; taken < FF_SEARCH_LIMIT && !queue.empty(); ++taken) {
        auto [element, path] = std::move(queue.front());
        queue.pop_front();
        FFAttrs attrs = ffRead(element);
        if (!path.empty() && matches(attrs)) return FFFound{element, std::move(attrs), path};
        if (static_cast<int64_t>(path.size()) >= maxDepth) continue;
        std::vector<AXElement> children = ffChildren(attrs);
        for (size_t j = 0; j < children.size(); ++j) {
            FFPath next = path;
            next.push_back(static_cast<int64_t>(j));
            queue.emplace_back(children[j], std::move(next));
        }
    }
    return std::nullopt;
}

bool isWebArea(const FFAttrs& attrs) {
    return ffText(attrs, "AXRole") == "AXWebArea";
}

}  // namespace

FFAttrs ffRead(const AXElement& element) {
    FFAttrs out;
    const std::vector<std::string> names = attributeNames();
    // The batched read is not counted in the health counters; the fall-back reads are.
    auto batch = platform::ax().copyMultipleAttributeValues(
        element, names, platform::MultipleAttributeOptions::None);
    if (batch.ok() && batch.value.size() == names.size()) {
        for (size_t i = 0; i < names.size(); ++i) {
            const AXValue& v = batch.value[i];
            if (v.error() || v.isNone()) continue;
            out[names[i]] = v;
        }
        return out;
    }
    for (const std::string& name : names) {
        AXValue v = ax::copyAttr(element, name);
        if (!v.isNone()) out[name] = std::move(v);
    }
    return out;
}

std::optional<std::string> ffText(const FFAttrs& attrs, std::string_view name) {
    auto it = attrs.find(name);
    if (it == attrs.end()) return std::nullopt;
    return ax::stringOf(it->second);
}

std::vector<AXElement> ffChildren(const FFAttrs& attrs) {
    auto it = attrs.find("AXChildren");
    if (it == attrs.end()) return {};
    std::vector<AXElement> out;
    if (const platform::AXArray* a = it->second.array())
        for (const AXValue& v : *a)
            if (const AXElement* e = v.element()) out.push_back(*e);
    return out;
}

bool ffIsTextRole(std::string_view role) {
    for (std::string_view r : FF_TEXT_ROLES)
        if (r == role) return true;
    return false;
}

bool ffIsSecret(const FFAttrs& attrs) {
    ax::AXNames names;
    names.title = ffText(attrs, "AXTitle");
    names.description = ffText(attrs, "AXDescription");
    names.help = ffText(attrs, "AXHelp");
    names.placeholder = ffText(attrs, "AXPlaceholderValue");
    auto subrole = attrs.find("AXSubrole");
    return ax::axIsSecretField(
        ffText(attrs, "AXRole").value_or(""),
        subrole == attrs.end() ? std::nullopt : ax::rawStringOf(subrole->second), names,
        [&]() -> std::optional<std::string> {
            auto titleElement = attrs.find("AXTitleUIElement");
            if (titleElement == attrs.end()) return std::nullopt;
            auto element = ax::elementOf(titleElement->second);
            return element ? ax::axCaption(*element) : std::nullopt;
        });
}

std::optional<FFFound> ffFind(const AXElement& root, int64_t maxDepth, std::string_view domId) {
    return search(root, maxDepth,
                  [&](const FFAttrs& a) { return ffText(a, "AXDOMIdentifier") == domId; });
}

std::optional<FFFound> ffFindWebArea(const AXElement& root, int64_t maxDepth) {
    return search(root, maxDepth, isWebArea);
}

std::optional<FFFound> ffWebArea(const AXElement& window) {
    auto panels = ffFind(window, FF_PANELS_DEPTH, "tabbrowser-tabpanels");
    if (!panels) return std::nullopt;
    auto area = ffFindWebArea(panels->element, FF_WEB_AREA_DEPTH);
    if (!area) return std::nullopt;
    FFPath path = panels->path;
    path.insert(path.end(), area->path.begin(), area->path.end());
    area->path = std::move(path);
    return area;
}

std::optional<int64_t> ffTabCount(const AXElement& window) {
    auto strip = ffFind(window, FF_TABS_DEPTH, "tabbrowser-tabs");
    if (!strip) return std::nullopt;
    int64_t tabs = 0;
    for (const AXElement& child : ffChildren(strip->attrs))
        if (ffText(ffRead(child), "AXSubrole") == "AXTabButton") ++tabs;
    return tabs;
}

std::string ffURL(const FFAttrs& attrs) {
    auto it = attrs.find("AXURL");
    if (it == attrs.end()) return "";
    if (const platform::AXURL* u = it->second.url()) return u->absolute;
    return ax::stringOf(it->second).value_or("");
}

std::string ffSignature(const FFAttrs& attrs) {
    std::string joined;
    bool first = true;
    for (const char* name :
         {"AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXDOMIdentifier"}) {
        if (!first) joined += UNIT_SEPARATOR;
        first = false;
        joined += ffText(attrs, name).value_or("");
    }
    return ax::boundedTextVersion(joined);
}

std::string ffPathText(const FFPath& path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i > 0) out += ".";
        out += std::to_string(path[i]);
    }
    return out;
}

std::optional<FFPath> ffParsePath(std::string_view text) {
    FFPath out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) dot = text.size();
        std::string_view piece = text.substr(start, dot - start);
        start = dot + 1;
        if (piece.empty()) continue;
        // An optional sign, then decimal digits only, within 64 bits.
        bool negative = false;
        if (piece.front() == '+' || piece.front() == '-') {
            negative = piece.front() == '-';
            piece.remove_prefix(1);
        }
        if (piece.empty() || piece.front() == '+' || piece.front() == '-') return std::nullopt;
        uint64_t magnitude = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), magnitude);
        if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        if (negative ? magnitude > uint64_t(INT64_MAX) + 1 : magnitude > uint64_t(INT64_MAX))
            return std::nullopt;
        out.push_back(negative ? static_cast<int64_t>(0 - magnitude)
                               : static_cast<int64_t>(magnitude));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

FF<FFResolved> ffResolve(const FFWindow& window, const json& request) {
    auto path = request.find("path");
    auto sig = request.find("sig");
    if (path == request.end() || !path->is_string() || sig == request.end() || !sig->is_string())
        return ffRefuse<FFResolved>("invalid-request");
    auto indexes = ffParsePath(path->get<std::string>());
    if (!indexes) return ffRefuse<FFResolved>("invalid-request");
    AXElement current = window.element;
    FFAttrs attrs = ffRead(current);
    bool inPage = false;
    for (int64_t index : *indexes) {
        std::vector<AXElement> children = ffChildren(attrs);
        if (index < 0 || index >= static_cast<int64_t>(children.size()))
            return ffRefuse<FFResolved>("stale-element");
        current = children[static_cast<size_t>(index)];
        attrs = ffRead(current);
        if (isWebArea(attrs)) inPage = true;
    }
    if (!inPage || isWebArea(attrs)) return ffRefuse<FFResolved>("not-in-page");
    if (ffSignature(attrs) != sig->get<std::string>()) return ffRefuse<FFResolved>("stale-element");
    auto pageUrl = request.find("pageUrl");
    if (pageUrl != request.end() && pageUrl->is_string() && !pageUrl->get<std::string>().empty()) {
        if (auto area = ffWebArea(window.element)) {
            const std::string now = ffURL(area->attrs);
            if (now != pageUrl->get<std::string>())
                return ffRefuse<FFResolved>("page-changed", {{"url", now}});
        }
    }
    return FFResolved{current, std::move(attrs)};
}

}  // namespace trel::windows::firefox
