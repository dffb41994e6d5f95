#pragma once
// The simulated Mac in-process, for unit tests: the same world files and the same Simulator as
// trel-sim, with the sim-backed platform services installed over an in-process transport for
// the object's lifetime (the previous services, and clock, come back when it is destroyed).
// Create and destroy it on the test's main thread, before and after other threads.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/display_arrangement.h"
#include "platform/result.h"
#include "platform/services.h"
#include "platform/sim/transport.h"
#include "platform/testing/manual_clock.h"
#include "sim/world/simulator.h"

namespace trel::platform::sim {
class SimServices;
}

namespace trel::platform::testing {

class InProcessMac {
  public:
    struct Options {
        // When set: installed as the platform clock, and a slow application advances it instead
        // of sleeping, so budgets run at their real values without waiting.
        ManualClock* clock = nullptr;
    };

    // Errors are those of the world file (sim/README.md).
    static Result<std::unique_ptr<InProcessMac>> fromJSON(std::string_view worldText,
                                                          Options options);
    static Result<std::unique_ptr<InProcessMac>> fromJSON(std::string_view worldText) {
        return fromJSON(worldText, Options{});
    }
    static Result<std::unique_ptr<InProcessMac>> fromFile(const std::string& path, Options options);
    static Result<std::unique_ptr<InProcessMac>> fromFile(const std::string& path) {
        return fromFile(path, Options{});
    }
    ~InProcessMac();
    InProcessMac(const InProcessMac&) = delete;
    InProcessMac& operator=(const InProcessMac&) = delete;

    // Runs `f(trel::sim::World&)` under the world lock.
    template <class F>
    auto withWorld(F&& f) {
        return simulator_->withWorld(std::forward<F>(f));
    }
    trel::sim::Simulator& simulator() { return *simulator_; }
    // A control op, as a test would send it to trel-sim ({"op":"world.set",…}).
    nlohmann::json control(const nlohmann::json& request);
    // Journal entries after sequence number `since`.
    std::vector<nlohmann::json> journal(uint64_t since = 0);
    std::shared_ptr<sim::Transport> transport() { return transport_; }
    // Requests that went through the installed services so far (each one exchange).
    uint64_t exchanges() const { return exchanges_->load(); }

  private:
    InProcessMac() = default;

    std::unique_ptr<trel::sim::Timebase> timebase_;
    std::unique_ptr<trel::sim::Simulator> simulator_;
    std::shared_ptr<std::atomic<uint64_t>> exchanges_;
    std::shared_ptr<sim::Transport> transport_;
    std::unique_ptr<sim::SimServices> services_;
    Services previous_;
    DisplayArrangement* previousArrangement_ = nullptr;
    Clock* previousClock_ = nullptr;
};

}  // namespace trel::platform::testing
