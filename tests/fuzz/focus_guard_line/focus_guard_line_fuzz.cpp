// Fuzz target: bytes as the desktop application writes them to `focus-guard`, through the bounded
// line reader and the request handler, against a small simulated Mac.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "cli/lines.h"
#include "cli/output.h"
#include "platform/testing/in_process_mac.h"
#include "windows/focus_guard/focus_guard.h"

namespace {

constexpr const char* WORLD = R"({"front": 100, "apps": [
  {"pid": 100, "bundleId": "com.example.user", "name": "User"},
  {"pid": 200, "bundleId": "com.example.other", "name": "Other"}]})";

trel::platform::testing::InProcessMac& mac() {
    static auto* kept = [] {
        auto made = trel::platform::testing::InProcessMac::fromJSON(WORLD);
        if (!made.ok()) std::abort();
        return std::move(*made).release();
    }();
    return *kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)mac();
    // The first byte chooses how the stream is cut into reads, the second a small limit now and
    // then, so oversized lines are common.
    const size_t chunk = size > 0 ? 1 + data[0] % 64 : 1;
    const size_t limit = size > 1 && data[1] % 4 == 0 ? 16 + data[1] : trel::cli::INPUT_LINE_MAX;
    size_t events = 0;
    trel::windows::FocusGuard guard([&events](const nlohmann::json& event) {
        ++events;
        if (!event.is_object() || !event.contains("event")) std::abort();
        (void)trel::cli::jsonLine(event);
    });
    trel::cli::BoundedLineReader reader(limit);
    auto onLine = [&](std::string_view line, bool oversized) {
        if (line.size() > limit || (oversized && !line.empty())) std::abort();
        if (!oversized) guard.handle(line);
    };
    const char* bytes = reinterpret_cast<const char*>(data);
    for (size_t off = 0; off < size; off += chunk)
        reader.feed(bytes + off, off + chunk <= size ? chunk : size - off, onLine);
    reader.finish(onLine);
    // Whatever the lines said, the guard's times stay within their caps.
    if (!(guard.tailMs >= 0 && guard.tailMs <= trel::windows::FOCUS_GUARD_TAIL_MAX_MS))
        std::abort();
    if (!std::isfinite(guard.state.allowUntil) || !std::isfinite(guard.state.guardUntil))
        std::abort();
    (void)events;
    return 0;
}
