#include "daemon/server/memory_budget.h"

#include <malloc.h>

#include "platform/runloop.h"

namespace trel::daemon {
namespace {

// Gathers the frees of a burst into one trim: a trim walks the whole heap.
constexpr double TRIM_DELAY_SECONDS = 0.2;
std::atomic<bool> trimScheduled{false};

}  // namespace

void trimFreedMemorySoon() {
    if (trimScheduled.exchange(true, std::memory_order_acq_rel)) return;
    // Never destroyed: a trim still pending must not hold up the process's exit.
    static auto* queue = new std::shared_ptr<platform::Queue>(platform::makeThreadQueue("trim"));
    (*queue)->asyncAfter(TRIM_DELAY_SECONDS, [] {
        trimScheduled.store(false, std::memory_order_release);
        ::malloc_trim(0);
    });
}

}  // namespace trel::daemon
