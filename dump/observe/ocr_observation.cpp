#include "dump/observe/ocr_observation.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dump/observe/observations.h"
#include "dump/observe/protocol.h"
#include "platform/services.h"

namespace trel::dump {
namespace {

using nlohmann::json;
using platform::AXRect;

json unavailable(const char* reason) {
    return {{"status", "unavailable"}, {"reason", reason}};
}

json regionJSON(const AXRect& r) {
    return {
        {"x", r.origin.x}, {"y", r.origin.y}, {"width", r.size.width}, {"height", r.size.height}};
}

}  // namespace

AXRect ocrLineRegion(const AXRect& rect, const AXRect& box) {
    const double boxMaxY = box.origin.y + box.size.height;
    return AXRect{{rect.origin.x + rect.size.width * box.origin.x,
                   rect.origin.y + rect.size.height * (1 - boxMaxY)},
                  {rect.size.width * box.size.width, rect.size.height * box.size.height}};
}

json ocrRecord(const AXRect& rect, const std::vector<platform::TextObservation>& observations) {
    json lines = json::array();
    std::string text;
    for (size_t i = 0; i < observations.size() && i < OCR_MAX_OBSERVATIONS; ++i) {
        auto best = observations[i].topCandidates(1);
        if (best.empty() || !(best.front().confidence >= OCR_MIN_CONFIDENCE)) continue;
        if (!lines.empty()) text += "\n";
        text += best.front().string;
        lines.push_back({{"text", best.front().string},
                         {"confidence", best.front().confidence},
                         {"region", regionJSON(ocrLineRegion(rect, observations[i].boundingBox))}});
    }
    return {{"status", "ok"}, {"lines", std::move(lines)}, {"text", std::move(text)}};
}

json observeOCR(const AXRect& given) {
    if (!platform::permissions().preflightScreenCaptureAccess())
        return unavailable("screen-permission");
    // As the platform's rectangles read: a negative size extends to the left or upwards.
    const double w = std::fabs(given.size.width), h = std::fabs(given.size.height);
    const AXRect rect{{std::min(given.origin.x, given.origin.x + given.size.width),
                       std::min(given.origin.y, given.origin.y + given.size.height)},
                      {w, h}};
    if (!(w > 0) || !(h > 0) || w > OCR_REGION_MAX_SIDE || h > OCR_REGION_MAX_SIDE)
        return unavailable("invalid-region");
    auto image = platform::windowServer().createScreenImage(
        rect, platform::WINDOW_LIST_ON_SCREEN_ONLY, platform::NULL_WINDOW_ID,
        platform::WINDOW_IMAGE_NOMINAL_RESOLUTION | platform::WINDOW_IMAGE_BOUNDS_IGNORE_FRAMING);
    if (!image || image->empty()) return unavailable("invalid-region");
    if (platform::services().textRecognizer == nullptr) return unavailable("ocr-failed");
    platform::TextRecognitionRequest request;
    request.level = platform::RecognitionLevel::Accurate;
    request.usesLanguageCorrection = false;
    auto observations = platform::textRecognizer().recognize(*image, request);
    if (!observations.ok()) return unavailable("ocr-failed");
    return ocrRecord(rect, *observations);
}

json ocrObservation(const json& request, bool scoped) {
    if (scoped) return observationFailure("invalid", "scoped-ocr-unsupported");
    auto region = request.find("region");
    if (region == request.end() || !region->is_object())
        return observationFailure("unavailable", "region-required");
    double v[4];
    const char* keys[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        auto it = region->find(keys[i]);
        if (it == region->end() || !it->is_number())
            return observationFailure("unavailable", "region-required");
        v[i] = it->get<double>();
    }
    json record = observeOCR(AXRect{{v[0], v[1]}, {v[2], v[3]}});
    auto status = record.find("status");
    std::string statusText =
        status != record.end() && status->is_string() ? status->get<std::string>() : "unavailable";
    std::string version = observationVersion(record);
    return {{"status", statusText}, {"data", std::move(record)}, {"version", version}};
}

}  // namespace trel::dump
