// Fuzz target: bytes as the desktop application would write them to the desk, through the bounded
// line reader and the request handler, every answer back out through the line writer. The Mac
// behind it is one on which nothing runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cli/lines.h"
#include "cli/output.h"
#include "desk/server/desk_server.h"
#include "platform/sim/transport.h"

using namespace trel::desk;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = [] {
        trel::platform::sim::installServices(
            trel::platform::sim::makeSocketTransport("/nonexistent/trel-sim.sock", false));
        return true;
    }();
    (void)installed;
    // The first byte chooses how the stream is cut into reads, the second the server's state.
    const size_t chunk = size > 0 ? 1 + data[0] % 64 : 1;
    size_t answers = 0;
    DeskServer server(std::nullopt, {[&answers](const json& line) {
                                         if (!line.is_object()) std::abort();
                                         if (!line.contains("id") && !line.contains("event"))
                                             std::abort();
                                         ++answers;
                                         (void)trel::cli::jsonLine(line);
                                     },
                                     [](int) {},
                                     [] { return std::optional<json>(); },
                                     {}});
    server.waitingForWake = size > 1 && data[1] % 3 == 1;
    server.releaseDeferred = size > 1 && data[1] % 3 == 2;
    size_t lines = 0;
    trel::cli::BoundedLineReader reader(DESK_LINE_MAX);
    auto onLine = [&](std::string_view line, bool oversized) {
        if (oversized && !line.empty()) std::abort();
        ++lines;
        const size_t before = answers;
        server.handle(line, oversized);
        // A release answers and then reports; everything else answers once.
        if (answers == before) std::abort();
    };
    const char* bytes = reinterpret_cast<const char*>(data);
    for (size_t off = 0; off < size; off += chunk)
        reader.feed(bytes + off, off + chunk <= size ? chunk : size - off, onLine);
    reader.finish(onLine);
    return 0;
}
