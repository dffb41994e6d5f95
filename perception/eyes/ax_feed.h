#pragma once
// The accessibility side of `eyes`, as far as the stream and the stdin requests reach it: its
// lock, the display and stream bounds the stream controller hands it, the display-change hook a
// walk calls, and the blocks posted to its thread (held until the thread runs).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "perception/eyes/emitter.h"
#include "platform/runloop.h"

namespace trel::perception {

class EyesAXFeed {
  public:
    EyesAXFeed(EyesEmitter& emitter, EyesShared& shared);

    // Starts the feed's thread; blocks posted before run first, in order. Once; main thread.
    void start();
    // Runs a block on the feed's thread; before start() it waits. Any thread.
    void post(std::function<void()> block);
    // The stdin "refresh" request: a walk at once, a full one when asked. Any thread.
    void requestRefresh(bool full);

    // The stream's display and bounds, under the feed's lock.
    void setStream(uint32_t displayID, std::optional<Rect> bounds);
    uint32_t displayID();
    std::optional<Rect> streamBounds();

    // Called by a walk when the front window lies on another display; set before start().
    std::function<void(uint32_t)> onDisplayChange;
    bool verifyCache = false;
    bool lazyA11y = true;
    std::optional<pid_t> pinnedPid;

    // What the walk writes through and shares with the frame sink.
    EyesEmitter& emitter() { return emitter_; }
    EyesShared& shared() { return shared_; }

    // The feed thread's own: what the next walk was asked for.
    bool wantFront = true, wantRefresh = false, wantFull = false;

  private:
    EyesEmitter& emitter_;
    EyesShared& shared_;
    std::mutex lock_;
    std::shared_ptr<platform::Queue> thread_;
    std::vector<std::function<void()>> early_;
    uint32_t displayID_ = 0;
    std::optional<Rect> streamBounds_;
};

}  // namespace trel::perception
