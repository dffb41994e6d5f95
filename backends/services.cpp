#include "backends/services.h"

#include <memory>

#include "backends/input/input_driver.h"
#include "daemon/daemon.h"
#include "daemon/unavailable_backend.h"

namespace trel::backends {

daemon::DaemonServices daemonServices() {
    const auto unavailable = daemon::makeUnavailableServices();
    const auto& rest = *unavailable.composite;
    daemon::CompositeBackend composite(rest.capture(), std::make_shared<CGEventInputDriver>(),
                                       rest.ax(), rest.app(), rest.ocr());
    return daemon::guardedDaemonServices(composite, unavailable.capture);
}

}  // namespace trel::backends
