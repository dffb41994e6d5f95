// Fuzz target: bytes as the desktop application would write them to the observe server, through
// the bounded line reader and the request validation, and back out through the envelope, the
// version and the reply writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cli/output.h"
#include "dump/observe/element_observation.h"
#include "dump/observe/protocol.h"
#include "dump/observe/wait_for_change.h"

using namespace trel::dump;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte chooses how the stream is cut into reads, so lines span reads in many ways;
    // the second a small limit now and then, so oversized lines are common.
    const size_t chunk = size > 0 ? 1 + data[0] % 64 : 1;
    const size_t limit = size > 1 && data[1] % 4 == 0 ? 16 + data[1] : OBSERVE_LINE_MAX;
    ObservationLineReader reader(limit);
    auto onLine = [limit](std::string_view line, bool oversized) {
        if (oversized && !line.empty()) std::abort();
        if (line.size() > limit) std::abort();
        auto parsed = parseObservationLine(line);
        if (!parsed) {
            (void)trel::cli::jsonLine(invalidLineReply());
            return;
        }
        if (!parsed->request.is_object()) std::abort();
        const json& request = parsed->request;
        if (auto id = request.find("elementId"); id != request.end() && id->is_string())
            (void)parseElementId(id->get<std::string>());
        int64_t timeout = waitTimeoutMs(request);
        if (timeout < WAIT_MIN_TIMEOUT_MS || timeout > WAIT_MAX_TIMEOUT_MS) std::abort();
        std::string version = observationVersion(request);
        if (version.empty() || version.size() > 16) std::abort();
        // The request itself as a handler's result: any status, data, version and reason.
        json reply = observationEnvelope(parsed->id, request, newObservationId(), 0);
        if (reply["result"].size() != 8) std::abort();
        (void)trel::cli::jsonLine(reply);
    };
    const char* bytes = reinterpret_cast<const char*>(data);
    for (size_t off = 0; off < size; off += chunk)
        reader.feed(bytes + off, off + chunk <= size ? chunk : size - off, onLine);
    reader.finish(onLine);
    return 0;
}
