// The UI map's tooltip probe: the real pointer moved over given points, tooltips read by help tag,
// AXHelp or text recognition of the tooltip window, and the pointer given back to the user.

#include <algorithm>
#include <cmath>
#include <deque>

#include "act/mutate/settle.h"
#include "act/uimap/uimap.h"
#include "act/uimap/uimap_tables.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/args.h"
#include "platform/clock.h"
#include "platform/services.h"

namespace trel::act {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::AXPoint;
using platform::AXRect;

constexpr int64_t UIMAP_DEFAULT_PER_MS = 1500;
constexpr int64_t UIMAP_MIN_PER_MS = 200;
constexpr int64_t UIMAP_DEFAULT_TOTAL_MS = 10000;
constexpr double UIMAP_TOOLTIP_MAX_W = 700;
constexpr double UIMAP_TOOLTIP_MAX_H = 160;
constexpr double UIMAP_TOOLTIP_MIN_SIDE = 4;
constexpr size_t UIMAP_HELP_TAG_SEARCH_MAX = 200;
constexpr size_t UIMAP_HELP_TAG_CHILDREN = 8;
constexpr size_t UIMAP_HELP_TAG_FANOUT = 30;
constexpr size_t UIMAP_OCR_MAX_LINES = 8;
constexpr double UIMAP_OCR_FLOOR = 0.45;

double now() {
    return platform::clock().now();
}

void runFor(double seconds) {
    pumpRunLoop(now() + seconds);
}

std::optional<AXPoint> pointer() {
    auto e = platform::events().createEvent();
    if (!e) return std::nullopt;
    return e->location;
}

void postMouseMoved(const AXPoint& at) {
    platform::Event e;
    e.type = platform::EventType::MouseMoved;
    e.source = platform::EventSourceState::HIDSystem;
    e.location = at;
    platform::events().post(platform::EventTapLocation::HID, e);
}

std::optional<pid_t> frontPid() {
    auto front = platform::workspace().frontmostApplication();
    if (!front) return std::nullopt;
    return front->pid;
}

bool within(const std::optional<AXPoint>& p, const AXPoint& expected) {
    // A pointer that cannot be read is taken as where the probe left it.
    return !p || uimapCursorOurs(p->x, p->y, expected.x, expected.y);
}

std::optional<double> numberKey(const json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

struct PointState {
    std::optional<std::string> text, via;
    std::optional<int64_t> helptagMs, helpMs, windowMs, ocrMs;
    std::optional<AXElement> under;
    std::optional<std::string> helpBefore;
    std::optional<int64_t> windowNumber;
    AXRect windowFrame;
    bool windowReused = false;
    int64_t ocrTries = 0;
    std::optional<std::string> ocrReason;
};

}  // namespace

UimapLimits uimapTooltipLimits(int64_t points, std::optional<double> perMs,
                               std::optional<double> totalMs) {
    UimapLimits l;
    l.points = std::clamp<int64_t>(points, 0, act::UIMAP_TOOLTIP_MAX_POINTS);
    double per = perMs && std::isfinite(*perMs) ? *perMs : UIMAP_DEFAULT_PER_MS;
    l.perMs = static_cast<int64_t>(
        std::clamp<double>(per, UIMAP_MIN_PER_MS, act::UIMAP_TOOLTIP_MAX_PER_MS));
    double total = totalMs && std::isfinite(*totalMs) ? *totalMs : UIMAP_DEFAULT_TOTAL_MS;
    // Below zero is below perMs anyway; clamping first keeps the conversion defined.
    total = std::clamp<double>(total, 0, act::UIMAP_TOOLTIP_MAX_TOTAL_MS);
    l.totalMs = std::max<int64_t>(static_cast<int64_t>(total), l.perMs);
    return l;
}

std::vector<AXPoint> uimapPath(double fromX, double fromY, double toX, double toY, int64_t steps) {
    const int64_t n = steps >= 2 ? steps : 1;
    std::vector<AXPoint> path;
    for (int64_t k = 1; k < n; ++k) {
        double f = static_cast<double>(k) / static_cast<double>(n);
        path.push_back({fromX + f * (toX - fromX), fromY + f * (toY - fromY)});
    }
    path.push_back({toX, toY});
    return path;
}

bool uimapCursorOurs(double nowX, double nowY, double expectedX, double expectedY) {
    return std::fabs(nowX - expectedX) <= act::UIMAP_CURSOR_TOLERANCE &&
           std::fabs(nowY - expectedY) <= act::UIMAP_CURSOR_TOLERANCE;
}

std::optional<std::string> uimapStopReason(bool cursorOurs, std::optional<pid_t> frontPid,
                                           pid_t pid, double elapsedMs, double totalMs) {
    if (!cursorOurs) return "user-moved";
    if (frontPid != pid) return "front-changed";
    if (elapsedMs >= totalMs) return "budget";
    return std::nullopt;
}

bool uimapTooltipSized(double w, double h) {
    return UIMAP_TOOLTIP_MIN_SIDE < w && w <= UIMAP_TOOLTIP_MAX_W && UIMAP_TOOLTIP_MIN_SIDE < h &&
           h <= UIMAP_TOOLTIP_MAX_H;
}

std::map<int64_t, AXRect> uimapAppWindows(pid_t pid) {
    std::map<int64_t, AXRect> out;
    auto list = platform::windowServer().copyWindowInfo(platform::WINDOW_LIST_ON_SCREEN_ONLY,
                                                        platform::NULL_WINDOW_ID);
    if (!list || !list->array()) return out;
    for (const auto& row : *list->array()) {
        const platform::AXDictionary* d = row.dictionary();
        if (!d) continue;
        auto field = [d](std::string_view key) -> const platform::AXValue* {
            auto it = d->find(key);
            return it == d->end() ? nullptr : &it->second;
        };
        const platform::AXValue* owner = field(platform::WINDOW_OWNER_PID_KEY);
        const platform::AXValue* number = field(platform::WINDOW_NUMBER_KEY);
        const platform::AXValue* bounds = field(platform::WINDOW_BOUNDS_KEY);
        if (!owner || !number || !bounds) continue;
        auto ownerPid = owner->number();
        auto n = number->integer();
        auto rect = platform::rectFromDictionaryRepresentation(*bounds);
        if (!ownerPid || *ownerPid != pid || !n || !rect) continue;
        out[*n] = *rect;
    }
    return out;
}

std::optional<int64_t> uimapTooltipChange(const std::map<int64_t, AXRect>& before,
                                          const std::map<int64_t, AXRect>& now) {
    for (const auto& [number, r] : now) {
        if (!uimapTooltipSized(r.size.width, r.size.height)) continue;
        auto old = before.find(number);
        if (old == before.end()) return number;
        const AXRect& o = old->second;
        if (std::fabs(r.origin.x - o.origin.x) >= 1 || std::fabs(r.origin.y - o.origin.y) >= 1 ||
            std::fabs(r.size.width - o.size.width) >= 1 ||
            std::fabs(r.size.height - o.size.height) >= 1)
            return number;
    }
    return std::nullopt;
}

std::optional<std::string> uimapTooltipText(const std::vector<std::optional<std::string>>& c) {
    for (const auto& candidate : c) {
        if (!candidate) continue;
        std::string_view rest = *candidate;
        std::string_view line;
        while (true) {
            size_t end = rest.find_first_of("\r\n");
            line = rest.substr(0, end);
            if (!line.empty() || end == std::string_view::npos) break;
            // An empty line: skip its break (a carriage return with a line feed is one break).
            size_t next = end + 1;
            if (rest[end] == '\r' && next < rest.size() && rest[next] == '\n') ++next;
            rest = rest.substr(next);
        }
        std::string words = ax::axCollapseWhitespace(line);
        if (!words.empty()) return ax::firstCharacters(words, act::UIMAP_TOOLTIP_TEXT_MAX);
    }
    return std::nullopt;
}

std::optional<std::string> uimapOcrText(const std::vector<UimapOcrLine>& lines, double floor) {
    std::vector<UimapOcrLine> kept;
    for (const auto& l : lines)
        if (l.confidence >= floor) kept.push_back(l);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const UimapOcrLine& a, const UimapOcrLine& b) { return a.midY > b.midY; });
    std::string joined;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) joined += ' ';
        joined += kept[i].text;
    }
    return uimapTooltipText({joined});
}

std::pair<std::optional<std::string>, std::optional<std::string>> uimapWindowText(
    int64_t number, const AXRect& frame) {
    if (!platform::permissions().preflightScreenCaptureAccess())
        return {std::nullopt, "no-screen-permission"};
    if (!uimapTooltipSized(frame.size.width, frame.size.height)) return {std::nullopt, "no-image"};
    if (number <= 0 || number > std::numeric_limits<uint32_t>::max())
        return {std::nullopt, "no-image"};
    auto image = platform::windowServer().createWindowImage(
        platform::WINDOW_LIST_INCLUDING_WINDOW, static_cast<uint32_t>(number),
        platform::WINDOW_IMAGE_BOUNDS_IGNORE_FRAMING | platform::WINDOW_IMAGE_BEST_RESOLUTION);
    if (!image || image->empty()) return {std::nullopt, "no-image"};
    if (!platform::services().textRecognizer) return {std::nullopt, "ocr-failed"};
    platform::TextRecognitionRequest request;
    request.level = platform::RecognitionLevel::Accurate;
    request.usesLanguageCorrection = false;
    auto observations = platform::textRecognizer().recognize(*image, request);
    if (!observations) return {std::nullopt, "ocr-failed"};
    std::vector<UimapOcrLine> lines;
    for (size_t i = 0; i < observations->size() && i < UIMAP_OCR_MAX_LINES; ++i) {
        const auto& o = (*observations)[i];
        auto top = o.topCandidates(1);
        if (top.empty()) continue;
        lines.push_back({top[0].string, top[0].confidence,
                         o.boundingBox.origin.y + o.boundingBox.size.height / 2});
    }
    if (auto text = uimapOcrText(lines, UIMAP_OCR_FLOOR)) return {text, std::nullopt};
    return {std::nullopt, "no-text"};
}

std::optional<std::string> uimapHelpTagText(const AXElement& app) {
    std::deque<std::pair<AXElement, int>> queue;
    for (auto& c : ax::axChildren(app)) queue.emplace_back(c, 0);
    for (auto& w : ax::elementsOf(ax::copyAttr(app, "AXWindows"))) queue.emplace_back(w, 0);
    size_t examined = 0;
    while (!queue.empty() && examined < UIMAP_HELP_TAG_SEARCH_MAX) {
        auto [e, depth] = queue.front();
        queue.pop_front();
        ++examined;
        bool tag = ax::axRole(e) == "AXHelpTag";
        if (!tag) {
            std::string subrole = ax::stringOf(ax::copyAttr(e, "AXSubrole")).value_or("");
            tag = subrole == "AXHelpTag" || subrole == "AXUserInterfaceTooltip";
        }
        std::optional<std::vector<AXElement>> children;
        if (tag) {
            std::vector<std::optional<std::string>> candidates;
            for (const char* a : {"AXDescription", "AXValue", "AXTitle", "AXHelp"})
                candidates.push_back(ax::axString(e, a));
            children = ax::axChildren(e);
            for (size_t i = 0; i < children->size() && i < UIMAP_HELP_TAG_CHILDREN; ++i) {
                const AXElement& child = (*children)[i];
                std::optional<std::string> text = ax::axString(child, "AXValue");
                if (!text) text = ax::axString(child, "AXTitle");
                if (!text) text = ax::axString(child, "AXDescription");
                candidates.push_back(text);
            }
            if (auto text = uimapTooltipText(candidates)) return text;
        }
        if (depth <= 1) {
            if (!children) children = ax::axChildren(e);
            for (size_t i = 0; i < children->size() && i < UIMAP_HELP_TAG_FANOUT; ++i)
                queue.emplace_back((*children)[i], depth + 1);
        }
    }
    return std::nullopt;
}

json uimapTooltip(pid_t pid, const json& request) {
    const double runStart = now();
    auto failure = [](const char* word) { return json{{"ok", false}, {"error", word}}; };

    // Points: only the first entries up to the limit are looked at.
    std::vector<AXPoint> points;
    int64_t requested = 0;
    if (auto it = request.find("points"); it != request.end() && it->is_array()) {
        bool objects =
            std::all_of(it->begin(), it->end(), [](const json& p) { return p.is_object(); });
        if (objects) {
            requested = static_cast<int64_t>(it->size());
            int64_t look = std::min<int64_t>(requested, act::UIMAP_TOOLTIP_MAX_POINTS);
            for (int64_t i = 0; i < look; ++i) {
                const json& p = (*it)[static_cast<size_t>(i)];
                auto x = numberKey(p, "x"), y = numberKey(p, "y");
                if (x && y && std::isfinite(*x) && std::isfinite(*y)) points.push_back({*x, *y});
            }
        }
    }
    if (points.empty()) return failure("invalid-request");
    if (frontPid() != pid) return failure("not-front");
    const AXElement app = AXElement::application(pid);
    auto window = uimapWindow(app);
    if (!window) return failure("no-window");
    auto position = ax::axPoint(*window, "AXPosition");
    auto size = ax::axSize(*window, "AXSize");
    if (!position || !size || !(size->width > 0) || !(size->height > 0))
        return failure("no-window");
    const AXRect windowFrame{*position, *size};
    auto startPointer = pointer();
    if (!startPointer) return failure("no-cursor");
    const AXPoint start = *startPointer;

    const UimapLimits limits =
        uimapTooltipLimits(requested, numberKey(request, "perMs"), numberKey(request, "totalMs"));
    auto stringKey = [&](const char* key) -> std::string {
        auto it = request.find(key);
        return it != request.end() && it->is_string() ? it->get<std::string>() : "";
    };
    const bool steps = stringKey("moveMode") == "steps";
    const bool resetAway = stringKey("reset") == "away";
    auto observeKey = request.find("observe");
    const bool observe =
        observeKey != request.end() && observeKey->is_boolean() && observeKey->get<bool>();

    AXPoint expected = start;
    bool moved = false;
    std::optional<std::string> stopped;
    json results = json::array();

    for (size_t i = 0; i < points.size() && !stopped; ++i) {
        const AXPoint target = points[i];
        stopped = uimapStopReason(within(pointer(), expected), frontPid(), pid,
                                  (now() - runStart) * 1000.0, static_cast<double>(limits.totalMs));
        if (stopped) break;
        if (!uimapInside(target.x, target.y, windowFrame)) {
            results.push_back({{"i", i}, {"skipped", "outside-window"}});
            continue;
        }
        if (resetAway && moved) {
            postMouseMoved(start);
            runFor(act::UIMAP_RESET_S);
            if (!within(pointer(), start)) {
                stopped = "user-moved";
                break;
            }
            expected = start;
        }

        PointState s;
        const auto before = uimapAppWindows(pid);
        auto hit = platform::ax().copyElementAtPosition(
            AXElement::systemWide(), static_cast<float>(target.x), static_cast<float>(target.y));
        if (hit.ok() && hit.value.valid() && hit.value.pid() == pid) {
            s.under = hit.value;
            s.helpBefore = ax::axString(*s.under, "AXHelp");
        }

        auto path = uimapPath(expected.x, expected.y, target.x, target.y,
                              steps ? act::UIMAP_MOVE_STEPS : 1);
        for (size_t k = 0; k < path.size(); ++k) {
            postMouseMoved(path[k]);
            if (k + 1 < path.size()) runFor(act::UIMAP_MOVE_STEP_S);
        }

        const double arrival = now();
        auto sinceArrival = [&] { return static_cast<int64_t>((now() - arrival) * 1000.0); };
        bool helptagPending = true;
        while ((now() - arrival) * 1000.0 < static_cast<double>(limits.perMs)) {
            runFor(act::UIMAP_TOOLTIP_POLL_S);
            const int64_t t = sinceArrival();
            if (!within(pointer(), target)) {
                stopped = "user-moved";
                break;
            }
            if (frontPid() != pid) {
                stopped = "front-changed";
                break;
            }
            if (helptagPending) {
                if (auto text = uimapHelpTagText(app)) {
                    helptagPending = false;
                    s.helptagMs = t;
                    if (!s.text) {
                        s.text = text;
                        s.via = "helptag";
                    }
                }
            }
            std::optional<std::string> help;
            if (s.under) {
                help = ax::axString(*s.under, "AXHelp");
                bool unchanged = observe && s.helpBefore && help == s.helpBefore;
                if (help && !s.helpMs && !unchanged) s.helpMs = t;
            }
            if (!observe && !s.text) {
                if (auto text = uimapTooltipText({help ? help : s.helpBefore})) {
                    s.text = text;
                    s.via = "help";
                }
            }
            if (!s.windowNumber) {
                auto current = uimapAppWindows(pid);
                if (auto number = uimapTooltipChange(before, current);
                    number && current.count(*number)) {
                    s.windowNumber = number;
                    s.windowFrame = current[*number];
                    s.windowReused = before.count(*number) > 0;
                    s.windowMs = t;
                }
            }
            if (s.text) break;
            if (s.windowNumber && s.ocrTries < act::UIMAP_OCR_TRIES &&
                t - *s.windowMs >= (s.ocrTries + 1) * act::UIMAP_OCR_SETTLE_MS) {
                auto [text, reason] = uimapWindowText(*s.windowNumber, s.windowFrame);
                if (text) {
                    s.text = text;
                    s.via = "ocr";
                    s.ocrMs = t;
                    break;
                }
                s.ocrReason = reason;
                ++s.ocrTries;
                if (reason == "no-screen-permission") s.ocrTries = act::UIMAP_OCR_TRIES;
            }
            if (observe && s.windowNumber && s.ocrTries >= act::UIMAP_OCR_TRIES) break;
        }

        json r = {{"i", i}, {"ms", sinceArrival()}, {"helpBefore", s.helpBefore.has_value()}};
        if (s.text) {
            r["text"] = *s.text;
            r["via"] = *s.via;
        }
        if (s.windowNumber) {
            r["window"] = true;
            r["windowFrame"] = uimapFrame(s.windowFrame);
            r["windowReused"] = s.windowReused;
            r["windowMs"] = *s.windowMs;
        }
        if (s.helptagMs) r["helptagMs"] = *s.helptagMs;
        if (s.helpMs) r["helpMs"] = *s.helpMs;
        if (s.ocrMs) r["ocrMs"] = *s.ocrMs;
        if (!s.text && s.ocrReason) r["ocr"] = *s.ocrReason;
        results.push_back(std::move(r));
        expected = target;
        moved = true;
    }

    bool restored = false;
    if (moved && stopped != "user-moved") {
        auto p = pointer();
        if (p && uimapCursorOurs(p->x, p->y, expected.x, expected.y)) {
            postMouseMoved(start);
            restored = true;
        }
    }
    json reply = {
        {"ok", true},
        {"pid", pid},
        {"results", results},
        {"restored", restored},
        {"ms", cli::msSince(runStart)},
        {"limits",
         {{"points", limits.points}, {"perMs", limits.perMs}, {"totalMs", limits.totalMs}}},
        {"moveMode", steps ? "steps" : "jump"},
        {"reset", resetAway ? "away" : "none"},
        {"observe", observe}};
    if (stopped) reply["stopped"] = *stopped;
    return reply;
}

}  // namespace trel::act
