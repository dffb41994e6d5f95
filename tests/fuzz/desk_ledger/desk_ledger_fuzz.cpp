// Fuzz target: bytes as a crash ledger left on disk, recovered as the next desk or desk-restore
// would. The Mac behind it is one on which nothing runs, so no window or application is found and
// nothing waits.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cli/output.h"
#include "desk/ledger/ledger.h"
#include "platform/sim/transport.h"

using nlohmann::json;

namespace {
std::string directory;
void removeDirectory() {
    ::rmdir(directory.c_str());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        trel::platform::sim::installServices(
            trel::platform::sim::makeSocketTransport("/nonexistent/trel-sim.sock", false));
        char dir[] = "/tmp/trel-ledger-fuzz-XXXXXX";
        if (::mkdtemp(dir) == nullptr) std::abort();
        directory = dir;
        std::atexit(removeDirectory);
        return directory + "/ledger";
    }();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ::chmod(path.c_str(), 0600);
    const json result = trel::desk::deskRestoreLedger(path);
    if (!result.is_object() || !result.contains("ok") || !result["restored"].is_array() ||
        !result["ended"].is_array())
        std::abort();
    // Nothing can be restored on this Mac: an entry that was read fails, and the file stays.
    for (const json& r : result["restored"])
        if (r.value("ok", true) || r.value("reason", "") != "accessibility-denied") std::abort();
    (void)trel::cli::jsonLine(result);
    ::unlink(path.c_str());
    return 0;
}
