// trel-sim-open: the simulated Mac's stand-in for `open -b <bundle id>`. Asks the simulator that
// TREL_SIM_SOCKET names to open the application (launching it when it is not running, then
// bringing it to the front) and exits 0 when it did; 1 when it could not; 2 for bad arguments.

#include <string>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "platform/sim/transport.h"

int main(int argc, char** argv) {
    using namespace trel::platform::sim;
    constexpr int EXIT_NOT_OPENED = 1;
    constexpr int EXIT_BAD_INVOCATION = 2;
    if (argc != 3 || std::string(argv[1]) != "-b" || std::string(argv[2]).empty())
        return EXIT_BAD_INVOCATION;
    auto transport = makeSocketTransport(socketPath(), false);
    auto answer =
        transport->exchange({{"op", OP_WS_OPEN}, {"bundleId", argv[2]}, {"activates", true}});
    if (!answer || !answer->is_object() || !intField(*answer, "pid")) return EXIT_NOT_OPENED;
    return 0;
}
