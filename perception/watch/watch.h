#pragma once
// `trel-ax watch`: a tiny capture stream of one display (64 pixels wide, 4 to 10 frames a
// second) whose frames are reported as their status, dirty rectangles and content rectangle in
// global points; the pixels are never read. Ends at the end of stdin, on SIGTERM or SIGINT, or
// when the parent dies; refuses with status 3, and exits 4 when the stream stops by itself.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax.h"
#include "platform/screen_capture.h"

namespace trel::perception {

inline constexpr int64_t WATCH_OUTPUT_WIDTH = 64;
inline constexpr int64_t WATCH_DEFAULT_FPS = 6;
inline constexpr int32_t WATCH_EXIT_REFUSED = 3;
inline constexpr int32_t WATCH_EXIT_STREAM_STOPPED = 4;

struct WatchFlags {
    std::optional<uint32_t> display;
    int64_t fps = WATCH_DEFAULT_FPS;
};
// The last "--display=" and the last "--fps=" whose values parse; the rate clamped to 4..10.
WatchFlags watchParseFlags(const std::vector<std::string>& args);
// Below 5: 4; 10 and above: 10.
int64_t watchClampFps(int64_t fps);
// The output height for a display of this size: 64 wide with its aspect, at least 1.
int64_t watchOutputHeight(double width, double height);

// The stream's output and delegate. Lines go through `print`; `exit` ends the process.
class ScreenWatchSink final : public platform::StreamOutput, public platform::StreamDelegate {
  public:
    ScreenWatchSink(const platform::AXRect& bounds, const platform::AXSize& output);

    void didOutputSampleBuffer(const platform::SampleBuffer& sample,
                               platform::StreamOutputType type) override;
    // "stream-stopped" with the error's description, then exit status 4.
    void didStopWithError(const platform::CaptureError& error) override;

    // On the frames queue: prints the ready line; frames are reported from then on.
    void printReady(uint32_t display, int64_t fps);

    // [x, y, w, h] of the display bounds, rounded half away from zero.
    nlohmann::json boundsPoints() const;
    // A rectangle in output pixels to global points at this scale.
    nlohmann::json toPoints(const platform::AXRect& r, double scale) const;

    const platform::AXRect bounds;
    const platform::AXSize output;
    // The least time between two lines of frames that are not complete, seconds.
    const double heartbeatInterval = 1.0;

    std::function<void(const nlohmann::json&)> print;
    std::function<void(int32_t)> exit;

  private:
    // The frames queue's own.
    double lastHeartbeatAt_ = -1e18;  // monotonic seconds
    bool readyPrinted_ = false;
};

[[noreturn]] void runWatch(const std::vector<std::string>& args);

}  // namespace trel::perception
