#include "platform/device_services.h"

namespace trel::platform {

namespace {
DeviceServices installed;
}

DeviceServices& deviceServices() {
    return installed;
}

DeviceServices installDeviceServices(const DeviceServices& s) {
    DeviceServices previous = installed;
    installed = s;
    return previous;
}

}  // namespace trel::platform
