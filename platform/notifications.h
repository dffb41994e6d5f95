#pragma once
// Distributed notifications: the system-wide notification centre that every process on the Mac
// can post to and observe. Posting never blocks on observers and never fails visibly (a post
// nobody can hear is dropped, as on the platform). Any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/observer_token.h"

namespace trel::platform {

class DistributedNotificationCenter {
  public:
    virtual ~DistributedNotificationCenter() = default;
    // Posts `name` with an optional object text and no user information.
    virtual void post(std::string_view name, const std::optional<std::string>& object,
                      bool deliverImmediately) = 0;
    // Calls `handler` on the main run loop for every notification named `name` posted by any
    // process (this one included) while the token lives. The object is absent when the poster
    // gave none or gave something that is not text.
    virtual std::shared_ptr<ObserverToken> observe(
        std::string name,
        std::function<void(const std::optional<std::string>& object)> handler) = 0;
};

}  // namespace trel::platform
