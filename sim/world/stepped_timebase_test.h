#pragma once
// Time for a simulator under test: it moves only by the simulator's own sleeps, which it records.

#include <mutex>
#include <vector>

#include "sim/world/simulator.h"

namespace trel::sim::testing {

class SteppedTimebase final : public Timebase {
  public:
    explicit SteppedTimebase(double start = 10) : now_(start) {}
    double now() override {
        std::lock_guard<std::mutex> lock(m_);
        return now_;
    }
    void sleep(double seconds) override {
        std::lock_guard<std::mutex> lock(m_);
        now_ += seconds;
        slept.push_back(seconds);
    }
    std::vector<double> slept;

  private:
    std::mutex m_;
    double now_;
};

}  // namespace trel::sim::testing
