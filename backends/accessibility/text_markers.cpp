#include "backends/accessibility/text_markers.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <utility>

#include "ax/call_budget.h"
#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "backends/request_budget.h"
#include "daemon/protocol/request.h"
#include "dump/priming/priming.h"
#include "platform/clock.h"
#include "platform/services.h"

namespace trel::backends {
namespace {

using daemon::BackendResult;
using nlohmann::json;
using platform::AXElement;
using platform::AXRect;
using platform::AXValue;

constexpr UChar32 OBJECT_REPLACEMENT = 0xFFFC;
constexpr std::string_view OBJECT_REPLACEMENT_UTF8 = "\xEF\xBF\xBC";

bool prunedContainer(std::string_view role) {
    return role == "AXMenuBar" || role == "AXToolbar" || role == "AXTabGroup" || role == "AXSheet";
}
bool tabButton(std::string_view role) {
    return role == "AXRadioButton" || role == "AXTab" || role == "AXButton";
}
bool embeddedControl(std::string_view role) {
    return role == "AXButton" || role == "AXLink" || role == "AXCheckBox" ||
           role == "AXRadioButton" || role == "AXToggleButton" || role == "AXPopUpButton" ||
           role == "AXMenuItem";
}

// Horizontal white space: the space separators and the tab, never a line break.
bool horizontalSpace(UChar32 c) {
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}
// The platform's letter set: letters and marks.
bool letter(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

std::string withoutObjects(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (true) {
        const size_t hit = text.find(OBJECT_REPLACEMENT_UTF8, at);
        out.append(text.substr(at, hit == std::string_view::npos ? hit : hit - at));
        if (hit == std::string_view::npos) return out;
        at = hit + OBJECT_REPLACEMENT_UTF8.size();
    }
}

// A label as shown: objects removed, white space and line breaks trimmed.
std::string cleanLabel(const std::optional<std::string>& text) {
    return text ? ax::trimmedWhitespace(withoutObjects(*text)) : std::string();
}

std::string_view trimHorizontal(std::string_view line) {
    const auto* s = reinterpret_cast<const uint8_t*>(line.data());
    const auto n = static_cast<int32_t>(line.size());
    int32_t begin = 0;
    while (begin < n) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, n, c);
        if (!horizontalSpace(c)) break;
        begin = next;
    }
    int32_t end = n;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(s, begin, prev, c);
        if (!horizontalSpace(c)) break;
        end = prev;
    }
    return line.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::string normalizedLine(std::string_view line) {
    const std::string_view trimmed = trimHorizontal(line);
    if (trimmed.find("  ") == std::string_view::npos) return std::string(trimmed);
    std::string out;
    size_t at = 0;
    while (at <= trimmed.size()) {
        const size_t cut = trimmed.find_first_of(" \t", at);
        const std::string_view piece =
            trimmed.substr(at, cut == std::string_view::npos ? cut : cut - at);
        if (!piece.empty()) {
            if (!out.empty()) out.push_back(' ');
            out.append(piece);
        }
        if (cut == std::string_view::npos) break;
        at = cut + 1;
    }
    return out;
}

std::string utf8Of(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::optional<AXRect> frameOf(const AXElement& element) {
    auto origin = ax::axPoint(element, "AXPosition");
    if (!origin) return std::nullopt;
    auto size = ax::axSize(element, "AXSize");
    if (!size) return std::nullopt;
    return AXRect{*origin, *size};
}

bool mostlyInside(const std::optional<AXRect>& frame, const std::optional<AXRect>& window) {
    if (!frame || !window) return false;
    return 2.0 * shownArea(*frame, *window) >= frame->size.width * frame->size.height;
}

std::optional<AXElement> chooseWindow(const AXElement& app, std::optional<int64_t> windowId) {
    if (windowId) {
        if (*windowId < 0 || *windowId > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        for (const AXElement& w : ax::elementsOf(ax::copyAttr(app, "AXWindows"))) {
            auto number = ax::axWindowNumber(w);
            if (number && *number == static_cast<uint32_t>(*windowId)) return w;
        }
        return std::nullopt;
    }
    AXValue chosen = ax::copyAttr(app, "AXFocusedWindow");
    if (chosen.isNone()) chosen = ax::copyAttr(app, "AXMainWindow");
    if (auto w = ax::elementOf(chosen)) return w;
    auto windows = ax::elementsOf(ax::copyAttr(app, "AXWindows"));
    if (windows.empty()) return std::nullopt;
    return windows.front();
}

struct Queued {
    AXElement element;
    int depth = 0;
};

std::optional<platform::AXValue> parameterized(const AXElement& element, std::string_view attribute,
                                               const AXValue& param, int32_t& errorCode) {
    errorCode = 0;
    if (ax::currentCallBudget().spent()) return std::nullopt;
    ax::BudgetedTimeout bounded(element);
    auto answer = platform::ax().copyParameterizedAttributeValue(element, attribute, param);
    ax::noteAXResult(answer.error);
    errorCode = platform::code(answer.error);
    if (!answer.ok() || answer.value.isNone()) return std::nullopt;
    return answer.value;
}

struct Enrichment {
    bool attempted = false;
    std::optional<std::string> text;
    int64_t resolvedCount = 0;
};

// The attribute runs of an attributed string with the embedded object ("AXAttachment") and the
// link ("AXLink") each names, where that attribute is an element.
std::vector<ObjectRun> objectRunsOf(const platform::AXAttributedString& attributed) {
    std::vector<ObjectRun> runs;
    runs.reserve(attributed.runs.size());
    for (const platform::AXAttributedRun& run : attributed.runs) {
        ObjectRun out{run.range.location, run.range.length, std::nullopt, std::nullopt};
        if (run.attributes) {
            auto elementAt = [&](std::string_view name) -> std::optional<AXElement> {
                auto it = run.attributes->find(name);
                if (it == run.attributes->end() || !it->second.element()) return std::nullopt;
                return *it->second.element();
            };
            out.attachment = elementAt("AXAttachment");
            out.link = elementAt("AXLink");
        }
        runs.push_back(std::move(out));
    }
    return runs;
}

Enrichment enrichViaAttributedTextMarkers(const AXElement& webArea, const AXValue& range) {
    Enrichment out;
    out.attempted = true;
    int32_t errorCode = 0;
    auto answer = parameterized(webArea, "AXAttributedStringForTextMarkerRange", range, errorCode);
    const platform::AXAttributedString* attributed = answer ? answer->attributedString() : nullptr;
    if (attributed == nullptr) return out;
    if (countObjectReplacements(attributed->text) == 0) {
        out.text = attributed->text;
        return out;
    }
    LabelledText labelled =
        labelObjectRuns(attributed->text, objectRunsOf(*attributed), embeddedObjectLabel);
    out.text = std::move(labelled.text);
    out.resolvedCount = labelled.resolved;
    return out;
}

std::vector<std::string> collectBoundedEmbeddedControlLabels(const AXElement& webArea) {
    std::vector<std::string> labels;
    int64_t total = 0;
    const double deadline = platform::clock().now() + CONTROL_SCAN_SECONDS;
    std::deque<Queued> queue{{webArea, 0}};
    int examined = 0;
    while (!queue.empty() && examined < CONTROL_SCAN_VISITS) {
        if (platform::clock().now() >= deadline || ax::currentCallBudget().spent()) break;
        const Queued item = queue.front();
        queue.pop_front();
        ++examined;
        if (embeddedControl(ax::axRole(item.element))) {
            std::optional<std::string> raw = ax::axString(item.element, "AXDescription");
            if (!raw) raw = ax::axString(item.element, "AXTitle");
            const std::string label = cleanLabel(raw);
            const int64_t chars = ax::characterCount(label);
            if (!label.empty() && chars <= CONTROL_LABEL_CHARS_MAX &&
                std::find(labels.begin(), labels.end(), label) == labels.end()) {
                labels.push_back(label);
                total += chars + 3;
                if (labels.size() >= CONTROL_LABELS_MAX || total >= CONTROL_LABELS_TOTAL_MAX)
                    return labels;
            }
        }
        if (item.depth <= CONTROL_SCAN_DEPTH)
            for (const AXElement& child : ax::axChildren(item.element))
                queue.push_back({child, item.depth + 1});
    }
    return labels;
}

TextMarkerExtraction failedExtraction(std::string method, int64_t calls, std::string error) {
    TextMarkerExtraction e;
    e.method = std::move(method);
    e.axCalls = calls;
    e.error = std::move(error);
    return e;
}

BackendResult aborted() {
    return BackendResult::failure("aborted", "text_markers aborted");
}

BackendResult timedOut(double ms) {
    return BackendResult::failure("timeout", "text_markers timed out", {{"ms", ms}});
}

}  // namespace

std::string embeddedObjectLabel(const AXElement& element) {
    for (const char* name : {"AXDescription", "AXTitle", "AXHelp", "AXValue"}) {
        if (std::string_view(name) == "AXValue" && ax::axValueHidden(element)) continue;
        std::string label = cleanLabel(ax::axString(element, name));
        if (!label.empty()) return ax::firstCharacters(label, ATTACHMENT_LABEL_CHARS);
    }
    return {};
}

LabelledText labelObjectRuns(const std::string& text, const std::vector<ObjectRun>& runs,
                             const std::function<std::string(const AXElement&)>& labelOf) {
    LabelledText out;
    const icu::UnicodeString plain = icu::UnicodeString::fromUTF8(text);
    const int64_t length = plain.length();
    out.text.reserve(text.size() + 128);
    auto append = [&](int64_t from, int64_t to, const ObjectRun* run) {
        const std::string piece = utf8Of(
            plain.tempSubStringBetween(static_cast<int32_t>(from), static_cast<int32_t>(to)));
        const int64_t objects = countObjectReplacements(piece);
        std::string label;
        if (objects > 0 && run != nullptr) {
            const std::optional<AXElement>& named = run->attachment ? run->attachment : run->link;
            if (named) label = labelOf(*named);
        }
        if (label.empty()) {
            out.text += piece;
            return;
        }
        size_t at = 0;
        while (true) {
            const size_t hit = piece.find(OBJECT_REPLACEMENT_UTF8, at);
            out.text.append(piece, at, hit == std::string::npos ? hit : hit - at);
            if (hit == std::string::npos) break;
            out.text += " [" + label + "] ";
            at = hit + OBJECT_REPLACEMENT_UTF8.size();
        }
        out.resolved += objects;
    };
    int64_t at = 0;
    for (const ObjectRun& run : runs) {
        const int64_t start = std::clamp<int64_t>(run.location, 0, length);
        const int64_t stop = run.length <= 0                ? start
                             : run.length >= length - start ? length
                                                            : start + run.length;
        const int64_t from = std::max(start, at);
        const int64_t to = std::max(stop, from);
        if (from > at) append(at, from, nullptr);
        if (to > from) append(from, to, &run);
        at = std::max(at, to);
    }
    if (at < length) append(at, length, nullptr);
    return out;
}

RequestedPid requestedPid(const daemon::Dict& params) {
    const json* raw = daemon::member(params, "pid");
    if (raw == nullptr || !(raw->is_number() || raw->is_boolean())) return {};
    auto pid = daemon::intVal(raw);
    if (!pid || *pid < std::numeric_limits<int32_t>::min() ||
        *pid > std::numeric_limits<int32_t>::max())
        return {std::nullopt, true};
    return {static_cast<int32_t>(*pid), false};
}

double shownArea(const AXRect& rect, const AXRect& window) {
    const double left = std::max(rect.origin.x, window.origin.x);
    const double top = std::max(rect.origin.y, window.origin.y);
    const double right =
        std::min(rect.origin.x + rect.size.width, window.origin.x + window.size.width);
    const double bottom =
        std::min(rect.origin.y + rect.size.height, window.origin.y + window.size.height);
    if (!(right > left) || !(bottom > top)) return 0;
    return (right - left) * (bottom - top);
}

std::optional<size_t> showingWebArea(const std::vector<std::optional<AXRect>>& frames,
                                     const std::optional<AXRect>& window) {
    const bool anyFrame =
        std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.has_value(); });
    if (!window || !anyFrame) {
        if (frames.size() == 1) return 0;
        return std::nullopt;
    }
    std::optional<size_t> best;
    double bestArea = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const double area = frames[i] ? shownArea(*frames[i], *window) : 0;
        if (!best || area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    if (best && bestArea > 1.0) return best;
    return std::nullopt;
}

int64_t countObjectReplacements(std::string_view text) {
    int64_t n = 0;
    for (size_t at = text.find(OBJECT_REPLACEMENT_UTF8); at != std::string_view::npos;
         at = text.find(OBJECT_REPLACEMENT_UTF8, at + OBJECT_REPLACEMENT_UTF8.size()))
        ++n;
    return n;
}

bool hasEmbeddedControlCluster(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    bool seen = false;
    int letters = 0;
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c == OBJECT_REPLACEMENT) {
            if (seen && letters < 2) return true;
            seen = true;
            letters = 0;
        } else if (seen && c >= 0 && letter(c)) {
            ++letters;
        }
    }
    return false;
}

std::string normalizeTextMarkerOutput(std::string_view text, int64_t maxChars) {
    // Whole characters only: a stray byte never joins with its neighbours into an object.
    const std::string plain = withoutObjects(ax::repairedUtf8(text));
    std::vector<std::string> lines;
    size_t at = 0;
    while (true) {
        const size_t lf = plain.find('\n', at);
        std::string_view line = std::string_view(plain).substr(
            at, lf == std::string::npos ? std::string::npos : lf - at);
        // A carriage return before the line feed belongs to the line end.
        if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(normalizedLine(line));
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    std::string out;
    bool pendingBlank = false;
    bool started = false;
    for (const std::string& line : lines) {
        if (line.empty()) {
            pendingBlank = started;
            continue;
        }
        if (started) out += pendingBlank ? "\n\n" : "\n";
        out += line;
        started = true;
        pendingBlank = false;
    }
    if (ax::characterCount(out) > maxChars) return ax::firstCharacters(out, maxChars);
    return out;
}

std::optional<AXElement> LiveAXTextMarkerProvider::findWebArea(int32_t pid,
                                                               std::optional<int64_t> windowId) {
    const AXElement app = AXElement::application(pid);
    ax::ScopedMessagingTimeout bounded(app, WEB_AREA_APP_TIMEOUT_S);
    const std::optional<AXElement> window = chooseWindow(app, windowId);
    if (!window) return std::nullopt;
    const std::optional<AXRect> windowFrame = frameOf(*window);

    std::vector<AXElement> found;
    std::vector<std::optional<AXRect>> frames;
    auto record = [&](const AXElement& e) {
        found.push_back(e);
        frames.push_back(frameOf(e));
        return mostlyInside(frames.back(), windowFrame);
    };

    // A spent budget ends the search with what it recorded; the reads themselves stop too.
    const ax::CallBudget& budget = ax::currentCallBudget();
    std::vector<Queued> tabGroups;
    std::deque<Queued> queue{{*window, 0}};
    int visited = 0;
    while (!queue.empty() && visited < WEB_AREA_SEARCH_VISITS && !budget.spent()) {
        const Queued item = queue.front();
        queue.pop_front();
        ++visited;
        const std::string role = ax::axRole(item.element);
        if (role == "AXWebArea") {
            if (record(item.element)) return item.element;
        } else if (role == "AXTabGroup") {
            if (item.depth <= WEB_AREA_SEARCH_DEPTH) tabGroups.push_back(item);
        } else if (prunedContainer(role)) {
            continue;
        } else if (item.depth <= WEB_AREA_SEARCH_DEPTH) {
            for (const AXElement& child : ax::axChildren(item.element))
                queue.push_back({child, item.depth + 1});
        }
    }

    if (!tabGroups.empty()) {
        // The tab panes, which the first pass left alone.
        const int visits = WEB_AREA_SEARCH_VISITS - visited;
        std::deque<Queued> panes;
        for (const Queued& group : tabGroups)
            for (const AXElement& child : ax::axChildren(group.element))
                if (!tabButton(ax::axRole(child))) panes.push_back({child, group.depth + 1});
        int spent = 0;
        while (!panes.empty() && spent < visits && !budget.spent()) {
            const Queued item = panes.front();
            panes.pop_front();
            ++spent;
            const std::string role = ax::axRole(item.element);
            if (role == "AXWebArea") {
                if (record(item.element)) return item.element;
            } else if (prunedContainer(role) || tabButton(role)) {
                continue;
            } else if (item.depth <= WEB_AREA_SEARCH_DEPTH) {
                for (const AXElement& child : ax::axChildren(item.element))
                    panes.push_back({child, item.depth + 1});
            }
        }
    }

    auto index = showingWebArea(frames, windowFrame);
    if (!index) return std::nullopt;
    return found[*index];
}

TextMarkerExtraction LiveAXTextMarkerProvider::extractFullText(const AXElement& webArea,
                                                               int64_t maxChars) {
    ax::ScopedMessagingTimeout bounded(webArea, WEB_AREA_TEXT_TIMEOUT_S);
    TextMarkerExtraction out;
    int32_t rangeCode = 0;
    std::optional<AXValue> range =
        parameterized(webArea, "AXTextMarkerRangeForUIElement", AXValue(webArea), rangeCode);
    int64_t calls = 2;
    std::string method = "text_markers";
    if (!range) {
        const AXValue start = ax::copyAttr(webArea, "AXStartTextMarker");
        const AXValue end = ax::copyAttr(webArea, "AXEndTextMarker");
        if (start.textMarker() == nullptr || end.textMarker() == nullptr)
            return failedExtraction(
                "text_markers", 3,
                "text-marker-range-unavailable (" + std::to_string(rangeCode) + ")");
        range = AXValue(platform::AXTextMarkerRange{*start.textMarker(), *end.textMarker()});
        method = "start_end_markers";
        calls = 4;
    }
    int32_t stringCode = 0;
    auto answer = parameterized(webArea, "AXStringForTextMarkerRange", *range, stringCode);
    if (!answer || answer->string() == nullptr)
        return failedExtraction(
            method, calls, "string-for-marker-range-failed (" + std::to_string(stringCode) + ")");
    const std::string& raw = *answer->string();
    out.strippedObjectCount = countObjectReplacements(raw);
    std::string text = raw;
    if (out.strippedObjectCount >= 1 && hasEmbeddedControlCluster(raw)) {
        Enrichment enriched = enrichViaAttributedTextMarkers(webArea, *range);
        if (enriched.attempted) ++calls;
        if (enriched.text && enriched.resolvedCount >= 1) {
            text = std::move(*enriched.text);
            out.resolvedObjectCount = enriched.resolvedCount;
        }
        if (countObjectReplacements(text) > 0) {
            const std::vector<std::string> labels = collectBoundedEmbeddedControlLabels(webArea);
            if (!labels.empty()) {
                out.resolvedObjectCount += static_cast<int64_t>(labels.size());
                text += "\n[Embedded controls: ";
                for (size_t i = 0; i < labels.size(); ++i) {
                    if (i > 0) text += " | ";
                    text += labels[i];
                }
                text += "]";
            }
        }
    }
    out.text = normalizeTextMarkerOutput(text, maxChars);
    out.method = std::move(method);
    out.axCalls = calls;
    return out;
}

TextMarkersExtractor::TextMarkersExtractor(std::shared_ptr<TextMarkerProvider> provider)
    : provider_(std::move(provider)) {}

BackendResult TextMarkersExtractor::extract(const daemon::Dict& target,
                                            const daemon::CancelToken& cancel) const {
    if (cancel && cancel->isCancelled()) return aborted();
    const double started = platform::clock().now();
    const RequestedPid requested = requestedPid(target);
    if (requested.invalid) return BackendResult::failure("invalid_params", "invalid-pid");
    int32_t pid = 0;
    if (requested.pid) {
        pid = *requested.pid;
    } else {
        auto front = dump::liveFrontmostApplication();
        if (!front) return BackendResult::failure("unavailable", "no-frontmost");
        pid = front->pid;
    }
    const int64_t maxChars =
        std::max(TEXT_MARKERS_MIN_CHARS,
                 std::min(TEXT_MARKERS_MAX_CHARS, daemon::intVal(daemon::member(target, "maxChars"))
                                                      .value_or(TEXT_MARKERS_DEFAULT_CHARS)));
    const std::optional<int64_t> windowId = daemon::intVal(daemon::member(target, "windowId"));

    // Every request of the walk and of the extraction waits at most the time the request has
    // left, and none is made once it is cancelled.
    ax::ScopedCallBudget bounded(requestBudget(cancel));
    auto elapsedMs = [started] {
        return daemon::roundMs((platform::clock().now() - started) * 1000.0);
    };
    auto webArea = provider_->findWebArea(pid, windowId);
    if (cancel && cancel->isCancelled()) return aborted();
    if (!webArea) {
        if (requestExpired(cancel)) return timedOut(elapsedMs());
        return BackendResult::failure("unavailable", "no-web-area");
    }
    TextMarkerExtraction e = provider_->extractFullText(*webArea, maxChars);
    const double ms = elapsedMs();
    if (!e.text) {
        if (cancel && cancel->isCancelled()) return aborted();
        if (requestExpired(cancel)) return timedOut(ms);
        return BackendResult::failure("unavailable", e.error.value_or("text_markers_failed"),
                                      {{"method", e.method}, {"axCalls", e.axCalls}, {"ms", ms}});
    }
    const int64_t chars = ax::characterCount(*e.text);
    return BackendResult::success({{"text", *e.text},
                                   {"chars", chars},
                                   {"truncated", chars >= maxChars},
                                   {"method", e.method},
                                   {"axCalls", e.axCalls},
                                   {"pid", pid},
                                   {"ms", ms},
                                   {"strippedObjectCount", e.strippedObjectCount},
                                   {"resolvedObjectCount", e.resolvedObjectCount}});
}

}  // namespace trel::backends
