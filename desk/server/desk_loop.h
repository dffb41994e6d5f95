#pragma once
// How the desk waits: its repeating timers and delayed steps on the main run loop, the run-loop
// slices it spends waiting for an application or a display, and its plain sleeps. One object per
// process (the real main run loop); tests install a stepped one, so waits of minutes take none.
// Main thread.

#include <functional>
#include <memory>

#include "platform/runloop.h"

namespace trel::desk {

class DeskLoop {
  public:
    virtual ~DeskLoop() = default;
    // A timer on the main run loop, first firing after `interval`, then every `interval`.
    virtual std::shared_ptr<platform::TimerSource> repeat(double interval,
                                                          std::function<void()> tick) = 0;
    // Work queued on the main queue `seconds` from now.
    virtual void after(double seconds, std::function<void()> work) = 0;
    // Work on the main run loop that, like a timer's firing, is not held back while other work
    // waits in the run loop: for handing over what a wait inside that work looks for. Any thread
    // for the main run loop's; the stepped loop of a test takes it on the main thread.
    virtual void perform(std::function<void()> work) = 0;
    // Runs the current run loop for one slice: timers fire meanwhile.
    virtual void runFor(double seconds) = 0;
    // Blocks the thread; nothing else runs.
    virtual void sleep(double seconds) = 0;
};

// Runs one piece of the desk's main-queue work (a request line, the stop sequence, a delayed
// step): a piece that comes while another waits in the run loop (for an application to quit, or
// the strip to go) runs once that one returns, so no piece runs inside another. Timers are not
// held back. Main thread.
void deskSerially(std::function<void()> work);

// The loop in force (the main run loop unless a test installed another).
DeskLoop& deskLoop();
// Installs a loop; nullptr restores the main run loop's. Not thread-safe.
void setDeskLoop(DeskLoop* loop);

}  // namespace trel::desk
