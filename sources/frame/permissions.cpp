#include "sources/frame/permissions.h"

#include <memory>

#include "platform/services.h"
#include "sources/frame/completion_box.h"

namespace trel::sources {

// The first system with the full-access request calls.
constexpr int64_t FULL_ACCESS_MAJOR_VERSION = 14;

std::string lsEventStatus(platform::EntityType type) {
    switch (platform::eventStore().authorizationStatus(type)) {
        case platform::EK_STATUS_NOT_DETERMINED:
            return "not-determined";
        case platform::EK_STATUS_RESTRICTED:
            return "restricted";
        case platform::EK_STATUS_FULL_ACCESS:
            return "granted";
        case platform::EK_STATUS_WRITE_ONLY:
            return "write-only";
        default:
            return "denied";
    }
}

std::string lsContactsStatus() {
    switch (platform::contactStore().authorizationStatus()) {
        case platform::CN_STATUS_AUTHORIZED:
        case platform::CN_STATUS_LIMITED:
            return "granted";
        case platform::CN_STATUS_NOT_DETERMINED:
            return "not-determined";
        case platform::CN_STATUS_RESTRICTED:
            return "restricted";
        default:
            return "denied";
    }
}

void lsRequestEvents(platform::EntityType type) {
    const auto kind =
        platform::systemSettings().operatingSystemVersion().major >= FULL_ACCESS_MAJOR_VERSION
            ? platform::AccessRequest::FullAccess
            : platform::AccessRequest::Legacy;
    // Shared: the handler may run after this wait has given up.
    auto box = std::make_shared<CompletionBox<bool>>(LS_REQUEST_WAIT_SECONDS);
    platform::eventStore().requestAccess(type, kind, [box] { box->deliver(true); });
    (void)box->wait();
}

}  // namespace trel::sources
