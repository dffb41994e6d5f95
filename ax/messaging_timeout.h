#pragma once
// Messaging time-outs that are put back. The platform has no way to read a time-out in force, so
// every one this process sets goes through here and is remembered: the system-wide one, and each
// element reference's own. A shorter time-out for one read is set with ScopedMessagingTimeout and
// the one in force before comes back when the read is done, so a quick probe never bounds every
// later call of a long command. Any thread.

#include "platform/ax.h"

namespace trel::ax {

// Sets and remembers a time-out (0 on the system-wide element: the platform default; 0 on an
// element: its own dropped). The platform's answer.
platform::AXError setMessagingTimeout(const platform::AXElement& element, float seconds);
// The time-out this process last set on the element's reference (the system-wide one for the
// system-wide element); 0 when none.
float messagingTimeoutSet(const platform::AXElement& element);

class ScopedMessagingTimeout {
  public:
    ScopedMessagingTimeout(const platform::AXElement& element, float seconds);
    ~ScopedMessagingTimeout();
    ScopedMessagingTimeout(const ScopedMessagingTimeout&) = delete;
    ScopedMessagingTimeout& operator=(const ScopedMessagingTimeout&) = delete;

  private:
    platform::AXElement element_;
    float previous_ = 0;
};

}  // namespace trel::ax
