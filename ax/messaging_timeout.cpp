#include "ax/messaging_timeout.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/services.h"

namespace trel::ax {
namespace {

struct Record {
    // Set and read on every front-application query, from every lane at once: no lock.
    std::atomic<float> systemWide{0};
    std::mutex lock;  // guards perHandle
    std::unordered_map<uint64_t, float> perHandle;
};

Record& record() {
    static Record r;
    return r;
}

}  // namespace

platform::AXError setMessagingTimeout(const platform::AXElement& element, float seconds) {
    const platform::AXError e = platform::ax().setMessagingTimeout(element, seconds);
    if (e != platform::AXError::Success) return e;
    Record& r = record();
    if (element.isSystemWide()) {
        r.systemWide.store(seconds, std::memory_order_relaxed);
        return e;
    }
    std::lock_guard<std::mutex> guard(r.lock);
    if (seconds == 0)
        r.perHandle.erase(element.handle());
    else
        r.perHandle[element.handle()] = seconds;
    return e;
}

float messagingTimeoutSet(const platform::AXElement& element) {
    Record& r = record();
    if (element.isSystemWide()) return r.systemWide.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.perHandle.find(element.handle());
    return it == r.perHandle.end() ? 0 : it->second;
}

ScopedMessagingTimeout::ScopedMessagingTimeout(const platform::AXElement& element, float seconds)
    : element_(element), previous_(messagingTimeoutSet(element)) {
    (void)setMessagingTimeout(element_, seconds);
}

ScopedMessagingTimeout::~ScopedMessagingTimeout() {
    (void)setMessagingTimeout(element_, previous_);
}

}  // namespace trel::ax
