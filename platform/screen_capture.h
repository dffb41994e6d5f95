#pragma once
// Screen capture streams, shaped after the platform's capture framework: the shareable content
// (displays and applications), a content filter, a stream configuration, a stream with its
// output and delegate, and the frames it delivers (sample buffers with their attachments and a
// pixel buffer). Completions run on the framework's own queues; they may never come.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax.h"
#include "platform/image.h"
#include "platform/runloop.h"

namespace trel::platform {

// A failure of the capture framework: its domain and code, as the platform reports them.
struct CaptureError {
    std::string domain;
    int64_t code = 0;
    std::string message;
};

struct ShareableDisplay {
    uint32_t displayID = 0;
    int64_t width = 0, height = 0;  // points
};

struct ShareableApplication {
    pid_t processID = 0;
    std::string bundleIdentifier;
    std::string applicationName;
};

struct ShareableContent {
    std::vector<ShareableDisplay> displays;
    std::vector<ShareableApplication> applications;
};

// One display, without the windows of the excluded applications.
struct ContentFilter {
    ShareableDisplay display;
    std::vector<ShareableApplication> excludingApplications;
    std::vector<uint32_t> exceptingWindows;
};

// Pixel formats (four-character codes), with the platform's values.
inline constexpr uint32_t PIXEL_FORMAT_BGRA = 0x42475241;  // 'BGRA'
inline constexpr uint32_t PIXEL_FORMAT_420V = 0x34323076;  // '420v', planar

struct StreamConfiguration {
    int64_t width = 0, height = 0;  // frame pixels
    int64_t queueDepth = 3;
    // The shortest time between two frames, as a CMTime: value / timescale seconds.
    int64_t minimumFrameIntervalValue = 0;
    int32_t minimumFrameIntervalTimescale = 0;
    bool showsCursor = true;
    uint32_t pixelFormat = PIXEL_FORMAT_BGRA;
};

// The keys of a frame's attachment dictionary, with the platform's texts.
inline constexpr std::string_view FRAME_INFO_STATUS = "SCStreamFrameInfoStatus";
inline constexpr std::string_view FRAME_INFO_DIRTY_RECTS = "SCStreamFrameInfoDirtyRects";
inline constexpr std::string_view FRAME_INFO_CONTENT_RECT = "SCStreamFrameInfoContentRect";
inline constexpr std::string_view FRAME_INFO_SCALE_FACTOR = "SCStreamFrameInfoScaleFactor";

// Frame status values, with the platform's numbers.
enum class FrameStatus : int64_t {
    Complete = 0,
    Idle = 1,
    Blank = 2,
    Suspended = 3,
    Started = 4,
    Stopped = 5,
};

// The result codes of locking a pixel buffer, with the platform's values.
inline constexpr int32_t CV_RETURN_SUCCESS = 0;
inline constexpr int32_t CV_RETURN_ERROR = -6660;

// A frame's pixels (a CVPixelBuffer): a value sharing its bytes.
class PixelBuffer {
  public:
    uint32_t pixelFormatType = PIXEL_FORMAT_BGRA;
    bool planar = false;
    size_t width = 0, height = 0, bytesPerRow = 0;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    // What locking answers (CV_RETURN_SUCCESS, or the failure the system gives).
    int32_t lockResult = CV_RETURN_SUCCESS;
    // What these pixels show, for a recognizer that knows the frames it handed out (the simulated
    // Mac's names each frame by a tag in `origin.source`); no source on a real Mac.
    ImageOrigin origin;

    // Read-only lock of the base address: the platform's result code.
    int32_t lockBaseAddress() const { return lockResult; }
    void unlockBaseAddress() const {}
    // The first byte, or null when there are none (also when locking failed).
    const uint8_t* baseAddress() const {
        if (lockResult != CV_RETURN_SUCCESS || !bytes || bytes->empty()) return nullptr;
        return bytes->data();
    }
    // How many bytes the base address leads to.
    size_t dataSize() const { return bytes ? bytes->size() : 0; }
};

// One delivered frame (a CMSampleBuffer).
struct SampleBuffer {
    // The sample attachments array: dictionaries keyed by the FRAME_INFO_ texts. Absent when the
    // sample has none.
    std::optional<AXArray> attachments;
    // Absent when the sample carries no image buffer.
    std::shared_ptr<const PixelBuffer> imageBuffer;
};

enum class StreamOutputType { Screen = 0, Audio = 1, Microphone = 2 };

// What the stream calls with each frame, on the queue given when the output was added.
class StreamOutput {
  public:
    virtual ~StreamOutput() = default;
    virtual void didOutputSampleBuffer(const SampleBuffer& sample, StreamOutputType type) = 0;
};

// Told when the stream stops by itself; on a framework queue.
class StreamDelegate {
  public:
    virtual ~StreamDelegate() = default;
    virtual void didStopWithError(const CaptureError& error) = 0;
};

using CaptureCompletion = std::function<void(std::optional<CaptureError>)>;

// A one-off screenshot's configuration (the screenshot manager's stream configuration).
struct ScreenshotConfiguration {
    int64_t width = 0, height = 0;  // image pixels
    bool showsCursor = true;
};

class CaptureStream {
  public:
    virtual ~CaptureStream() = default;
    // Adds an output whose frames arrive on `queue`; a failure is the error the framework throws.
    virtual std::optional<CaptureError> addStreamOutput(std::shared_ptr<StreamOutput> output,
                                                        StreamOutputType type,
                                                        std::shared_ptr<Queue> queue) = 0;
    // Starts delivering frames; the completion runs once on a framework queue, or never.
    virtual void startCapture(CaptureCompletion completion) = 0;
    // Stops delivering frames; the completion runs once on a framework queue, or never.
    virtual void stopCapture(CaptureCompletion completion) = 0;
};

class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;
    using ContentCompletion =
        std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)>;
    // The displays and applications that can be captured; the completion runs once on a
    // framework queue (content, or an error), or never. Any thread.
    virtual void getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                                     ContentCompletion completion) = 0;
    // A stream of the filter's display; nothing starts before startCapture. The delegate is held
    // weakly. Any thread.
    virtual std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                                      const StreamConfiguration& configuration,
                                                      std::weak_ptr<StreamDelegate> delegate) = 0;
    using ScreenshotCompletion =
        std::function<void(std::optional<BitmapImage>, std::optional<CaptureError>)>;
    // One image of the filter's display (the screenshot manager, macOS 14 and later); the
    // completion runs once on a framework queue (an image, or an error), or never. Any thread.
    virtual void captureScreenshot(const ContentFilter& /*filter*/,
                                   const ScreenshotConfiguration& /*configuration*/,
                                   ScreenshotCompletion completion) {
        completion(std::nullopt, CaptureError{"com.apple.ScreenCaptureKit.SCStreamErrorDomain",
                                              -3802, "screenshots are not available"});
    }
};

}  // namespace trel::platform
