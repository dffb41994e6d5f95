#include "perception/eyes/stream_controller.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include <unistd.h>

#include "platform/services.h"
#include "windows/displays/displays.h"

namespace trel::perception {

using nlohmann::json;

namespace {

int64_t nearestSide(double v) {
    return std::max<int64_t>(1, eyesRound(v));
}

EyesSize sizeAt(double w, double h, double s) {
    if (s >= 1) return {nearestSide(w), nearestSide(h)};
    return {nearestSide(w * s), nearestSide(h * s)};
}

json boundsJSON(const Rect& r) {
    return {
        {"x", r.origin.x}, {"y", r.origin.y}, {"width", r.size.width}, {"height", r.size.height}};
}

}  // namespace

EyesSize eyesStreamFrameSize(double w, double h) {
    w = std::max(w, 1.0);
    h = std::max(h, 1.0);
    const double s = EYES_STREAM_TARGET_WIDTH / w;
    return s < 1 ? EyesSize{nearestSide(w * s), nearestSide(h * s)}
                 : EyesSize{nearestSide(w), nearestSide(h)};
}

platform::AXSize eyesDisplayPixelSize(uint32_t displayID, const platform::AXSize& points) {
    auto mode = platform::displays().displayModePixelSize(displayID);
    if (mode && mode->width > 0 && mode->height > 0) return *mode;
    return points;
}

EyesSize eyesStreamSize(double w, double h) {
    w = std::max(w, 1.0);
    h = std::max(h, 1.0);
    const double longSide = std::max(w, h);
    double s =
        std::min({1.0, EYES_STREAM_TARGET_WIDTH / w, MODEL_IMAGE_MAX_LONG_EDGE / longSide,
                  MODEL_IMAGE_MAX_SIDE / longSide, std::sqrt(MODEL_IMAGE_MAX_PIXELS / (w * h))});
    EyesSize size = sizeAt(w, h, s);
    for (int i = 0; i < 64; ++i) {
        const int64_t tokens = ((size.width + MODEL_IMAGE_PATCH - 1) / MODEL_IMAGE_PATCH) *
                               ((size.height + MODEL_IMAGE_PATCH - 1) / MODEL_IMAGE_PATCH);
        if (tokens <= MODEL_IMAGE_MAX_VISUAL_TOKENS) return size;
        s = std::min(1.0, s) * 0.99;
        size = sizeAt(w, h, s);
    }
    return size;
}

EyesStreamController::EyesStreamController(EyesEmitter& emitter,
                                           std::shared_ptr<EyesFrameSink> sink, EyesAXFeed& ax,
                                           EyesShared& shared,
                                           std::shared_ptr<platform::Queue> frames,
                                           platform::Queue& mainQueue)
    : emitter_(emitter),
      sink_(std::move(sink)),
      ax_(ax),
      shared_(shared),
      frames_(std::move(frames)),
      main_(mainQueue) {
    refuse = [this](const std::string& reason, int32_t code) {
        eyesRefuse(emitter_, reason, code, std::nullopt);
    };
    exitProcess = [](int32_t code) {
        std::fflush(stdout);
        ::_exit(code);
    };
}

void EyesStreamController::fail(const std::string& reason, bool first) {
    refuse(reason, first ? EYES_EXIT_REFUSED : EYES_EXIT_REFUSED_AFTER_FOLLOW);
}

void EyesStreamController::start(uint32_t displayID) {
    const bool first = !started_;
    displayID_ = displayID;
    const Rect bounds = platform::displays().displayBounds(displayID);
    const auto online = windows::onlineDisplayIDs();
    if (bounds.size.width < 1 || bounds.size.height < 1 ||
        std::find(online.begin(), online.end(), displayID) == online.end())
        return fail("unknown-display", first);
    const platform::AXSize pixels = eyesDisplayPixelSize(displayID, bounds.size);
    const EyesSize frame = eyesStreamFrameSize(pixels.width, pixels.height);
    std::weak_ptr<EyesStreamController> weak = weak_from_this();
    platform::screenCapture().getShareableContent(
        false, false,
        [weak, displayID, bounds, frame, first](std::optional<platform::ShareableContent> content,
                                                std::optional<platform::CaptureError> error) {
            auto self = weak.lock();
            if (!self) return;
            if (error || !content) return self->fail("stream-start-failed", first);
            self->capture(displayID, bounds, frame, first, *content);
        });
}

void EyesStreamController::capture(uint32_t displayID, const Rect& bounds, EyesSize frame,
                                   bool first, const platform::ShareableContent& content) {
    auto display = std::find_if(content.displays.begin(), content.displays.end(),
                                [&](const auto& d) { return d.displayID == displayID; });
    if (display == content.displays.end()) return fail("stream-start-failed", first);
    platform::ContentFilter filter;
    filter.display = *display;
    for (const auto& app : content.applications)
        if (shared_.excludedPids.count(app.processID)) filter.excludingApplications.push_back(app);
    platform::StreamConfiguration config;
    config.width = frame.width;
    config.height = frame.height;
    config.queueDepth = 4;
    config.minimumFrameIntervalValue = 1;
    config.minimumFrameIntervalTimescale = static_cast<int32_t>(EYES_STREAM_FPS);
    config.showsCursor = false;
    config.pixelFormat = platform::PIXEL_FORMAT_BGRA;
    std::shared_ptr<platform::CaptureStream> stream =
        platform::screenCapture().makeStream(filter, config, sink_);
    if (!stream) return fail("stream-start-failed", first);
    if (stream->addStreamOutput(sink_, platform::StreamOutputType::Screen, frames_))
        return fail("stream-start-failed", first);
    const auto excludedApps = static_cast<int64_t>(filter.excludingApplications.size());
    std::weak_ptr<EyesStreamController> weak = weak_from_this();
    stream->startCapture([weak, stream, displayID, bounds, frame, first,
                          excludedApps](std::optional<platform::CaptureError> error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) return self->fail("stream-start-failed", first);
        // On the frames queue, so no frame of the new stream is handled before the sink is reset.
        self->frames_->async([weak, stream, displayID, bounds, frame, first, excludedApps] {
            if (auto s = weak.lock())
                s->readyStep(displayID, bounds, frame, first, stream, excludedApps);
        });
    });
}

void EyesStreamController::readyStep(uint32_t displayID, const Rect& bounds, EyesSize frame,
                                     bool first, std::shared_ptr<platform::CaptureStream> stream,
                                     int64_t excludedApps) {
    sink_->streamStarted(bounds, static_cast<double>(frame.width),
                         static_cast<double>(frame.height));
    ax_.setStream(displayID, bounds);
    json pids = json::array();
    for (pid_t p : shared_.excludedPids) pids.push_back(p);
    emitter_.emit("ready", {{"display", displayID},
                            {"fps", EYES_STREAM_FPS},
                            {"inputAvailable", inputAvailable},
                            {"pixelRows", sink_->pixelRowsArmed},
                            {"excludedApps", excludedApps},
                            {"excludedPids", pids},
                            {"displayBounds", boundsJSON(bounds)}});
    std::weak_ptr<EyesStreamController> weak = weak_from_this();
    main_.async([weak, stream, first] {
        auto self = weak.lock();
        if (!self) return;
        self->stream_ = stream;
        self->restarting_ = false;
        self->started_ = true;
        if (first) self->ax_.start();
    });
}

void EyesStreamController::follow(uint32_t displayID) {
    if (!started_ || restarting_ || displayID == displayID_) return;
    restarting_ = true;
    sink_->streamStopping();
    std::shared_ptr<platform::CaptureStream> old = std::move(stream_);
    stream_.reset();
    if (!old) return start(displayID);
    auto once = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<EyesStreamController> weak = weak_from_this();
    auto restart = [weak, once, displayID] {
        if (once->exchange(true)) return;
        if (auto self = weak.lock()) self->start(displayID);
    };
    platform::Queue& main = main_;
    old->stopCapture(
        [&main, restart, old](std::optional<platform::CaptureError>) { main.async(restart); });
    main_.asyncAfter(EYES_FOLLOW_STOP_TIMEOUT, restart);
}

void EyesStreamController::stop(int32_t code) {
    if (!stream_) return exitProcess(code);
    Exit exitProcess = this->exitProcess;
    stream_->stopCapture(
        [exitProcess, code](std::optional<platform::CaptureError>) { exitProcess(code); });
}

}  // namespace trel::perception
