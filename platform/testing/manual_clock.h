#pragma once
// A clock that moves only when a test moves it (or when a slow simulated application makes a
// caller wait: see InProcessMac). Safe from any thread.

#include <mutex>

#include "platform/clock.h"

namespace trel::platform::testing {

class ManualClock final : public Clock {
  public:
    explicit ManualClock(double start = 1000.0, double wallStart = 1.7e9)
        : now_(start), wallOffset_(wallStart - start) {}

    double now() override {
        std::lock_guard<std::mutex> lock(m_);
        return now_;
    }
    double wallNow() override {
        std::lock_guard<std::mutex> lock(m_);
        return now_ + wallOffset_;
    }
    void sleepFor(double seconds) override { advance(seconds); }
    // Moves both clocks forward; a negative step is ignored (time never goes back).
    void advance(double seconds) {
        std::lock_guard<std::mutex> lock(m_);
        if (seconds > 0) now_ += seconds;
    }

  private:
    std::mutex m_;
    double now_;
    const double wallOffset_;
};

}  // namespace trel::platform::testing
