#include "perception/locate/watchbounds.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <thread>

#include "ax/messaging_timeout.h"
#include "ax/node.h"
#include "ax/readers.h"
#include "cli/lines.h"
#include "cli/output.h"
#include "cli/watchdog.h"
#include "perception/locate/text_geometry.h"
#include "perception/locate/textbounds.h"
#include "platform/clock.h"
#include "platform/services.h"

namespace trel::perception {

using nlohmann::json;
using platform::AXElement;
using platform::AXRect;

namespace {

void emit(const WatchBoundsHost& host, const char* status, pid_t pid, bool retained,
          const std::optional<AXRect>& bbox) {
    json line = {{"status", status}, {"pid", pid}, {"retained", retained}};
    if (bbox) line["bbox"] = textRectJSON(*bbox);
    if (auto text = cli::serializeJSON(line)) host.write(*text + "\n");
}

bool near(double a, double b) {
    return std::fabs(a - b) <= WATCH_BOUNDS_TOLERANCE;
}

double midX(const AXRect& r) {
    return r.origin.x + r.size.width / 2;
}
double midY(const AXRect& r) {
    return r.origin.y + r.size.height / 2;
}

std::optional<AXElement> hitTest(const AXRect& r) {
    auto hit = platform::ax().copyElementAtPosition(
        AXElement::systemWide(), static_cast<float>(midX(r)), static_cast<float>(midY(r)));
    if (!hit.ok() || !hit.value.valid()) return std::nullopt;
    return hit.value;
}

// The element under the request's rectangle, or one of its first eleven ancestors, that matches it.
std::optional<AXElement> locate(const WatchBoundsRequest& request) {
    std::optional<AXElement> candidate = hitTest(request.rect);
    const double start = platform::clock().now();
    for (int i = 0; i < WATCH_BOUNDS_CANDIDATES_MAX; ++i) {
        if (!candidate) return std::nullopt;
        if (platform::clock().now() - start >= WATCH_BOUNDS_LOCATE_BUDGET_S) return std::nullopt;
        if (candidate->pid() <= 0 || candidate->pid() != request.pid) return std::nullopt;
        (void)ax::setMessagingTimeout(*candidate, WATCH_BOUNDS_AX_TIMEOUT_S);
        if (auto node = ax::readNode(*candidate); node && node->position && node->size) {
            const AXRect& want = request.rect;
            bool match = near(node->position->x, want.origin.x) &&
                         near(node->position->y, want.origin.y) &&
                         near(node->size->width, want.size.width) &&
                         near(node->size->height, want.size.height);
            if (match && request.tag) match = ax::tagFor(node->role) == *request.tag;
            if (match && request.label) match = node->label() == *request.label;
            if (match) return candidate;
        }
        candidate = ax::axParent(*candidate);
    }
    return std::nullopt;
}

bool usable(const AXRect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height) && r.size.width > 0 && r.size.height > 0;
}

// Whether what lies on top at the rectangle's centre is the element itself (or a part of it
// under it in the tree), or the parent's own overlay.
bool onTop(const AXElement& retained, const AXRect& rect, pid_t pid, pid_t parent) {
    std::optional<AXElement> element = hitTest(rect);
    const double start = platform::clock().now();
    int steps = WATCH_BOUNDS_OCCLUSION_STEPS;
    while (true) {
        if (!element) return false;
        if (platform::clock().now() - start >= WATCH_BOUNDS_OCCLUSION_BUDGET_S) return false;
        if (*element == retained) return true;
        const pid_t owner = element->pid();
        if (owner <= 0) return false;
        if (owner == parent) return true;
        if (owner != pid) return false;
        element = ax::axParent(*element);
        if (--steps <= 0) return false;
    }
}

}  // namespace

std::optional<WatchBoundsRequest> watchBoundsRequest(std::string_view bytes) {
    if (bytes.size() > WATCH_BOUNDS_REQUEST_MAX) return std::nullopt;
    const json parsed = json::parse(bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    WatchBoundsRequest r;
    auto pid = locateRequestPid(parsed);
    if (!pid) return std::nullopt;
    r.pid = *pid;
    auto rect = parsed.find("rect");
    if (rect == parsed.end()) return std::nullopt;
    auto box = textRect(*rect);
    if (!box) return std::nullopt;
    r.rect = *box;
    if (auto it = parsed.find("label"); it != parsed.end() && it->is_string())
        r.label = it->get<std::string>();
    if (auto it = parsed.find("tag"); it != parsed.end() && it->is_string())
        r.tag = it->get<std::string>();
    return r;
}

void watchBounds(std::string_view bytes, const WatchBoundsHost& host) {
    auto request = watchBoundsRequest(bytes);
    if (!request || !platform::ax().isProcessTrusted())
        return emit(host, "unavailable", 0, false, std::nullopt);
    (void)ax::setMessagingTimeout(AXElement::systemWide(), WATCH_BOUNDS_AX_TIMEOUT_S);
    const pid_t pid = request->pid;
    const std::optional<AXElement> retained = locate(*request);
    if (!retained) return emit(host, "unavailable", pid, false, std::nullopt);

    const pid_t parent = host.parentPid();
    std::optional<std::string> lastKey;
    double lastAt = -INFINITY;
    while (true) {
        auto read = platform::ax().copyMultipleAttributeValues(
            *retained, {"AXPosition", "AXSize", "AXHidden"},
            platform::MultipleAttributeOptions::None);
        if (!read.ok() || read.value.size() != 3) return emit(host, "unavailable", pid, true, {});
        const bool* hiddenFlag = read.value[2].boolean();
        const bool hidden = hiddenFlag && *hiddenFlag;
        auto front = platform::workspace().frontmostApplication();
        const bool inFront = front && (front->pid == pid || front->pid == parent) && !hidden;
        std::optional<AXRect> rect;
        if (read.value[0].point() && read.value[1].size())
            rect = AXRect{*read.value[0].point(), *read.value[1].size()};
        const char* status = "hidden";
        if (rect && inFront && usable(*rect) && onTop(*retained, *rect, pid, parent))
            status = "matched";
        std::string key = status;
        if (rect) {
            char values[128];
            std::snprintf(values, sizeof values, " %.17g %.17g %.17g %.17g", rect->origin.x,
                          rect->origin.y, rect->size.width, rect->size.height);
            key += values;
        }
        const double now = platform::clock().now();
        if (key != lastKey || now - lastAt >= WATCH_BOUNDS_REPEAT_S) {
            const bool matched = std::string_view(status) == "matched";
            emit(host, status, pid, true, matched ? rect : std::nullopt);
            lastKey = key;
            lastAt = now;
        }
        host.sleep(WATCH_BOUNDS_CYCLE_S);
        if (host.parentPid() != parent) return;
    }
}

void runWatchBounds() {
    cli::installParentDeathWatchdog();
    // One byte past the limit tells an oversized request, never waiting for the end of one.
    const std::string bytes =
        cli::readStandardInput(WATCH_BOUNDS_REQUEST_MAX + 1, /*untilFull=*/true);
    WatchBoundsHost host;
    host.parentPid = [] { return ::getppid(); };
    host.sleep = [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    host.write = [](std::string line) {
        // Straight to the descriptor: a reader sees each line as it is decided.
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    };
    watchBounds(bytes, host);
}

}  // namespace trel::perception
