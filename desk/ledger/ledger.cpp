#include "desk/ledger/ledger.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "ax/geometry.h"
#include "ax/messaging_timeout.h"
#include "ax/private_symbols.h"
#include "ax/readers.h"
#include "ax/values.h"
#include "ax/windows.h"
#include "cli/lookup.h"
#include "cli/output.h"
#include "desk/columns/columns.h"
#include "desk/desk_state.h"
#include "desk/display/virtual_display.h"
#include "desk/server/desk_lock.h"
#include "desk/server/desk_loop.h"
#include "desk/server/desk_server.h"
#include "platform/app_lifecycle.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "windows/displays/displays.h"

namespace trel::desk {

using nlohmann::json;
using platform::AXElement;
using platform::AXRect;

namespace {

json none() {
    return {
        {"ok", true}, {"restored", json::array()}, {"ended", json::array()}, {"ledger", "none"}};
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// As the platform's rectangle test: both non-empty and overlapping with positive area.
bool intersects(const AXRect& a, const AXRect& b) {
    return a.size.width > 0 && a.size.height > 0 && b.size.width > 0 && b.size.height > 0 &&
           a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

AXRect mainBounds() {
    platform::Displays& d = platform::displays();
    return d.displayBounds(d.mainDisplayID());
}

bool online(uint32_t id) {
    const std::vector<uint32_t> ids = windows::onlineDisplayIDs();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A ledger number as a whole value within [lo, hi]; fractions are cut as the platform's number
// bridging cuts them.
std::optional<int64_t> wholeIn(const json& entry, const char* key, double lo, double hi) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned()) {
            const uint64_t u = it->get<uint64_t>();
            if (static_cast<double>(u) > hi) return std::nullopt;
            return static_cast<int64_t>(u);
        }
        const int64_t v = it->get<int64_t>();
        if (static_cast<double>(v) < lo || static_cast<double>(v) > hi) return std::nullopt;
        return v;
    }
    const double d = it->get<double>();
    if (!std::isfinite(d) || std::trunc(d) < lo || std::trunc(d) > hi) return std::nullopt;
    return static_cast<int64_t>(std::trunc(d));
}

std::string appName(const platform::RunningApplication& app, const std::string& bundleId) {
    if (app.localizedName && !app.localizedName->empty()) return *app.localizedName;
    return bundleId;
}

bool stillRunning(int32_t pid) {
    auto app = platform::workspace().application(pid);
    return app && !app->terminated;
}

// kill(pid, 0): a desk is a process of this machine, not one of the workspace's applications.
bool processExists(int64_t pid) {
    if (pid <= 0 || pid > INT32_MAX) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

void deskWriteLedger(const std::optional<std::string>& path, const json& ledger) {
    if (!path) return;
    std::string data;
    try {
        // Objects keep their keys sorted, at every level.
        data = ledger.dump();
    } catch (const json::exception&) {
        return;
    }
    const std::string tmp = *path + ".tmp";
    (void)::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) return;
    const bool written = writeAll(fd, data);
    if (::close(fd) != 0 || !written) {
        (void)::unlink(tmp.c_str());
        return;
    }
    (void)::rename(tmp.c_str(), path->c_str());
}

std::optional<json> deskReadLedger(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string data;
    bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                  (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    char buffer[65536];
    while (usable) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) usable = false;
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
        if (data.size() > DESK_LEDGER_MAX_BYTES) usable = false;
    }
    ::close(fd);
    if (!usable) return std::nullopt;
    json ledger = json::parse(data, nullptr, false);
    if (ledger.is_discarded() || !ledger.is_object()) return std::nullopt;
    return ledger;
}

json deskRestoreWindow(int32_t pid, uint32_t windowId, const AXRect& frame) {
    auto failed = [windowId](const char* reason) {
        return json{{"windowId", windowId}, {"ok", false}, {"reason", reason}};
    };
    if (ax::axGetWindowFn.get() == nullptr) return failed("window-unresolved");
    std::optional<AXElement> window;
    for (const ax::FreshWindow& w : ax::freshAXWindows(pid))
        if (w.id == windowId) window = w.element;
    if (!window) return failed(ax::windowServerRow(windowId) ? "not-in-ax-windows" : "window-gone");

    platform::AXPoint target = frame.origin;
    const std::vector<AXRect> active = deskPhysicalDisplayBounds(0);
    if (std::none_of(active.begin(), active.end(),
                     [&](const AXRect& d) { return intersects(frame, d); })) {
        const AXRect main = mainBounds();
        target = {main.origin.x + DESK_MAIN_INSET_X, main.origin.y + DESK_MAIN_INSET_Y};
    }
    const platform::AXError size = deskSetSize(*window, frame.size);
    const platform::AXError move = deskSetPosition(*window, target);

    std::optional<AXRect> landed;
    if (auto row = ax::windowServerRow(windowId)) landed = ax::windowServerBounds(*row);
    const bool there = landed && std::fabs(landed->origin.x - target.x) <= DESK_LANDED_TOLERANCE &&
                       std::fabs(landed->origin.y - target.y) <= DESK_LANDED_TOLERANCE;
    return {{"windowId", windowId},
            {"ok", move == platform::AXError::Success && there},
            {"axMove", static_cast<int32_t>(move)},
            {"axSize", static_cast<int32_t>(size)},
            {"frame", ax::rectJSON({target, frame.size})},
            {"landed", landed ? ax::rectJSON(*landed) : json()}};
}

bool deskAppIsAsking(int32_t pid) {
    const AXElement app = AXElement::application(pid);
    ax::ScopedMessagingTimeout bounded(app, DESK_ASKING_TIMEOUT_S);
    for (const AXElement& window : ax::elementsOf(ax::copyAttr(app, "AXWindows"))) {
        const std::optional<std::string> subrole = ax::axString(window, "AXSubrole");
        if (subrole == "AXDialog" || subrole == "AXSystemDialog") return true;
        if (ax::axBool(window, "AXModal").value_or(false)) return true;
        for (const AXElement& child : ax::axChildren(window))
            if (ax::axRole(child) == "AXSheet") return true;
    }
    return false;
}

int64_t deskMoveAppWindowsToMain(int32_t pid) {
    const AXRect main = mainBounds();
    const double maxWidth = main.size.width - DESK_MAIN_SPARE_WIDTH;
    const double maxHeight = main.size.height - DESK_MAIN_SPARE_HEIGHT;
    int64_t moved = 0, i = 0;
    for (const ax::FreshWindow& w : ax::freshAXWindows(pid)) {
        if (auto size = ax::axSize(w.element, "AXSize");
            size && (size->width > maxWidth || size->height > maxHeight))
            (void)deskSetSize(w.element,
                              {std::min(maxWidth, size->width), std::min(maxHeight, size->height)});
        const double step =
            DESK_MAIN_CASCADE_STEP * static_cast<double>(i % DESK_MAIN_CASCADE_PLACES);
        if (deskSetPosition(w.element, {main.origin.x + DESK_MAIN_INSET_X + step,
                                        main.origin.y + DESK_MAIN_INSET_Y + step}) ==
            platform::AXError::Success)
            ++moved;
        ++i;
    }
    return moved;
}

json deskEndOwnedApp(int32_t pid, const std::string& bundleId, double launchedAt, double wait) {
    auto app = platform::workspace().application(pid);
    if (!app || app->terminated) return {{"pid", pid}, {"ok", true}, {"already", "exited"}};
    platform::ApplicationLifecycle& lifecycle = platform::applicationLifecycle();
    // Without a launch date only the bundle id can tell the process apart from a later one.
    const std::optional<double> launched = lifecycle.launchDate(pid);
    const bool otherLaunch = launched && std::fabs(*launched - launchedAt) >= 1.0;
    if (!app->bundleIdentifier || *app->bundleIdentifier != bundleId || otherLaunch)
        return {{"pid", pid}, {"ok", false}, {"reason", "pid-reused"}};
    const std::string name = appName(*app, bundleId);

    const bool sent = lifecycle.terminate(pid);
    const double start = platform::clock().now();
    bool running = stillRunning(pid);
    while (running && platform::clock().now() - start < wait) {
        deskLoop().runFor(DESK_QUIT_SLICE_S);
        running = stillRunning(pid);
    }
    if (!running) return {{"pid", pid}, {"ok", true}, {"app", name}, {"quit", "polite"}};

    // Unable to see an unsaved-changes dialog, the desk never forces the application to end.
    const bool trusted = platform::ax().isProcessTrusted();
    if (!trusted || deskAppIsAsking(pid)) {
        const int64_t moved = trusted ? deskMoveAppWindowsToMain(pid) : 0;
        return {{"pid", pid},
                {"ok", false},
                {"reason", trusted ? "unsaved-changes" : "accessibility-denied"},
                {"kept", true},
                {"app", name},
                {"windowsMovedToMain", moved}};
    }
    return {{"pid", pid},
            {"ok", lifecycle.forceTerminate(pid)},
            {"app", name},
            {"quit", "forced"},
            {"politeQuitSent", sent}};
}

bool deskEndSettled(const json& ended) {
    auto isTrue = [&](const char* key) {
        auto it = ended.find(key);
        return it != ended.end() && it->is_boolean() && it->get<bool>();
    };
    return isTrue("ok") || isTrue("kept") || ended.value("reason", "") == "pid-reused";
}

json deskPendingLaunchJSON(const DeskPendingLaunch& launch) {
    return {{"bundleId", launch.bundleId},
            {"requestedAt", launch.requestedAt},
            {"runningPids", launch.runningPids}};
}

std::vector<int32_t> deskLaunchProducts(const DeskPendingLaunch& launch,
                                        const std::set<int32_t>& exclude) {
    const double now = platform::clock().wallNow();
    const double horizon = launch.requestedAt + DESK_LAUNCH_HORIZON_S;
    platform::ApplicationLifecycle& lifecycle = platform::applicationLifecycle();
    std::vector<int32_t> found;
    for (const platform::RunningApplication& app : platform::workspace().runningApplications()) {
        if (app.terminated || app.bundleIdentifier != launch.bundleId || exclude.count(app.pid))
            continue;
        const std::optional<double> launched = lifecycle.launchDate(app.pid);
        const bool product =
            launched
                ? *launched >= launch.requestedAt && *launched <= horizon
                : now <= horizon && std::find(launch.runningPids.begin(), launch.runningPids.end(),
                                              app.pid) == launch.runningPids.end();
        if (product) found.push_back(app.pid);
    }
    return found;
}

DeskLaunchEnding deskEndLaunchProducts(const DeskPendingLaunch& launch,
                                       const std::set<int32_t>& exclude, double wait) {
    DeskLaunchEnding out;
    const std::vector<int32_t> products = deskLaunchProducts(launch, exclude);
    for (int32_t pid : products) {
        const double launchedAt =
            platform::applicationLifecycle().launchDate(pid).value_or(platform::clock().wallNow());
        json r = deskEndOwnedApp(pid, launch.bundleId, launchedAt, wait);
        if (!deskEndSettled(r))
            out.left.push_back(
                DeskOwned{pid, launch.bundleId, launchedAt, {}, "app-" + std::to_string(pid)});
        out.ended.push_back(std::move(r));
    }
    out.settled = !products.empty() ||
                  platform::clock().wallNow() > launch.requestedAt + DESK_LAUNCH_HORIZON_S;
    return out;
}

DeskRecovery deskRecoverLedger(const std::string& path) {
    DeskRecovery out;
    const std::optional<json> ledger = deskReadLedger(path);
    if (!ledger) {
        out.result = none();
        return out;
    }

    // The strip of the desk that wrote it must be gone before its windows can be put back.
    if (auto display = wholeIn(*ledger, "displayId", INT64_MIN, static_cast<double>(INT64_MAX))) {
        const auto id = static_cast<uint32_t>(*display);
        const double start = platform::clock().now();
        while (id != 0 && online(id) &&
               platform::clock().now() - start < DESK_LEDGER_OFFLINE_WAIT_S)
            deskLoop().sleep(DESK_LEDGER_OFFLINE_STEP_S);
    }

    auto isTrue = [](const json& r, const char* key) {
        auto it = r.find(key);
        return it != r.end() && it->is_boolean() && it->get<bool>();
    };
    auto listed = [&](const char* key) -> const json& {
        static const json empty = json::array();
        auto it = ledger->find(key);
        return it != ledger->end() && it->is_array() ? *it : empty;
    };
    const bool trusted = platform::ax().isProcessTrusted();
    json restored = json::array(), ended = json::array(), pending = json::array();
    for (const json& entry : listed("handed")) {
        if (!entry.is_object()) continue;
        auto pid = wholeIn(entry, "pid", INT32_MIN, INT32_MAX);
        auto windowId = wholeIn(entry, "windowId", 0, UINT32_MAX);
        auto frame = entry.contains("frame") ? ax::rectFromJSON(entry["frame"]) : std::nullopt;
        if (!pid || !windowId || !frame) continue;
        const auto id = static_cast<uint32_t>(*windowId);
        json r = trusted
                     ? deskRestoreWindow(static_cast<int32_t>(*pid), id, *frame)
                     : json{{"windowId", id}, {"ok", false}, {"reason", "accessibility-denied"}};
        // Only a window that went back or no longer exists is settled; any other stays held.
        if (!isTrue(r, "ok") && r.value("reason", "") != "window-gone") {
            auto bundle = entry.find("bundleId");
            out.handed.push_back(DeskHanded{
                static_cast<int32_t>(*pid), id, *frame,
                bundle != entry.end() && bundle->is_string() ? bundle->get<std::string>() : ""});
        }
        restored.push_back(std::move(r));
    }
    std::set<int32_t> ownedPids;
    for (const json& entry : listed("owned")) {
        if (!entry.is_object()) continue;
        auto pid = wholeIn(entry, "pid", INT32_MIN, INT32_MAX);
        auto bundle = entry.find("bundleId");
        auto launched = entry.find("launchedAt");
        if (!pid || bundle == entry.end() || !bundle->is_string() || launched == entry.end() ||
            !launched->is_number())
            continue;
        const auto p = static_cast<int32_t>(*pid);
        ownedPids.insert(p);
        json r = deskEndOwnedApp(p, bundle->get<std::string>(), launched->get<double>(),
                                 desk::DESK_QUIT_WAIT);
        if (!deskEndSettled(r))
            out.owned.push_back(DeskOwned{p,
                                          bundle->get<std::string>(),
                                          launched->get<double>(),
                                          {},
                                          "app-" + std::to_string(p)});
        ended.push_back(std::move(r));
    }
    for (const json& entry : listed("pending")) {
        if (!entry.is_object()) continue;
        auto bundle = entry.find("bundleId");
        auto requested = entry.find("requestedAt");
        if (bundle == entry.end() || !bundle->is_string() || requested == entry.end() ||
            !requested->is_number())
            continue;
        DeskPendingLaunch launch;
        launch.bundleId = bundle->get<std::string>();
        launch.requestedAt = requested->get<double>();
        if (auto running = entry.find("runningPids"); running != entry.end() && running->is_array())
            for (const json& pid : *running)
                if (pid.is_number_integer() && pid.get<int64_t>() >= INT32_MIN &&
                    pid.get<int64_t>() <= INT32_MAX)
                    launch.runningPids.push_back(static_cast<int32_t>(pid.get<int64_t>()));
        DeskLaunchEnding ending = deskEndLaunchProducts(launch, ownedPids, desk::DESK_QUIT_WAIT);
        for (json& r : ending.ended) ended.push_back(std::move(r));
        for (DeskOwned& o : ending.left) out.owned.push_back(std::move(o));
        if (!ending.settled) {
            pending.push_back(deskPendingLaunchJSON(launch));
            out.pending.push_back(std::move(launch));
        }
    }

    const bool ok =
        std::all_of(restored.begin(), restored.end(),
                    [&](const json& r) { return isTrue(r, "ok"); }) &&
        std::all_of(ended.begin(), ended.end(),
                    [&](const json& r) { return isTrue(r, "ok") || isTrue(r, "kept"); }) &&
        pending.empty();
    if (ok) (void)::unlink(path.c_str());

    json ghosts = json::array();
    for (uint32_t id : windows::onlineDisplayIDs())
        if (deskIsVirtual(id)) ghosts.push_back(id);
    out.result = {{"ok", ok},
                  {"restored", restored},
                  {"ended", ended},
                  {"pending", pending},
                  {"ghostDisplays", ghosts}};
    return out;
}

json deskRestoreLedger(const std::string& path) {
    return deskRecoverLedger(path).result;
}

json deskRestore(const std::vector<std::string>& args) {
    constexpr std::string_view FLAG = "--ledger=";
    auto it = std::find_if(args.begin(), args.end(),
                           [&](const std::string& a) { return a.starts_with(FLAG); });
    if (it == args.end()) return {{"ok", false}, {"reason", "ledger-required"}};
    const std::string path = it->substr(FLAG.size());
    // Undoing a desk that still runs would take its windows from under it.
    if (deskLockHeld()) {
        if (auto ledger = deskReadLedger(path)) {
            auto pid = wholeIn(*ledger, "pid", INT32_MIN, INT32_MAX);
            if (pid && processExists(*pid)) return {{"ok", false}, {"reason", "desk-running"}};
        }
    }
    return deskRestoreLedger(path);
}

void runDeskRestore(const std::vector<std::string>& args) {
    cli::printJSON(deskRestore(args));
}

}  // namespace trel::desk
