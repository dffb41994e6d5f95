#pragma once
// The parent-death watchdog and the exit gate of long-lived subcommands.

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/runloop.h"

namespace trel::cli {

// Checks once a second (on a global utility queue) whether the process that started us is still our
// parent; when it is gone (or is pid 1), runs the registered clean-up and ends with _exit(0).
// Idempotent; any thread.
void installParentDeathWatchdog();
// Makes `cleanup` the clean-up run by the watchdog, replacing any earlier one. Any thread.
void setParentDeathCleanup(std::function<void()> cleanup);

// Ends a long-lived subcommand exactly once, whatever asks first (SIGTERM, SIGINT, end of input,
// its own decision). Shared by reference with signal handlers and the subcommand's closures.
class HelperExitGate : public std::enable_shared_from_this<HelperExitGate> {
  public:
    static std::shared_ptr<HelperExitGate> create(double fallbackSeconds = 1.0);

    // True for the first caller that claims or stops the gate. The claimer ends the process itself.
    bool claim();
    // Sets the graceful handler; when a stop was already requested, calls it at once with that
    // code.
    void setGraceful(std::function<void(int32_t)> handler);
    // Arms a forced _exit(code) after fallbackSeconds, then calls the graceful handler (or keeps
    // the code for a later setGraceful). Nothing when the gate was already claimed or stopped.
    void stop(int32_t code);
    // SIGTERM and SIGINT: disposition ignored, a signal source calling stop(0) appended to
    // `sources`.
    void installSignalSources(std::vector<std::shared_ptr<platform::SignalSource>>& sources);

    double fallbackSeconds() const { return fallbackSeconds_; }

  private:
    explicit HelperExitGate(double fallbackSeconds) : fallbackSeconds_(fallbackSeconds) {}

    const double fallbackSeconds_;
    std::mutex lock_;
    bool exiting_ = false;
    std::function<void(int32_t)> graceful_;
    std::optional<int32_t> stopCode_;
};

}  // namespace trel::cli
