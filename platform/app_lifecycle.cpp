#include "platform/app_lifecycle.h"

namespace trel::platform {

namespace {
ApplicationLifecycle answersNothing;
ApplicationLifecycle* installed = nullptr;
}  // namespace

ApplicationLifecycle& applicationLifecycle() {
    return installed ? *installed : answersNothing;
}

ApplicationLifecycle* installApplicationLifecycle(ApplicationLifecycle* lifecycle) {
    ApplicationLifecycle* previous = installed;
    installed = lifecycle;
    return previous;
}

}  // namespace trel::platform
