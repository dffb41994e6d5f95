#include <cstdio>
#include <exception>

#include "cli/dispatch.h"
#include "cli/output.h"
#include "platform/environment.h"
#include "platform/sim/transport.h"

int main(int argc, char** argv) {
    trel::platform::noteInheritedDescriptors();
    // The Mac this build talks to is the simulated one.
    trel::platform::sim::installDefaultServices();
    try {
        return trel::cli::runMain(argc, argv);
    } catch (...) {
        // Last resort: anything stray becomes the internal-error answer, never a crash.
        trel::cli::printJSON({{"ok", false}, {"error", "internal"}});
        return 0;
    }
}
