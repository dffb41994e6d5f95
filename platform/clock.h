#pragma once
// Time. Every wait and budget reads time through here so unit tests can drive a manual clock.
// Any thread.

#include <memory>

namespace trel::platform {

class Clock {
  public:
    virtual ~Clock() = default;
    // Monotonic seconds since an arbitrary start.
    virtual double now() = 0;
    // Seconds since the Unix epoch.
    virtual double wallNow() = 0;
    // Blocks the calling thread for `seconds`; a manual clock moves instead.
    virtual void sleepFor(double seconds);
};

// The clock in force (the system clock unless a test installed another).
Clock& clock();
// Installs a clock; nullptr restores the system clock. Not thread-safe: call before threads start.
void setClock(Clock* c);

}  // namespace trel::platform
