#include "backends/capture/stream_sink.h"

#include <cmath>

#include "platform/clock.h"

namespace trel::backends {
namespace {

int64_t epochMillis() {
    return static_cast<int64_t>(std::trunc(platform::clock().wallNow() * 1000.0));
}

// What a captured image can be made of: 32-bit blue-green-red-alpha rows that the bytes fill.
std::optional<platform::BitmapImage> imageOf(const platform::PixelBuffer& buffer) {
    if (buffer.pixelFormatType != platform::PIXEL_FORMAT_BGRA || buffer.planar ||
        buffer.baseAddress() == nullptr)
        return std::nullopt;
    platform::BitmapImage image;
    image.width = static_cast<int64_t>(buffer.width);
    image.height = static_cast<int64_t>(buffer.height);
    image.bytesPerRow = static_cast<int64_t>(buffer.bytesPerRow);
    image.bytes = buffer.bytes;  // shared, never written again: no copy
    if (!image.usable()) return std::nullopt;
    return image;
}

}  // namespace

void DaemonSCKStreamSink::setDisplay(uint32_t displayId, daemon::Rect bounds) {
    std::lock_guard<std::mutex> guard(lock_);
    latestDisplayId_ = displayId;
    latestBounds_ = bounds;
}

void DaemonSCKStreamSink::setOnEvent(EventHandler onEvent) {
    std::lock_guard<std::mutex> guard(lock_);
    onEvent_ = std::move(onEvent);
}

DaemonSCKStreamSink::EventHandler DaemonSCKStreamSink::handler() {
    std::lock_guard<std::mutex> guard(lock_);
    return onEvent_;
}

std::optional<LatestFrame> DaemonSCKStreamSink::latest(std::optional<uint32_t> displayId,
                                                       double maxAgeSec) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!latestImage_) return std::nullopt;
    if (platform::clock().now() - latestAt_ > maxAgeSec) return std::nullopt;
    if (displayId && *displayId != latestDisplayId_) return std::nullopt;
    return LatestFrame{*latestImage_, latestDisplayId_, latestBounds_, seq_};
}

void DaemonSCKStreamSink::didOutputSampleBuffer(const platform::SampleBuffer& sample,
                                                platform::StreamOutputType type) {
    if (type != platform::StreamOutputType::Screen || !sample.imageBuffer) return;
    const platform::PixelBuffer& buffer = *sample.imageBuffer;
    const int32_t locked = buffer.lockBaseAddress();
    const auto width = static_cast<int64_t>(buffer.width);
    const auto height = static_cast<int64_t>(buffer.height);
    const auto stride = static_cast<int64_t>(buffer.bytesPerRow);
    uint32_t displayId = 0;
    uint64_t seq = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        displayId = latestDisplayId_;
        seq = ++seq_;
    }
    // The three steps stand alone: a frame too large for the file, a file that cannot be mapped
    // or a frame that cannot be kept still makes its event.
    const int64_t payload = height * stride;
    const uint8_t* base = locked == platform::CV_RETURN_SUCCESS ? buffer.baseAddress() : nullptr;
    if (base != nullptr && payload >= 1 && payload <= TREL_MMAP_MAX_PAYLOAD_BYTES &&
        static_cast<size_t>(payload) <= buffer.dataSize())
        (void)ring_->writeFrame(base, payload, width, height, stride, MmapPixelFormat::bgra,
                                displayId);
    if (locked == platform::CV_RETURN_SUCCESS)
        if (auto image = imageOf(buffer)) {
            std::lock_guard<std::mutex> guard(lock_);
            latestImage_ = std::move(*image);
            latestAt_ = platform::clock().now();
        }
    if (auto onEvent = handler())
        onEvent({{"kind", "frame"},
                 {"seq", seq},
                 {"at", epochMillis()},
                 {"width", width},
                 {"height", height},
                 {"displayId", displayId}});
    if (locked == platform::CV_RETURN_SUCCESS) buffer.unlockBaseAddress();
}

void DaemonSCKStreamSink::didStopWithError(const platform::CaptureError&) {
    uint64_t seq = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        seq = seq_;
    }
    if (auto onEvent = handler())
        onEvent({{"kind", "dirty"}, {"seq", seq}, {"at", epochMillis()}, {"stopped", true}});
}

}  // namespace trel::backends
