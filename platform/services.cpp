#include "platform/services.h"

namespace trel::platform {

namespace {
Services installed;
}

Services& services() {
    return installed;
}

Services install(const Services& s) {
    Services previous = installed;
    installed = s;
    return previous;
}

}  // namespace trel::platform
