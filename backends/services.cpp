#include "backends/services.h"

#include <memory>

#include "backends/accessibility/mac_accessibility_backend.h"
#include "backends/app_control/mac_app_control_backend.h"
#include "backends/capture/screen_capture_backend.h"
#include "backends/input/input_driver.h"
#include "backends/recognition/text_recognizer_backend.h"
#include "daemon/server/daemon.h"

namespace trel::backends {

daemon::DaemonServices daemonServices() {
    // The accessibility service types through the same raw driver the composite holds, so its
    // typing passes neither the guard nor the recording layer.
    auto input = std::make_shared<CGEventInputDriver>();
    // The server keeps the capture service for itself too (watch stream, frame file).
    auto capture = MacScreenCaptureBackend::create();
    auto accessibility = std::make_shared<MacAccessibilityBackend>(input);
    // Application control reaches the focused element through the accessibility service.
    auto app = std::make_shared<MacAppControlBackend>(accessibility);
    daemon::CompositeBackend composite(capture, input, accessibility, app,
                                       std::make_shared<MacTextRecognizerBackend>());
    return daemon::guardedDaemonServices(composite, capture);
}

}  // namespace trel::backends
