#pragma once
// An accessibility observer's run-loop source. An observer delivers its callbacks on the main run
// loop until its source is added to another run loop (a thread's queue); removed, it delivers
// nowhere. Observers that cannot move keep delivering on the main run loop.

#include <memory>

#include "platform/ax.h"
#include "platform/runloop.h"

namespace trel::platform {

class AXObserverRunLoopSource {
  public:
    virtual ~AXObserverRunLoopSource() = default;
    virtual void addRunLoopSource(std::shared_ptr<Queue> runLoop) = 0;
    virtual void removeRunLoopSource() = 0;
};

// False when the observer's callbacks stay on the main run loop.
inline bool addObserverRunLoopSource(AXObserver& observer, std::shared_ptr<Queue> runLoop) {
    auto* source = dynamic_cast<AXObserverRunLoopSource*>(&observer);
    if (!source) return false;
    source->addRunLoopSource(std::move(runLoop));
    return true;
}

inline void removeObserverRunLoopSource(AXObserver& observer) {
    if (auto* source = dynamic_cast<AXObserverRunLoopSource*>(&observer))
        source->removeRunLoopSource();
}

}  // namespace trel::platform
