#pragma once
// Asking a running application to quit, as the user's Quit does (NSRunningApplication's
// terminate). The installed workspace offers it when it can: callers ask for it with
// applicationTerminator(). Any thread.

#include <sys/types.h>

#include "platform/services.h"

namespace trel::platform {

class ApplicationTerminator {
  public:
    virtual ~ApplicationTerminator() = default;
    // Sends the request and returns whether the application took it, without waiting for it to
    // quit (it may ask to save first, or refuse).
    virtual bool terminate(pid_t pid) = 0;
};

// The installed workspace's terminator; nullptr when it has none.
inline ApplicationTerminator* applicationTerminator() {
    return dynamic_cast<ApplicationTerminator*>(services().workspace);
}

}  // namespace trel::platform
