// The frame of `ffwin`: request intake, the checks made before any op, the op table, the failure
// reply, window resolution, the focus report and the activation watch.

#include <cmath>
#include <cstdio>

#include "ax/private_symbols.h"
#include "ax/readers.h"
#include "ax/values.h"
#include "ax/windows.h"
#include "cli/lines.h"
#include "cli/output.h"
#include "platform/clock.h"
#include "platform/runloop.h"
#include "platform/services.h"
#include "windows/firefox/ffwin.h"

namespace trel::windows::firefox {
namespace {

using nlohmann::json;
using platform::AXElement;

bool isFirefoxBundle(const std::optional<std::string>& bundle) {
    if (!bundle) return false;
    for (std::string_view b : FF_BUNDLES)
        if (*bundle == b) return true;
    return false;
}

json dispatch(std::string_view op, pid_t pid, const json& request) {
    if (op == "windows") return ffWindows(pid);
    if (op == "open") return ffOpen(pid);
    if (op == "snapshot") return ffSnapshot(pid, request);
    if (op == "navigate") return ffNavigate(pid, request);
    if (op == "close") return ffClose(pid, request);
    if (op == "press" || op == "setvalue" || op == "scrollto")
        return ffElementAction(op, pid, request);
    if (op == "key") return ffKey(pid, request);
    if (op == "place") return ffPlace(pid, request);
    return ffFail("unknown-op");
}

}  // namespace

json ffFail(std::string_view word, const json& extra) {
    json reply = {{"ok", false}, {"error", word}};
    for (const auto& [key, value] : extra.items()) reply[key] = value;
    return reply;
}

std::optional<double> ffNumber(const json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<int64_t> ffInteger(const json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX))
            return std::nullopt;
        return it->get<int64_t>();
    }
    const double d = std::trunc(it->get<double>());
    // 2^63 itself does not fit.
    if (!std::isfinite(d) || d < -9.223372036854775808e18 || d >= 9.223372036854775808e18)
        return std::nullopt;
    return static_cast<int64_t>(d);
}

void ffWait(double seconds) {
    const double until = platform::clock().now() + seconds;
    for (double now = platform::clock().now(); now < until; now = platform::clock().now())
        (void)platform::RunLoop::main().runFor(until - now);
}

json firefoxWindowReply(std::string_view op, std::string_view stdinText) {
    if (stdinText.size() > FF_REQUEST_MAX_BYTES) return ffFail("invalid-request");
    const json request = json::parse(stdinText, nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded() || !request.is_object()) return ffFail("invalid-request");
    if (!platform::ax().isProcessTrusted()) return ffFail("accessibility-denied");
    auto pid = ffInteger(request, "pid");
    if (!pid || *pid <= 0 || *pid > INT32_MAX) return ffFail("invalid-request");
    auto app = platform::workspace().application(static_cast<pid_t>(*pid));
    if (!app || !isFirefoxBundle(app->bundleIdentifier)) return ffFail("not-firefox");
    // Every element of Firefox this op creates or reads answers within the op's time-out.
    (void)platform::ax().setMessagingTimeout(AXElement::systemWide(), FF_MESSAGING_TIMEOUT_S);
    return dispatch(op, static_cast<pid_t>(*pid), request);
}

void runFirefoxWindow(std::string_view op) {
    // The whole input is read, but no more than one byte past the limit is kept.
    const std::string text = cli::readStandardInput(FF_REQUEST_MAX_BYTES + 1);
    cli::printJSON(firefoxWindowReply(op, text));
}

FF<FFWindow> ffWindow(pid_t pid, const json& request) {
    auto id = ffInteger(request, "windowId");
    if (!id || *id <= 0 || *id > int64_t(UINT32_MAX)) return ffRefuse<FFWindow>("invalid-request");
    if (!ax::axGetWindowFn) return ffRefuse<FFWindow>("window-unresolved");
    const auto windowId = static_cast<uint32_t>(*id);
    auto row = ax::windowServerRow(windowId);
    if (!row) return ffRefuse<FFWindow>("window-gone");
    auto owner = row->find("kCGWindowOwnerPID");
    if (owner == row->end() || !owner->second.number() ||
        *owner->second.number() != static_cast<double>(pid))
        return ffRefuse<FFWindow>("foreign-window");
    for (const ax::FreshWindow& w : ax::freshAXWindows(pid))
        if (w.id == windowId) return FFWindow{w.element, w.id};
    return ffRefuse<FFWindow>("not-in-ax-windows");
}

json ffFocus(pid_t pid) {
    json report;
    auto front = platform::workspace().frontmostApplication();
    report["frontPid"] = front ? front->pid : -1;
    report["frontName"] = front ? front->localizedName.value_or("") : "";
    auto focused = ax::elementOf(ax::copyAttr(AXElement::application(pid), "AXFocusedWindow"));
    if (focused) {
        auto number = ax::axWindowNumber(*focused);
        report["firefoxFocusedWindow"] = number ? static_cast<int64_t>(*number) : -1;
    }
    return report;
}

FFActivations::FFActivations() : pids_(std::make_shared<std::vector<pid_t>>()) {
    // The handler holds the list weakly: once the watch is gone nothing is recorded.
    std::weak_ptr<std::vector<pid_t>> weak = pids_;
    token_ = platform::workspace().observeDidActivateApplication([weak](pid_t pid) {
        if (auto pids = weak.lock()) pids->push_back(pid);
    });
}

json FFActivations::pids() const {
    return *pids_;
}

}  // namespace trel::windows::firefox
