#include "backends/daemon_services.h"

#include <memory>

#include "backends/accessibility/mac_accessibility_backend.h"
#include "daemon/daemon.h"
#include "daemon/unavailable_backend.h"

namespace trel::backends {

daemon::DaemonServices macDaemonServices() {
    auto base = daemon::makeUnavailableServices();
    const auto& c = *base.composite;
    // The accessibility service types through the same raw driver the composite holds, so its
    // typing passes neither the guard nor the recording layer.
    auto input = c.input();
    auto composite = std::make_shared<daemon::CompositeBackend>(
        c.capture(), input, std::make_shared<MacAccessibilityBackend>(input), c.app(), c.ocr());
    return daemon::daemonServicesOver(composite, base.capture);
}

}  // namespace trel::backends
