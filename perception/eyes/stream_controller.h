#pragma once
// The capture stream of `eyes`: starts a stream of one display without the excluded
// applications, announces it with "ready", moves it to another display when the front window
// does (follow mode) and stops it when the process ends. start, follow and stop run on the main
// thread; the frames go to the frame sink on the frames queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "perception/eyes/ax_feed.h"
#include "perception/eyes/emitter.h"
#include "perception/eyes/frame_sink.h"
#include "platform/runloop.h"
#include "platform/screen_capture.h"

namespace trel::perception {

inline constexpr double EYES_STREAM_TARGET_WIDTH = 1568.0;
inline constexpr double EYES_FOLLOW_STOP_TIMEOUT = 2.0;
inline constexpr double MODEL_IMAGE_MAX_LONG_EDGE = 2576.0;
inline constexpr double MODEL_IMAGE_MAX_SIDE = 2000.0;
inline constexpr double MODEL_IMAGE_MAX_PIXELS = 3750000.0;
inline constexpr int64_t MODEL_IMAGE_MAX_VISUAL_TOKENS = 4784;
inline constexpr int64_t MODEL_IMAGE_PATCH = 28;
inline constexpr int64_t EYES_STREAM_FPS = 60;
// Exit statuses of a refused start: the first, and one after a follow.
inline constexpr int32_t EYES_EXIT_REFUSED = 3;
inline constexpr int32_t EYES_EXIT_REFUSED_AFTER_FOLLOW = 4;

struct EyesSize {
    int64_t width = 1, height = 1;
    friend bool operator==(const EyesSize&, const EyesSize&) = default;
};
// The stream's frame size for a display of this pixel size: at most the target width, the
// aspect kept.
EyesSize eyesStreamFrameSize(double pixelWidth, double pixelHeight);
// The display mode's pixel size, else the point size given.
platform::AXSize eyesDisplayPixelSize(uint32_t displayID, const platform::AXSize& points);
// The size a screenshot is scaled to under the model image limits.
EyesSize eyesStreamSize(double pixelWidth, double pixelHeight);

class EyesStreamController : public std::enable_shared_from_this<EyesStreamController> {
  public:
    // Refusals and the final exit go through these; tests replace them.
    using Refuse = std::function<void(const std::string& reason, int32_t code)>;
    using Exit = std::function<void(int32_t code)>;

    EyesStreamController(EyesEmitter& emitter, std::shared_ptr<EyesFrameSink> sink, EyesAXFeed& ax,
                         EyesShared& shared, std::shared_ptr<platform::Queue> frames,
                         platform::Queue& mainQueue);

    void start(uint32_t displayID);
    void follow(uint32_t displayID);
    void stop(int32_t code);

    // Whether the input tap exists, for "ready".
    bool inputAvailable = false;
    Refuse refuse;
    Exit exitProcess;

    bool started() const { return started_; }
    bool restarting() const { return restarting_; }
    uint32_t displayID() const { return displayID_; }

  private:
    void fail(const std::string& reason, bool first);
    void capture(uint32_t displayID, const Rect& bounds, EyesSize frame, bool first,
                 const platform::ShareableContent& content);
    void readyStep(uint32_t displayID, const Rect& bounds, EyesSize frame, bool first,
                   std::shared_ptr<platform::CaptureStream> stream, int64_t excludedApps);

    EyesEmitter& emitter_;
    std::shared_ptr<EyesFrameSink> sink_;
    EyesAXFeed& ax_;
    EyesShared& shared_;
    std::shared_ptr<platform::Queue> frames_;
    platform::Queue& main_;
    // Main thread only.
    std::shared_ptr<platform::CaptureStream> stream_;
    uint32_t displayID_ = 0;
    bool restarting_ = false;
    bool started_ = false;
};

}  // namespace trel::perception
