#pragma once
// The crash ledger: what a desk holds (windows of other applications it adopted, applications it
// launched) written to a file, so that a later desk or `desk-restore` can give back what a desk
// that ended without doing so still held. Also the operations that give things back: one window
// to where it came from, one owned application ended (kept when it asks the user something),
// an application's windows cascaded onto the main display. Thread of the caller (the desk's main
// thread, or `desk-restore`'s only one).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/server/desk_server.h"
#include "platform/ax.h"

namespace trel::desk {

// How long a recovery waits for the strip an earlier desk left to go offline, and how often it
// looks.
inline constexpr double DESK_LEDGER_OFFLINE_WAIT_S = 2.0;
inline constexpr double DESK_LEDGER_OFFLINE_STEP_S = 0.02;
// The run-loop slices of the wait for a polite quit.
inline constexpr double DESK_QUIT_SLICE_S = 0.1;
// The messaging time-out of the test for dialogs and sheets.
inline constexpr float DESK_ASKING_TIMEOUT_S = 0.5f;
// A returned window counts as landed this close to its target, in points.
inline constexpr double DESK_LANDED_TOLERANCE = 2.0;
// Where windows go on the main display: this far in from its origin, 28 points apart in a
// cascade of eight, shrunk to leave this much of the display free.
inline constexpr double DESK_MAIN_INSET_X = 40.0;
inline constexpr double DESK_MAIN_INSET_Y = 60.0;
inline constexpr double DESK_MAIN_CASCADE_STEP = 28.0;
inline constexpr int64_t DESK_MAIN_CASCADE_PLACES = 8;
inline constexpr double DESK_MAIN_SPARE_WIDTH = 80.0;
inline constexpr double DESK_MAIN_SPARE_HEIGHT = 120.0;
// The largest ledger read; anything longer is no ledger.
inline constexpr size_t DESK_LEDGER_MAX_BYTES = 16u << 20;
// How long after its request a launch may still bring up its process. Past it, a launch that
// brought up none is given up, and no later process is taken for its product.
inline constexpr double DESK_LAUNCH_HORIZON_S = 60.0;

// Writes the ledger to PATH: a stale PATH.tmp is removed, the new one created exclusively (never
// through a link, readable by the user only) and renamed over PATH, so a reader sees the old
// ledger or the new one whole. Nothing for no path; failures are silent.
void deskWriteLedger(const std::optional<std::string>& path, const nlohmann::json& ledger);
// The ledger at PATH: nothing when it cannot be read, is not a regular file of this user, can be
// written by group or others, or is no JSON object.
std::optional<nlohmann::json> deskReadLedger(const std::string& path);

// Moves one window of `pid` back to `frame` (its origin on the main display when it lies on no
// active display): {"windowId", "ok", "axMove", "axSize", "frame", "landed"}, or {"windowId",
// "ok": false, "reason"} with "window-unresolved", "not-in-ax-windows" or "window-gone".
nlohmann::json deskRestoreWindow(int32_t pid, uint32_t windowId, const platform::AXRect& frame);
// Whether the application shows a dialog, a system dialog, a modal window or a sheet.
bool deskAppIsAsking(int32_t pid);
// Cascades every window of the application onto the main display, shrinking those too large;
// the number of windows moved.
int64_t deskMoveAppWindowsToMain(int32_t pid);
// Ends one application the desk launched: already exited, pid reused (nothing sent), quit
// politely within `wait`, kept (it asks the user something, or this process cannot see whether
// it does), or forced.
nlohmann::json deskEndOwnedApp(int32_t pid, const std::string& bundleId, double launchedAt,
                               double wait);
// Whether an app-ending result leaves nothing of the desk's running: the application ended, was
// gone already, was kept for the user because it asks something, or its pid now names another
// process (the desk's own is gone).
bool deskEndSettled(const nlohmann::json& ended);

// A pending launch as the ledger holds it: {"bundleId", "requestedAt", "runningPids"}.
nlohmann::json deskPendingLaunchJSON(const DeskPendingLaunch& launch);
// The processes a pending launch brought up, as the workspace lists them now: of its bundle,
// launched within DESK_LAUNCH_HORIZON_S after the request; one the system gives no launch date
// only while the horizon lasts and when it did not run at the request. `exclude` are never taken.
std::vector<int32_t> deskLaunchProducts(const DeskPendingLaunch& launch,
                                        const std::set<int32_t>& exclude);

struct DeskLaunchEnding {
    nlohmann::json ended = nlohmann::json::array();  // one app-ending result per product
    // Products that would not end: from now on owned applications.
    std::vector<DeskOwned> left;
    // The launch needs no more looking after: it brought up a process, or its horizon is over.
    bool settled = false;
};
// Ends what a pending launch brought up, each given `wait` for a polite quit.
DeskLaunchEnding deskEndLaunchProducts(const DeskPendingLaunch& launch,
                                       const std::set<int32_t>& exclude, double wait);

struct DeskRecovery {
    // {"ok", "restored", "ended", "pending", "ghostDisplays"}, or the "ledger": "none" result.
    nlohmann::json result;
    // What was not settled, for a desk to take over: windows not put back (for every reason but
    // "window-gone"), applications that would not end, launches that may still bring one up.
    std::vector<DeskHanded> handed;
    std::vector<DeskOwned> owned;
    std::vector<DeskPendingLaunch> pending;
};
// Recovers one ledger. The file goes only when everything succeeded.
DeskRecovery deskRecoverLedger(const std::string& path);
// deskRecoverLedger's result alone.
nlohmann::json deskRestoreLedger(const std::string& path);

// The `desk-restore` answer for its arguments.
nlohmann::json deskRestore(const std::vector<std::string>& args);
// `desk-restore --ledger=PATH`: one line, exit status 0.
void runDeskRestore(const std::vector<std::string>& args);

}  // namespace trel::desk
