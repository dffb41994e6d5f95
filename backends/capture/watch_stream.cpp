// The watch stream of the capture backend: starting and stopping one stream of a display whose
// frames go to the stream sink.

#include <unistd.h>

#include <algorithm>

#include "backends/capture/completion_box.h"
#include "backends/capture/screen_capture_backend.h"
#include "backends/capture/stream_sink.h"
#include "platform/services.h"

namespace trel::backends {

using daemon::BackendResult;

namespace {

constexpr int64_t STREAM_FPS = 15;
constexpr int64_t STREAM_QUEUE_DEPTH = 3;

bool streamsAvailable() {
    const platform::OSVersion v = platform::systemSettings().operatingSystemVersion();
    return v.major > 12 || (v.major == 12 && v.minor >= 3);
}

BackendResult unavailable(std::string message) {
    return BackendResult::failure("unavailable", std::move(message));
}

}  // namespace

BackendResult MacScreenCaptureBackend::startWatch(std::optional<uint32_t> displayId,
                                                  WatchEventHandler onEvent) {
    if (!platform::permissions().preflightScreenCaptureAccess())
        return BackendResult::failure("permission_denied",
                                      "Screen Recording permission not granted");
    if (!streamsAvailable())
        return BackendResult::success({{"watching", false}, {"mode", "tapless-fallback"}});
    // One stream at a time: the one running now stops before its successor is asked for, so it
    // can never go on delivering to a sink no one holds.
    bool running = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        running = stream_ != nullptr;
    }
    if (running) (void)stopWatch();
    (void)ring_->ensureMapped();

    auto box = std::make_shared<CompletionBox<BackendResult>>();
    std::weak_ptr<MacScreenCaptureBackend> weak = weak_from_this();
    const uint32_t wanted = displayId.value_or(platform::displays().mainDisplayID());
    const double streamStart = timings_.streamStart;
    platform::screenCapture().getShareableContent(
        false, true,
        [weak, box, wanted, streamStart, onEvent = std::move(onEvent)](
            std::optional<platform::ShareableContent> content,
            std::optional<platform::CaptureError> error) {
            auto self = weak.lock();
            // The reply has gone: nothing is started for no one.
            if (!self || box->abandoned())
                return (void)box->finish(unavailable("SCK start failed"));
            if (error) return (void)box->finish(unavailable(error->message));
            if (!content) return (void)box->finish(unavailable("SCShareableContent failed"));
            if (content->displays.empty())
                return (void)box->finish(unavailable("No display found"));
            auto display = std::find_if(
                content->displays.begin(), content->displays.end(),
                [&](const platform::ShareableDisplay& d) { return d.displayID == wanted; });
            const platform::ShareableDisplay chosen =
                display != content->displays.end() ? *display : content->displays.front();
            platform::ContentFilter filter{chosen, {}, {}};
            const pid_t own = ::getpid();
            for (const auto& app : content->applications)
                if (app.processID == own) filter.excludingApplications.push_back(app);
            platform::StreamConfiguration config;
            config.width = chosen.width;
            config.height = chosen.height;
            config.minimumFrameIntervalValue = 1;
            config.minimumFrameIntervalTimescale = static_cast<int32_t>(STREAM_FPS);
            config.pixelFormat = platform::PIXEL_FORMAT_BGRA;
            config.showsCursor = false;
            config.queueDepth = STREAM_QUEUE_DEPTH;

            auto sink = std::make_shared<DaemonSCKStreamSink>(self->ring_);
            const platform::AXRect b = platform::displays().displayBounds(chosen.displayID);
            sink->setDisplay(chosen.displayID,
                             {b.origin.x, b.origin.y, b.size.width, b.size.height});
            sink->setOnEvent(onEvent);
            auto stream = platform::screenCapture().makeStream(filter, config, sink);
            if (auto failed = stream->addStreamOutput(sink, platform::StreamOutputType::Screen,
                                                      self->outputQueue_))
                return (void)box->finish(unavailable(failed->message));
            auto started = std::make_shared<CompletionBox<std::optional<platform::CaptureError>>>();
            stream->startCapture([started](std::optional<platform::CaptureError> e) {
                (void)started->finish(std::move(e));
            });
            // A start that has not answered in time counts as started.
            if (auto result = started->waitFor(streamStart); result && *result)
                return (void)box->finish(unavailable((*result)->message));
            if (!box->beginCommit()) {
                // Started after the reply said it failed: stopped again, never recorded.
                self->stopStream(stream);
                return;
            }
            {
                std::lock_guard<std::mutex> guard(self->lock_);
                self->stream_ = stream;
                self->sink_ = sink;
                self->watchActive_ = true;
            }
            (void)box->finish(BackendResult::success({{"watching", true},
                                                      {"mode", "sck"},
                                                      {"displayId", chosen.displayID},
                                                      {"mmapPath", self->ring_->path()}}));
        });
    if (auto result = box->waitFor(timings_.watchStart)) return std::move(*result);
    return unavailable("SCK start failed");
}

void MacScreenCaptureBackend::stopStream(std::shared_ptr<platform::CaptureStream> stream) {
    // No version check: a stream exists only where streams are available, and a start completing
    // late may stop its stream while the process is already taking its services down.
    if (!stream) return;
    auto stopped = std::make_shared<CompletionBox<bool>>();
    stream->stopCapture(
        [stopped](std::optional<platform::CaptureError>) { (void)stopped->finish(true); });
    (void)stopped->waitFor(timings_.watchStop);
}

BackendResult MacScreenCaptureBackend::stopWatch() {
    std::shared_ptr<platform::CaptureStream> stream;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stream = std::move(stream_);
        stream_.reset();
        sink_.reset();
        watchActive_ = false;
    }
    stopStream(std::move(stream));
    return BackendResult::success({{"watching", false}});
}

}  // namespace trel::backends
