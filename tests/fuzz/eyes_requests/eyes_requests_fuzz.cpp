// Fuzz target: one stdin request line of `eyes`. Whatever the line, handling it calls at most one
// target, with an id of at most 100 characters and a crop of finite numbers and positive size.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ax/text.h"
#include "perception/eyes/stdin_requests.h"

using namespace trel::perception;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    int calls = 0;
    auto checkId = [](const std::string& id) {
        if (trel::ax::characterCount(id) > EYES_ID_MAX_CHARACTERS) std::abort();
    };
    EyesRequestTargets t;
    t.screenshot = [&](const std::string& id) {
        ++calls;
        checkId(id);
    };
    t.pixelRows = [&](const std::string& id, bool, const std::optional<EyesCrop>& crop) {
        ++calls;
        checkId(id);
        if (crop && (!std::isfinite(crop->x) || !std::isfinite(crop->y) || !(crop->w > 0) ||
                     !(crop->h > 0) || !std::isfinite(crop->w) || !std::isfinite(crop->h)))
            std::abort();
    };
    t.pixelCancel = [&](const std::optional<std::string>& id) {
        ++calls;
        if (id) checkId(*id);
    };
    t.refresh = [&](bool) { ++calls; };
    eyesHandleRequest(line, t);
    if (calls > 1) std::abort();
    return 0;
}
