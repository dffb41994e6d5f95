#pragma once
// Run loops, queues, timers and signal sources. Real, on Asio. The main run loop runs only when
// the main thread runs it (whole, or in short slices so waits keep observers and timers firing).

#include <functional>
#include <memory>
#include <string>

namespace trel::platform {

// A quality-of-service hint. Global queues of every class share one pool of threads.
enum class QoS { UserInteractive, UserInitiated, Default, Utility, Background };

class Queue {
  public:
    virtual ~Queue() = default;
    // Queues work; never blocks. Safe from any thread.
    virtual void async(std::function<void()> work) = 0;
    // Queues work to run after a delay in seconds.
    virtual void asyncAfter(double seconds, std::function<void()> work) = 0;
    // Runs work on the queue and waits for it. Calling it from the queue itself deadlocks, as on
    // the platform.
    void sync(const std::function<void()>& work);
    // For the Asio-based implementations below; opaque to callers.
    virtual void* executorHandle() = 0;
};

// A global concurrent queue. Threads start on first use.
Queue& globalQueue(QoS qos);
// A serial queue: work runs one item at a time, in order, on the global pool.
std::shared_ptr<Queue> makeSerialQueue(std::string label, QoS qos);
// A concurrent queue of its own on the global pool.
std::shared_ptr<Queue> makeConcurrentQueue(std::string label, QoS qos);
// A serial queue with a thread of its own, which work on the global pool can never hold up.
// Dropping the last reference ends the thread once its queued work has run.
std::shared_ptr<Queue> makeThreadQueue(std::string label);
// The process's watchers (signals, parent monitors, time-outs that end the process): one thread
// of its own, never destroyed.
Queue& watcherQueue();

class RunLoop {
  public:
    enum class RunResult { Stopped, TimedOut, HandledSource };

    // The main thread's run loop.
    static RunLoop& main();

    // Runs until stop(). Main thread only.
    void run();
    // Runs for at most `seconds`; with returnAfterSourceHandled, returns after the first handler.
    // Main thread only.
    RunResult runFor(double seconds, bool returnAfterSourceHandled = false);
    // Makes run()/runFor() return. Any thread.
    void stop();
    // Queues work on the main run loop. Any thread.
    void perform(std::function<void()> work);
    // The main run loop as a queue (for timers and signal sources on the main thread).
    Queue& queue();

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A timer source on a queue: first fires after `startAfter` seconds, then every `interval`
// seconds (0: once), on the schedule of its start (RepeatSchedule): periods missed while the
// queue or the handler was held up fire once, as soon as it can, and the schedule goes on, with
// no burst to catch up. Real time: a test's manual clock does not move it. cancel() stops it;
// dropping the last reference cancels too.
class TimerSource {
  public:
    static std::shared_ptr<TimerSource> create(Queue& queue, double startAfter, double interval,
                                               std::function<void()> handler);
    virtual ~TimerSource() = default;
    virtual void cancel() = 0;
};

// The schedule of a repeating timer: due every `interval` seconds from its first time. A firing
// that comes late stands for every period it missed, and the next is due at the first period
// after it, so the schedule holds and nothing catches up in a burst. A value; times in seconds of
// whatever clock the caller keeps.
class RepeatSchedule {
  public:
    RepeatSchedule(double firstDue, double interval);
    double due() const;
    // The timer fired at `now`.
    void fired(double now);

  private:
    double first_;
    double interval_;
    double periods_ = 0;
};

// A signal source: the handler runs on the queue each time the signal arrives. The caller sets
// the signal's disposition (ignored, typically) so the default action does not end the process.
class SignalSource {
  public:
    static std::shared_ptr<SignalSource> create(int signo, Queue& queue,
                                                std::function<void()> handler);
    virtual ~SignalSource() = default;
    virtual void cancel() = 0;
};

}  // namespace trel::platform
