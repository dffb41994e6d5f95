#pragma once
// The capture stream's output in `eyes`: per frame it keeps the latest pixel buffer, turns the
// dirty rectangles into global points, drops those whose pixels did not change, keeps the target
// region and mask up to date, removes caret blinks, notes the rest for the accessibility walk and
// the next pixel-row pass, classifies the frame and writes a "frame" line when due. It is also
// the stream's delegate: a stream that stops with an error ends the process with status 4.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "perception/eyes/caret_filter.h"
#include "perception/eyes/emitter.h"
#include "perception/eyes/region.h"
#include "perception/eyes/tile_hashes.h"
#include "perception/pixelrows/levels.h"
#include "perception/pixelrows/pass_control.h"
#include "platform/image.h"
#include "platform/runloop.h"
#include "platform/screen_capture.h"

namespace trel::perception {

// The shortest interval between two reports of the same non-dirty class, seconds.
inline constexpr double EYES_QUIET_FRAME_EVERY = 0.25;
// How often the window list is read while frames change, seconds.
inline constexpr double EYES_REGION_EVERY = 0.25;
inline constexpr size_t EYES_FRAME_DIRTY_LISTED = 16;
inline constexpr size_t EYES_MAX_PIXEL_DIRTY = 64;
// The exit status of a stream that stopped by itself.
inline constexpr int32_t EYES_EXIT_STREAM_STOPPED = 4;

std::string eyesFrameStatusWord(int64_t status);
bool eyesRegionDue(bool stale, int64_t painted, bool caretOnly, double sinceRegion);
std::string eyesFrameClass(const std::string& status, int64_t relevant);
bool eyesEmitFrame(const std::string& frameClass, const std::string& lastClass, double now,
                   double lastQuietEmit);

// The dirty rectangles of a frame's attachment (frame pixels): boxed rectangles and dictionary
// forms, finite and below 2^31 in magnitude, of positive size; the whole frame when the entry is
// missing or not an array.
std::vector<Rect> eyesPixelRects(const platform::AXDictionary& info, double outputWidth,
                                 double outputHeight);

class EyesFrameSink final : public platform::StreamOutput,
                            public platform::StreamDelegate,
                            public std::enable_shared_from_this<EyesFrameSink> {
  public:
    EyesFrameSink(EyesEmitter& emitter, EyesShared& shared);

    void didOutputSampleBuffer(const platform::SampleBuffer& sample,
                               platform::StreamOutputType type) override;
    // Writes "stream-stopped" with the error's domain and code and exits with status 4.
    void didStopWithError(const platform::CaptureError& error) override;

    // What the stream controller sets when a stream starts (on the frames queue) and before it
    // moves to another display (main thread).
    void streamStarted(const Rect& bounds, double outputWidth, double outputHeight);
    void streamStopping();

    // The fields other queues read, under the sink's lock.
    struct Latest {
        std::shared_ptr<const platform::PixelBuffer> buffer;
        int64_t frameAt = 0;
        Rect bounds;
    };
    Latest latest();
    // The rectangles gathered for the next pixel-row pass, the union last; clears them.
    std::vector<Rect> takePixelDirty();
    std::optional<Rect> sharedRegionBox();
    bool ready();

    // The stdin requests read from the latest frame (frame_reads.cpp); each returns at once and
    // answers with one event later. A screenshot: the frame as a JPEG on the JPEG queue.
    void screenshot(const std::string& id);
    // A pixel-row pass on the recognition queue; `crop` in global points.
    void pixelRows(const std::string& id, bool full, const std::optional<Rect>& crop);
    // Cancels every live pass of this id, or every pass without one.
    void cancelPixelRows(const std::optional<std::string>& id);
    // With pixel rows armed: one recognition per level of the chooser on a small drawn image,
    // each reported as "pixel-warm"; in "auto" mode the accurate one settles the chooser.
    void warmUpVision();

    // Set before the stream starts.
    bool pixelRowsArmed = false;
    bool pixelVerify = true;
    PixelRowsLevelChooser levelChooser;
    std::shared_ptr<PixelPassControl> passes = std::make_shared<PixelPassControl>();
    // The window list's reading of the region; replaceable for tests.
    std::function<EyesRegion(pid_t, const std::set<pid_t>&, const std::optional<Rect>&)>
        computeRegion = eyesComputeRegion;
    // The process's end after a stopped stream; replaceable for tests.
    std::function<void(const std::string&, int32_t, const std::optional<EyesCause>&)> refuse;

  private:
    void handle(const platform::SampleBuffer& sample);
    struct PassInput;
    void runPass(const PassInput& in);
    // Passes are registered under a token of their own, so that a reused id neither lifts the
    // cancellation of an earlier pass nor ends it; `endPass` tells whether it was cancelled.
    std::string beginPass(const std::string& id);
    bool endPass(const std::string& token);

    EyesEmitter& emitter_;
    EyesShared& shared_;

    std::mutex lock_;
    Rect bounds_{};
    double outputWidth_ = 1, outputHeight_ = 1;
    bool ready_ = false;
    std::shared_ptr<const platform::PixelBuffer> latest_;
    int64_t frameAt_ = 0;
    std::optional<Rect> sharedRegionBox_;
    std::vector<Rect> pixelDirty_;
    std::optional<Rect> pixelDirtyUnion_;

    // The frames queue's own.
    std::optional<std::vector<Rect>> region_;
    std::vector<Rect> mask_;
    double regionAt_ = -1e9;
    std::string lastClass_;
    double lastQuietEmit_ = -1e9;
    int64_t sinceEmit_ = 0, caretSinceEmit_ = 0, maskedSinceEmit_ = 0, stillSinceEmit_ = 0;
    EyesCaretFilter caret_;
    EyesTileHashes tiles_{64};

    std::shared_ptr<platform::Queue> imageQueue_ =
        platform::makeSerialQueue("trel-eyes.jpeg", platform::QoS::UserInitiated);
    std::shared_ptr<platform::Queue> recognitionQueue_ =
        platform::makeSerialQueue("trel-eyes.recognize", platform::QoS::UserInitiated);
    // The id of each live pass token; its lock is never held with another.
    std::mutex passIdsLock_;
    std::map<std::string, std::string> passIds_;
    uint64_t passSerial_ = 0;
};

}  // namespace trel::perception
