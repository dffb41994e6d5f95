#pragma once
// The daemon's screen-capture service: whole-display and region captures (the newest frame of a
// running watch stream when it is fresh, else a one-off screenshot, else the display image),
// delivered through the shared frame file or inline as Base64; the frame file's state; and the
// watch stream, whose frames go into the same file and out as events. Any thread; the lane
// threads block here for at most the time-outs below.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backends/capture/frame_ring.h"
#include "daemon/chain/backend.h"
#include "platform/image.h"
#include "platform/runloop.h"
#include "platform/screen_capture.h"

namespace trel::backends {

// How long the framework's completions are awaited, in seconds, and how old a stream frame may
// be for a capture to use it. The defaults are the service's; tests shorten the waits.
struct CaptureTimings {
    double watchStart = 4.0;
    double streamStart = 3.0;
    double watchStop = 2.0;
    double screenshot = 3.0;
    double streamFrameMaxAge = 0.5;
};

class DaemonSCKStreamSink;

class MacScreenCaptureBackend final : public daemon::RawCaptureBackend,
                                      public std::enable_shared_from_this<MacScreenCaptureBackend> {
  public:
    // The frame file at its default path; nothing captured, nothing created on disk.
    static std::shared_ptr<MacScreenCaptureBackend> create(
        CaptureTimings timings = {}, std::optional<std::string> ringPath = {});
    ~MacScreenCaptureBackend() override;

    daemon::BackendResult captureFrame(std::optional<uint32_t> displayId,
                                       std::optional<int64_t> maxWidth,
                                       std::optional<std::string> format) override;
    daemon::BackendResult captureRegion(std::optional<uint32_t> displayId, daemon::Rect rect,
                                        std::optional<std::string> format) override;
    daemon::BackendResult readMmapRingMeta() override;
    daemon::BackendResult capabilities() override;

    daemon::BackendResult startWatch(std::optional<uint32_t> displayId,
                                     WatchEventHandler onEvent) override;
    daemon::BackendResult stopWatch() override;
    void closeAndUnlinkFrameFile() override;

    MmapFrameRing& ring() { return *ring_; }

    MacScreenCaptureBackend(CaptureTimings timings, std::optional<std::string> ringPath);

  private:
    struct Acquired;
    std::optional<platform::BitmapImage> captureDisplayTapless(uint32_t displayId);
    // The image of the display, or the failure "Display capture failed".
    std::optional<Acquired> acquire(std::optional<uint32_t> displayId);
    daemon::BackendResult deliver(const Acquired& a, const platform::BitmapImage& image,
                                  const std::optional<std::string>& format,
                                  const std::string& encodeFailure, nlohmann::json placement);
    void stopStream(std::shared_ptr<platform::CaptureStream> stream);

    const CaptureTimings timings_;
    const std::shared_ptr<MmapFrameRing> ring_;
    std::mutex lock_;
    bool watchActive_ = false;
    std::shared_ptr<platform::CaptureStream> stream_;
    std::shared_ptr<DaemonSCKStreamSink> sink_;
    const std::shared_ptr<platform::Queue> outputQueue_;
};

}  // namespace trel::backends
