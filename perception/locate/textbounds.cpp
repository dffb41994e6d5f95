#include "perception/locate/textbounds.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <set>

#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "cli/lines.h"
#include "cli/output.h"
#include "perception/image/raster.h"
#include "perception/locate/text_geometry.h"
#include "platform/clock.h"
#include "platform/services.h"

namespace trel::perception {

using nlohmann::json;
using platform::AXElement;
using platform::AXRect;

namespace {

json invalidInput() {
    return {{"status", "unavailable"}, {"matches", json::array()}, {"reason", "invalid-input"}};
}

bool finiteRect(const AXRect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

bool contains(const AXRect& outer, const AXRect& inner) {
    return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y &&
           inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width &&
           inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
}

std::optional<AXRect> intersection(const AXRect& a, const AXRect& b) {
    const double minX = std::max(a.origin.x, b.origin.x);
    const double minY = std::max(a.origin.y, b.origin.y);
    const double maxX = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double maxY = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    if (!(maxX > minX) || !(maxY > minY)) return std::nullopt;
    return AXRect{{minX, minY}, {maxX - minX, maxY - minY}};
}

long long rounded(double v) {
    return std::llround(v);
}

// One run's matches: at most eight, one per rectangle (rounded), inside the region if given.
class Matches {
  public:
    explicit Matches(const TextBoundsRequest& request) : request_(request) {
        if (request.region) {
            const AXRect& r = *request.region;
            grown_ = AXRect{
                {r.origin.x - TEXT_BOUNDS_REGION_SLACK, r.origin.y - TEXT_BOUNDS_REGION_SLACK},
                {r.size.width + 2 * TEXT_BOUNDS_REGION_SLACK,
                 r.size.height + 2 * TEXT_BOUNDS_REGION_SLACK}};
        }
    }

    void add(const AXRect& rect, const char* provenance, const std::string& matchedText) {
        if (!finiteRect(rect) || !(rect.size.width > 0) || !(rect.size.height > 0)) return;
        if (grown_ && !contains(*grown_, rect)) return;
        const std::string key = std::to_string(rounded(rect.origin.x)) + ":" +
                                std::to_string(rounded(rect.origin.y)) + ":" +
                                std::to_string(rounded(rect.size.width)) + ":" +
                                std::to_string(rounded(rect.size.height));
        if (keys_.count(key) || list_.size() >= TEXT_BOUNDS_MATCHES_MAX) return;
        keys_.insert(key);
        list_.push_back({{"bbox", textRectJSON(rect)},
                         {"provenance", provenance},
                         {"pid", request_.pid},
                         {"matchedText", matchedText}});
    }
    void clear() {
        list_ = json::array();
        keys_.clear();
    }
    size_t size() const { return list_.size(); }
    const json& list() const { return list_; }

  private:
    const TextBoundsRequest& request_;
    std::optional<AXRect> grown_;
    json list_ = json::array();
    std::set<std::string> keys_;
};

bool searchedRole(const std::string& role) {
    return role == "AXTextArea" || role == "AXTextField" || role == "AXStaticText" ||
           role == "AXHeading";
}

bool staticRole(const std::string& role) {
    return role == "AXStaticText" || role == "AXHeading";
}

// A counted read that gives a text only when it succeeds with one.
std::optional<std::string> readText(const AXElement& element, std::string_view attribute) {
    const platform::AXValue v = ax::copyAttr(element, attribute);
    if (const std::string* s = v.string()) return *s;
    return std::nullopt;
}

// The accessibility walk; true when it was cut short.
bool searchTree(const TextBoundsRequest& request, Matches& matches, double start) {
    const AXElement app = AXElement::application(request.pid);
    (void)ax::setMessagingTimeout(app, TEXT_BOUNDS_AX_TIMEOUT_S);
    const platform::AXValue focused = ax::copyAttr(app, "AXFocusedWindow");
    const AXElement* window = focused.element();
    if (!window) return false;
    std::vector<AXElement> queue{*window};
    bool cut = false;
    for (size_t index = 0;; ++index) {
        if (index >= queue.size()) break;
        if (ax::axTreeUnhealthy() || platform::clock().now() - start > TEXT_BOUNDS_AX_BUDGET_S) {
            cut = true;
            break;
        }
        const AXElement element = queue[index];
        // Each element is its own reference: the short time-out keeps a slow application within
        // the walk's budget, not only its first read.
        ax::ScopedMessagingTimeout timeout(element, TEXT_BOUNDS_AX_TIMEOUT_S);
        const std::string role = ax::axRole(element);
        // A secret field's value, and so any part of it, stays with the field.
        const bool entry = role == "AXTextArea" || role == "AXTextField";
        if (searchedRole(role) && !(entry && ax::axValueHidden(element))) {
            std::string text;
            if (auto v = readText(element, "AXValue"))
                text = *v;
            else if (auto t = readText(element, "AXTitle"))
                text = *t;
            const int64_t length = utf16Length(text);
            if (length <= TEXT_BOUNDS_TEXT_MAX) {
                for (const platform::AXRange& range : textRanges(text, request.text)) {
                    auto bounds = platform::ax().copyParameterizedAttributeValue(
                        element, "AXBoundsForRange", platform::AXValue(range));
                    ax::noteAXResult(bounds.error);
                    if (bounds.ok() && bounds.value.rect()) {
                        matches.add(*bounds.value.rect(), "ax-range", utf16Slice(text, range));
                        continue;
                    }
                    if (!staticRole(role) || range.location != 0 || range.length != length)
                        continue;
                    auto position = ax::axPoint(element, "AXPosition");
                    if (!position) continue;
                    auto size = ax::axSize(element, "AXSize");
                    if (!size) continue;
                    matches.add(AXRect{*position, *size}, "ax-static", text);
                }
            }
        }
        if (queue.size() <= TEXT_BOUNDS_QUEUE_MAX - 1) {
            for (const AXElement& child : ax::axChildren(element)) {
                if (queue.size() >= TEXT_BOUNDS_QUEUE_MAX) break;
                queue.push_back(child);
            }
        }
    }
    return cut || queue.size() >= TEXT_BOUNDS_QUEUE_MAX || ax::axTreeUnhealthy();
}

// The image search; the new partial flag when recognition ran, nothing when it did not get there.
std::optional<bool> searchImage(const TextBoundsRequest& request, Matches& matches) {
    auto decoded = decodeImageFile(*request.imagePath);
    if (!decoded) return std::nullopt;
    const Raster& image = decoded.value();
    const AXRect& bounds = *request.imageBounds;
    auto area = intersection(*request.region, bounds);
    if (!area) return std::nullopt;
    const double sx = image.width / bounds.size.width;
    const double sy = image.height / bounds.size.height;
    // Clipped to the image before any whole pixel is taken, so an area off the image's edge
    // never turns into a crop outside it.
    const double x0 = std::max(0.0, (area->origin.x - bounds.origin.x) * sx);
    const double y0 = std::max(0.0, (area->origin.y - bounds.origin.y) * sy);
    const double x1 = std::min(static_cast<double>(image.width),
                               (area->origin.x - bounds.origin.x) * sx + area->size.width * sx);
    const double y1 = std::min(static_cast<double>(image.height),
                               (area->origin.y - bounds.origin.y) * sy + area->size.height * sy);
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) ||
        !(x1 > x0) || !(y1 > y0))
        return std::nullopt;
    const auto cx = static_cast<uint32_t>(std::floor(x0));
    const auto cy = static_cast<uint32_t>(std::floor(y0));
    const auto cw = static_cast<uint32_t>(std::ceil(x1)) - cx;
    const auto ch = static_cast<uint32_t>(std::ceil(y1)) - cy;
    if (cw == 0 || ch == 0) return std::nullopt;
    auto png = encodePNG(cropRaster(image, cx, cy, cw, ch));
    if (!png) return std::nullopt;
    platform::TextRecognitionRequest ask;
    ask.level = platform::RecognitionLevel::Accurate;
    ask.usesLanguageCorrection = false;
    ask.minimumTextHeight = TEXT_BOUNDS_MIN_TEXT_HEIGHT;
    auto observations = platform::textRecognizer().recognize(png.value(), ask);
    if (!observations) return true;
    size_t examined = 0;
    for (const platform::TextObservation& o : observations.value()) {
        if (examined++ >= TEXT_BOUNDS_OBSERVATIONS_MAX) break;
        if (o.candidates.empty()) continue;
        const platform::RecognizedText& top = o.candidates.front();
        if (top.confidence < TEXT_BOUNDS_MIN_CONFIDENCE) continue;
        for (const platform::AXRange& range : textRanges(top.string, request.text)) {
            auto b = top.boundingBox(range);
            if (!b) continue;
            const AXRect rect{
                {bounds.origin.x + cx / sx + b->origin.x * cw / sx,
                 bounds.origin.y + cy / sy + (1 - (b->origin.y + b->size.height)) * ch / sy},
                {b->size.width * cw / sx, b->size.height * ch / sy}};
            matches.add(rect, "ocr", utf16Slice(top.string, range));
        }
    }
    return false;
}

}  // namespace

std::optional<pid_t> locateRequestPid(const json& request) {
    auto it = request.find("pid");
    if (it == request.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned()) {
            const auto v = it->get<uint64_t>();
            if (v == 0 || v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
                return std::nullopt;
            return static_cast<pid_t>(v);
        }
        const auto v = it->get<int64_t>();
        if (v <= 0 || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
        return static_cast<pid_t>(v);
    }
    const double v = it->get<double>();
    if (!std::isfinite(v) || v != std::floor(v) || v <= 0 ||
        v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<pid_t>(v);
}

std::optional<TextBoundsRequest> textBoundsRequest(std::string_view bytes) {
    if (bytes.size() > TEXT_BOUNDS_REQUEST_MAX) return std::nullopt;
    const json parsed = json::parse(bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    TextBoundsRequest r;
    auto pid = locateRequestPid(parsed);
    if (!pid) return std::nullopt;
    r.pid = *pid;
    auto text = parsed.find("text");
    if (text == parsed.end() || !text->is_string()) return std::nullopt;
    r.text = text->get<std::string>();
    const int64_t units = utf16Length(r.text);
    if (units < 1 || units > TEXT_BOUNDS_NEEDLE_MAX) return std::nullopt;
    if (auto it = parsed.find("region"); it != parsed.end()) r.region = textRect(*it);
    if (auto it = parsed.find("ax"); it != parsed.end() && *it == json(false)) r.ax = false;
    if (auto it = parsed.find("imagePath"); it != parsed.end() && it->is_string())
        r.imagePath = it->get<std::string>();
    if (auto it = parsed.find("imageBounds"); it != parsed.end()) r.imageBounds = textRect(*it);
    return r;
}

json textBoundsAnswer(const TextBoundsRequest& request) {
    const double start = platform::clock().now();
    Matches matches(request);
    bool partial = false;
    if (request.ax && platform::ax().isProcessTrusted()) {
        if (searchTree(request, matches, start)) {
            matches.clear();
            partial = true;
        }
    }
    if (matches.size() == 0 && request.imagePath && request.imageBounds && request.region)
        if (auto recognized = searchImage(request, matches)) partial = *recognized;
    const size_t n = matches.size();
    const char* status = n >= 2    ? "ambiguous"
                         : n == 1  ? "matched"
                         : partial ? "unavailable"
                                   : "not_found";
    const auto ms = static_cast<int64_t>((platform::clock().now() - start) * 1000);
    return {{"status", status}, {"matches", matches.list()}, {"partial", partial}, {"ms", ms}};
}

json textBoundsReply(std::string_view bytes) {
    auto request = textBoundsRequest(bytes);
    if (!request) return invalidInput();
    return textBoundsAnswer(*request);
}

void runTextBounds() {
    // One byte past the limit tells an oversized request, never waiting for the end of one.
    const std::string bytes =
        cli::readStandardInput(TEXT_BOUNDS_REQUEST_MAX + 1, /*untilFull=*/true);
    cli::printJSON(textBoundsReply(bytes));
}

}  // namespace trel::perception
