#pragma once
// How applications end and when the screens wake: the workspace's polite and forced quit
// requests, an application's launch date, and the screens-did-wake notification. Installed beside
// the services (as the display arrangement is); nothing installed: a Mac on which none of it
// answers. Any thread unless said otherwise.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/observer_token.h"

namespace trel::platform {

class ApplicationLifecycle {
  public:
    virtual ~ApplicationLifecycle() = default;
    // When the running application of `pid` was launched, in seconds since 1970; none when the
    // system gives no date or no application runs with it.
    virtual std::optional<double> launchDate(pid_t) { return std::nullopt; }
    // Asks it to quit, as its Quit command would (it may ask the user first, or refuse); whether
    // the request was sent. The answer does not wait for it to quit.
    virtual bool terminate(pid_t) { return false; }
    // Ends it without asking; the platform's answer.
    virtual bool forceTerminate(pid_t) { return false; }
    // Calls `handler` on the main run loop each time the screens wake from sleep, while the
    // token is held.
    virtual std::shared_ptr<ObserverToken> observeScreensDidWake(std::function<void()>) {
        return nullptr;
    }
};

ApplicationLifecycle& applicationLifecycle();
// Installs one (nullptr: none); returns the previous one. Not thread-safe: before threads start.
ApplicationLifecycle* installApplicationLifecycle(ApplicationLifecycle* lifecycle);

}  // namespace trel::platform
