// Fuzz target: bytes as a client would send them, through the line framing, trimming and the
// request parser, and back out through the reply writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cli/output.h"
#include "daemon/protocol/request.h"

using namespace trel::daemon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte chooses how the stream is cut into reads, so lines span reads in many ways.
    const size_t chunk = size > 0 ? 1 + data[0] % 64 : 1;
    LineFramer framer;
    const char* bytes = reinterpret_cast<const char*>(data);
    for (size_t off = 0; off < size; off += chunk) {
        const size_t n = off + chunk <= size ? chunk : size - off;
        const bool within = framer.feed(bytes + off, n, [](std::string_view raw) {
            auto line = trimRequestLine(raw);
            if (!line) return;
            auto req = parseRequestLine(*line);
            if (!req) return;
            if (req->lane < LANE_FAST || req->lane > LANE_HEAVY || !req->params.is_object())
                std::abort();
            (void)tokenKey(1, req->id);
            auto reply = resultReply(req->id, req->lane, 0.5,
                                     BackendResult::success({{"echo", req->params}}));
            // Numbers beyond a double's range parse as infinities, which JSON cannot carry back:
            // serialising must report that, never crash.
            (void)trel::cli::serializeJSON(reply);
        });
        if (!within) break;
    }
    return 0;
}
