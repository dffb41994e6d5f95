#pragma once
// Accessibility observers of the simulated Mac. A registration is one exchange with the target
// application, which may refuse it as the platform does; the observer keeps what it registered and
// reads the simulator's activity feed, delivering on the main run loop each notification of its
// process that a registration covers: one on the element itself, or one on the application
// element, which hears every element of its application.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/ax.h"
#include "platform/sim/transport.h"

namespace trel::platform::sim {

// The messaging time-outs this process has set. Shared by the accessibility client and its
// observers; safe from any thread. An element's own time-out is kept per reference (handle), as
// the platform keeps it: another reference to the same element does not carry it.
class MessagingTimeouts {
  public:
    // IllegalArgument for an invalid element or a negative (or NaN) time-out; 0 on an element
    // drops its own, on the system-wide element restores the platform default.
    AXError set(const AXElement& element, float seconds);
    // The reference's own, else the system-wide one, else the platform default.
    double forElement(const AXElement& element) const;

  private:
    // Set and read on every front-application query, from many threads at once: no lock. It is
    // never kept per reference, so no reference's own can stand in front of it.
    std::atomic<float> systemWide_{0};
    mutable std::mutex m_;  // guards perHandle_
    std::unordered_map<uint64_t, float> perHandle_;
};

// An observer of process `pid`. IllegalArgument for a pid below 1, CannotComplete when no
// simulator answers. The observer holds the transport weakly: once the services are gone its
// registrations answer CannotComplete. Dropping it stops delivery, also within a batch.
AXResult<std::shared_ptr<AXObserver>> createSimObserver(
    std::shared_ptr<Transport> transport, std::shared_ptr<const MessagingTimeouts> timeouts,
    pid_t pid, AXNotificationHandler handler);

}  // namespace trel::platform::sim
