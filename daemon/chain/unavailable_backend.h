#pragma once
// The bottom of the chain while the macOS services are not part of this build: every operation
// fails with reason "unavailable" and a message naming the missing service. Any thread.

#include <memory>

#include "daemon/chain/backend.h"

namespace trel::daemon {

struct UnavailableServices {
    std::shared_ptr<RawCaptureBackend> capture;
    std::shared_ptr<TrelBackend> composite;  // holds `capture` as its capture service
};

UnavailableServices makeUnavailableServices();

}  // namespace trel::daemon
