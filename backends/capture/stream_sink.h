#pragma once
// What the watch stream delivers into: every frame's BGRA pixels go into the frame file, the
// newest one is kept for captures that want a fresh image, and the daemon hears of each frame
// and of the stream's own stop through an event callback. Samples arrive one at a time on the
// capture backend's output queue; any thread may ask for the latest frame.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "backends/capture/frame_ring.h"
#include "daemon/chain/backend.h"
#include "platform/image.h"
#include "platform/screen_capture.h"

namespace trel::backends {

struct LatestFrame {
    platform::BitmapImage image;
    uint32_t displayId = 0;
    daemon::Rect bounds;
    uint64_t seq = 0;
};

class DaemonSCKStreamSink final : public platform::StreamOutput, public platform::StreamDelegate {
  public:
    using EventHandler = std::function<void(const nlohmann::json&)>;
    explicit DaemonSCKStreamSink(std::shared_ptr<MmapFrameRing> ring) : ring_(std::move(ring)) {}

    // Set once by the watch start, before the stream starts.
    void setDisplay(uint32_t displayId, daemon::Rect bounds);
    void setOnEvent(EventHandler onEvent);

    // The newest frame when it is at most `maxAgeSec` old (on the monotonic clock) and of
    // `displayId` (any display when none is given).
    std::optional<LatestFrame> latest(std::optional<uint32_t> displayId, double maxAgeSec);

    void didOutputSampleBuffer(const platform::SampleBuffer& sample,
                               platform::StreamOutputType type) override;
    void didStopWithError(const platform::CaptureError& error) override;

  private:
    EventHandler handler();
    const std::shared_ptr<MmapFrameRing> ring_;
    std::mutex lock_;
    std::optional<platform::BitmapImage> latestImage_;
    uint32_t latestDisplayId_ = 0;
    daemon::Rect latestBounds_;
    double latestAt_ = 0;
    uint64_t seq_ = 0;
    EventHandler onEvent_;
};

}  // namespace trel::backends
