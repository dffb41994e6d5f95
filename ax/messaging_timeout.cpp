#include "ax/messaging_timeout.h"

#include <mutex>
#include <unordered_map>

#include "platform/services.h"

namespace trel::ax {
namespace {

struct Record {
    std::mutex lock;
    float systemWide = 0;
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
    std::lock_guard<std::mutex> guard(r.lock);
    if (element.isSystemWide())
        r.systemWide = seconds;
    else if (seconds == 0)
        r.perHandle.erase(element.handle());
    else
        r.perHandle[element.handle()] = seconds;
    return e;
}

float messagingTimeoutSet(const platform::AXElement& element) {
    Record& r = record();
    std::lock_guard<std::mutex> guard(r.lock);
    if (element.isSystemWide()) return r.systemWide;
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
