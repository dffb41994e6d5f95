#include "backends/capture/screen_capture_backend.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "backends/capture/completion_box.h"
#include "backends/capture/stream_sink.h"
#include "perception/image/bitmap_codec.h"
#include "platform/base64.h"
#include "platform/services.h"

namespace trel::backends {

using daemon::BackendResult;
using nlohmann::json;

namespace {

constexpr double JPEG_QUALITY = 0.78;
constexpr double WEBP_QUALITY = 0.74;
// The scale of a display whose screen object cannot be found.
constexpr double FALLBACK_BACKING_SCALE = 2.0;

struct Encoded {
    std::string data;
    std::string mime;
    MmapPixelFormat fmt = MmapPixelFormat::jpeg;
    std::string formatName;
};

bool atLeast(int64_t major, int64_t minor) {
    const platform::OSVersion v = platform::systemSettings().operatingSystemVersion();
    return v.major > major || (v.major == major && v.minor >= minor);
}

bool streamsAvailable() {
    return atLeast(12, 3);
}

int64_t roundHalfAway(double v) {
    return static_cast<int64_t>(std::round(v));
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

json boundsJSON(const daemon::Rect& r) {
    return {{"x", r.x}, {"y", r.y}, {"width", r.w}, {"height", r.h}};
}

daemon::Rect rectOf(const platform::AXRect& r) {
    return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

std::optional<Encoded> encode(const platform::BitmapImage& image, const std::string& format) {
    const std::string name = lower(format);
    if (name == "webp")
        if (auto data = perception::encodeBitmapWebP(image, WEBP_QUALITY))
            return Encoded{std::move(*data), "image/webp", MmapPixelFormat::webp, "webp"};
    if (name == "png") {
        auto data = perception::encodeBitmapPNG(image);
        if (!data) return std::nullopt;
        return Encoded{std::move(*data), "image/png", MmapPixelFormat::png, "png"};
    }
    auto data = perception::encodeBitmapJPEG(image, JPEG_QUALITY);
    if (!data) return std::nullopt;
    return Encoded{std::move(*data), "image/jpeg", MmapPixelFormat::jpeg, "jpeg"};
}

// The backing scale of the screen that shows `displayId`.
double backingScale(uint32_t displayId) {
    for (const platform::Screen& screen : platform::displays().screens()) {
        auto it = screen.deviceDescription.find(platform::SCREEN_NUMBER_KEY);
        if (it == screen.deviceDescription.end()) continue;
        auto number = it->second.number();
        if (number && *number == static_cast<double>(displayId) && screen.backingScaleFactor > 0)
            return screen.backingScaleFactor;
    }
    return FALLBACK_BACKING_SCALE;
}

// This process's own applications, left out of every capture.
std::vector<platform::ShareableApplication> ownApplications(
    const platform::ShareableContent& content) {
    std::vector<platform::ShareableApplication> own;
    const pid_t self = ::getpid();
    for (const auto& app : content.applications)
        if (app.processID == self) own.push_back(app);
    return own;
}

}  // namespace

struct MacScreenCaptureBackend::Acquired {
    platform::BitmapImage image;
    std::string source;
    uint32_t displayId = 0;
    daemon::Rect bounds;
};

std::shared_ptr<MacScreenCaptureBackend> MacScreenCaptureBackend::create(
    CaptureTimings timings, std::optional<std::string> ringPath) {
    return std::make_shared<MacScreenCaptureBackend>(timings, std::move(ringPath));
}

MacScreenCaptureBackend::MacScreenCaptureBackend(CaptureTimings timings,
                                                 std::optional<std::string> ringPath)
    : timings_(timings),
      ring_(std::make_shared<MmapFrameRing>(std::move(ringPath))),
      outputQueue_(platform::makeSerialQueue("trel-daemon.sck", platform::QoS::UserInitiated)) {}

MacScreenCaptureBackend::~MacScreenCaptureBackend() {
    (void)stopWatch();
    ring_->closeAndUnlink();
}

// ---- acquisition ------------------------------------------------------------------------------

std::optional<platform::BitmapImage> MacScreenCaptureBackend::captureDisplayTapless(
    uint32_t displayId) {
    if (atLeast(14, 0)) {
        auto box = std::make_shared<CompletionBox<std::optional<platform::BitmapImage>>>();
        const double scale = backingScale(displayId);
        const platform::AXRect bounds = platform::displays().displayBounds(displayId);
        platform::screenCapture().getShareableContent(
            false, true,
            [box, displayId, scale, bounds](std::optional<platform::ShareableContent> content,
                                            std::optional<platform::CaptureError>) {
                if (!content) return (void)box->finish(std::nullopt);
                // Only the display asked for: another display's screenshot would be answered
                // under this one's id.
                auto display = std::find_if(
                    content->displays.begin(), content->displays.end(),
                    [&](const platform::ShareableDisplay& d) { return d.displayID == displayId; });
                if (display == content->displays.end()) return (void)box->finish(std::nullopt);
                platform::ContentFilter filter{*display, ownApplications(*content), {}};
                platform::ScreenshotConfiguration config;
                config.width = std::max<int64_t>(1, roundHalfAway(bounds.size.width * scale));
                config.height = std::max<int64_t>(1, roundHalfAway(bounds.size.height * scale));
                config.showsCursor = false;
                platform::screenCapture().captureScreenshot(
                    filter, config,
                    [box](std::optional<platform::BitmapImage> image,
                          std::optional<platform::CaptureError>) {
                        (void)box->finish(std::move(image));
                    });
            });
        if (auto shot = box->waitFor(timings_.screenshot); shot && *shot) return std::move(**shot);
    }
    return platform::displays().displayCreateImage(displayId);
}

std::optional<MacScreenCaptureBackend::Acquired> MacScreenCaptureBackend::acquire(
    std::optional<uint32_t> displayId) {
    Acquired a;
    a.displayId = displayId.value_or(platform::displays().mainDisplayID());
    a.bounds = rectOf(platform::displays().displayBounds(a.displayId));
    if (streamsAvailable()) {
        std::shared_ptr<DaemonSCKStreamSink> sink;
        {
            std::lock_guard<std::mutex> guard(lock_);
            sink = sink_;
        }
        if (sink)
            if (auto frame = sink->latest(a.displayId, timings_.streamFrameMaxAge)) {
                a.image = std::move(frame->image);
                a.source = "sck";
                return a;
            }
    }
    auto shot = captureDisplayTapless(a.displayId);
    if (!shot || !shot->usable()) return std::nullopt;
    a.image = std::move(*shot);
    a.source = "tapless";
    return a;
}

// ---- delivery ---------------------------------------------------------------------------------

BackendResult MacScreenCaptureBackend::deliver(const Acquired& a,
                                               const platform::BitmapImage& image,
                                               const std::optional<std::string>& format,
                                               const std::string& encodeFailure, json placement) {
    const std::string fmt = format ? lower(*format) : "jpeg";
    auto fileReply = [&](const FrameStamp& stamp, const std::string& name, const std::string& mime,
                         int64_t bytes) {
        json reply = {{"ok", true},
                      {"source", a.source},
                      {"ringPath", ring_->path()},
                      {"mmapPath", ring_->path()},
                      {"seq", stamp.seq},
                      {"timestampNs", static_cast<int64_t>(stamp.timestampNs)},
                      {"format", name},
                      {"mime", mime},
                      {"width", image.width},
                      {"height", image.height},
                      {"payloadBytes", bytes},
                      {"displayId", a.displayId}};
        reply.update(placement);
        return BackendResult::success(std::move(reply));
    };
    if (fmt == "mmap") {
        const int64_t stride = image.width * 4;
        const int64_t total = stride * image.height;
        if (total > 0 && total <= TREL_MMAP_MAX_PAYLOAD_BYTES) {
            // Rows with padding are packed first; tight ones go into the file as they are.
            platform::BitmapImage packed =
                image.bytesPerRow == stride
                    ? image
                    : perception::cropBitmap(image, 0, 0, image.width, image.height);
            if (auto stamp =
                    ring_->writeFrame(packed.bytes->data(), total, image.width, image.height,
                                      stride, MmapPixelFormat::bgra, a.displayId))
                return fileReply(*stamp, "bgra", "image/x-raw-bgra", total);
        }
    }
    auto encoded = encode(image, fmt);
    if (!encoded) return BackendResult::failure("unavailable", encodeFailure);
    if (fmt == "webp" || fmt == "mmap") {
        if (auto stamp =
                ring_->writeFrame(encoded->data.data(), static_cast<int64_t>(encoded->data.size()),
                                  image.width, image.height, 0, encoded->fmt, a.displayId))
            return fileReply(*stamp, encoded->formatName, encoded->mime,
                             static_cast<int64_t>(encoded->data.size()));
    }
    const auto length = static_cast<int64_t>(encoded->data.size());
    json reply = {{"ok", true},
                  {"source", a.source},
                  {"format", encoded->formatName},
                  {"mime", encoded->mime},
                  {"width", image.width},
                  {"height", image.height},
                  {"payloadBytes", length},
                  {"bytes", length},
                  {"base64", platform::base64Encode(encoded->data)},
                  {"displayId", a.displayId}};
    reply.update(placement);
    return BackendResult::success(std::move(reply));
}

BackendResult MacScreenCaptureBackend::captureFrame(std::optional<uint32_t> displayId,
                                                    std::optional<int64_t> maxWidth,
                                                    std::optional<std::string> format) {
    auto a = acquire(displayId);
    if (!a) return BackendResult::failure("unavailable", "Display capture failed");
    platform::BitmapImage image = a->image;
    if (maxWidth && *maxWidth > 0 && *maxWidth < image.width) {
        const double scale = static_cast<double>(*maxWidth) / static_cast<double>(image.width);
        const int64_t height =
            std::max<int64_t>(1, roundHalfAway(static_cast<double>(image.height) * scale));
        if (auto scaled = perception::scaleBitmapLanczos(image, *maxWidth, height))
            image = std::move(*scaled);
    }
    return deliver(*a, image, format, "Image encode failed",
                   {{"displayBounds", boundsJSON(a->bounds)}});
}

BackendResult MacScreenCaptureBackend::captureRegion(std::optional<uint32_t> displayId,
                                                     daemon::Rect rect,
                                                     std::optional<std::string> format) {
    auto a = acquire(displayId);
    if (!a) return BackendResult::failure("unavailable", "Display capture failed");
    const platform::BitmapImage& image = a->image;
    const double sx = a->bounds.w > 0 ? static_cast<double>(image.width) / a->bounds.w : 1.0;
    const double sy = a->bounds.h > 0 ? static_cast<double>(image.height) / a->bounds.h : 1.0;
    // In doubles until clipped: a rectangle far outside must not overflow.
    const double x = std::round((rect.x - a->bounds.x) * sx);
    const double y = std::round((rect.y - a->bounds.y) * sy);
    const double w = std::round(rect.w * sx);
    const double h = std::round(rect.h * sy);
    const double x0 = std::max(0.0, x), y0 = std::max(0.0, y);
    const double x1 = std::min(static_cast<double>(image.width), x + w);
    const double y1 = std::min(static_cast<double>(image.height), y + h);
    if (!(x1 - x0 >= 1) || !(y1 - y0 >= 1))
        return BackendResult::failure("invalid_params", "Crop rect outside display");
    const platform::BitmapImage cropped =
        perception::cropBitmap(image, static_cast<int64_t>(x0), static_cast<int64_t>(y0),
                               static_cast<int64_t>(x1 - x0), static_cast<int64_t>(y1 - y0));
    return deliver(*a, cropped, format, "Region encode failed",
                   {{"rect", {{"x", rect.x}, {"y", rect.y}, {"w", rect.w}, {"h", rect.h}}}});
}

BackendResult MacScreenCaptureBackend::readMmapRingMeta() {
    return BackendResult::success(ring_->readMeta());
}

BackendResult MacScreenCaptureBackend::capabilities() {
    bool watching = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        watching = watchActive_;
    }
    return BackendResult::success(
        {{"sck", streamsAvailable()},
         {"screenAccess", platform::permissions().preflightScreenCaptureAccess()},
         {"mmapRing", true},
         {"mmapPath", ring_->path()},
         {"watching", watching},
         {"taplessFallback", true}});
}

void MacScreenCaptureBackend::closeAndUnlinkFrameFile() {
    ring_->closeAndUnlink();
}

}  // namespace trel::backends
